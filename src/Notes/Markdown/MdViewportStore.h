#pragma once

// The viewport memory the Markdown views use: a reading position (source line and the fraction
// of it scrolled past) and an editor selection per pane and tab. Writes count only while the
// writer's token is the key's active token, so a view that was open before a reset writes
// nothing afterwards. The detail-tab area owns the real store and installs it here at start-up;
// until then a store of our own with the same rules serves.

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>

struct MdViewportKey {
    QString pane;  // "left" or "right"
    QString tabId;
    friend bool operator==(const MdViewportKey&, const MdViewportKey&) = default;
};
inline size_t qHash(const MdViewportKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.pane, k.tabId);
}

struct MdScrollAnchor {
    qint64 line = 0;
    double fraction = 0;
    friend bool operator==(const MdScrollAnchor&, const MdScrollAnchor&) = default;
};

struct MdEditorSelection {
    qint64 anchor = 0;
    qint64 head = 0;
    friend bool operator==(const MdEditorSelection&, const MdEditorSelection&) = default;
};

class MdViewportStore {
public:
    virtual ~MdViewportStore() = default;
    // The key's active token, made when the key has none.
    virtual QUuid activate(const MdViewportKey& key) = 0;
    virtual std::optional<MdScrollAnchor> anchor(const MdViewportKey& key) const = 0;
    virtual std::optional<MdEditorSelection> selection(const MdViewportKey& key) const = 0;
    virtual void storeAnchor(const MdScrollAnchor& anchor, const MdViewportKey& key, const std::optional<QUuid>& token) = 0;
    virtual void storeSelection(const MdEditorSelection& selection, const MdViewportKey& key,
                                const std::optional<QUuid>& token) = 0;

    // The reading position and caret of `from` become those of `to` (a tab that took another
    // id), unless `to` has its own.
    void carryOver(const MdViewportKey& from, const MdViewportKey& to);

    static MdViewportStore& shared();
    // Installs the application's store; nullptr restores the built-in one. The caller keeps
    // ownership.
    static void setShared(MdViewportStore* store);
};

class MdLocalViewportStore final : public MdViewportStore {
public:
    QUuid activate(const MdViewportKey& key) override;
    std::optional<MdScrollAnchor> anchor(const MdViewportKey& key) const override;
    std::optional<MdEditorSelection> selection(const MdViewportKey& key) const override;
    void storeAnchor(const MdScrollAnchor& anchor, const MdViewportKey& key, const std::optional<QUuid>& token) override;
    void storeSelection(const MdEditorSelection& selection, const MdViewportKey& key,
                        const std::optional<QUuid>& token) override;
    // Forgets everything, tokens included.
    void reset();

private:
    bool tokenMatches(const MdViewportKey& key, const std::optional<QUuid>& token) const;
    QHash<MdViewportKey, MdScrollAnchor> m_anchors;
    QHash<MdViewportKey, MdEditorSelection> m_selections;
    QHash<MdViewportKey, QUuid> m_tokens;
};
