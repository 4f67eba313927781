/*
 * Splits a search query into lower-case tokens, tests them against the fields of a row, finds the
 * places to highlight and delays delivery of typed text. A token matches a fuzzy field when its
 * characters occur there in order, and a contains field when it occurs as one piece. ASCII text
 * takes quick paths; other text is composed and compared by whole characters, so an accent is not
 * split from its letter. The ListSearch types do the same tests on fields and tokens prepared once
 * and reused.
 */
#include "Records/ListSearch.h"

#include <QPointer>
#include <QSet>
#include <QTextBoundaryFinder>

#include <optional>

namespace {

bool isAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// The user-perceived characters of a text, each in composed form.
QStringList graphemes(const QString& s)
{
    QStringList out;
    if (isAscii(s)) {
        out.reserve(s.size());
        for (QChar c : s) out << QString(c);
        return out;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype prev = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        // Composing makes "e" followed by a combining acute equal to the single character "é".
        if (next > prev) out << s.mid(prev, next - prev).normalized(QString::NormalizationForm_C);
        prev = next;
    }
    return out;
}

// The token's characters occur in the field in the same order; one walk over the field.
bool fuzzyContains(const QStringList& field, const QStringList& token)
{
    // t counts the token characters found so far. For "nte" in "notes", n, t and e are met in
    // order and t reaches 3; for "ten", n is missing after e and t stops at 2. An empty token
    // matches.
    qsizetype t = 0;
    for (const QString& g : field) {
        if (t == token.size()) break;
        if (g == token[t]) ++t;
    }
    return t == token.size();
}

// fuzzyContains() for an ASCII field and a lower-case ASCII token, without splitting either.
bool asciiFuzzyContains(const QString& field, const QString& token)
{
    qsizetype t = 0;
    const qsizetype n = token.size();
    for (QChar c : field) {
        if (t == n) break;
        char16_t u = c.unicode();
        // Just the field is folded, so a token with a capital letter would find nothing.
        if (u >= 'A' && u <= 'Z') u = char16_t(u + ('a' - 'A'));
        if (u == token[t].unicode()) ++t;
    }
    return t == n;
}

// Start and end of a match lie between whole characters of the text.
bool onCharacterBoundaries(const QString& text, qsizetype start, qsizetype end)
{
    // Searching "e" in a decomposed "é" hits the range 0 to 1, whose end lies between letter and
    // accent, so that match is refused.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(start);
    if (!finder.isAtBoundary()) return false;
    finder.setPosition(end);
    return finder.isAtBoundary();
}

// The next occurrence of `needle` in `text` from `from` that starts and ends on character
// boundaries, or -1.
qsizetype findWhole(const QString& text, const QString& needle, qsizetype from, Qt::CaseSensitivity cs)
{
    const bool plain = isAscii(text) && isAscii(needle);
    // After a refused hit the search moves on by one unit, so an overlapping occurrence is still
    // seen.
    for (qsizetype at = text.indexOf(needle, from, cs); at != -1; at = text.indexOf(needle, at + 1, cs)) {
        if (plain || onCharacterBoundaries(text, at, at + needle.size())) return at;
    }
    return -1;
}

quint64 asciiMask(const QString& s)
{
    // One bit per character code modulo 64. Codes can share a bit, as "a" (97) and "!" (33) both
    // give 33, so a missing bit proves a character absent but a set bit does not prove it present.
    quint64 m = 0;
    for (QChar c : s) m |= quint64(1) << (c.unicode() & 63);
    return m;
}

struct PreparedField {
    QString text;             // lowercased, composed
    QStringList characters;   // fuzzy fields only
};

}  // namespace

QStringList searchTokens(const QString& query)
{
    QStringList tokens;
    QString piece;
    const auto flush = [&] {
        if (!piece.isEmpty()) tokens << piece.toLower();
        piece.clear();
    };
    // Runs of white space give no empty tokens: "  Foo bar" yields "foo" and "bar". Repeated words
    // are kept.
    for (QChar c : query) {
        if (c.isSpace()) flush();
        else piece += c;
    }
    flush();
    return tokens;
}

