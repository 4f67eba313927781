/*
 * Groups a list of passwords by site and answers searches over it. A rebuild prepares what depends
 * on the list alone: the newest-first order, the group numbers, the tags of each group and the
 * searchable fields. Later steps pass items around as indices into m_items, so those indices hold
 * only until the next rebuild. A search picks indices in newest-first order, and collect turns
 * them into items and groups. Decrypted fields are prepared on demand and remembered until
 * forgetSecondary, which must run when the snapshot's content changes. Searching writes to these
 * caches without a lock, so calls must not overlap.
 */
#include "Passwords/PswdListIndex.h"

#include "Passwords/FaviconCache.h"

#include <algorithm>
#include <numeric>

// A password without a link forms a group of its own under its id. The cache maps link text to
// key, so a repeated link is parsed once; null does without it.
QString PswdListIndex::groupKeyOf(const PswdItem& item, QHash<QString, QString>* cache)
{
    if (item.url.isEmpty()) return item.id;
    if (cache) {
        if (auto it = cache->constFind(item.url); it != cache->constEnd()) return *it;
    }
    const QString key = FaviconCache::rootDomain(item.url);
    if (cache) cache->insert(item.url, key);
    return key;
}

void PswdListIndex::rebuild(const QList<PswdItem>& items)
{
    m_items = items;
    // Both hold results for the old list, whose indices mean nothing in the new one.
    m_unfiltered.reset();
    m_lastSearch.reset();
    const int n = int(items.size());
    m_newest.resize(size_t(n));
    std::iota(m_newest.begin(), m_newest.end(), 0);
    // The sort is stable, so passwords with equal times keep the order of the incoming list.
    std::stable_sort(m_newest.begin(), m_newest.end(),
                     [&](int a, int b) { return items[a].updatedAt > items[b].updatedAt; });

    // Links repeat from one list to the next; a key not seen for a whole list is dropped.
    QHash<QString, QString> keys;
    m_groupOfKey.clear();
    m_group.assign(size_t(n), 0);
    m_groupKeys.clear();
    m_unionTags.clear();
    m_fields.clear();
    m_fields.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const PswdItem& item = items[i];
        QString key;
        if (item.url.isEmpty()) {
            key = item.id;
        } else if (auto it = keys.constFind(item.url); it != keys.constEnd()) {
            key = *it;
        } else {
            key = groupKeyOf(item, &m_keyCache);
            keys.insert(item.url, key);
        }
        int g = m_groupOfKey.value(key, -1);
        if (g < 0) {
            g = int(m_groupKeys.size());
            m_groupOfKey.insert(key, g);
            m_groupKeys << key;
            m_unionTags.emplace_back();
        }
        m_group[size_t(i)] = g;
        // Taken only after emplace_back above, which may move the vector's elements and leave an
        // earlier reference dangling.
        QStringList& tags = m_unionTags[size_t(g)];
        for (const QString& t : item.tags)
            if (!tags.contains(t)) tags << t;
        m_fields.push_back({ListSearch::Field::fuzzy(item.title), ListSearch::Field::fuzzy(item.username),
                            ListSearch::Field::fuzzy(item.url)});
    }
    m_keyCache = std::move(keys);
    m_packedText.clear();
    m_packed.assign(size_t(n), {});
    for (int i : m_newest) {
        for (size_t f = 0; f < 3; ++f) {
            const ListSearch::Field& field = m_fields[size_t(i)][f];
            if (!field.ascii) continue;
            // ASCII fields lie end to end in one buffer, in the order a search walks them. Offsets
            // are stored instead of pointers because the buffer may move as it grows. If the
            // newest item's fields hold 4, 3 and 10 bytes, they start at 0, 4 and 7.
            m_packed[size_t(i)][f] = Packed{quint32(m_packedText.size()), quint32(field.text.size()), field.mask, true};
            m_packedText += field.text.toLatin1();
        }
    }
    m_newestItems.clear();
    m_newestItems.reserve(n);
    m_groupItems.assign(size_t(m_groupKeys.size()), {});
    for (int i : m_newest) {
        m_newestItems << items[i];
        m_groupItems[size_t(m_group[size_t(i)])] << items[i];
    }
    forgetSecondary();
}

