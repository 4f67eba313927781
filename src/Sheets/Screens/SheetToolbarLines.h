#pragma once

// The sheet editor's toolbar, in four groups: the sheet's own buttons (tab settings, merge); the
// cell-style buttons; the selected cell's reference, the formula menu and the value field; the
// history and row buttons. The groups share one line where they fit. In a narrow pane (the detail
// area of the smallest window) the value field and the buttons after it go on to a second line,
// and where a pane is narrower still (one side of a split) each group that does not fit beside
// the one before it starts a line of its own, instead of being drawn over another or cut.

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

class SheetToolbarLines : public QWidget {
public:
    explicit SheetToolbarLines(QWidget* parent = nullptr);

    // Where each group's controls go, in order.
    QHBoxLayout* sheetGroup() const { return m_groups[0].row; }
    QHBoxLayout* styleGroup() const { return m_groups[1].row; }
    QHBoxLayout* cellGroup() const { return m_groups[kCell].row; }
    QHBoxLayout* rowGroup() const { return m_groups[3].row; }
    // How many lines the groups take now.
    int lineCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Group {
        QWidget* box = nullptr;
        QHBoxLayout* row = nullptr;
    };
    // The group of the value field, which takes the room its line leaves.
    static constexpr int kCell = 2;

    int groupWidth(int i) const;
    // The line of each group in a toolbar `width` wide.
    QList<int> linesFor(int width) const;
    void arrange(const QList<int>& lines);

    QVBoxLayout* m_lines;
    QList<QHBoxLayout*> m_lineRows;
    QList<Group> m_groups;
    QList<int> m_arranged;
};