std::optional<QString> searchIdQuery(const QString& query)
{
    const QString trimmed = query.trimmed();
    const QStringList chars = graphemes(trimmed);
    // "id:" alone has three characters and is no id query. "ID:a1" gives "a1" with its case kept,
    // while "id: a1" is refused for the space.
    if (chars.size() <= 3) return std::nullopt;
    if ((chars[0] + chars[1] + chars[2]).toLower() != QLatin1String("id:")) return std::nullopt;
    const QString id = trimmed.mid(3);
    for (QChar c : id)
        if (c.isSpace()) return std::nullopt;
    return id;
}

// Each token must be found in at least one field, though different tokens may match in different
// fields. Tokens are expected in lower case, as searchTokens returns them.
bool searchMatches(const QStringList& tokens, const QStringList& fuzzyFields, const QStringList& containsFields)
{
    if (tokens.isEmpty()) return true;
    // Plain ASCII fields (most titles) are walked in place; only the others are split into
    // characters, once per call however many tokens walk them. This runs for every row on every
    // keystroke, so it allocates nothing for the common case.
    QList<PreparedField> fuzzy;
    // Points into the caller's list, which outlives the call.
    QList<const QString*> asciiFuzzy;
    for (const QString& f : fuzzyFields) {
        if (isAscii(f)) {
            asciiFuzzy << &f;
            continue;
        }
        PreparedField p;
        p.text = f.toLower();
        p.characters = graphemes(p.text);
        fuzzy << std::move(p);
    }
    // The contains fields (bodies) are prepared only when a token needs them.
    std::optional<QStringList> contains;

    for (const QString& token : tokens) {
        if (token.isEmpty()) continue;
        bool found = false;
        if (isAscii(token)) {
            for (const QString* f : asciiFuzzy) {
                if (asciiFuzzyContains(*f, token)) {
                    found = true;
                    break;
                }
            }
        }
        if (!found && !fuzzy.isEmpty()) {
            const QStringList tokenChars = graphemes(token);
            for (const PreparedField& f : fuzzy) {
                if (fuzzyContains(f.characters, tokenChars)) {
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            if (!contains) {
                contains.emplace();
                contains->reserve(containsFields.size());
                for (const QString& f : containsFields) *contains << f.toLower().normalized(QString::NormalizationForm_C);
            }
            const QString needle = token.normalized(QString::NormalizationForm_C);
            // Field and token are both lowercased and composed by now, so a case-sensitive search
            // is enough.
            for (const QString& f : *contains) {
                if (findWhole(f, needle, 0, Qt::CaseSensitive) != -1) {
                    found = true;
                    break;
                }
            }
        }
        if (!found) return false;
    }
    return true;
}

namespace ListSearch {

Field Field::contains(const QString& raw)
{
    Field f;
    f.text = raw.toLower();
    f.ascii = isAscii(f.text);
    // A non-ASCII field gets all bits set, so the mask test can't rule it out.
    f.mask = f.ascii ? asciiMask(f.text) : ~quint64(0);
    if (!f.ascii) f.text = f.text.normalized(QString::NormalizationForm_C);
    return f;
}

// A field meant for Token::inOrderIn must be made here when it isn't ASCII: contains() leaves the
// split characters unfilled, and the in-order walk would then find nothing.
Field Field::fuzzy(const QString& raw)
{
    Field f = contains(raw);
    if (!f.ascii) f.characters = graphemes(f.text);
    return f;
}

Token Token::of(const QString& lowered)
{
    Token t;
    t.ascii = isAscii(lowered);
    t.text = t.ascii ? lowered : lowered.normalized(QString::NormalizationForm_C);
    // Mask 0 asks for no bits, so a non-ASCII token passes the filter and goes on to the real
    // comparison.
    t.mask = t.ascii ? asciiMask(t.text) : 0;
    if (t.ascii)
        t.bytes = t.text.toLatin1();
    else
        t.characters = graphemes(t.text);
    return t;
}

bool inOrderBytes(const char* text, qsizetype size, const QByteArray& want)
{
    const char* w = want.constData();
    const char* const wEnd = w + want.size();
    // Needed before the loop, which reads *w at once and would otherwise look past an empty token.
    if (w == wEnd) return true;
    for (const char* const end = text + size; text != end; ++text) {
        if (*text == *w && ++w == wEnd) return true;
    }
    return false;
}

bool Token::inOrderIn(const Field& f) const
{
    if (text.isEmpty()) return true;
    // A cheap refusal: a token bit the field lacks means one of its characters is absent, so the
    // walk is skipped.
    if ((f.mask & mask) != mask) return false;
    if (ascii && f.ascii) {
        const ushort* want = text.utf16();
        const ushort* const wantEnd = want + text.size();
        for (const ushort *c = f.text.utf16(), *end = c + f.text.size(); c != end; ++c) {
            if (*c == *want && ++want == wantEnd) return true;
        }
        return false;
    }
    // Character by character, each side as whole characters.
    qsizetype t = 0;
    const qsizetype n = ascii ? text.size() : characters.size();
    const auto tokenChar = [&](qsizetype i) { return ascii ? QString(text[i]) : characters[i]; };
    if (f.ascii) {
        for (QChar c : f.text) {
            // The function returns as soon as t reaches n, so tokenChar is not asked for a
            // character past the end.
            if (tokenChar(t) == QString(c) && ++t == n) return true;
        }
        return false;
    }
    for (const QString& c : f.characters) {
        if (c == tokenChar(t) && ++t == n) return true;
    }
    return false;
}

bool Token::substringOf(const Field& f) const
{
    if (text.isEmpty()) return true;
    if ((f.mask & mask) != mask) return false;
    // The flags stored with token and field spare the scan for ASCII that findWhole repeats on
    // each call.
    const bool plain = ascii && f.ascii;
    for (qsizetype at = f.text.indexOf(text); at != -1; at = f.text.indexOf(text, at + 1)) {
        if (plain || onCharacterBoundaries(f.text, at, at + text.size())) return true;
    }
    return false;
}

QList<Token> prepare(const QStringList& tokens)
{
    QList<Token> out;
    out.reserve(tokens.size());
    for (const QString& t : tokens)
        if (!t.isEmpty()) out << Token::of(t);
    return out;
}

}  // namespace ListSearch

QList<SearchHit> searchHighlights(const QString& text, const QStringList& tokens)
{
    QList<SearchHit> hits;
    QSet<QString> seen;
    for (const QString& token : tokens) {
        // An empty token would match without moving "from" forward and loop forever. Repeated
        // tokens would give the same hits twice.
        if (token.isEmpty() || seen.contains(token)) continue;
        seen.insert(token);
        const QString needle = token.normalized(QString::NormalizationForm_C);
        for (qsizetype from = 0;;) {
            const qsizetype at = findWhole(text, needle, from, Qt::CaseInsensitive);
            if (at < 0) break;
            hits << SearchHit{at, needle.size()};
            // Hits of one token don't overlap: "aa" in "aaaa" is found at 0 and 2. Hits of
            // different tokens can, and the list is ordered by token, not by position.
            from = at + needle.size();
        }
    }
    return hits;
}

// ---- debouncer ----------------------------------------------------------------------------------

SearchQueryDebouncer::SearchQueryDebouncer(qint64 delayMs, Clock* clock, QObject* parent)
    : QObject(parent), m_delayMs(delayMs), m_clock(clock)
{
}

SearchQueryDebouncer::~SearchQueryDebouncer()
{
    cancelPending();
}

void SearchQueryDebouncer::cancelPending()
{
    if (m_pending) clock().cancel(m_pending);
    // 0 stands for nothing scheduled.
    m_pending = 0;
}

// Each call replaces the one still waiting, so "a" and then "ab" within the delay deliver just
// "ab". Empty text is delivered at once, before the call returns, so clearing the field has no
// delay.
void SearchQueryDebouncer::send(const QString& text)
{
    cancelPending();
    if (text.isEmpty()) {
        Q_EMIT valueDelivered(text);
        return;
    }
    QPointer<SearchQueryDebouncer> self(this);
    m_pending = clock().schedule(m_delayMs, [self, text] {
        if (!self) return;
        // Cleared before the signal, so a slot that calls send() again doesn't cancel a call that
        // has already run.
        self->m_pending = 0;
        Q_EMIT self->valueDelivered(text);
    });
}

#include "moc_ListSearch.cpp"
