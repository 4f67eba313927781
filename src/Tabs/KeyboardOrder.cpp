/*
 * Sorts the toolkit's focus chain into one bucket per region plus a last one for controls in no
 * region, then steps through the joined list. The list is rebuilt at each move, so controls
 * hidden, disabled or moved since the last one are accounted for.
 */
#include "Tabs/KeyboardOrder.h"

#include <QWidget>

namespace KeyboardOrder {

namespace {

// A control the toolkit's Tab would stop at.
bool isStop(const QWidget* w, const QWidget* window)
{
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && w->isEnabled() &&
           w->window() == window && w->isVisibleTo(window);
}

qsizetype regionOf(const QWidget* w, const QList<QWidget*>& regions)
{
    for (qsizetype i = 0; i < regions.size(); ++i) {
        const QWidget* r = regions[i];
        if (r && (r == w || r->isAncestorOf(w))) return i;
    }
    return regions.size();
}

}  // namespace

QList<QWidget*> stops(QWidget* window, const QList<QWidget*>& regions, QWidget* pivot)
{
    QList<QList<QWidget*>> byRegion(regions.size() + 1);
    if (!window) return {};
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (w == pivot || isStop(w, window)) byRegion[regionOf(w, regions)] << w;
    }
    QList<QWidget*> out;
    for (const QList<QWidget*>& region : byRegion) out << region;
    return out;
}

bool move(QWidget* window, const QList<QWidget*>& regions, bool next)
{
    QWidget* from = window ? window->focusWidget() : nullptr;
    // The focused widget goes in as pivot, so a step has a starting point even from a control Tab
    // would skip.
    const QList<QWidget*> order = stops(window, regions, from);
    const qsizetype n = order.size();
    qsizetype at = from ? order.indexOf(from) : -1;
    for (qsizetype step = 0; step < n; ++step) {
        // Going back adds n - 1 so the remainder stays non-negative: with n = 4, index 0 gives (0
        // + 3) % 4 = 3.
        at = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
        QWidget* to = order[at];
        if (to == from) continue;
        to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return false;
}

}  // namespace KeyboardOrder
