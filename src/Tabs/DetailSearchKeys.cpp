/*
 * Maps window key events to calls on the search state, always for the tab and pane that hold the
 * shortcut claim.
 */
#include "Tabs/DetailSearchKeys.h"

#include "Platform/KeyMap.h"
#include "Tabs/DetailSearchState.h"

#include <QKeyEvent>

namespace DetailSearchKeys {

bool handle(const QKeyEvent& e, DetailSearchState& search)
{
    // Without a claim no key is consumed, not even the clear key.
    const std::optional<DetailSearchState::ShortcutTarget> target = search.searchShortcutTarget();
    if (!target) return false;
    if (KeyMap::matches(e, "window.searchFocus")) {
        search.requestFocus(target->tabId, target->pane);
        return true;
    }
    if (KeyMap::matches(e, "window.searchNext")) {
        // The key counts as handled even when navigate finds no query to use and changes nothing.
        search.navigate(target->tabId, target->pane, DetailSearchPlacement::next);
        return true;
    }
    if (KeyMap::matches(e, "window.searchPrevious")) {
        search.navigate(target->tabId, target->pane, DetailSearchPlacement::previous);
        return true;
    }
    if (KeyMap::matches(e, "window.searchClear") &&
        (search.isTarget(target->tabId, target->pane) || search.hasQuery(target->tabId))) {
        search.clear();
        return true;
    }
    return false;
}

}  // namespace DetailSearchKeys
