#pragma once

// A screen's request for a pop-over on a cell of the editable grid, and the commands of the
// in-cell editor.

#include "Sheets/CellRef.h"

enum class SheetGridOverlayType { select, timer, date };

struct SheetGridPendingOverlay {
    SheetGridOverlayType type = SheetGridOverlayType::select;
    CellRef cellRef;
    bool operator==(const SheetGridPendingOverlay&) const = default;
};

enum class SheetInlineEditCmd { commit, commitPrevious, cancel, tab, shiftTab, blur };
