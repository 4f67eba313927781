// The tag-config record: adopting it from file lists, pushing local edits, creating it, and
// merging on version conflicts.

#include "Tags/TagsMgr.h"

#include "Core/AppServices.h"
#include "Core/CryptoMgr.h"
#include "Core/FileKeyMgr.h"
#include "Core/MsgPack.h"
#include "Net/API.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/AppLogger.h"
#include "Platform/SecureBytes.h"

#include <QPointer>

#include <sodium.h>

#include <algorithm>

namespace {

const QString kType = QStringLiteral("type");
const QString kStatus = QStringLiteral("status");
const QString kSyncId = QStringLiteral("id");
const QString kSyncVer = QStringLiteral("ver");
const QString kDataPlain = QStringLiteral("data_plain");
const QString kSys = QStringLiteral("_sys");
const QString kConfig = QStringLiteral("config");
const QString kFlags = QStringLiteral("flags");
const QString kFileUpdate = QStringLiteral("file_update");
const QString kFileAdd = QStringLiteral("file_add");
const QString kDataFilekey = QStringLiteral("data_filekey");
const QString kDataEnc = QStringLiteral("data_enc__");
const QString kList = QStringLiteral("list");
const QString kNonceForData = QStringLiteral("nonceForData");
const QString kAdded = QStringLiteral("file_metas_added");

QList<Tag> sortedByOrder(QList<Tag> tags)
{
    std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.order < b.order; });
    return tags;
}

// Rows that are not an active tag-config record drop out here. The first entry of the result is
// taken as the primary by applyFileList, resolveConflict and createConfigRecord, so these three
// must share this ranking or they could settle on different records.
QList<TagsMgr::Candidate> rankedCandidates(const PlainRows& records)
{
    QList<TagsMgr::Candidate> out;
    for (const PlainMap& r : records)
        if (auto c = TagsMgr::parseConfigRecord(r)) out << std::move(*c);
    std::stable_sort(out.begin(), out.end(),
                     [](const TagsMgr::Candidate& a, const TagsMgr::Candidate& b) { return TagsMgr::fileIdLess(a.fileId, b.fileId); });
    return out;
}

PlainArray sealedFlags()
{
    return PlainArray{QStringLiteral("ak"), QStringLiteral("encv2")};
}

bool isVersionConflict(const APIErr& err)
{
    return err.textForm().contains(QLatin1String("file_ver_conflict"));
}

}  // namespace

// ---- reading ---------------------------------------------------------------------------------

std::optional<TagsMgr::Candidate> TagsMgr::parseConfigRecord(const PlainMap& record)
{
    if (plainText(record, kType) != kConfig) return std::nullopt;
    // A missing status counts as active; a status with another value rules the record out.
    if (const auto status = plainText(record, kStatus); status && *status != QLatin1String("active"))
        return std::nullopt;
    const auto id = plainText(record, kSyncId);
    if (!id) return std::nullopt;
    const auto data = plainBytes(record, kDataPlain);
    if (!data) return std::nullopt;
    const auto body = MsgPack::unpack(*data, true);
    if (!body || plainText(*body, kSys) != sysMarker) return std::nullopt;
    Candidate c;
    c.fileId = *id;
    c.ver = versionValue(plainFind(record, kSyncVer)).value_or(1);
    c.tags = parseTagList(*body);
    return c;
}

std::optional<QByteArray> TagsMgr::configPayload(const QList<Tag>& tags)
{
    // The result is plain, unsealed bytes, so it must go through sealBody before it is sent.
    PlainArray list;
    list.reserve(std::size_t(tags.size()));
    for (const Tag& t : tags) list.emplace_back(t.toMap());
    return Tervin::pack(PlainMap{{kSys, sysMarker}, {QStringLiteral("tags"), std::move(list)}});
}

