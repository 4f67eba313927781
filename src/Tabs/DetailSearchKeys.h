#pragma once

// The window-wide keys of the in-detail search, for the window's key handling: find, next and
// previous match act on the tab and pane that claimed the search keys; Escape ends the search
// when that tab shows the bar or has a query. Everything else passes.

class QKeyEvent;
class DetailSearchState;

namespace DetailSearchKeys {
// True when the key was one of the search keys and was acted on (the event is consumed).
bool handle(const QKeyEvent& event, DetailSearchState& search);
}  // namespace DetailSearchKeys
