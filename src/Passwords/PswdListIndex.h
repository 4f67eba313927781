#pragma once

// What the password list search keeps between keystrokes: built once each time the list is
// published, so that one search is a single pass over the list with no sorting, no lowercasing
// and no link parsing. It holds the items in newest-first order (stable for equal times), each
// item's prepared search fields and group, and each group's tags over the whole list. The
// decrypted user names and notes of the local cache are prepared on first use and kept until
// the cache says it changed.

#include "Records/ListSearch.h"
#include "Passwords/PswdTypes.h"
#include "Records/LocalCacheEntry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

class PswdListIndex {
public:
    using Snapshot = QHash<QString, LocalDecSearchEntry>;

    struct Result {
        QList<PswdItem> items;    // newest first
        QList<PswdGroup> groups;  // newest group first
    };

    void rebuild(const QList<PswdItem>& items);
    // The decrypted fields changed (or the cache locked): forget their prepared forms.
    void forgetSecondary();
    // Forgets everything, the remembered group keys of links included (logout).
    void clear() { *this = PswdListIndex(); }

    // Items matching the tokens (or the id) and carrying the tag, with their groups. The
    // snapshot is read only for tokens; nullptr: no decrypted fields.
    Result filter(const QStringList& tokens, const std::optional<QString>& idQuery, const Snapshot* snapshot,
                  const std::optional<QString>& tag);
    // The members of a group in the whole list, newest first.
    QList<PswdItem> inGroup(const QString& key) const;

    static QString groupKeyOf(const PswdItem& item, QHash<QString, QString>* cache = nullptr);

private:
    struct Secondary {
        ListSearch::Field u;
        ListSearch::Field n;
    };
    // Per item: not looked up yet, no current entry, or its prepared fields.
    enum class SecondaryState : char { unknown, none, prepared };
    bool matches(int i, const QList<ListSearch::Token>& tokens, const Snapshot* snapshot);
    const Secondary* secondaryOf(int i, const Snapshot* snapshot);
    Result collect(const std::vector<int>& order);
    // The items the last token search kept, when `tokens` can only keep fewer of them.
    const std::vector<int>* narrowable(const QStringList& tokens, const Snapshot* snapshot) const;

    QList<PswdItem> m_items;
    std::vector<int> m_newest;
    QList<PswdItem> m_newestItems;             // the whole list, newest first
    std::vector<QList<PswdItem>> m_groupItems;  // each group's members, newest first
    std::vector<int> m_group;
    QStringList m_groupKeys;
    QHash<QString, int> m_groupOfKey;
    std::vector<QStringList> m_unionTags;
    std::vector<std::array<ListSearch::Field, 3>> m_fields;
    // The short fields that are plain ASCII, one byte a character, back to back in one buffer
    // in newest-first order: the usual keystroke walks memory from start to end.
    struct Packed {
        quint32 at = 0;
        quint32 size = 0;
        quint64 mask = 0;
        bool ascii = false;
    };
    QByteArray m_packedText;
    std::vector<std::array<Packed, 3>> m_packed;
    QHash<QString, QString> m_keyCache;  // link -> group key, kept across rebuilds
    std::vector<SecondaryState> m_secondaryState;
    std::vector<Secondary> m_secondary;
    std::optional<Result> m_unfiltered;
    // The last token search, before the tag filter: its tokens, the decrypted fields it read and
    // the items it kept, newest first.
    struct LastSearch {
        QStringList tokens;
        const Snapshot* snapshot = nullptr;
        std::vector<int> kept;
    };
    std::optional<LastSearch> m_lastSearch;
};