// Resets what was learned from the snapshot. The last search goes too, since its matches may rest
// on decrypted fields; the unfiltered result reads none and stays. Swapping with an empty vector
// gives back the memory and lets secondaryOf see that it must size the vector again.
void PswdListIndex::forgetSecondary()
{
    m_secondaryState.assign(size_t(m_items.size()), SecondaryState::unknown);
    // Made on the first search that reads decrypted fields: most lists are never searched so.
    std::vector<Secondary>().swap(m_secondary);
    m_lastSearch.reset();
}

// The verdict for an item is reached once and then reused, even if another snapshot is passed.
// Without a snapshot the state stays unknown, so a later call can still fill it.
const PswdListIndex::Secondary* PswdListIndex::secondaryOf(int i, const Snapshot* snapshot)
{
    if (!snapshot) return nullptr;
    SecondaryState& state = m_secondaryState[size_t(i)];
    if (state == SecondaryState::unknown) {
        const PswdItem& item = std::as_const(m_items)[i];
        const auto entry = snapshot->constFind(item.id);
        // An entry decrypted from another version of the item is not used, so a search cannot
        // match outdated text.
        if (entry == snapshot->constEnd() || entry->v != item.version || entry->t != QLatin1String("pswd")) {
            state = SecondaryState::none;
        } else {
            if (m_secondary.empty()) m_secondary.resize(m_secondaryState.size());
            m_secondary[size_t(i)] = Secondary{ListSearch::Field::contains(entry->u), ListSearch::Field::contains(entry->n)};
            state = SecondaryState::prepared;
        }
    }
    return state == SecondaryState::prepared ? &m_secondary[size_t(i)] : nullptr;
}

// Every token must match, but each may do so in a different field: one in the title, the next in
// the username.
bool PswdListIndex::matches(int i, const QList<ListSearch::Token>& tokens, const Snapshot* snapshot)
{
    const auto& fields = m_fields[size_t(i)];
    const auto& packed = m_packed[size_t(i)];
    const char* const text = m_packedText.constData();
    const auto inField = [&](const ListSearch::Token& t, size_t f) {
        const Packed& p = packed[f];
        if (!p.ascii || !t.ascii) return t.inOrderIn(fields[f]);
        // A token with a mask bit that the field lacks is turned down before the slower byte scan.
        return (p.mask & t.mask) == t.mask && ListSearch::inOrderBytes(text + p.at, p.size, t.bytes);
    };
    const Secondary* secondary = nullptr;
    bool secondaryRead = false;
    for (const ListSearch::Token& t : tokens) {
        if (inField(t, 0) || inField(t, 1) || inField(t, 2)) continue;
        // Decrypted fields are looked up only when a token fails in all three open fields, and at
        // most once per call.
        if (!secondaryRead) {
            secondary = secondaryOf(i, snapshot);
            secondaryRead = true;
        }
        if (secondary && (t.substringOf(secondary->u) || t.substringOf(secondary->n))) continue;
        return false;
    }
    return true;
}

