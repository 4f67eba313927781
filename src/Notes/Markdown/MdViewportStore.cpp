/*
 * Keeps a scroll anchor and an editor selection per key, and hands callers one shared store: the
 * installed one, or a built-in local one when none is installed. A writer gets its token from
 * activate and passes it with each write. The local store silently drops a write whose token does
 * not match, while reads need no token.
 */
#include "Notes/Markdown/MdViewportStore.h"

namespace {

MdViewportStore*& installed()
{
    static MdViewportStore* store = nullptr;
    return store;
}

}  // namespace

MdViewportStore& MdViewportStore::shared()
{
    static MdLocalViewportStore local;
    return installed() ? *installed() : local;
}

void MdViewportStore::setShared(MdViewportStore* store)
{
    installed() = store;
}

void MdViewportStore::carryOver(const MdViewportKey& from, const MdViewportKey& to)
{
    const std::optional<MdScrollAnchor> kept = anchor(from);
    // An anchor already under `to` stops the whole copy, and so does a missing one under `from`,
    // even if `from` has a selection.
    if (!kept || anchor(to)) return;
    const QUuid token = activate(to);
    storeAnchor(*kept, to, token);
    if (const std::optional<MdEditorSelection> caret = selection(from)) storeSelection(*caret, to, token);
}

QUuid MdLocalViewportStore::activate(const MdViewportKey& key)
{
    auto it = m_tokens.find(key);
    if (it == m_tokens.end()) it = m_tokens.insert(key, QUuid::createUuid());
    return *it;
}

std::optional<MdScrollAnchor> MdLocalViewportStore::anchor(const MdViewportKey& key) const
{
    const auto it = m_anchors.find(key);
    return it == m_anchors.end() ? std::nullopt : std::optional(*it);
}

std::optional<MdEditorSelection> MdLocalViewportStore::selection(const MdViewportKey& key) const
{
    const auto it = m_selections.find(key);
    return it == m_selections.end() ? std::nullopt : std::optional(*it);
}

// A key without a token accepts only writes that carry none; once activated, it accepts only its
// own token.
bool MdLocalViewportStore::tokenMatches(const MdViewportKey& key, const std::optional<QUuid>& token) const
{
    const auto it = m_tokens.find(key);
    if (it == m_tokens.end()) return !token.has_value();
    return token && *token == *it;
}

void MdLocalViewportStore::storeAnchor(const MdScrollAnchor& anchor, const MdViewportKey& key,
                                       const std::optional<QUuid>& token)
{
    if (tokenMatches(key, token)) m_anchors.insert(key, anchor);
}

void MdLocalViewportStore::storeSelection(const MdEditorSelection& selection, const MdViewportKey& key,
                                          const std::optional<QUuid>& token)
{
    if (tokenMatches(key, token)) m_selections.insert(key, selection);
}

void MdLocalViewportStore::reset()
{
    m_anchors.clear();
    m_selections.clear();
    // With its entry gone, an old token fails now, and also after the next activate, which makes a
    // new UUID.
    m_tokens.clear();
}
