/*
 * Translates edits between a host text that may mix CR, LF and CRLF line breaks and an editor page
 * that counts a line break as one unit, and checks the values the page reports. A page edit passes
 * parseContentChangedReport, then validateEditorChanges, which sorts it and refuses overlaps;
 * applyPreservingLineEndings relies on that order, maps the offsets with rawOffsets and falls back
 * to applyToNormalized. In the other direction changesBetween derives changes whose offsets count
 * in the normalized old text. The functions share no state, and a refused input comes back as
 * nullopt or as a reason text.
 */
#include "Notes/Markdown/CodeMirrorDocSync.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace CodeMirrorDocSync {

// Length in page units: UTF-16 units, with the LF of a CRLF pair not counted. "a\r\nb" has four
// units and gives 3.
qint64 editorLength(const QString& text)
{
    qint64 n = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] == u'\n' && i > 0 && text[i - 1] == u'\r') continue;
        ++n;
    }
    return n;
}

// True when every high surrogate is directly followed by a low one and no low one stands alone. An
// empty text passes.
bool isWellFormedUTF16(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            // A high surrogate at the very end has no partner, so the bound is tested before the
            // next unit is read.
            if (i + 1 >= n || !text[i + 1].isLowSurrogate()) return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// Turns CR and CRLF into LF, so that offsets in the result equal page offsets: "a\r\nb\rc" becomes
// "a\nb\nc".
QString normalizedLineEndings(const QString& text)
{
    if (!text.contains(u'\r')) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            out.append(u'\n');
        } else if (c == u'\n' && i > 0 && text[i - 1] == u'\r') {
            // The CR before this LF has already produced the line feed; appending another would
            // double the line break.
            continue;
        } else {
            out.append(c);
        }
    }
    return out;
}

// The ending that strictly outnumbers both others. Ties and texts without line breaks give lf: two
// CRLF and two LF count as lf.
LineEnding dominantLineEnding(const QString& text)
{
    qint64 crlf = 0;
    qint64 cr = 0;
    qint64 lf = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                ++crlf;
                // Steps over the LF of the pair, which would otherwise be counted as a lone LF
                // too.
                ++i;
            } else {
                ++cr;
            }
        } else if (text[i] == u'\n') {
            ++lf;
        }
    }
    if (crlf > cr && crlf > lf) return LineEnding::crlf;
    if (cr > crlf && cr > lf) return LineEnding::cr;
    return LineEnding::lf;
}

// Maps page offsets to positions in the raw text in a single walk, so `offsets` must be in
// ascending order; one that is passed over, negative or beyond the end yields nullopt. For
// "a\r\nb" the offsets 1, 2 and 3 map to 1, 3 and 4.
std::optional<std::map<qint64, qint64>> rawOffsets(const std::vector<qint64>& offsets, const QString& text)
{
    std::map<qint64, qint64> out;
    size_t next = 0;
    qint64 page = 0;
    qsizetype raw = 0;
    const qsizetype size = text.size();
    for (; raw < size && next < offsets.size(); ++raw) {
        // The LF of a CRLF has no page offset of its own, so no position between CR and LF can
        // come out of the map.
        if (text[raw] == u'\n' && raw > 0 && text[raw - 1] == u'\r') continue;
        while (next < offsets.size() && offsets[next] == page) {
            // An offset in front of a low surrogate would cut a character in two, so the whole
            // request is refused.
            if (text[raw].isLowSurrogate()) return std::nullopt;
            out[offsets[next]] = raw;
            ++next;
        }
        ++page;
    }
    if (next < offsets.size()) {
        // The walk ended at the text's end: what is still wanted must be the page length.
        if (raw < size) return std::nullopt;
        // The page length itself is a valid offset, for edits at the end, but the walk meets no
        // character there; it maps to the raw size.
        for (; next < offsets.size(); ++next) {
            if (offsets[next] != page) return std::nullopt;
            out[offsets[next]] = size;
        }
    }
    return out;
}

// Orders by start, then by end, so an insertion at 5 comes before a replacement of 5 to 8 and the
// two do not count as overlapping. The sort is stable: insertions at the same place keep their
// list order.
void sortChanges(std::vector<Change>& changes)
{
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
}

