#pragma once

// The pop-overs of the editable grid's cells: the common frame (surface, outline, shadow) with
// the application key filter it holds while shown, the placement beside the anchor cell, and
// the select list. The timer pop-over and the date picker build on the same frame.
//
// Every pop-over takes the keys it handles from the whole application while it is shown (the
// filter is installed when it shows and removed when it hides or goes away) and passes every
// other key on unchanged.

#include "Sheets/SheetModel.h"

#include <QFrame>
#include <QRectF>

class SheetGridPopover : public QFrame {
    Q_OBJECT
public:
    explicit SheetGridPopover(QWidget* parent = nullptr);
    ~SheetGridPopover() override;

    // The width it asks for (0: its own size hint) and the height estimate before measuring.
    virtual double fixedWidth() const = 0;
    virtual double estimatedHeight() const = 0;
    bool isKeyMonitorInstalled() const { return m_monitoring; }

    // The painted items assistive technology reads as a list (options, days): their names,
    // rectangles and selection, and choosing one.
    virtual int accessibleItemCount() const { return 0; }
    virtual QString accessibleItemName(int index) const { Q_UNUSED(index); return QString(); }
    virtual QRectF accessibleItemRect(int index) const { Q_UNUSED(index); return {}; }
    virtual bool accessibleItemSelected(int index) const { Q_UNUSED(index); return false; }
    virtual void accessibleItemChoose(int index) { Q_UNUSED(index); }

    // Where a pop-over of this size goes for an anchor cell in a viewport of this size: below the
    // cell when it fits, else above it (never above the top); from the cell's left edge, pulled
    // left only as far as needed to end at the right edge.
    static QPointF placement(const QRectF& anchor, QSizeF size, QSizeF viewport);

protected:
    // Handles a key of the application; true consumes it.
    virtual bool handleKey(QKeyEvent* e) = 0;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    // Clicks on a pop-over stay with it; they never reach the cells underneath.
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void setMonitoring(bool on);
    bool m_monitoring = false;
};

// The options of a select column as coloured rows; the current value has a check mark.
// Choosing the current value again clears it (""). Return chooses the highlighted row, Up and
// Down move the highlight, Escape dismisses.
class SheetSelectOverlayContent : public SheetGridPopover {
    Q_OBJECT
public:
    static constexpr double rowH = 38;

    SheetSelectOverlayContent(QList<SheetSelectOpt> opts, QString currVal, double width, QWidget* parent = nullptr);

    int highlightIdx() const { return m_highlight; }
    double fixedWidth() const override { return m_width; }
    double estimatedHeight() const override { return 40.0 * m_opts.size(); }
    QSize sizeHint() const override;
    QRectF rowRect(int index) const;

    int accessibleItemCount() const override { return int(m_opts.size()); }
    QString accessibleItemName(int index) const override { return m_opts.value(index).label; }
    QRectF accessibleItemRect(int index) const override { return rowRect(index); }
    bool accessibleItemSelected(int index) const override { return m_opts.value(index).label == m_curr; }
    void accessibleItemChoose(int index) override
    {
        if (index >= 0 && index < m_opts.size()) choose(index);
    }

Q_SIGNALS:
    void selected(const QString& text);
    void dismissed();

protected:
    bool handleKey(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void choose(int index);

    QList<SheetSelectOpt> m_opts;
    QString m_curr;
    double m_width;
    int m_highlight = 0;
};
