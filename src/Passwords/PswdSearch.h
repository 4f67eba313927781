#pragma once

// The search language of the password list, and its matching prepared once per list and once
// per query so that a keystroke costs one pass over the list.
//
// A search text splits into lowercase tokens at whitespace. "id:" followed by an id (no space)
// picks one item by its id. Otherwise an item is shown when every token is found in it: as an
// in-order run of characters inside one of its short fields (title, user name, link), or as a
// plain substring of one of its long ones (the decrypted user name and notes the local cache
// holds). Characters compare as whole user-perceived characters in composed form, so "é" typed
// one way matches "é" stored the other way, and "e" never matches "é".
//
// Pure functions and values; the debouncer runs on the GUI thread.

#include "Platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace PswdSearch {

// The query split at whitespace, empty pieces dropped, each piece lowercased.
QStringList searchTokens(const QString& query);
// The id of an "id:" query ("ID:" and "Id:" too), or nothing: the trimmed text must be longer
// than the three prefix characters and the rest must hold no whitespace.
std::optional<QString> searchIdQuery(const QString& query);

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

// True when every token matches a primary field in order or a secondary field as a substring.
// No tokens: true.
bool searchMatches(const QStringList& tokens, const QStringList& primary, const QStringList& secondary);

}  // namespace PswdSearch

// Hands on the search text 150 ms (or the given delay) after the last keystroke; an empty text
// goes on at once. A newer text cancels the delivery of an older one still waiting. Delays run
// on the injected clock.
class PswdSearchDebouncer : public QObject {
    Q_OBJECT
public:
    explicit PswdSearchDebouncer(qint64 delayMs, QObject* parent = nullptr);
    ~PswdSearchDebouncer() override;

    void send(const QString& text);

Q_SIGNALS:
    void valueDelivered(const QString& text);

private:
    void cancelPending();

    qint64 m_delayMs;
    Clock::TimerId m_pending = 0;
};
