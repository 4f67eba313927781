// The duplicate check: the Safe releases the existing passwords on the imported sites in
// batches; they are decrypted here, in memory, for this check alone, and every imported item is
// classified against them.

#include "Core/MsgPack.h"
#include "Import/ImportCredIndex.h"
#include "Import/Screens/ImportVM.h"
#include "Import/Screens/ImportVMParts.h"
#include "Core/MapLookup.h"
#include "Net/API.h"
#include "Net/WsMgr.h"
#include "Passwords/FaviconCache.h"
#include "Records/DecHelper.h"

#include <QScopeGuard>

#include <sodium.h>

using namespace importvm;

namespace {

std::vector<PlainMap> mapList(const PlainMap& reply)
{
    std::vector<PlainMap> out;
    const PlainArray* a = plainArray(reply, QStringLiteral("list"));
    if (!a) return out;
    for (const PlainValue& v : *a) {
        const PlainMap* m = v.mapPtr();
        if (!m) return {};
        out.push_back(*m);
    }
    return out;
}

QString conflictLabel(const ImportCredIndex::Match& match, const QList<ImportCredIndex::Cred>& creds)
{
    if (match.sameUserIndex) {
        const QString& user = creds[qsizetype(*match.sameUserIndex)].username;
        return user.isEmpty() ? ui("Same site, different password")
                              : ui("Existing: %1 (different password)").arg(user);
    }
    if (match.sampleIndices.isEmpty()) return ui("Similar account exists");
    QStringList names;
    for (qint64 i : match.sampleIndices) names << creds[qsizetype(i)].username;
    return ui("Existing: %1").arg(names.join(QStringLiteral(", ")));
}

void wipeReleased(std::vector<PlainMap>& items, QList<QByteArray>& raw)
{
    for (PlainMap& m : items) wipePlain(m);
    items.clear();
    for (QByteArray& b : raw) wipeBytes(b);
    raw.clear();
}

}  // namespace

// The released credentials of one check. They exist only while the check classifies, and their
// secrets are overwritten when it ends, however it ends.
struct ImportVM::Creds {
    explicit Creds(qsizetype& counter) : m_counter(counter) {}
    ~Creds()
    {
        for (ImportCredIndex::Cred& c : list) {
            wipeText(c.username);
            wipeText(c.password);
        }
        m_counter = 0;
    }
    void append(ImportCredIndex::Cred c)
    {
        list.append(std::move(c));
        m_counter = list.size();
    }
    QList<ImportCredIndex::Cred> list;

private:
    qsizetype& m_counter;
};

bool ImportVM::dupRunHolds(qint64 generation, const CancelToken& token) const
{
    return !token.isCancelled() && m_generation == generation &&
           m_state.kind == ImportState::Kind::checkingDuplicates;
}

QCoro::Task<void> ImportVM::checkExactDuplicates(qint64 generation, CancelToken token)
{
    QPointer<ImportVM> self(this);
    const auto holds = [&] { return self && self->dupRunHolds(generation, token); };
    const auto end = [&] {
        if (self) self->m_dupSlot.release(generation);
    };
    if (!holds()) co_return end();
    if (m_matchedIds.isEmpty()) {
        setState(ImportState::of(ImportState::Kind::preview));
        co_return end();
    }
    const QStringList matched = m_matchedIds;
    const qsizetype total = matched.size();
    info(QStringLiteral("請求解密 %1 筆網域匹配的現有密碼（批次大小: %2）").arg(total).arg(decBatchSize));
    std::vector<PlainMap> collected;
    QList<QByteArray> collectedRaw;
    // What the Safe released goes whichever way the check ends; once handed on to the
    // classification, that wipes it.
    const auto dropReleased = qScopeGuard([&] { wipeReleased(collected, collectedRaw); });
    for (qsizetype offset = 0; offset < total; offset += decBatchSize) {
        if (!holds()) co_return end();
        const qsizetype stop = std::min(offset + decBatchSize, total);
        const QStringList batch = matched.mid(offset, stop - offset);
        info(QStringLiteral("解密批次 %1-%2 / %3").arg(offset + 1).arg(stop).arg(total));
        const PlainMap params{{QStringLiteral("ids"), textArray(batch)}};
        API::RequestOptions options;
        options.action = QStringLiteral("file_req_enc_data");
        options.params = params;
        options.cancel = token;
        auto sending = api().sendLocked(std::move(options));
        std::optional<ServerWait> waiting(std::in_place, *this);
        const API::RequestOutcome outcome = co_await std::move(sending);
        waiting.reset();
        if (!holds()) co_return end();
        const QSet<QString> requested(batch.begin(), batch.end());
        if (!outcome.ok()) {
            error(QStringLiteral("批次請求失敗: ") + outcome.error().textForm());
            continue;
        }
        const std::optional<QString> status = plainText(outcome.value(), QStringLiteral("status"));
        if (!status) {
            warn(QStringLiteral("批次無 status，跳過"));
        } else if (*status == QLatin1String("done")) {
            mergeBatchReply(outcome.value(), requested, collected, collectedRaw);
        } else if (*status == QLatin1String("safe_auth_required")) {
            info(QStringLiteral("批次等待 Safe 授權..."));
            auto wait = waitForBatchRelease(batch, params, token);
            const std::optional<PlainMap> released = co_await std::move(wait);
            if (!released) {
                warn(QStringLiteral("批次授權超時/拒絕，跳過此批"));
                continue;
            }
            if (!holds()) co_return end();
            mergeBatchReply(*released, requested, collected, collectedRaw);
        } else if (*status == QLatin1String("denied")) {
            warn(QStringLiteral("批次被拒絕，跳過此批"));
        } else {
            warn(QStringLiteral("批次未知狀態: ") + *status);
        }
    }
    if (!holds()) co_return end();
    if (collected.empty()) {
        info(QStringLiteral("無成功解密的批次結果，直接進入預覽"));
        setState(ImportState::of(ImportState::Kind::preview));
        co_return end();
    }
    auto classify = classifyDuplicates(std::move(collected), std::move(collectedRaw), generation, token);
    co_await std::move(classify);
    end();
}

