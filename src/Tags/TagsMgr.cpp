/*
 * Holds the tag list and the active filter in memory, applies edits to the list, and asks for a
 * push to the server after an edit. An edit publishes the new list through tagsChanged first, then
 * sets m_dirty and starts the push, which by default runs on a later turn of the event loop. Three
 * hub notifications drive the rest: a changed file list, a logout and the arrival of the Account
 * Key. After an add, delete or move the order fields match the list positions, because a record
 * read back is sorted by them.
 */
#include "Tags/TagsMgr.h"

#include "Net/API.h"
#include "Net/WsMgr.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"

#include <QMetaObject>
#include <QPointer>
#include <QUuid>

#include <algorithm>

const QStringList TagsMgr::palette = {
    QStringLiteral("#E5484D"), QStringLiteral("#E5953C"), QStringLiteral("#F2C94C"), QStringLiteral("#30A46C"),
    QStringLiteral("#0091FF"), QStringLiteral("#6E56CF"), QStringLiteral("#D6409F"), QStringLiteral("#7C7C7C"),
    QStringLiteral("#0EA5A5"), QStringLiteral("#8B5E3C"),
};

TagsMgr::TagsMgr(API* api, QObject* parent) : QObject(parent), m_api(api)
{
    NotificationHub& hub = NotificationHub::shared();
    QPointer<TagsMgr> self(this);
    hub.observe(QStringLiteral("WsMgr.fileListUpdated"), this, [self](const Notification& n) {
        if (!self || !n.object.canConvert<WsMgr::FileListDiff>()) return;
        const WsMgr::FileListDiff diff = n.object.value<WsMgr::FileListDiff>();
        self->handleFileListUpdated(diff.added, diff.updated);
    });
    hub.observe(QStringLiteral("AppState.userDidLogout"), this, [self](const Notification&) {
        if (self) self->resetOnLogout();
    });
    // Edits refused for want of the Account Key wait dirty; its arrival is their later push.
    hub.observe(QStringLiteral("WsMgr.accountKeyReady"), this, [self](const Notification&) {
        if (self && self->m_dirty && !self->m_pushInFlight) self->startPush();
    });
}

TagsMgr::~TagsMgr() = default;

TagsMgr& TagsMgr::shared()
{
    static TagsMgr* instance = new TagsMgr();  // lives for the whole process
    return *instance;
}

API& TagsMgr::api() const
{
    return m_api ? *m_api : API::shared();
}

// ---- published state -----------------------------------------------------------------------

void TagsMgr::setTags(QList<Tag> tags)
{
    // The list is stored before the signal, so slots that read tags() see the new one. The signal
    // fires even for an equal list.
    m_tags = std::move(tags);
    Q_EMIT tagsChanged();
}

void TagsMgr::setActiveFilter(std::optional<QString> id)
{
    m_activeFilter = std::move(id);
    Q_EMIT activeFilterChanged();
}

// ---- lookups and the filter ----------------------------------------------------------------

std::optional<Tag> TagsMgr::tag(const QString& id) const
{
    for (const Tag& t : m_tags)
        if (sameText(t.id, id)) return t;
    return std::nullopt;
}

QList<Tag> TagsMgr::tags(const QStringList& ids) const
{
    QList<Tag> out;
    if (ids.isEmpty()) return out;
    for (const Tag& t : m_tags) {
        if (std::any_of(ids.begin(), ids.end(), [&](const QString& id) { return sameText(t.id, id); })) out << t;
    }
    return out;
}

void TagsMgr::toggleFilter(qint64 position)
{
    if (position < 0 || position >= m_tags.size()) {
        setActiveFilter(std::nullopt);
        return;
    }
    const QString& id = m_tags.at(position).id;
    if (m_activeFilter && sameText(*m_activeFilter, id)) setActiveFilter(std::nullopt);
    else setActiveFilter(id);
}

void TagsMgr::validateActiveFilter()
{
    // Call this after the list was replaced or shortened: setTags does not look at the filter,
    // which could go on naming a tag that is gone.
    if (!m_activeFilter) return;
    for (const Tag& t : m_tags)
        if (sameText(t.id, *m_activeFilter)) return;
    setActiveFilter(std::nullopt);
}

// ---- edits ---------------------------------------------------------------------------------

QString TagsMgr::newTagId()
{
    // The id is t_ plus the first ten hex digits of a random UUID. The UUID's fixed version digit
    // is the thirteenth, so the ten kept are random.
    QString hex = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    hex.remove(u'-');
    return QStringLiteral("t_") + hex.left(10).toLower();
}

void TagsMgr::later(std::function<QCoro::Task<void>()> work)
{
    // This object is the context of the queued call, so Qt drops the call if the manager is
    // destroyed first. Discarding the returned task does not stop it; the coroutine runs on by
    // itself.
    QMetaObject::invokeMethod(
        this, [work = std::move(work)] { (void)work(); }, Qt::QueuedConnection);
}