// Applies changes whose offsets count raw units of `text`, without any line ending mapping. They
// must be sorted and free of overlaps: the upper bound is tested on the last change alone. An
// empty list gives nullopt, not the unchanged text.
std::optional<QString> apply(const std::vector<Change>& changes, const QString& text)
{
    const qint64 size = text.size();
    if (changes.empty() || changes.back().to > size) return std::nullopt;
    for (const Change& c : changes) {
        if (c.from < 0 || c.to < c.from) return std::nullopt;
        for (const qint64 at : {c.from, c.to}) {
            if (at < size && text[at].isLowSurrogate()) return std::nullopt;
        }
    }
    QString out = text;
    // Back to front, so that a replacement does not shift the offsets of those still to come.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) out.replace(it->from, it->to - it->from, it->insert);
    return out;
}

namespace {

// Where each line of `text` starts; a line runs up to the next line feed (not included) or the end.
std::vector<qsizetype> lineStarts(QStringView text, qsizetype from)
{
    // `from` is added to each result so that the starts count in the full text, not in the view.
    // There is at least one line, even for an empty view, and a trailing line feed adds an empty
    // last line.
    std::vector<qsizetype> out{from};
    for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) out.push_back(from + at + 1);
    return out;
}

}  // namespace

// Finds small changes that turn the old text into the new one, so that carets outside them can
// stay put. It cuts off common whole lines at both ends, matches the lines between by longest
// common subsequence, then trims each changed run by characters. Texts that differ in their line
// endings alone give an empty list.
std::vector<Change> changesBetween(const QString& oldText, const QString& newText)
{
    const QString a = normalizedLineEndings(oldText);
    const QString b = normalizedLineEndings(newText);
    if (a == b) return {};
    // The common start and end, whole lines only, so that the line diff below sees whole lines.
    qsizetype head = 0;
    const qsizetype most = std::min(a.size(), b.size());
    qsizetype lineStart = 0;
    while (head < most && a[head] == b[head]) {
        if (a[head] == u'\n') lineStart = head + 1;
        ++head;
    }
    // The texts part somewhere inside a line, so the common start falls back to where that line
    // begins.
    head = head == a.size() && head == b.size() ? head : lineStart;
    qsizetype tail = 0;
    while (tail < most - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    // The common end starts after a line feed (or at the end), so that its lines are whole too.
    while (tail > 0 && a.size() - tail > head && a[a.size() - tail - 1] != u'\n') --tail;
    const qsizetype aEnd = a.size() - tail;
    const qsizetype bEnd = b.size() - tail;
    // The coarse answer: one change that replaces everything between the common start and end.
    const auto whole = [&] { return std::vector<Change>{{head, aEnd, b.mid(head, bEnd - head)}}; };
    // Lines are compared without their line feeds: the last line of a text has none, and a line
    // that only gained one (others were written after it) is still the same line, so that a caret
    // on it stays beside the characters it follows.
    const std::vector<qsizetype> oldStarts = lineStarts(QStringView(a).mid(head, aEnd - head), head);
    const std::vector<qsizetype> newStarts = lineStarts(QStringView(b).mid(head, bEnd - head), head);
    const qsizetype m = qsizetype(oldStarts.size());
    const qsizetype n = qsizetype(newStarts.size());
    // The table below takes m times n cells in time and memory. 1000 by 1000 lines are still
    // compared; 1001 by 1000 are replaced as one block.
    if (m * n > 1'000'000) return whole();
    const auto oldLine = [&](qsizetype i) {
        const qsizetype end = i + 1 < m ? oldStarts[size_t(i + 1)] - 1 : aEnd;
        return QStringView(a).mid(oldStarts[size_t(i)], end - oldStarts[size_t(i)]);
    };
    const auto newLine = [&](qsizetype j) {
        const qsizetype end = j + 1 < n ? newStarts[size_t(j + 1)] - 1 : bEnd;
        return QStringView(b).mid(newStarts[size_t(j)], end - newStarts[size_t(j)]);
    };
    // Longest common subsequence of lines; what lies between two common lines becomes one change.
    std::vector<std::vector<int>> lcs(size_t(m) + 1, std::vector<int>(size_t(n) + 1, 0));
    // lcs[i][j] is the number of lines that the old lines from i on and the new lines from j on
    // have in common. A cell needs its neighbours below and to the right, hence the descending
    // loops; the extra row and column of zeros end them.
    for (qsizetype i = m - 1; i >= 0; --i)
        for (qsizetype j = n - 1; j >= 0; --j)
            lcs[i][j] = oldLine(i) == newLine(j) ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<Change> out;
    qsizetype oldAt = head;
    qsizetype newAt = head;
    // Records the stretch from the last common line up to the given positions as one change, or
    // nothing when both sides are equal.
    const auto between = [&](qsizetype oldUpTo, qsizetype newUpTo) {
        const QStringView was = QStringView(a).mid(oldAt, oldUpTo - oldAt);
        const QStringView now = QStringView(b).mid(newAt, newUpTo - newAt);
        if (was != now) out.push_back(Change{oldAt, oldUpTo, now.toString()});
    };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < m && j < n) {
        if (oldLine(i) == newLine(j)) {
            between(oldStarts[size_t(i)], newStarts[size_t(j)]);
            // Stops before the line feed of the common line, which thus belongs to the next
            // stretch. This lets a last line that gained a line feed still match.
            oldAt = oldStarts[size_t(i)] + oldLine(i).size();
            newAt = newStarts[size_t(j)] + newLine(j).size();
            ++i;
            ++j;
        } else if (lcs[i][j + 1] >= lcs[i + 1][j]) {
            ++j;
        } else {
            ++i;
        }
    }
    // Takes what follows the last common line, or the whole middle when no line matched.
    between(aEnd, bEnd);
    // Within a changed run only what differs changes: a caret in the part of a line both texts
    // keep stays beside the same characters. No surrogate pair is split.
    for (Change& c : out) {
        // Trims the common start and end of the run: "hello world" to "hello brave world" begins
        // as a replacement of 0 to 11 and ends as the insertion of "brave " at 6.
        const QStringView was = QStringView(a).mid(c.from, c.to - c.from);
        const QStringView now(c.insert);
        qsizetype p = 0;
        while (p < was.size() && p < now.size() && was[p] == now[p]) ++p;
        // Two different characters may share their high surrogate; it goes back into the change so
        // that the pair stays together.
        if (p > 0 && was[p - 1].isHighSurrogate()) --p;
        // The common end may not reach into the p units already taken, or in repeated text the
        // same units would be counted twice.
        qsizetype q = 0;
        while (q < was.size() - p && q < now.size() - p && was[was.size() - 1 - q] == now[now.size() - 1 - q]) ++q;
        if (q > 0 && was[was.size() - q].isLowSurrogate()) --q;
        // `now` views the text of c.insert, so the copy made by toString() must exist before the
        // assignment replaces that text.
        c.insert = now.mid(p, now.size() - p - q).toString();
        c.from += p;
        c.to -= q;
        // Whole lines put in at the start of a line go in at the end of the line before instead
        // (the same text): a caret at the start of the next line stays with it, one at the end of
        // the line before stays there.
        if (c.from == c.to && c.from > 0 && a[c.from - 1] == u'\n' && c.insert.endsWith(u'\n')) {
            // From "x\ny" to "x\nz\ny" the insertion of "z\n" at 2 becomes one of "\nz" at 1.
            c.insert = u'\n' + c.insert.chopped(1);
            --c.from;
            --c.to;
        }
    }
    return out;
}

