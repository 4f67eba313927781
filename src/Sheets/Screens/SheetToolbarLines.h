#pragma once

// The sheet editor's toolbar, in three groups: the cell-format buttons; the selected cell's
// reference, the formula menu and the value field; the history and row buttons. The groups share
// one line where they fit. In a narrow pane (the detail area of the smallest window) the value
// field and the buttons after it go on to a second line instead of being drawn over one another.

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

class SheetToolbarLines : public QWidget {
public:
    explicit SheetToolbarLines(QWidget* parent = nullptr);

    // Where each group's controls go, in order.
    QHBoxLayout* formatGroup() const { return m_format; }
    QHBoxLayout* cellGroup() const { return m_cell; }
    QHBoxLayout* rowGroup() const { return m_rows; }
    // All three groups share one line.
    bool isOneLine() const { return m_oneLine; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the three groups need side by side.
    int oneLineWidth() const;
    void arrange(bool oneLine);

    QVBoxLayout* m_lines;
    QHBoxLayout* m_first;
    QHBoxLayout* m_second;
    QWidget* m_formatBox;
    QWidget* m_cellBox;
    QWidget* m_rowBox;
    QHBoxLayout* m_format;
    QHBoxLayout* m_cell;
    QHBoxLayout* m_rows;
    bool m_oneLine = true;
};
