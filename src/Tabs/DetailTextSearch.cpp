#include "Tabs/DetailTextSearch.h"

#include <QChar>
#include <QStringView>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

bool isMark(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// Case-insensitive form: upper-casing first applies the full mappings ("ß" becomes "SS"), so
// the lower-cased result folds letters whose cases differ in length.
QString fold(const QString& s)
{
    return s.normalized(QString::NormalizationForm_D).toUpper().toLower().normalized(QString::NormalizationForm_D);
}

// The folded text with, for each folded unit, the character (base and marks) of the original
// text it came from, and which folded positions start a character.
struct Folded {
    std::u16string text;
    std::vector<qsizetype> origStart;
    std::vector<qsizetype> origEnd;
    std::vector<char> boundary;  // size text.size() + 1
};

Folded foldWithMap(const QString& text)
{
    Folded f;
    const qsizetype n = text.size();
    // Folding keeps most texts at their length: size for that, grow when a character expands.
    size_t w = 0;
    const auto ensure = [&](size_t more) {
        if (w + more <= f.text.size()) return;
        const size_t size = std::max(f.text.size() * 2, w + more + 16);
        f.text.resize(size);
        f.origStart.resize(size);
        f.origEnd.resize(size);
        f.boundary.resize(size + 1);
    };
    const auto put = [&](char16_t unit, qsizetype start, qsizetype end, bool first) {
        f.text[w] = unit;
        f.origStart[w] = start;
        f.origEnd[w] = end;
        f.boundary[w] = first;
        ++w;
    };
    ensure(size_t(n));
    const char16_t* src = reinterpret_cast<const char16_t*>(text.constData());
    // The code point at `at` and the position after it.
    const auto next = [&](qsizetype at, char32_t& cp) {
        if (QChar::isHighSurrogate(src[at]) && at + 1 < n && QChar::isLowSurrogate(src[at + 1])) {
            cp = QChar::surrogateToUcs4(src[at], src[at + 1]);
            return at + 2;
        }
        cp = src[at];
        return at + 1;
    };
    std::unordered_map<char32_t, QString> single;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype start = i;
        const char16_t c = src[i];
        // Plain ASCII not followed by a combining mark (marks start at U+0300) folds on its own.
        if (c < 0x80 && (i + 1 >= n || src[i + 1] < 0x300)) {
            put(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c, start, start + 1, true);
            ++i;
            continue;
        }
        // One base code point followed by its combining marks.
        char32_t cp = 0;
        i = next(i, cp);
        while (i < n) {
            char32_t mark = 0;
            const qsizetype after = next(i, mark);
            if (!isMark(mark)) break;
            i = after;
        }
        // A lone code point folds the same way each time it appears.
        QString piece;
        if (i - start == 1 || (i - start == 2 && QChar::isHighSurrogate(src[start]))) {
            auto it = single.find(cp);
            if (it == single.end()) it = single.emplace(cp, fold(text.mid(start, i - start))).first;
            piece = it->second;
        } else {
            piece = fold(text.mid(start, i - start));
        }
        ensure(size_t(piece.size()));
        for (qsizetype k = 0; k < piece.size(); ++k) put(piece[k].unicode(), start, i, k == 0);
    }
    f.text.resize(w);
    f.origStart.resize(w);
    f.origEnd.resize(w);
    f.boundary.resize(w + 1);
    f.boundary[w] = 1;
    return f;
}

}  // namespace

QList<TextMatch> findTextMatches(const QString& text, const QString& query)
{
    QList<TextMatch> out;
    if (query.isEmpty() || text.isEmpty()) return out;
    const QString q = fold(query);
    if (q.isEmpty()) return out;
    const Folded f = foldWithMap(text);
    const QStringView hay(f.text.data(), qsizetype(f.text.size()));
    qsizetype from = 0;
    while (from <= hay.size() - q.size()) {
        const qsizetype at = hay.indexOf(q, from);
        if (at < 0) break;
        const qsizetype end = at + q.size();
        if (!f.boundary[size_t(at)] || !f.boundary[size_t(end)]) {
            from = at + 1;
            continue;
        }
        const qsizetype s = f.origStart[size_t(at)];
        out.append({s, f.origEnd[size_t(end - 1)] - s});
        from = end;
    }
    return out;
}

int matchIndexForPlacement(const QList<TextMatch>& matches, qsizetype selStart, DetailSearchPlacement placement)
{
    if (matches.isEmpty()) return 0;
    if (placement == DetailSearchPlacement::previous) {
        for (qsizetype i = matches.size() - 1; i >= 0; --i) {
            if (matches[i].start < selStart) return int(i);
        }
        return int(matches.size() - 1);
    }
    for (qsizetype i = 0; i < matches.size(); ++i) {
        if (matches[i].start >= selStart) return int(i);
    }
    return 0;
}
