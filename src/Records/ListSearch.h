#pragma once

// The small search language of the notes and passwords lists and the hits their rows draw.
//
// A search text splits into lowercase tokens at whitespace. "id:" followed by an id (no space)
// picks one item by its id. Otherwise an item is shown when every token is found in it: as an
// in-order run of characters inside one of the short fields (a title, a user name), or as a
// plain substring of one of the long ones (a decrypted note body, password notes). Characters
// are compared as whole user-perceived characters in composed form, so "é" typed one way
// matches "é" stored the other way, and "e" never matches "é".
//
// GUI thread (the debouncer); the functions keep no state.

#include "Platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// The query split at whitespace, empty pieces dropped, each piece lowercased; order and
// duplicates kept.
QStringList searchTokens(const QString& query);

// The id of an "id:" query ("ID:" and "Id:" too), or nothing: the trimmed text must be longer
// than the three prefix characters and the rest must hold no whitespace.
std::optional<QString> searchIdQuery(const QString& query);

// True when every token occurs in order (not necessarily adjacent) in one of the fuzzy fields,
// or contiguously in one of the contains fields. Tokens are expected lowercased; the fields are
// lowercased here. No tokens: true.
bool searchMatches(const QStringList& tokens, const QStringList& fuzzyFields, const QStringList& containsFields);

// Matching prepared once per list and once per query, so that a keystroke costs one pass over a
// long list; `searchMatches` above is the plain form of the same rules.
namespace ListSearch {

// A field prepared for matching: lowercased and composed, cut into characters unless plain ASCII.
struct Field {
    QString text;
    QStringList characters;  // empty for ASCII text
    bool ascii = true;
    // One bit per ASCII character class present (all bits for other text): a token whose bits
    // are not all here cannot match, and the walk is skipped.
    quint64 mask = 0;

    static Field fuzzy(const QString& raw);
    static Field contains(const QString& raw);
};

// One token prepared for both kinds of field.
struct Token {
    QString text;            // lowercased, composed
    QStringList characters;  // empty for ASCII text
    bool ascii = true;
    quint64 mask = 0;        // no bits for other text: nothing is skipped
    QByteArray bytes;        // the ASCII text one byte a character; empty for other text

    static Token of(const QString& lowered);
    // In order, gaps allowed, in one fuzzy field.
    bool inOrderIn(const Field& f) const;
    // Contiguous, on character boundaries, in one contains field.
    bool substringOf(const Field& f) const;
};

QList<Token> prepare(const QStringList& tokens);

// The ASCII form of an in-order match: `want`'s bytes occur in `text` in order, gaps allowed.
bool inOrderBytes(const char* text, qsizetype size, const QByteArray& want);

}  // namespace ListSearch

// One highlighted stretch of a text, in UTF-16 positions.
struct SearchHit {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// Where a row's text is highlighted: each distinct non-empty token, found case-insensitively
// from the start of the text, every non-overlapping occurrence in turn. Hits of different tokens
// may overlap. In the order found.
QList<SearchHit> searchHighlights(const QString& text, const QStringList& tokens);

// Delivers search texts 150 ms (or the given delay) after the last one sent; an empty text is
// delivered at once. A newer text cancels the delivery of an older one still waiting.
class SearchQueryDebouncer : public QObject {
    Q_OBJECT
public:
    explicit SearchQueryDebouncer(qint64 delayMs, Clock* clock = nullptr, QObject* parent = nullptr);
    ~SearchQueryDebouncer() override;

    qint64 delayMs() const { return m_delayMs; }
    void send(const QString& text);

Q_SIGNALS:
    void valueDelivered(const QString& text);

private:
    Clock& clock() const { return m_clock ? *m_clock : Clock::shared(); }
    void cancelPending();

    qint64 m_delayMs;
    Clock* m_clock;
    Clock::TimerId m_pending = 0;
};
