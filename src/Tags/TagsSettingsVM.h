#pragma once

// The model of the tags settings screen: the user's tag list in order, with the edits the screen
// offers (add, rename, recolour, delete, reorder), the tag whose new row is to take the focus, and
// whether a save of the list is under way. Every edit goes through the tag list manager, which
// publishes the new list and saves it; the model holds no tag data of its own.
//
// Opening the screen reloads the list from the server, unless a save is under way or local edits
// still wait for one (they would be overwritten by the older server copy).
//
// Whether a save is under way is read from the manager after each change of the list and then
// every `savingPollMs` on the injected clock while it lasts. GUI thread only.

#include "Tags/Tag.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class TagsMgr;

class TagsSettingsVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Tag> tags READ tags NOTIFY tagsChanged)
    Q_PROPERTY(QString focusTagId READ focusTagIdText NOTIFY focusTagIdChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
public:
    static inline const QString newTagColor = QStringLiteral("#0091FF");
    static constexpr qint64 savingPollMs = 200;

    // `tags` nullptr: the shared manager.
    explicit TagsSettingsVM(TagsMgr* tags = nullptr, QObject* parent = nullptr);
    ~TagsSettingsVM() override;

    TagsMgr& manager() const { return m_mgr; }
    const QList<Tag>& tags() const;
    const std::optional<QString>& focusTagId() const { return m_focusTagId; }
    QString focusTagIdText() const { return m_focusTagId.value_or(QString()); }
    bool saving() const { return m_saving; }
    // The colours a tag can take, in menu order.
    static const QStringList& palette();

    // Adds "New Tag" in the new-tag colour; its id becomes the focus tag.
    std::optional<QString> addTag();
    // The row of `id` appeared: true (and the focus tag is cleared) when it is to take the focus.
    bool takeFocus(const QString& id);
    // Commits a name edit: renames the tag to the trimmed text when that is not empty and differs
    // from the current name. Returns the text the field should show: the edited text after a
    // rename, the tag's current name when the edit is discarded.
    QString commitName(const QString& id, const QString& edited);
    // Always asks the manager, also for the colour the tag already has.
    void setColor(const QString& id, const QString& color);
    void deleteTag(const QString& id);
    // Moves the rows at `fromOffsets` before the row at `toOffset` (offsets before the move).
    void moveTags(const QSet<int>& fromOffsets, int toOffset);
    // The screen appeared: true when a reload from the server was started.
    bool appeared();
    // Replaces how the reload is started (by default the manager's refresh, from the server).
    void setRefresher(std::function<void()> refresher) { m_refresher = std::move(refresher); }

Q_SIGNALS:
    void tagsChanged();
    void focusTagIdChanged();
    void savingChanged(bool saving);

private:
    void setFocusTagId(std::optional<QString> id);
    void checkSaving();
    void scheduleSavingCheck(qint64 delayMs);

    TagsMgr& m_mgr;
    std::optional<QString> m_focusTagId;
    bool m_saving = false;
    quint64 m_pollTimer = 0;
    std::function<void()> m_refresher;
};