void TagsMgr::applyFileList(const PlainRows& records, bool isIncremental)
{
    const QList<Candidate> candidates = rankedCandidates(records);
    // Adopting the record now would overwrite edits that have not reached the server, so the list
    // is ignored. refreshFromServer relies on this check too, because an edit can arrive during
    // its fetch.
    if (m_pushInFlight || m_dirty) return;
    if (!candidates.isEmpty()) {
        const Candidate& primary = candidates.first();
        m_configFileId = primary.fileId;
        m_configVer = primary.ver;
        m_serverBaseline = sortedByOrder(primary.tags);
        if (m_tags != m_serverBaseline) setTags(m_serverBaseline);
        validateActiveFilter();
        if (candidates.size() >= 2) mergeDuplicateConfigs(primary, candidates.mid(1));
        return;
    }
    // An incremental list without a tag record does not show that the record is gone; a full one
    // does. Clearing m_configFileId then makes the next push create a record.
    if (isIncremental) return;
    m_configFileId.reset();
    if (!m_tags.isEmpty()) setTags({});
    m_serverBaseline.clear();
    validateActiveFilter();
}

void TagsMgr::handleFileListUpdated(const PlainRows& added, const PlainRows& updated)
{
    const auto isConfig = [](const PlainMap& r) { return plainText(r, kType) == kConfig; };
    if (std::none_of(added.begin(), added.end(), isConfig) && std::none_of(updated.begin(), updated.end(), isConfig))
        return;
    if (m_pushInFlight || m_dirty) return;
    startRefresh();
}

void TagsMgr::startRefresh()
{
    // The session is taken when the refresh is queued, so a logout before it runs also voids its
    // result.
    later([this, session = m_session] { return refreshFromServer(session); });
}

QCoro::Task<void> TagsMgr::refreshFromServer(std::optional<qint64> since)
{
    const qint64 session = since.value_or(m_session);
    QPointer<TagsMgr> self(this);
    const auto fetched = co_await api().fileList(true);
    // The self test comes first because the manager may be gone after the await, and m_session
    // could not be read then. A failed fetch leaves the list as it is.
    if (!self || m_session != session || !fetched.ok()) co_return;
    applyFileList(fetched.value().list, false);
}

// ---- writing ---------------------------------------------------------------------------------

QCoro::Task<APIResult<PlainMap>> TagsMgr::send(QString action, PlainMap params, std::optional<PlainArray> raw,
                                               std::function<bool()> check)
{
    API::RequestOptions o;
    o.action = std::move(action);
    o.params = std::move(params);
    o.raw = std::move(raw);
    co_return co_await api().sendLocked(std::move(o), std::move(check));
}

std::optional<QByteArray> TagsMgr::sealBody(const QByteArray& payload)
{
    UploadPlain sealed = CryptoMgr::shared().encDataPlainForUpload(false, payload, {}, {});
    // Bytes that are not sealed with the Account Key count as a failure here, so both writers
    // refuse instead of sending them.
    if (sealed.failure || !sealed.includeDataPlain || !sealed.isAkSealed) return std::nullopt;
    return sealed.dataPlain;
}

void TagsMgr::refuseUnsealed()
{
    // The list stays on screen and dirty: the next push sends it once it can be sealed.
    logError(QStringLiteral("[TagsMgr] 無法以 AK 加密標籤設定，拒絕以明文上傳"));
    showDangerBanner(saveFailedMessage);
    // pushTags cleared the flag before it tried to seal. Without this line the edits would not be
    // sent when the Account Key arrives.
    m_dirty = true;
}