QCoro::Task<std::optional<PlainMap>> ImportVM::waitForBatchRelease(QStringList ids, PlainMap params, CancelToken token)
{
    QPointer<ImportVM> self(this);
    API* apiPtr = &api();
    std::optional<PlainMap> out;
    if (ws().state() != WsState::connected) {
        const QString first = ids.isEmpty() ? QString() : ids.first();
        auto poll = DecHelper::pollDecResult(first, params, pollAttempts, pollIntervalSec, token, apiPtr);
        out = co_await std::move(poll);
    } else {
        const QSet<QString> wanted(ids.begin(), ids.end());
        auto wait = DecHelper::waitForDecPushBatch(wanted, params, int(decPushTimeoutSec), token, apiPtr);
        const std::optional<DecHelper::DecResult> pushed = co_await std::move(wait);
        if (token.isCancelled()) info(QStringLiteral("已取消等待批次解密推送"));
        if (pushed && pushed->status == QLatin1String("done")) {
            success(QStringLiteral("已收到批次解密結果"));
            PlainArray list;
            for (const PlainMap& m : pushed->list) list.emplace_back(m);
            PlainArray raw;
            for (const QByteArray& b : pushed->raw) raw.emplace_back(b);
            out = PlainMap{{QStringLiteral("status"), pushed->status},
                           {QStringLiteral("list"), std::move(list)},
                           {QStringLiteral("raw"), std::move(raw)}};
        }
    }
    if (!self) co_return std::nullopt;
    co_return out;
}

void ImportVM::mergeBatchReply(const PlainMap& reply, const QSet<QString>& requested, std::vector<PlainMap>& items,
                               QList<QByteArray>& raw)
{
    const std::vector<PlainMap> list = mapList(reply);
    const QList<QByteArray> blobs = DecHelper::rawBlobs(reply);
    const DecHelper::ReplyIndex index = DecHelper::indexReplyItems(list, requested);
    if (!index.unrequested.isEmpty() || !index.duplicates.isEmpty())
        warn(QStringLiteral("批次回應含非請求或重複 id，已丟棄 foreign=%1 dup=%2")
                 .arg(index.unrequested.size())
                 .arg(index.duplicates.size()));
    const qint64 base = raw.size();
    raw.append(blobs);
    QSet<QString> taken;
    for (const PlainMap& item : list) {
        const std::optional<QString> id = plainText(item, QStringLiteral("id"));
        if (!id || !index.items.contains(*id) || taken.contains(*id)) continue;
        if (item.count(QStringLiteral("totp_data"))) continue;
        taken.insert(*id);
        PlainMap kept = item;
        if (const PlainValue* v = plainFind(item, QStringLiteral("data_enc__")); v && v->intPtr())
            kept[QStringLiteral("data_enc__")] = *v->intPtr() + base;
        if (const PlainValue* v = plainFind(item, QStringLiteral("data_filekey__")); v && v->intPtr())
            kept[QStringLiteral("data_filekey__")] = *v->intPtr() + base;
        items.push_back(std::move(kept));
    }
}

