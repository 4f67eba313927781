/*
 * Expands auto-number tags in a note line by line, with one counter state carried from the first
 * line to the last. The whole-text pass splits on line feeds, leaves fenced lines alone and hands
 * the others to a scanner that works on code points, not UTF-16 units. At a "[#" the scanner asks
 * the parser for a tag and the counter function for its number; what does not parse stays as
 * written. No step adds or removes a line feed, so line indices stay those of the source.
 */
#include "Notes/Markdown/MdAutoNumber.h"

#include <QStringList>

#include <algorithm>

namespace {

// The set leaves out "=", "." and "]", which the tag parser uses as delimiters, so a name can
// never swallow one.
bool isNameScalar(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
        return true;
    }
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

QString fromScalars(const std::vector<char32_t>& s, qsizetype from, qsizetype to)
{
    return QString::fromUcs4(s.data() + from, to - from);
}

// The range is half open and must hold 1 to 32 scalars. An empty piece fails here, so "[#:.a]" and
// "[#:=3]" stay plain text.
bool isValidPiece(const std::vector<char32_t>& s, qsizetype from, qsizetype to)
{
    const qsizetype len = to - from;
    if (len < 1 || len > 32) return false;
    for (qsizetype i = from; i < to; ++i) {
        if (!isNameScalar(s[size_t(i)])) return false;
    }
    return true;
}

std::vector<char32_t> scalarsOf(const char32_t* s)
{
    std::vector<char32_t> out;
    for (; *s; ++s) out.push_back(*s);
    return out;
}

void appendScalar(QString& out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

}  // namespace

std::optional<qsizetype> indexOfScalars(const std::vector<char32_t>& hay, const std::vector<char32_t>& needle,
                                        qsizetype from)
{
    if (needle.empty()) return from <= qsizetype(hay.size()) ? std::optional(from) : std::nullopt;
    // Checked before the iterator is formed, which is only defined for 0 to the size. `from` equal
    // to the size passes and finds nothing.
    if (from < 0 || from > qsizetype(hay.size())) return std::nullopt;
    const auto it = std::search(hay.begin() + from, hay.end(), needle.begin(), needle.end());
    if (it == hay.end()) return std::nullopt;
    return qsizetype(it - hay.begin());
}

// The caller has already matched "[#" at `a`; nothing here checks it again. For "[#:fig.a=7]" at 0
// the content starts at 3, the dot is at 6, "=" at 8 and "]" at 10, giving name "fig", sub name
// "a", number 7 and end 11.
std::optional<AutoNumberTag> parseAutoNumberTag(const std::vector<char32_t>& s, qsizetype a)
{
    const auto n = qsizetype(s.size());
    if (a + 2 >= n) return std::nullopt;
    const char32_t kind = s[size_t(a + 2)];
    if (kind == ']') return AutoNumberTag{QString(), std::nullopt, std::nullopt, a + 3};
    if (kind != ':') return std::nullopt;

    const qsizetype contentStart = a + 3;
    qsizetype close = -1;
    for (qsizetype i = contentStart; i < n; ++i) {
        const char32_t c = s[size_t(i)];
        if (c == ']') {
            close = i;
            break;
        }
        if (!isNameScalar(c) && c != '=' && c != '.') return std::nullopt;
        // 72 is the longest content that can pass: two pieces of 32, a dot, an "=" and 6 digits.
        // It also bounds the look-ahead when no "]" follows.
        if (i - contentStart + 1 > 72) return std::nullopt;
    }
    if (close < 0) return std::nullopt;

    qsizetype nameEnd = close;
    std::optional<int> number;
    for (qsizetype i = contentStart; i < close; ++i) {
        if (s[size_t(i)] == '=') {
            nameEnd = i;
            break;
        }
    }
    if (nameEnd < close) {
        const qsizetype digits = close - nameEnd - 1;
        // Six digits keep the value at or below 999999, so neither the sum here nor the later n +
        // 1 can overflow an int.
        if (digits < 1 || digits > 6) return std::nullopt;
        int value = 0;
        for (qsizetype i = nameEnd + 1; i < close; ++i) {
            const char32_t c = s[size_t(i)];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + int(c - '0');
        }
        number = value;
    }
    // Split the name part on ".", keeping empty pieces.
    std::vector<qsizetype> dots;
    for (qsizetype i = contentStart; i < nameEnd; ++i) {
        if (s[size_t(i)] == '.') dots.push_back(i);
    }
    if (dots.size() > 1) return std::nullopt;
    AutoNumberTag tag;
    tag.end = close + 1;
    tag.number = number;
    if (dots.empty()) {
        if (!isValidPiece(s, contentStart, nameEnd)) return std::nullopt;
        tag.name = fromScalars(s, contentStart, nameEnd);
    } else {
        if (!isValidPiece(s, contentStart, dots[0]) || !isValidPiece(s, dots[0] + 1, nameEnd)) return std::nullopt;
        tag.name = fromScalars(s, contentStart, dots[0]);
        tag.subName = fromScalars(s, dots[0] + 1, nameEnd);
    }
    return tag;
}

// A plain tag moves its counter on and restarts its sub counters: "a", "a.x", "a.x", "a", "a.x"
// give 1, 1.1, 1.2, 2, 2.1. An explicit number replaces the next one and counting goes on from it.
// A sub tag met before its parent shows parent 1 without storing it.
QString nextAutoNumber(const QString& name, const std::optional<QString>& subName, std::optional<int> number,
                       AutoNumberState& state)
{
    if (!subName) {
        const int n = number ? *number : state.next.value(name, 1);
        state.next[name] = n + 1;
        state.current[name] = n;
        state.subNext.remove(name);
        return QString::number(n);
    }
    const int parent = state.current.value(name, 1);
    QHash<QString, int>& subs = state.subNext[name];
    const int n = number ? *number : subs.value(*subName, 1);
    subs[*subName] = n + 1;
    return QString::number(parent) + u'.' + QString::number(n);
}

QString expandAutoNumbersInLine(const QString& line, AutoNumberState& state)
{
    static const std::vector<char32_t> kHide = scalarsOf(U"[hide]");
    static const std::vector<char32_t> kHideEnd = scalarsOf(U"[/hide]");
    const QList<uint> ucs4 = line.toUcs4();
    const std::vector<char32_t> s(ucs4.begin(), ucs4.end());
    const auto n = qsizetype(s.size());
    QString out;
    out.reserve(line.size());
    // Once no closer is found to the right of one "[hide]", none can be found for a later one, so
    // the search is not repeated on this line.
    bool hideHasNoCloser = false;
    qsizetype b = 0;
    while (b < n) {
        const char32_t c = s[size_t(b)];
        if (c == '`') {
            qsizetype j = -1;
            for (qsizetype k = b + 1; k < n; ++k) {
                if (s[size_t(k)] == '`') {
                    j = k;
                    break;
                }
            }
            if (j >= 0) {
                for (qsizetype k = b; k <= j; ++k) appendScalar(out, s[size_t(k)]);
                b = j + 1;
            } else {
                // An unpaired backtick is plain text, and tags after it still expand.
                out.append(u'`');
                ++b;
            }
            continue;
        }
        if (c == '\\') {
            // The backslash is dropped and "[#" is consumed with it, so the bracket is never tried
            // as a tag.
            if (b + 2 < n + 0 && s[size_t(b + 1)] == '[' && s[size_t(b + 2)] == '#') {
                out.append(QStringLiteral("[#"));
                b += 3;
            } else {
                out.append(u'\\');
                ++b;
            }
            continue;
        }
        if (c == '[') {
            if (!hideHasNoCloser && b + qsizetype(kHide.size()) <= n &&
                std::equal(kHide.begin(), kHide.end(), s.begin() + b)) {
                if (const auto close = indexOfScalars(s, kHideEnd, b + 6)) {
                    const qsizetype end = *close + qsizetype(kHideEnd.size());
                    for (qsizetype k = b; k < end; ++k) appendScalar(out, s[size_t(k)]);
                    b = end;
                    continue;
                }
                hideHasNoCloser = true;
            }
            if (b + 1 < n && s[size_t(b + 1)] == '#') {
                const auto tag = parseAutoNumberTag(s, b);
                // The limit counts over the whole note, since the state is shared by its lines;
                // later tags are left as text.
                if (tag && state.expansions < AutoNumberState::maxExpansions) {
                    ++state.expansions;
                    out.append(nextAutoNumber(tag->name, tag->subName, tag->number, state));
                    b = tag->end;
                    continue;
                }
            }
            out.append(u'[');
            ++b;
            continue;
        }
        appendScalar(out, c);
        ++b;
    }
    return out;
}

QString expandAutoNumbers(const QString& text)
{
    if (!text.contains(u'#')) return text;
    AutoNumberState state;
    QStringList lines = text.split(u'\n');
    bool inFence = false;
    for (QString& line : lines) {
        // The same test on the unindented line as the block reader's, so both agree on what is
        // code. An unclosed fence leaves the rest of the note unexpanded.
        if (line.startsWith(QStringLiteral("```"))) {
            inFence = !inFence;
            continue;
        }
        if (inFence) continue;
        if (!line.contains(u'#')) continue;  // nothing to expand; the line is copied as it is
        line = expandAutoNumbersInLine(line, state);
    }
    return lines.join(u'\n');
}
