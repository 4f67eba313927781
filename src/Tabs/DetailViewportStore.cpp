/*
 * Remembers where a tab's views were scrolled and selected, in hashes keyed by pane and tab. A
 * view first gets a token from activate and passes it with each store call. The token is checked
 * under the key the view holds, and the value then lands under the key its tab was carried to.
 * Reads check no token and follow no carry, so they need the tab's present key.
 */
#include "Tabs/DetailViewportStore.h"

#include <QHashFunctions>

size_t qHash(const DetailViewportKey& k, size_t seed)
{
    return qHashMulti(seed, k.pane, k.tabId);
}

DetailViewportStore& DetailViewportStore::shared()
{
    static DetailViewportStore store;
    return store;
}

QUuid DetailViewportStore::activate(const DetailViewportKey& key)
{
    // An existing token is handed out again, so a second view on the key does not shut out the
    // first.
    auto it = m_activeTokens.find(key);
    if (it != m_activeTokens.end()) return *it;
    const QUuid token = QUuid::createUuid();
    m_activeTokens.insert(key, token);
    return token;
}

bool DetailViewportStore::accepts(const DetailViewportKey& key, const QUuid& token) const
{
    const auto it = m_activeTokens.constFind(key);
    return it != m_activeTokens.constEnd() && *it == token;
}

DetailViewportKey DetailViewportStore::written(const DetailViewportKey& key) const
{
    // One lookup is enough because carry keeps each redirect pointing at the final key.
    return m_carriedTo.value(key, key);
}

void DetailViewportStore::storeOrigin(QPointF origin, const DetailViewportKey& key, const QString& slot,
                                      const QUuid& token)
{
    if (accepts(key, token)) m_scrollOrigins[written(key)].insert(slot, origin);
}

void DetailViewportStore::storeAnchor(const ScrollAnchor& anchor, const DetailViewportKey& key, const QUuid& token)
{
    if (accepts(key, token)) m_contentAnchors.insert(written(key), anchor);
}

void DetailViewportStore::storeSelection(const EditorSelection& selection, const DetailViewportKey& key,
                                         const QUuid& token)
{
    if (accepts(key, token)) m_editorSelections.insert(written(key), selection);
}

// An unknown key or slot gives nullopt, which a caller can tell from a stored origin of (0, 0).
std::optional<QPointF> DetailViewportStore::origin(const DetailViewportKey& key, const QString& slot) const
{
    const auto it = m_scrollOrigins.constFind(key);
    if (it == m_scrollOrigins.constEnd()) return std::nullopt;
    const auto s = it->constFind(slot);
    if (s == it->constEnd()) return std::nullopt;
    return *s;
}

std::optional<ScrollAnchor> DetailViewportStore::anchor(const DetailViewportKey& key) const
{
    const auto it = m_contentAnchors.constFind(key);
    if (it == m_contentAnchors.constEnd()) return std::nullopt;
    return *it;
}

std::optional<DetailViewportStore::EditorSelection> DetailViewportStore::selection(const DetailViewportKey& key) const
{
    const auto it = m_editorSelections.constFind(key);
    if (it == m_editorSelections.constEnd()) return std::nullopt;
    return *it;
}

void DetailViewportStore::forget(const DetailViewportKey& key)
{
    m_scrollOrigins.remove(key);
    m_contentAnchors.remove(key);
    m_editorSelections.remove(key);
    m_activeTokens.remove(key);
    m_carriedTo.remove(key);
    // The keys the tab was carried from belong to views of the same tab: they write no more.
    m_carriedTo.removeIf([&](const std::pair<const DetailViewportKey&, DetailViewportKey&>& entry) {
        // Dropping the old key's token along with its redirect makes accepts refuse the late
        // writes of a view left behind.
        if (entry.second != key) return false;
        m_activeTokens.remove(entry.first);
        return true;
    });
}

void DetailViewportStore::carry(const DetailViewportKey& from, const DetailViewportKey& to)
{
    if (from == to) return;
    const auto move = [&](auto& memory) {
        if (const auto it = memory.constFind(from); it != memory.constEnd()) memory.insert(to, *it);
        else memory.remove(to);
        memory.remove(from);
    };
    move(m_scrollOrigins);
    move(m_contentAnchors);
    move(m_editorSelections);
    // The view the tab leaves still holds the old key's token, and writes its last position as it
    // goes (an editor asks its page for the caret, which answers later): those writes follow the
    // tab. The key the tab comes to is its own again.
    m_carriedTo.remove(to);
    // Redirects are flattened: after A to B and then B to C, A's entry reads C, as written follows
    // a single step.
    for (auto it = m_carriedTo.begin(); it != m_carriedTo.end(); ++it)
        if (*it == from) *it = to;
    // Without a token under `from` no write there would be accepted, so there is nothing to
    // redirect.
    if (m_activeTokens.contains(from)) m_carriedTo.insert(from, to);
}

void DetailViewportStore::reset()
{
    m_scrollOrigins.clear();
    m_contentAnchors.clear();
    m_editorSelections.clear();
    // A later activate creates a new UUID, so tokens from before the reset stay refused.
    m_activeTokens.clear();
    m_carriedTo.clear();
}
