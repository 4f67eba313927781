#pragma once

// Cell addresses used throughout the sheet code: 0-based row and column (column 0 is "A").

#include <QHash>
#include <QtGlobal>

#include <functional>

struct CellRef {
    int row = 0;
    int col = 0;
    bool operator==(const CellRef&) const = default;
};

inline size_t qHash(const CellRef& r, size_t seed = 0) noexcept
{
    return qHashMulti(seed, r.row, r.col);
}

template <> struct std::hash<CellRef> {
    size_t operator()(const CellRef& r) const noexcept { return qHash(r); }
};

// A rectangle of two corners as written (not normalised: A1:B2 and B2:A1 differ).
struct CellRange {
    CellRef start;
    CellRef end;
    bool operator==(const CellRange&) const = default;
};

inline size_t qHash(const CellRange& r, size_t seed = 0) noexcept
{
    return qHashMulti(seed, r.start, r.end);
}