// Applies page offsets to the text after its line breaks have become LF, where they need no
// mapping. Offsets beyond the text are clamped, not refused, so this has no failure result.
QString applyToNormalized(const std::vector<Change>& changes, const QString& text)
{
    QString out = normalizedLineEndings(text);
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        const qint64 from = std::clamp<qint64>(it->from, 0, out.size());
        const qint64 to = std::clamp<qint64>(it->to, from, out.size());
        out.replace(from, to - from, it->insert);
    }
    return out;
}

// Applies sorted, non-overlapping page changes and leaves the line endings of untouched text
// alone. The flag is true when that worked and false when the result had to be normalized to LF
// throughout; nullopt means an offset had no place in the text.
std::optional<std::pair<QString, bool>> applyPreservingLineEndings(const std::vector<Change>& changes,
                                                                   const QString& text)
{
    std::vector<qint64> offsets;
    for (const Change& c : changes) {
        offsets.push_back(c.from);
        offsets.push_back(c.to);
    }
    // rawOffsets walks forward once and needs ascending offsets. Touching changes such as 2 to 4
    // and 4 to 6 share one, which needs a single entry.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const auto raw = rawOffsets(offsets, text);
    if (!raw) return std::nullopt;

    bool anyLF = false;
    for (const Change& c : changes) anyLF = anyLF || c.insert.contains(u'\n');
    QString ending = QStringLiteral("\n");
    // The scan for the prevailing ending is needed only when an insertion brings a line feed.
    if (anyLF) {
        switch (dominantLineEnding(text)) {
        case LineEnding::crlf:
            ending = QStringLiteral("\r\n");
            break;
        case LineEnding::cr:
            ending = QStringLiteral("\r");
            break;
        case LineEnding::lf:
            break;
        }
    }
    QString out = text;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        // The map was made from the unedited text; it holds for `out` because later changes are
        // applied first and leave everything before them in place.
        const qint64 from = raw->at(it->from);
        const qint64 to = raw->at(it->to);
        QString insert = it->insert;
        if (ending != u"\n") insert.replace(u'\n', ending);
        out.replace(from, to - from, insert);
        const qint64 end = from + insert.size();
        const qint64 n = out.size();
        // A CR meeting an LF at either seam would make one line break out of two.
        const bool startSeam = from > 0 && from < n && out[from - 1] == u'\r' && out[from] == u'\n';
        const bool endSeam = end >= 1 && end < n && out[end - 1] == u'\r' && out[end] == u'\n';
        // Deleting "b" from "a\rb\nc" would leave "a\r\nc", with one line break where the page
        // shows two. The fallback starts again from the original text and gives "a\n\nc".
        if (startSeam || endSeam) return std::pair(applyToNormalized(changes, text), false);
    }
    return std::pair(out, true);
}

}  // namespace CodeMirrorDocSync

