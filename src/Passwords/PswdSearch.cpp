/*
 * Cuts typed text into tokens or an id, prepares fields and tokens for comparison, and tests one
 * against the other. Fields are lowercased and composed here, while Token::of relies on
 * searchTokens having lowercased its input. A bit mask first rejects pairs that cannot match;
 * pairs that are both ASCII are then compared unit by unit, others as whole characters. The
 * debouncer at the end shares no state with the matching and holds at most one waiting text.
 */
#include "Passwords/PswdSearch.h"

#include <QPointer>
#include <QTextBoundaryFinder>

namespace PswdSearch {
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
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype prev = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (next > prev) out << s.mid(prev, next - prev).normalized(QString::NormalizationForm_C);
        prev = next;
    }
    return out;
}

// Codes 64 apart share a bit: 'a' (97) and '!' (33) both set bit 33. A missing bit proves a
// character absent, while a set bit proves nothing, so the walk must still follow.
quint64 asciiMask(const QString& s)
{
    quint64 m = 0;
    for (QChar c : s) m |= quint64(1) << (c.unicode() & 63);
    return m;
}

// Refuses a hit that cuts a character: where "x" carries a combining mark, a hit on "x" alone ends
// inside that character.
bool onCharacterBoundaries(const QString& text, qsizetype start, qsizetype end)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(start);
    if (!finder.isAtBoundary()) return false;
    finder.setPosition(end);
    return finder.isAtBoundary();
}

}  // namespace

QStringList searchTokens(const QString& query)
{
    QStringList tokens;
    qsizetype start = -1;
    // The loop runs one past the end and counts that position as whitespace, which closes the last
    // token. For " Foo b" the cuts fall at 4 and 6 and give "foo" and "b".
    for (qsizetype i = 0; i <= query.size(); ++i) {
        const bool space = i == query.size() || query[i].isSpace();
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
            tokens << query.mid(start, i - start).toLower();
            start = -1;
        }
    }
    return tokens;
}

std::optional<QString> searchIdQuery(const QString& query)
{
    const QString trimmed = query.trimmed();
    const QStringList chars = isAscii(trimmed) ? QStringList{} : graphemes(trimmed);
    const qsizetype count = chars.isEmpty() ? trimmed.size() : chars.size();
    // "id:7" has four characters and yields "7"; "id:" has three and yields nothing, so it is
    // searched as an ordinary token.
    if (count <= 3) return std::nullopt;
    const QString prefix = chars.isEmpty() ? trimmed.left(3) : chars[0] + chars[1] + chars[2];
    if (prefix.toLower() != QLatin1String("id:")) return std::nullopt;
    const QString id = trimmed.mid(prefix.size());
    for (QChar c : id)
        if (c.isSpace()) return std::nullopt;
    return id;
}

Field Field::contains(const QString& raw)
{
    Field f;
    f.text = raw.toLower();
    f.ascii = isAscii(f.text);
    f.mask = f.ascii ? asciiMask(f.text) : ~quint64(0);
    if (!f.ascii) f.text = f.text.normalized(QString::NormalizationForm_C);
    return f;
}

// Only this form cuts non-ASCII text into characters. A non-ASCII field made by contains() has
// none, so inOrderIn would find nothing in it.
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
    if (w == wEnd) return true;
    for (const char* const end = text + size; text != end; ++text) {
        // Taking the earliest hit for each wanted byte is enough, since it leaves the longest rest
        // for the others: "gml" in "gmail" takes g, m, passes a and i, and ends at l.
        if (*text == *w && ++w == wEnd) return true;
    }
    return false;
}

bool Token::inOrderIn(const Field& f) const
{
    if (text.isEmpty()) return true;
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
    // An ASCII token has no cut characters, so its characters are made from the text on demand.
    // The walks below return once t reaches n, so the index stays in range.
    const auto tokenChar = [&](qsizetype i) { return ascii ? QString(text[i]) : characters[i]; };
    if (f.ascii) {
        for (QChar c : f.text) {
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
    const bool plain = ascii && f.ascii;
    // After a refused hit the search resumes one unit later, not after the whole token, so
    // overlapping hits are tried too.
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

bool searchMatches(const QStringList& tokens, const QStringList& primary, const QStringList& secondary)
{
    QList<Field> fuzzy;
    for (const QString& p : primary) fuzzy << Field::fuzzy(p);
    QList<Field> contains;
    for (const QString& s : secondary) contains << Field::contains(s);
    for (const Token& t : prepare(tokens)) {
        // Each token may be found in a different field, so "bob mail" matches a title holding one
        // word and a user name holding the other.
        const bool found = std::any_of(fuzzy.begin(), fuzzy.end(), [&](const Field& f) { return t.inOrderIn(f); }) ||
                           std::any_of(contains.begin(), contains.end(), [&](const Field& f) { return t.substringOf(f); });
        if (!found) return false;
    }
    return true;
}

}  // namespace PswdSearch

PswdSearchDebouncer::PswdSearchDebouncer(qint64 delayMs, QObject* parent) : QObject(parent), m_delayMs(delayMs) {}

PswdSearchDebouncer::~PswdSearchDebouncer()
{
    cancelPending();
}

void PswdSearchDebouncer::cancelPending()
{
    if (m_pending) Clock::shared().cancel(m_pending);
    m_pending = 0;
}

void PswdSearchDebouncer::send(const QString& text)
{
    // This comes before the empty check, or an older text still waiting would arrive after the
    // empty one.
    cancelPending();
    if (text.isEmpty()) {
        Q_EMIT valueDelivered(text);
        return;
    }
    QPointer<PswdSearchDebouncer> self(this);
    m_pending = Clock::shared().schedule(m_delayMs, [self, text] {
        if (!self) return;
        // Cleared before the signal: a slot may call send() again, and clearing afterwards would
        // lose the new timer's id and leave it impossible to cancel.
        self->m_pending = 0;
        Q_EMIT self->valueDelivered(text);
    });
}
