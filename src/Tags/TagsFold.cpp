// Folding a second tag-config record into the first: the server keeps the joined list in the
// primary record and retires the duplicate ("file_merge_config"). One duplicate per round; a
// successful round fetches a fresh list, which starts the next one while duplicates remain.

#include "Tags/TagsMgr.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Platform/AppLogger.h"

#include <QPointer>

namespace {

const QString kVer = QStringLiteral("ver");
const QString kMergeConfig = QStringLiteral("file_merge_config");

}  // namespace

QString TagsMgr::foldKey(const Candidate& primary, const Candidate& duplicate)
{
    return primary.fileId + u'\n' + QString::number(primary.ver) + u'\n' + duplicate.fileId + u'\n'
           + QString::number(duplicate.ver);
}

void TagsMgr::mergeDuplicateConfigs(const Candidate& primary, const QList<Candidate>& duplicates)
{
    if (m_pushInFlight || m_dirty || duplicates.isEmpty()) return;
    // A pair the server refused is not sent again until one of the two records changes.
    const auto dup = std::find_if(duplicates.begin(), duplicates.end(),
                                  [&](const Candidate& d) { return !m_failedFolds.contains(foldKey(primary, d)); });
    if (dup == duplicates.end()) return;

    QList<Tag> folded;
    QSet<QString> ids;
    for (const QList<Tag>* list : {&primary.tags, &dup->tags}) {
        for (const Tag& t : *list) {
            const QString key = t.id.normalized(QString::NormalizationForm_C);
            if (ids.contains(key)) continue;
            ids.insert(key);
            folded << t;
        }
    }
    for (qsizetype i = 0; i < folded.size(); ++i) folded[i].order = i;
    const auto payload = configPayload(folded);
    if (!payload) return;
    // Unlike a save, the fold has no plain form at all: without the Account Key it waits.
    const auto sealed = sealBody(*payload);
    if (!sealed) return;

    const qint64 session = m_session;
    const AppSessionFields fields = AppServices::session();
    const bool dev = api().useDevServer();
    QPointer<TagsMgr> self(this);
    std::function<bool()> check = [self, session, fields, dev] {
        if (!self || self->m_session != session) return false;
        const AppSessionFields now = AppServices::session();
        return now.isAuthenticated && now.sessionId == fields.sessionId && now.currAppId == fields.currAppId
               && now.currSafeId == fields.currSafeId && self->api().useDevServer() == dev;
    };
    m_pushInFlight = true;
    later([this, primary, d = *dup, folded, s = *sealed, check] { return runFold(primary, d, folded, s, check); });
}

QCoro::Task<void> TagsMgr::runFold(Candidate primary, Candidate duplicate, QList<Tag> folded, QByteArray sealed,
                                   std::function<bool()> check)
{
    const qint64 session = m_session;
    QPointer<TagsMgr> self(this);
    bool done = false;
    if (check()) {
        PlainMap params{{QStringLiteral("id"), primary.fileId},
                        {kVer, QString::number(primary.ver)},
                        {QStringLiteral("duplicate_id"), duplicate.fileId},
                        {QStringLiteral("duplicate_ver"), QString::number(duplicate.ver)},
                        {QStringLiteral("data_plain"), sealed},
                        {QStringLiteral("flags"), PlainArray{QStringLiteral("ak")}}};
        const auto out = co_await send(kMergeConfig, std::move(params), std::nullopt, check);
        if (!self) co_return;
        if (check()) {
            const auto ver = out.ok() ? versionValue(plainFind(out.value(), kVer)) : std::nullopt;
            if (ver && *ver == primary.ver + 1) {
                setTags(m_dirty ? mergeTags(primary.tags, m_tags, folded) : folded);
                m_serverBaseline = folded;
                m_configVer = *ver;
                done = true;
            } else {
                logWarning(QStringLiteral("[TagsMgr] 重複設定合併未完成，保留來源並等待重新同步"));
                m_failedFolds.insert(foldKey(primary, duplicate));
            }
        }
    }
    if (m_session != session) co_return;
    m_pushInFlight = false;
    if (!check()) co_return;
    if (m_dirty) startPush();
    else if (done && !m_pushInFlight) startRefresh();
}