namespace {

bool isNumberValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Accepts whole numbers from `lowest` to `highest`, both included, even when they arrive as
// doubles: 3.0 passes, 3.5 does not.
std::optional<qint64> editorInt(const QVariant& value, qint64 lowest, qint64 highest)
{
    if (!isNumberValue(value)) return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // Must come before the cast, since converting a double outside the integer's range is
    // undefined.
    if (d < double(lowest) || d > double(highest)) return std::nullopt;
    return qint64(d);
}

// As editorInt, but fractions are allowed; infinities and NaN are refused.
std::optional<double> editorDouble(const QVariant& value, double lowest, double highest)
{
    if (!isNumberValue(value)) return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < lowest || d > highest) return std::nullopt;
    return d;
}

// Checks the page's change list against the document length before the edit. Returns the sorted
// changes with the length after the edit, or the reason for refusal; one bad item refuses the
// whole list.
std::variant<EditorChangesChecked, QString> validateEditorChanges(const QVariantList& list, qint64 editorLength)
{
    using namespace CodeMirrorDocSync;
    std::vector<Change> changes;
    changes.reserve(size_t(list.size()));
    for (const QVariant& item : list) {
        if (item.typeId() != QMetaType::QVariantMap) return QStringLiteral("change format mismatch");
        const QVariantMap m = item.toMap();
        const auto from = editorInt(m.value(QStringLiteral("from")), 0, kMaxOffset);
        const auto to = editorInt(m.value(QStringLiteral("to")), 0, kMaxOffset);
        const QVariant insert = m.value(QStringLiteral("insert"));
        if (!from || !to || insert.typeId() != QMetaType::QString) return QStringLiteral("change format mismatch");
        const QString text = insert.toString();
        if (!isWellFormedUTF16(text)) return QStringLiteral("insert text is not valid UTF-16");
        changes.push_back({*from, *to, text});
    }
    // The overlap test compares neighbours and so depends on this order.
    sortChanges(changes);
    qint64 previousEnd = 0;
    for (const Change& c : changes) {
        if (c.from < 0 || c.to < c.from || c.to > editorLength) return QStringLiteral("offset out of range");
        // A change may start where the one before ends: 2 to 4 then 4 to 6 passes, 2 to 4 then 3
        // to 5 does not.
        if (c.from < previousEnd) return QStringLiteral("changes overlap");
        previousEnd = c.to;
    }
    qint64 length = editorLength;
    for (const Change& c : changes) {
        // With length 10, replacing 2 to 5 by four units gives 10 - 3 + 4 = 11. The builtins
        // return true on overflow, which would be undefined in plain signed arithmetic.
        qint64 next = 0;
        if (__builtin_sub_overflow(length, c.to - c.from, &next) ||
            __builtin_add_overflow(next, qint64(c.insert.size()), &next)) {
            return QStringLiteral("length overflow after the edit");
        }
        length = next;
    }
    if (length < 0 || length > kMaxOffset) return QStringLiteral("length after the edit out of range");
    return EditorChangesChecked{std::move(changes), length};
}

