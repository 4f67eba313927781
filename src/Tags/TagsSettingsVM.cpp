/*
 * Passes the settings screen's edits to the tag manager and works out from it whether a save is
 * under way. The manager has no signal for the end of a save, so edits call checkSaving, which
 * re-arms a timer until the manager is neither pushing nor dirty. A list change made elsewhere
 * arrives through tagsChanged, which also triggers a check.
 */
#include "Tags/TagsSettingsVM.h"

#include "Platform/Clock.h"
#include "Tags/TagsMgr.h"

#include <QCoreApplication>
#include <QPointer>

TagsSettingsVM::TagsSettingsVM(TagsMgr* tags, QObject* parent)
    : QObject(parent), m_mgr(tags ? *tags : TagsMgr::shared())
{
    connect(&m_mgr, &TagsMgr::tagsChanged, this, [this] {
        Q_EMIT tagsChanged();
        // An edit publishes the list before it marks it unsaved: look once the edit is done.
        scheduleSavingCheck(0);
    });
    checkSaving();
}

TagsSettingsVM::~TagsSettingsVM()
{
    if (m_pollTimer) Clock::shared().cancel(m_pollTimer);
}

const QList<Tag>& TagsSettingsVM::tags() const
{
    return m_mgr.tags();
}

const QStringList& TagsSettingsVM::palette()
{
    return TagsMgr::palette;
}

void TagsSettingsVM::setFocusTagId(std::optional<QString> id)
{
    if (m_focusTagId == id) return;
    m_focusTagId = std::move(id);
    Q_EMIT focusTagIdChanged();
}

std::optional<QString> TagsSettingsVM::addTag()
{
    const auto id = m_mgr.addTag(QCoreApplication::translate("Tags", "New Tag"), newTagColor);
    if (id) setFocusTagId(*id);
    checkSaving();
    return id;
}

bool TagsSettingsVM::takeFocus(const QString& id)
{
    if (!m_focusTagId || *m_focusTagId != id) return false;
    setFocusTagId(std::nullopt);
    return true;
}

QString TagsSettingsVM::commitName(const QString& id, const QString& edited)
{
    const auto tag = m_mgr.tag(id);
    if (!tag) return edited;
    const QString trimmed = edited.trimmed();
    // Text that differs only by surrounding spaces counts as unchanged, so the field returns to
    // the stored name and nothing is pushed.
    if (trimmed.isEmpty() || trimmed == tag->name) return tag->name;
    m_mgr.updateTag(id, trimmed, std::nullopt);
    checkSaving();
    return edited;
}

void TagsSettingsVM::setColor(const QString& id, const QString& color)
{
    m_mgr.updateTag(id, std::nullopt, color);
    checkSaving();
}

void TagsSettingsVM::deleteTag(const QString& id)
{
    m_mgr.deleteTag(id);
    checkSaving();
}

void TagsSettingsVM::moveTags(const QSet<int>& fromOffsets, int toOffset)
{
    m_mgr.moveTags(fromOffsets, toOffset);
    checkSaving();
}

bool TagsSettingsVM::appeared()
{
    if (m_mgr.isPushInFlight() || m_mgr.isDirty()) return false;
    if (m_refresher) m_refresher();
    else (void)m_mgr.refreshFromServer(m_mgr.session());
    return true;
}

void TagsSettingsVM::scheduleSavingCheck(qint64 delayMs)
{
    // One check is pending at a time; a new one replaces it, so an edit can bring the next poll
    // forward.
    if (m_pollTimer) Clock::shared().cancel(m_pollTimer);
    QPointer<TagsSettingsVM> self(this);
    m_pollTimer = Clock::shared().schedule(delayMs, [self] {
        if (!self) return;
        // Cleared before checkSaving, which may schedule again and would otherwise cancel a timer
        // that has already fired.
        self->m_pollTimer = 0;
        self->checkSaving();
    });
}

void TagsSettingsVM::checkSaving()
{
    const bool now = m_mgr.isPushInFlight() || m_mgr.isDirty();
    // Without this re-arming the saving flag would stay true after the save ended.
    if (now) scheduleSavingCheck(savingPollMs);
    if (now == m_saving) return;
    m_saving = now;
    Q_EMIT savingChanged(now);
}

#include "moc_TagsSettingsVM.cpp"