void TagsMgr::markDirtyAndPush()
{
    // The flag must be set before the push starts, because pushTags loops only while it is set. If
    // a push is already running, the second call returns at once and the running loop sees the
    // flag and sends the newer list.
    m_dirty = true;
    startPush();
}

void TagsMgr::startPush()
{
    if (m_pushStarter) {
        m_pushStarter();
        return;
    }
    later([this] { return pushTags(); });
}

std::optional<QString> TagsMgr::addTag(const QString& name, const QString& color)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QList<Tag> next = m_tags;
    const QString id = newTagId();
    next << Tag{id, trimmed, color, qint64(next.size())};
    setTags(std::move(next));
    markDirtyAndPush();
    return id;
}

void TagsMgr::updateTag(const QString& id, const std::optional<QString>& name, const std::optional<QString>& color)
{
    const auto it = std::find_if(m_tags.cbegin(), m_tags.cend(), [&](const Tag& t) { return sameText(t.id, id); });
    if (it == m_tags.cend()) return;
    QList<Tag> next = m_tags;
    Tag& t = next[it - m_tags.cbegin()];
    if (name) {
        if (const QString trimmed = name->trimmed(); !trimmed.isEmpty()) t.name = trimmed;
    }
    if (color) t.color = *color;
    setTags(std::move(next));
    markDirtyAndPush();
}

void TagsMgr::deleteTag(const QString& id)
{
    QList<Tag> next = m_tags;
    next.removeIf([&](const Tag& t) { return sameText(t.id, id); });
    // Assigned directly instead of through setTags, so that listeners hear one signal, after the
    // orders have been renumbered.
    m_tags = std::move(next);
    renumberOrders();
    Q_EMIT tagsChanged();
    validateActiveFilter();
    markDirtyAndPush();
}

void TagsMgr::moveTags(const QSet<int>& fromOffsets, int toOffset)
{
    const int count = int(m_tags.size());
    QList<int> offsets;
    for (int o : fromOffsets)
        if (o >= 0 && o < count) offsets << o;
    std::sort(offsets.begin(), offsets.end());
    const int destination = std::clamp(toOffset, 0, count);
    QList<Tag> moved, kept;
    for (int i = 0; i < count; ++i) (offsets.contains(i) ? moved : kept) << m_tags.at(i);
    // The target counts positions before the move, so moved tags ahead of it must be subtracted.
    // Moving {1, 3} to 4 in A B C D E keeps A C E; before is 2 and insertAt is 4 - 2 = 2, which
    // gives A C B D E.
    const int before = int(std::count_if(offsets.begin(), offsets.end(), [&](int o) { return o < destination; }));
    const int insertAt = destination - before;
    for (int i = 0; i < moved.size(); ++i) kept.insert(insertAt + i, moved.at(i));
    m_tags = std::move(kept);
    renumberOrders();
    Q_EMIT tagsChanged();
    markDirtyAndPush();
}

void TagsMgr::renumberOrders()
{
    for (qsizetype i = 0; i < m_tags.size(); ++i) m_tags[i].order = i;
}

QMap<QString, QString> TagsMgr::ensureTags(const QStringList& names)
{
    QMap<QString, QString> result;  // trimmed name -> id
    QHash<QString, QString> byFold;  // case-folded name -> id, the first tag in list order wins
    for (const Tag& t : std::as_const(m_tags)) {
        const QString folded = t.name.toCaseFolded();
        if (!byFold.contains(folded)) byFold.insert(folded, t.id);
    }
    QList<Tag> next = m_tags;
    bool created = false;
    for (const QString& name : names) {
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty() || result.contains(trimmed)) continue;
        const QString folded = trimmed.toCaseFolded();
        if (const auto it = byFold.constFind(folded); it != byFold.cend()) {
            result.insert(trimmed, *it);
            continue;
        }
        const qint64 count = next.size();
        // The count is both the order and the colour index: with 12 tags present the new one gets
        // order 12 and palette entry 12 % 10 = 2.
        const Tag tag{newTagId(), trimmed, palette.at(int(count % palette.size())), count};
        next << tag;
        // Recording the new tag here lets a later name that differs only in case reuse it: Work
        // then WORK creates one tag, and both names map to its id.
        byFold.insert(folded, tag.id);
        result.insert(trimmed, tag.id);
        created = true;
    }
    if (created) {
        setTags(std::move(next));
        markDirtyAndPush();
    }
    return result;
}

void TagsMgr::resetOnLogout()
{
    // Raised first: requests still awaiting a reply compare their saved session with this one and
    // drop the result. A push of the old session then returns without touching m_pushInFlight, so
    // the flag is cleared here.
    ++m_session;
    setTags({});
    setActiveFilter(std::nullopt);
    m_configFileId.reset();
    m_configVer = 1;
    m_serverBaseline.clear();
    m_dirty = false;
    m_pushInFlight = false;
    m_failedFolds.clear();
    logInfo(QStringLiteral("[TagsMgr] 登出時已清除狀態"));
}

#include "moc_TagsMgr.cpp"