// Requires a non-empty change list, a generation and a length. The items of the list are passed on
// unchecked; validateEditorChanges does that.
std::optional<ContentChangedReport> parseContentChangedReport(const QVariant& body)
{
    if (body.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap m = body.toMap();
    const QVariant changes = m.value(QStringLiteral("changes"));
    if (changes.typeId() != QMetaType::QVariantList || changes.toList().isEmpty()) return std::nullopt;
    const auto generation = editorInt(m.value(QStringLiteral("generation")), 0, CodeMirrorDocSync::kMaxGeneration);
    const auto length = editorInt(m.value(QStringLiteral("length")), 0, CodeMirrorDocSync::kMaxOffset);
    if (!generation || !length) return std::nullopt;
    const QVariant seq = m.value(QStringLiteral("seq"));
    ContentChangedReport out{*generation, *length, changes.toList(), std::nullopt};
    // A missing or null number is allowed and leaves `seq` empty, but one that is present and
    // malformed refuses the whole report.
    if (seq.isValid() && !seq.isNull()) {
        out.seq = editorInt(seq, 0, CodeMirrorDocSync::kMaxGeneration);
        if (!out.seq) return std::nullopt;
    }
    return out;
}

std::optional<qint64> parseGenerationReport(const QVariant& body)
{
    if (body.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return editorInt(body.toMap().value(QStringLiteral("generation")), 0, CodeMirrorDocSync::kMaxGeneration);
}

// Needs all four values, with the fraction from 0 to 1 inclusive. The offsets are held to the
// general maximum, not to the length of a text, which is not known here.
std::optional<ViewportReport> parseViewportReport(const QVariant& body)
{
    if (body.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap m = body.toMap();
    const qint64 max = CodeMirrorDocSync::kMaxOffset;
    const auto line = editorInt(m.value(QStringLiteral("line")), 0, max);
    const auto fraction = editorDouble(m.value(QStringLiteral("fraction")), 0, 1);
    const auto anchor = editorInt(m.value(QStringLiteral("anchor")), 0, max);
    const auto head = editorInt(m.value(QStringLiteral("head")), 0, max);
    if (!line || !fraction || !anchor || !head) return std::nullopt;
    return ViewportReport{*line, *fraction, *anchor, *head};
}

// The anchor may lie behind the head, as in a selection made backwards, so their order is not
// checked.
std::optional<std::pair<qint64, qint64>> parseEditSelection(const QVariant& body)
{
    if (body.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap m = body.toMap();
    const auto anchor = editorInt(m.value(QStringLiteral("anchor")), 0, CodeMirrorDocSync::kMaxOffset);
    const auto head = editorInt(m.value(QStringLiteral("head")), 0, CodeMirrorDocSync::kMaxOffset);
    if (!anchor || !head) return std::nullopt;
    return std::pair(*anchor, *head);
}

std::optional<std::pair<qint64, qint64>> parseSearchResultReport(const QVariant& body)
{
    if (body.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap m = body.toMap();
    const auto count = editorInt(m.value(QStringLiteral("count")), 0, CodeMirrorDocSync::kMaxOffset);
    const auto index = editorInt(m.value(QStringLiteral("index")), 0, CodeMirrorDocSync::kMaxOffset);
    // The index counts from 0 and must lie below the count: with 3 matches 0 to 2 pass. Without
    // matches, the maximum with 1 still lets index 0 through.
    if (!count || !index || *index >= std::max<qint64>(*count, 1)) return std::nullopt;
    return std::pair(*count, *index);
}
