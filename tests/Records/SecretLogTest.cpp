// Nothing secret in any log line: a whole run of the records road (list, unlock, release,
// caches, drafts) against the stand-in, with every line it logged scanned for the keys and the
// decrypted texts it handled.

#include "RecordsPeerFixture.h"

#include "Records/DecHelper.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include <QTemporaryDir>

namespace recordstest {
namespace {

class SecretLogTest : public RecordsPeerFixture {};

QStringList formsOf(const QByteArray& secret)
{
    return {QString::fromLatin1(secret.toHex()), QString::fromLatin1(secret.toHex().toUpper()),
            QString::fromLatin1(secret.toBase64()), QString::fromLatin1(secret.toBase64(QByteArray::Base64UrlEncoding)),
            QString::fromLatin1(secret.left(12).toBase64()), QString::fromLatin1(secret.left(8).toHex())};
}

}  // namespace

TEST_F(SecretLogTest, TheWholeRoadLogsNoSecret)
{
    const QString body = QStringLiteral("Body text that must stay private 7f3a");
    const QString password = QStringLiteral("Pw-9d82-never-logged");
    const QString draftText = QStringLiteral("Draft words nobody else may read 51c0");
    QJsonObject note = spec("n1", "ak", "Groceries");
    note.insert("body", QJsonObject{{"note", body}});
    QJsonObject pswd = spec("p1", "ak", "Bank", "password");
    pswd.insert("body", QJsonObject{{"password", password}, {"username", "olive"}, {"notes", ""}});
    put({note, pswd});
    logs.clear();

    fetch();
    peer().control({{"cmd", "safe_mode"}, {"mode", "manual"}, {"deliver", "push"}});
    connect();
    UnlockMgr unlock(api.get(), ws.get());
    unlock.startEnsure(QStringLiteral("safe-1"));
    ASSERT_TRUE(driveUntil([&] { return unlock.filekeyRequestActive() && heldRequests().size() == 1; }, 0));
    peer().control({{"cmd", "safe_release"}, {"decision", "approve"}});
    ASSERT_TRUE(driveUntil([&] { return unlock.isUnlocked(); }, 0));

    // Both items released: the note by push, the password by polling.
    API::RequestOptions ask;
    ask.action = QStringLiteral("file_req_enc_data");
    ask.params = {{QStringLiteral("ids"), PlainArray{QStringLiteral("n1")}}};
    ASSERT_TRUE(drive(api->sendLocked(ask), 0));
    std::optional<std::optional<DecHelper::DecResult>> pushed;
    auto keep = nettest::store(DecHelper::waitForDecPush("n1", ask.params, 60, {}, api.get()), pushed);
    peer().control({{"cmd", "safe_release"}, {"decision", "approve"}});
    ASSERT_TRUE(driveUntil([&] { return pushed.has_value(); }, 0));
    ASSERT_TRUE(*pushed);
    PlainArray list;
    for (const PlainMap& m : (*pushed)->list) list.emplace_back(m);
    const auto noteCtx = DecHelper::decodeDecReply({{"list", list}}, (*pushed)->raw, "n1", std::nullopt);
    ASSERT_TRUE(noteCtx);

    ask.params = {{QStringLiteral("ids"), PlainArray{QStringLiteral("p1")}}};
    peer().control({{"cmd", "safe_mode"}, {"deliver", "poll"}});
    ASSERT_TRUE(drive(api->sendLocked(ask), 0));
    peer().control({{"cmd", "safe_release"}, {"decision", "approve"}});
    const auto polled = drive(DecHelper::pollDecResult("p1", ask.params, 30, 2, {}, api.get()), 2'000);
    ASSERT_TRUE(polled && *polled);
    const auto pswdCtx = DecHelper::decodeDecReply(**polled, DecHelper::rawBlobs(**polled), "p1", std::nullopt);
    ASSERT_TRUE(pswdCtx);
    EXPECT_EQ(plainText(pswdCtx->encData, "password"), password);

    // The caches and a draft.
    DecCache::shared().store("n1", noteCtx->decParams());
    QTemporaryDir dir;
    LocalDecCache cache(unlock, dir.path());
    cache.putEntries({{"n1", {QString(), QString(), body, "note", 1, noteCtx->fileKey, noteCtx->nonce}},
                      {"p1", {"olive", password, QString(), "pswd", 1, pswdCtx->fileKey, pswdCtx->nonce}}});
    nettest::runVoid(cache.writesSettled());
    DraftMgr drafts(cache, unlock);
    drafts.stageDraft(DraftMgr::noteKey("safe-1", "tab"), {{"tabId", "tab"}, {"title", "t"}, {"content", draftText}, {"savedAt", 1.5}});
    drafts.persistNow(DraftMgr::noteKey("safe-1", "tab"));
    ASSERT_TRUE(drafts.pendingDrafts().isEmpty());
    // A damaged file on the way: its failure lines must not show what was in it either.
    cache.clearAll();
    nettest::runVoid(cache.writesSettled());

    QList<QByteArray> keys{noteCtx->fileKey, pswdCtx->fileKey, accountKey, crypto->encSk().toByteArray(),
                           QByteArray::fromBase64(peer().control({{"cmd", "appdata_state"}}).value("unlock_key").toString().toLatin1())};
    QStringList secrets{body, password, draftText};
    for (const QByteArray& k : keys) {
        ASSERT_EQ(k.size(), 32);
        secrets += formsOf(k);
    }
    const QStringList logged = logs.lines();
    ASSERT_GT(logged.size(), 20) << "the run logged its steps";
    for (const QString& line : logged)
        for (const QString& s : secrets) EXPECT_FALSE(line.contains(s)) << "secret in: " << line.toStdString();
}

}  // namespace recordstest