QCoro::Task<void> ImportVM::classifyDuplicates(std::vector<PlainMap> list, QList<QByteArray> raw, qint64 generation,
                                               CancelToken token)
{
    QPointer<ImportVM> self(this);
    const auto holds = [&] { return self && self->dupRunHolds(generation, token); };
    const QStringList matched = m_matchedIds;
    DecHelper::ReplyIndex index = DecHelper::indexReplyItems(list, QSet<QString>(matched.begin(), matched.end()));
    // The released items and bodies are wiped as soon as they are decrypted, or when the check
    // ends before: the index's copies go first, so that the buffers wiped are the ones holding
    // the bytes and not copies of them.
    const auto dropReleased = [&] {
        index = {};
        wipeReleased(list, raw);
    };
    const auto dropAtEnd = qScopeGuard(dropReleased);
    const QList<PswdItem> existing = m_existingPswds;
    QHash<QString, const PswdItem*> existingById;
    for (const PswdItem& p : existing)
        if (!existingById.contains(p.id)) existingById.insert(p.id, &p);

    Creds creds(m_heldCreds);
    QStringList titles;  // beside the credentials, for those without a host
    co_await yieldNow();
    if (!holds()) co_return;
    for (qsizetype i = 0; i < matched.size(); ++i) {
        if (i > 0 && i % 1000 == 0) {
            co_await yieldNow();
            if (!holds()) co_return;
        }
        const QString& id = matched[i];
        const auto it = index.items.constFind(id);
        if (it == index.items.constEnd()) continue;
        const PlainMap one{{QStringLiteral("status"), QStringLiteral("done")},
                           {QStringLiteral("list"), PlainArray{PlainValue(it.value())}}};
        std::optional<VerifiedDecContext> ctx = DecHelper::decodeDecReply(one, raw, id, std::nullopt);
        if (!ctx) continue;
        ImportCredIndex::Cred cred;
        cred.username = mapString(QStringLiteral("username"), QStringLiteral("u"), ctx->encData).value_or(QString());
        cred.password = mapString(QStringLiteral("password"), QStringLiteral("p"), ctx->encData).value_or(QString());
        if (const PswdItem* p = existingById.value(id)) {
            cred.domain = ImportRows::siteOf(p->url).toLower();
            titles.append(p->title);
        } else {
            titles.append(QString());
        }
        // The decrypted record: its texts that the credential shares are left to the
        // credential, which wipes them when the check ends.
        wipeBytes(ctx->fileKey);
        wipeBytes(ctx->nonce);
        wipePlain(ctx->encData);
        wipePlain(ctx->fileKeyDict);
        ctx.reset();
        creds.append(std::move(cred));
    }
    dropReleased();

    ImportCredIndex credIndex;
    if (!creds.list.isEmpty()) {
        co_await yieldNow();
        if (!holds()) co_return;
        for (qsizetype i = 0; i < creds.list.size(); ++i) {
            credIndex.add(creds.list[i], i, titles[i]);
            if ((i + 1) % 1000 == 0) {
                co_await yieldNow();
                if (!holds()) co_return;
            }
        }
    }
    QList<ImportItem> items = m_items;
    QList<ImportItem> remaining;
    // This stage's copies of the rows go with it, also when it is cancelled in a pause: a row's
    // secrets are wiped by whichever holder lets go of them last, and that can be this stage.
    const auto wipeCopies = qScopeGuard([&] {
        wipeRows(items);
        wipeRows(remaining);
    });
    qint64 exact = 0;
    if (!items.isEmpty()) {
        co_await yieldNow();
        if (!holds()) co_return;
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i > 0 && i % 1000 == 0) {
                co_await yieldNow();
                if (!holds()) co_return;
            }
            ImportItem& item = items[i];
            const ImportCredIndex::Match match = credIndex.classify(item.url.toLower(), item.username, item.password, item.title);
            switch (match.kind) {
            case ImportCredIndex::Match::Kind::none: remaining.append(std::move(item)); break;
            case ImportCredIndex::Match::Kind::exact: ++exact; break;
            case ImportCredIndex::Match::Kind::conflict:
                item.isDuplicate = true;
                item.duplicateInfo = conflictLabel(match, creds.list);
                remaining.append(std::move(item));
                break;
            }
        }
    }
    if (!holds()) co_return;
    const qsizetype left = remaining.size();
    setItems(std::move(remaining));
    setSkippedExactDups(exact);
    info(QStringLiteral("移除 %1 筆精確重複，剩餘 %2 筆").arg(exact).arg(left));
    setState(ImportState::of(ImportState::Kind::preview));
}
