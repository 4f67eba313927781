#pragma once

// Per-tab viewport memory of the detail panes: the scroll origin of each scroll view of a tab
// (one per slot), the reading anchor of a rendered text and the editor's selection, kept in
// memory by pane and tab id. Every write carries the key's token; forgetting a key (its tab
// closed) or resetting the store (the session ended) drops the token, so a view that outlived its
// tab cannot write memory back.

#include "Tabs/DetailTabType.h"

#include <QHash>
#include <QPointF>
#include <QString>
#include <QUuid>

#include <optional>

struct DetailViewportKey {
    QString pane;  // "left" or "right"
    QString tabId;

    static DetailViewportKey of(PaneId pane, const QString& tabId) { return {paneName(pane), tabId}; }
    friend bool operator==(const DetailViewportKey&, const DetailViewportKey&) = default;
};
size_t qHash(const DetailViewportKey& k, size_t seed = 0);

// A reading position as its writers define it (not interpreted here).
struct ScrollAnchor {
    int line = 0;
    double fraction = 0;
    friend bool operator==(const ScrollAnchor&, const ScrollAnchor&) = default;
};

class DetailViewportStore {
public:
    struct EditorSelection {
        int anchor = 0;
        int head = 0;
        friend bool operator==(const EditorSelection&, const EditorSelection&) = default;
    };

    static DetailViewportStore& shared();

    // The key's write token, created when it has none.
    QUuid activate(const DetailViewportKey& key);

    // Writes are kept only when `token` is the key's current token.
    void storeOrigin(QPointF origin, const DetailViewportKey& key, const QString& slot, const QUuid& token);
    void storeAnchor(const ScrollAnchor& anchor, const DetailViewportKey& key, const QUuid& token);
    void storeSelection(const EditorSelection& selection, const DetailViewportKey& key, const QUuid& token);

    std::optional<QPointF> origin(const DetailViewportKey& key, const QString& slot) const;
    std::optional<ScrollAnchor> anchor(const DetailViewportKey& key) const;
    std::optional<EditorSelection> selection(const DetailViewportKey& key) const;

    // Drops everything of one key, its token included.
    void forget(const DetailViewportKey& key);
    // A tab moved to another pane: its memory goes to the key `to` (in place of what that key
    // held), and what the view it leaves writes under `from` from now on goes there too.
    void carry(const DetailViewportKey& from, const DetailViewportKey& to);
    // Drops everything.
    void reset();

    bool hasToken(const DetailViewportKey& key) const { return m_activeTokens.contains(key); }

private:
    bool accepts(const DetailViewportKey& key, const QUuid& token) const;
    // Where a write under `key` is kept: the key its tab was carried to, if it was.
    DetailViewportKey written(const DetailViewportKey& key) const;

    QHash<DetailViewportKey, QHash<QString, QPointF>> m_scrollOrigins;
    QHash<DetailViewportKey, ScrollAnchor> m_contentAnchors;
    QHash<DetailViewportKey, EditorSelection> m_editorSelections;
    QHash<DetailViewportKey, QUuid> m_activeTokens;
    QHash<DetailViewportKey, DetailViewportKey> m_carriedTo;
};
