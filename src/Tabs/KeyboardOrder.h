#pragma once

// The Tab order of a window made of regions. The toolkit's own order is the order in which the
// controls were made, so a screen built later (a tab's screen, the right pane's) lands after
// everything made before it, wherever it stands. Here the window says which regions come in which
// order (the sidebar, the list, the pane that has the item, the other pane); inside a region the
// toolkit's order stands.

#include <QList>

class QWidget;

namespace KeyboardOrder {

// The controls of `window` that Tab stops at, region by region: a control belongs to the first
// region that holds it; those in no region come last, in the toolkit's order. `pivot` (the control
// with the keyboard) is listed at its place even when Tab would not stop at it.
QList<QWidget*> stops(QWidget* window, const QList<QWidget*>& regions, QWidget* pivot = nullptr);

// Moves the keyboard to the next (or the previous) stop after the one that has it, round from the
// last to the first; from no stop, to the first (or the last). False when the window has no stop.
bool move(QWidget* window, const QList<QWidget*>& regions, bool next);

}  // namespace KeyboardOrder
