#pragma once

// Undo history of one open sheet: whole-tab snapshots taken before each change, at most 50. Each
// snapshot keeps what waited for the user's decisions on its tab, so that going back and forth
// brings the decisions back with the values they are about.

#include "Sheets/SheetDecisions.h"
#include "Sheets/SheetModel.h"

#include <QList>

#include <optional>

struct SheetHistoryEntry {
    int tabIdx = 0;
    SheetTab tab;
    SheetTabWaiting waiting;  // the decisions that waited on `tab`
    bool operator==(const SheetHistoryEntry&) const = default;
};

class SheetHistoryMgr {
public:
    static constexpr int maxEntries = 50;

    // Records the tab as it is before a change, with what waits on it; a snapshot equal to the top
    // entry is ignored.
    void push(int tabIdx, const SheetTab& tab, const SheetTabWaiting& waiting = {});
    // The entry to put back at its index, or nothing (an entry whose tab is gone stays put). The
    // tab as it is now goes onto the other stack with what waits on it in `currentWaiting`.
    std::optional<SheetHistoryEntry> undo(const QList<SheetTab>& currentTabs, const QList<SheetTabWaiting>& currentWaiting = {});
    std::optional<SheetHistoryEntry> redo(const QList<SheetTab>& currentTabs, const QList<SheetTabWaiting>& currentWaiting = {});
    void clear();

    bool canUndo() const { return !_undo.isEmpty(); }
    bool canRedo() const { return !_redo.isEmpty(); }
    const QList<SheetHistoryEntry>& undoEntries() const { return _undo; }
    const QList<SheetHistoryEntry>& redoEntries() const { return _redo; }

private:
    static std::optional<SheetHistoryEntry> swap(QList<SheetHistoryEntry>& from, QList<SheetHistoryEntry>& to,
                                                 const QList<SheetTab>& currentTabs,
                                                 const QList<SheetTabWaiting>& currentWaiting);
    QList<SheetHistoryEntry> _undo;
    QList<SheetHistoryEntry> _redo;
};