// Sends the current list until no edit is pending. A round can end saved, merged for a resend,
// rolled back to the server's list, or halted with the edits kept dirty. After each await the run
// ends if the manager is gone or a logout has happened.
QCoro::Task<void> TagsMgr::pushTags()
{
    if (m_pushInFlight) co_return;
    m_pushInFlight = true;
    const qint64 session = m_session;
    QPointer<TagsMgr> self(this);
    int conflicts = 0;
    bool halted = false;  // the edits wait dirty for a later push

    while (m_dirty && !halted) {
        if (m_session != session) co_return;
        // Cleared before the snapshot is taken, so an edit made during an await sets it again and
        // causes another round. Clearing it after the reply would lose that edit.
        m_dirty = false;
        const QList<Tag> snapshot = m_tags;
        const auto payload = configPayload(snapshot);
        if (!payload) continue;

        if (!m_configFileId) {
            const WriteOutcome created = co_await createConfigRecord(*payload, snapshot);
            if (!self || m_session != session) co_return;
            // A refused create has marked the edits dirty again, so without the halt the loop
            // would repeat at once. A failed one rolls back only if m_dirty is unset: a newer edit
            // sets it, and so does createConfigRecord when it finds the record after all.
            if (created == WriteOutcome::refused) halted = true;
            else if (created == WriteOutcome::failed && !m_dirty) setTags(m_serverBaseline);
            continue;
        }

        const auto sealed = sealBody(*payload);
        if (!sealed) {
            refuseUnsealed();
            halted = true;
            continue;
        }
        PlainMap params{{kSyncId, *m_configFileId},
                        {kSyncVer, QString::number(m_configVer)},
                        {kDataPlain, *sealed},
                        {kFlags, sealedFlags()}};
        const auto out = co_await send(kFileUpdate, std::move(params), std::nullopt, {});
        if (!self || m_session != session) co_return;

        if (out.ok()) {
            // A reply without a readable version counts as one step up: after sending 7 the next
            // write uses 8.
            m_configVer = versionValue(plainFind(out.value(), kSyncVer)).value_or(m_configVer + 1);
            m_serverBaseline = snapshot;
            continue;
        }
        if (isVersionConflict(out.error())) {
            // Tested before counting, so with a limit of 5 the first five conflicts are merged and
            // the sixth stops the push with the edits kept. The count covers the whole run; a
            // successful write does not reset it.
            if (conflicts >= maxConflictRounds) {
                logError(QStringLiteral("[TagsMgr] 版本衝突已重試 %1 次，暫停儲存，保留本機變更").arg(conflicts));
                showDangerBanner(saveFailedMessage);
                m_dirty = true;
                halted = true;
                continue;
            }
            ++conflicts;
            const bool merged = co_await resolveConflict();
            if (!self || m_session != session) co_return;
            if (!merged) {
                showDangerBanner(saveFailedMessage);
                m_dirty = true;
                halted = true;
            }
            continue;
        }
        logError(QStringLiteral("[TagsMgr] file_update 失敗：") + out.error().textForm());
        showDangerBanner(saveFailedMessage);
        // With a newer edit waiting, the list is left alone and the next round sends it, including
        // the change that just failed.
        if (!m_dirty) setTags(m_serverBaseline);
    }
    // After a logout the flag may belong to a push of the new session, so the early returns above
    // leave it alone too.
    if (m_session == session) m_pushInFlight = false;
}

// Adopts the server's record itself, because applyFileList does nothing while a push is in flight.
// On a false result the list and the baseline are untouched by this call.
QCoro::Task<bool> TagsMgr::resolveConflict()
{
    const qint64 session = m_session;
    QPointer<TagsMgr> self(this);
    const auto fetched = co_await api().fileList(true);
    if (!self || m_session != session) co_return false;
    const QList<Candidate> candidates = fetched.ok() ? rankedCandidates(fetched.value().list) : QList<Candidate>{};
    if (candidates.isEmpty()) {
        logError(QStringLiteral("[TagsMgr] 無法取得遠端設定以解決衝突"));
        co_return false;
    }
    const Candidate& primary = candidates.first();
    const QList<Tag> remote = sortedByOrder(primary.tags);
    // m_serverBaseline must still be the old server state here, as the common base of the merge;
    // it is replaced just after. m_tags is read after the fetch, so edits made during it take
    // part.
    setTags(mergeTags(m_serverBaseline, m_tags, remote));
    m_serverBaseline = remote;
    m_configFileId = primary.fileId;
    m_configVer = primary.ver;
    m_dirty = true;
    co_return true;
}

