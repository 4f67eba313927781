#pragma once

// The rows of a line-numbered unified diff: every displayed line of a change list with its
// number in the old text (absent for an inserted line) and in the new text (absent for a
// deleted line), and its character segments.

#include "Revisions/Diff.h"

#include <QList>

#include <optional>

struct NumDiffLine {
    std::optional<qint64> oldLineNum;
    std::optional<qint64> newLineNum;
    CharDiffLine charLine;
    bool operator==(const NumDiffLine&) const = default;
};

QList<NumDiffLine> numberedLines(const QList<DiffChange>& changes);

// The marker of a row: a space, "+" or "-".
QString diffMarker(DiffChangeType lineType);
