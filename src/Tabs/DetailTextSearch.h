#pragma once

// Finding the matches of the in-detail search in a text: case does not count, precomposed and
// decomposed accents are the same text, but accents do count ("e" does not find "é"), and a
// match never splits a character from its combining marks. Matches do not overlap.

#include "Tabs/DetailSearchState.h"

#include <QList>
#include <QString>

struct TextMatch {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const TextMatch&, const TextMatch&) = default;
};

QList<TextMatch> findTextMatches(const QString& text, const QString& query);

// The match a fresh search makes current relative to the caret (selection [selStart, selEnd)):
// next: the first match at or after the selection's start, wrapping to the first; previous: the
// last match before the selection's start, wrapping to the last; keep: as next, without moving.
// 0 when there are no matches.
int matchIndexForPlacement(const QList<TextMatch>& matches, qsizetype selStart, DetailSearchPlacement placement);
