#include "Sheets/SheetHistoryMgr.h"

void SheetHistoryMgr::push(int tabIdx, const SheetTab& tab)
{
    if (!_undo.isEmpty() && _undo.last().tabIdx == tabIdx && _undo.last().tab == tab) return;
    const bool full = _undo.size() >= maxEntries;
    _undo.append({tabIdx, tab});
    if (full) _undo.removeFirst();
    _redo.clear();
}

std::optional<SheetHistoryEntry> SheetHistoryMgr::swap(QList<SheetHistoryEntry>& from, QList<SheetHistoryEntry>& to,
                                                       const QList<SheetTab>& currentTabs)
{
    if (from.isEmpty()) return std::nullopt;
    const int idx = from.last().tabIdx;
    if (idx < 0 || idx >= currentTabs.size()) return std::nullopt;
    SheetHistoryEntry e = from.takeLast();
    to.append({idx, currentTabs[idx]});
    return e;
}

std::optional<SheetHistoryEntry> SheetHistoryMgr::undo(const QList<SheetTab>& currentTabs)
{
    return swap(_undo, _redo, currentTabs);
}

std::optional<SheetHistoryEntry> SheetHistoryMgr::redo(const QList<SheetTab>& currentTabs)
{
    return swap(_redo, _undo, currentTabs);
}

void SheetHistoryMgr::clear()
{
    _undo.clear();
    _redo.clear();
}