// The tags travel sealed in data_plain; the part encrypted with the new file key holds just an
// empty map.
QCoro::Task<TagsMgr::WriteOutcome> TagsMgr::createConfigRecord(QByteArray payload, QList<Tag> tags)
{
    const qint64 session = m_session;
    QPointer<TagsMgr> self(this);

    QByteArray fileKey(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fileKey.data()));
    const auto wrapped = FileKeyMgr::shared().wrapFileKey(fileKey);
    // A wrapped key without nonceForData is treated like a failed wrap, and the missing value then
    // leaves part0 empty too.
    const auto dataFilekey = wrapped && plainFind(*wrapped, kNonceForData) ? Tervin::pack(*wrapped)
                                                                                             : std::nullopt;
    const auto emptyBody = Tervin::pack(PlainMap{});
    const auto part0 = dataFilekey && emptyBody ? FileKeyMgr::shared().encryptData(*emptyBody, fileKey) : std::nullopt;
    // The raw key is wiped before the first return, so the failure path below clears it as well.
    wipeByteArray(fileKey);
    if (!part0) {
        logError(QStringLiteral("[TagsMgr] 無法建立設定檔案 payload"));
        showDangerBanner(saveFailedMessage);
        co_return WriteOutcome::failed;
    }
    const auto sealed = sealBody(payload);
    if (!sealed) {
        refuseUnsealed();
        co_return WriteOutcome::refused;
    }

    PlainMap record{{kType, kConfig},
                    {kDataPlain, *sealed},
                    {kDataFilekey, *dataFilekey},
                    {kDataEnc, 0},
                    {kFlags, sealedFlags()}};
    PlainMap params{{kList, PlainArray{std::move(record)}}};
    PlainArray raw{*part0};
    const auto out = co_await send(kFileAdd, std::move(params), std::move(raw), {});
    if (!self || m_session != session) co_return WriteOutcome::failed;
    if (!out.ok()) {
        logError(QStringLiteral("[TagsMgr] file_add config 失敗：") + out.error().textForm());
        showDangerBanner(saveFailedMessage);
        co_return WriteOutcome::failed;
    }

    const PlainArray* added = plainArray(out.value(), kAdded);
    const PlainMap* first = added && !added->empty() ? added->front().mapPtr() : nullptr;
    const auto newId = first ? plainText(*first, kSyncId) : std::nullopt;
    if (newId) {
        m_configFileId = *newId;
        m_configVer = versionValue(plainFind(*first, kSyncVer)).value_or(1);
        m_serverBaseline = tags;
        logInfo(QStringLiteral("[TagsMgr] 已建立 tag-config 檔案：") + *newId);
        co_return WriteOutcome::saved;
    }

    logError(QStringLiteral("[TagsMgr] file_add config 回應缺少 id"));
    showDangerBanner(saveFailedMessage);
    // The record may exist all the same: find it, so that the next round updates it instead of
    // adding a second one.
    const auto fetched = co_await api().fileList(true);
    if (!self || m_session != session || !fetched.ok()) co_return WriteOutcome::failed;
    const QList<Candidate> candidates = rankedCandidates(fetched.value().list);
    if (!candidates.isEmpty()) {
        const Candidate& primary = candidates.first();
        m_configFileId = primary.fileId;
        m_configVer = primary.ver;
        m_serverBaseline = sortedByOrder(primary.tags);
        // Keeps pushTags from rolling the list back on the failed result; its next round sends the
        // local list as an update to this record. If no record was found, a list without newer
        // edits is rolled back.
        m_dirty = true;
    }
    co_return WriteOutcome::failed;
}