// Expects distinct indices, newest first. Equal size is taken to mean the whole list, and the
// order decides both the sequence of groups and each group's latest time.
PswdListIndex::Result PswdListIndex::collect(const std::vector<int>& order)
{
    const QList<PswdItem>& items = m_items;
    Result r;
    // A whole list or a whole group shares the lists built with the index.
    if (order.size() == m_newest.size()) {
        r.items = m_newestItems;
    } else {
        r.items.reserve(qsizetype(order.size()));
        for (int i : order) r.items << items[i];
    }
    // Maps an index-wide group number to its position in this result; -1 means the group has not
    // appeared yet.
    std::vector<int> groupPos(size_t(m_groupKeys.size()), -1);
    std::vector<std::vector<int>> members;
    for (int i : order) {
        const int g = m_group[size_t(i)];
        int& pos = groupPos[size_t(g)];
        if (pos < 0) {
            pos = int(members.size());
            members.emplace_back();
            PswdGroup group;
            group.id = m_groupKeys[g];
            group.rootDomain = group.id;
            // These tags come from the whole group, including members the search left out, while
            // the latest time below covers only the members kept.
            group.unionTagIds = m_unionTags[size_t(g)];
            // Walking newest first, the first member is the group's newest.
            group.latestUpdatedAt = items[i].updatedAt;
            r.groups << std::move(group);
        }
        members[size_t(pos)].push_back(i);
    }
    for (qsizetype pos = 0; pos < r.groups.size(); ++pos) {
        const std::vector<int>& in = members[size_t(pos)];
        const QList<PswdItem>& all = m_groupItems[size_t(m_group[size_t(in.front())])];
        if (qsizetype(in.size()) == all.size()) {
            r.groups[pos].items = all;
            continue;
        }
        r.groups[pos].items.reserve(qsizetype(in.size()));
        for (int i : in) r.groups[pos].items << items[i];
    }
    return r;
}

// An id query takes precedence: the tokens are then ignored, though the tag still applies. Only
// token searches are remembered for narrowing.
PswdListIndex::Result PswdListIndex::filter(const QStringList& tokens, const std::optional<QString>& idQuery,
                                            const Snapshot* snapshot, const std::optional<QString>& tag)
{
    const QList<ListSearch::Token> prepared = ListSearch::prepare(tokens);
    if (!idQuery && prepared.isEmpty() && !tag) {
        if (!m_unfiltered) m_unfiltered = collect(m_newest);
        return *m_unfiltered;
    }
    std::vector<int> order;
    if (idQuery || prepared.isEmpty()) {
        for (int i : m_newest) {
            const PswdItem& item = std::as_const(m_items)[i];
            if (idQuery && item.id != *idQuery) continue;
            if (tag && !item.tags.contains(*tag)) continue;
            order.push_back(i);
        }
        return collect(order);
    }
    const std::vector<int>* narrowed = narrowable(tokens, snapshot);
    // Holds the matches before the tag is applied, so the same search under another tag can start
    // from them.
    std::vector<int> kept;
    for (int i : narrowed ? *narrowed : m_newest) {
        if (!matches(i, prepared, snapshot)) continue;
        kept.push_back(i);
        if (!tag || std::as_const(m_items)[i].tags.contains(*tag)) order.push_back(i);
    }
    // Assigned only after the loop, because narrowed may point into the previous m_lastSearch.
    m_lastSearch = LastSearch{tokens, snapshot, std::move(kept)};
    return collect(order);
}

// Returns the earlier matches to search within, or null for a full search. After "gi", both "git"
// and "git hub" narrow; going back to "g" does not. The snapshot is compared by address only, and
// the pointer holds until m_lastSearch changes.
const std::vector<int>* PswdListIndex::narrowable(const QStringList& tokens, const Snapshot* snapshot) const
{
    // Typing on: a token that contains a token of the last search, at the same place, can only
    // match where that one matched (characters in order and runs of characters both carry over
    // to a part). Kept to ASCII, where a part of a token is a part in every field too.
    if (!m_lastSearch || m_lastSearch->snapshot != snapshot || m_lastSearch->tokens.size() > tokens.size())
        return nullptr;
    const auto ascii = [](const QString& t) {
        return std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() < 0x80; });
    };
    for (qsizetype j = 0; j < tokens.size(); ++j) {
        if (!ascii(tokens[j])) return nullptr;
        if (j < m_lastSearch->tokens.size() && !tokens[j].contains(m_lastSearch->tokens[j])) return nullptr;
    }
    for (const QString& t : m_lastSearch->tokens)
        if (!ascii(t)) return nullptr;
    return &m_lastSearch->kept;
}

// Gives the whole group, newest first, whatever the last filter was; an unknown key gives an empty
// list.
QList<PswdItem> PswdListIndex::inGroup(const QString& key) const
{
    const int g = m_groupOfKey.value(key, -1);
    return g < 0 ? QList<PswdItem>{} : m_groupItems[size_t(g)];
}
