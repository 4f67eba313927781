#pragma once

// The sheet text form: a whole sheet written line by line (a header and a settings line per
// tab, one line per non-empty cell, row counts, the active tab), so that line diffs work on
// sheets. It is never stored; it exists for the diff a sheet note update carries (three-way
// merges of sheets work on the sheets themselves: a line merge would align cells by the place
// of their line, which moves whenever a cell is filled or emptied).
//
// The reader accepts whatever the writer produces and also the output of a line merge:
// conflict markers, repeated, reordered and damaged lines. It never fails, and it never builds
// a tab beyond the limits of a tab, whatever counts and indices the text claims.

#include "Sheets/SheetModel.h"

#include <QString>

#include <optional>

// Archived rows the reader builds at most per tab: the archive has no limit of its own, but a
// claimed count must not decide how much is allocated.
inline constexpr int sheetTextMaxArchiveRows = 20'000;

QString sheetToText(const QList<SheetTab>& tabs, int activeTabIdx);
QString sheetToText(const SheetData& sheet);

// Every text gives a sheet of at least one tab; nothing is reserved for a text without lines,
// which splitting at line feeds never produces.
std::optional<SheetData> sheetFromText(const QString& text);
