/*
 * Keeps two stacks of tab snapshots and moves entries between them. A push fills the undo stack
 * and empties the redo stack; undo and redo share one routine that takes the top entry from one
 * stack and puts the current tab on the other. The caller has to put the returned entry in place
 * itself.
 */
#include "Sheets/SheetHistoryMgr.h"

namespace {

SheetTabWaiting historyWaitingOf(const QList<SheetTabWaiting>& waiting, const QString& tabId)
{
    for (const SheetTabWaiting& w : waiting)
        if (w.tabId == tabId) return w;
    return {};
}

}  // namespace

void SheetHistoryMgr::push(int tabIdx, const SheetTab& tab, const SheetTabWaiting& waiting)
{
    // Returns before the redo stack is cleared, so a repeated snapshot costs no redo steps.
    if (!_undo.isEmpty() && _undo.last().tabIdx == tabIdx && _undo.last().tab == tab && _undo.last().waiting == waiting)
        return;
    const bool full = _undo.size() >= maxEntries;
    _undo.append({tabIdx, tab, waiting});
    if (full) _undo.removeFirst();
    _redo.clear();
}

std::optional<SheetHistoryEntry> SheetHistoryMgr::swap(QList<SheetHistoryEntry>& from, QList<SheetHistoryEntry>& to,
                                                       const QList<SheetTab>& currentTabs,
                                                       const QList<SheetTabWaiting>& currentWaiting)
{
    if (from.isEmpty()) return std::nullopt;
    const int idx = from.last().tabIdx;
    // Checked before anything is taken, so a failed step leaves both stacks unchanged.
    if (idx < 0 || idx >= currentTabs.size()) return std::nullopt;
    SheetHistoryEntry e = from.takeLast();
    // The other way back: the tab as it is now.
    to.append({idx, currentTabs[idx], historyWaitingOf(currentWaiting, currentTabs[idx].id)});
    return e;
}

std::optional<SheetHistoryEntry> SheetHistoryMgr::undo(const QList<SheetTab>& currentTabs,
                                                       const QList<SheetTabWaiting>& currentWaiting)
{
    return swap(_undo, _redo, currentTabs, currentWaiting);
}

std::optional<SheetHistoryEntry> SheetHistoryMgr::redo(const QList<SheetTab>& currentTabs,
                                                       const QList<SheetTabWaiting>& currentWaiting)
{
    return swap(_redo, _undo, currentTabs, currentWaiting);
}

void SheetHistoryMgr::clear()
{
    _undo.clear();
    _redo.clear();
}
