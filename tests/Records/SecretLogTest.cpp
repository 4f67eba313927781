// Nothing secret in any log line: a whole run of the records road (list, unlock, release,
// caches, drafts) against the stand-in, with every line it logged scanned for the keys and the
// decrypted texts it handled.

#include "RecordsPeerFixture.h"

#include "Records/DecHelper.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

    // The caches and a draft, in a home of the test's own: the draft's stub goes to the user
    // defaults there, the sealed files to its data folder.
    QTemporaryDir home;
    const QString dataFolder = home.filePath(QStringLiteral("data/") + LocalDecCache::folderName);
    UserDefaults homeDefaults(home.filePath(QStringLiteral("config/Mirvanta/defaults.json")));
    DecCache::shared().store("n1", noteCtx->decParams());
    LocalDecCache cache(unlock, dataFolder);
    cache.putEntries({{"n1", {QString(), QString(), body, "note", 1, noteCtx->fileKey, noteCtx->nonce}},
                      {"p1", {"olive", password, QString(), "pswd", 1, pswdCtx->fileKey, pswdCtx->nonce}}});
    nettest::runVoid(cache.writesSettled());
    const QString draftKey = DraftMgr::noteKey("safe-1", "tab");
    DraftMgr drafts(cache, unlock, &homeDefaults);
    drafts.stageDraft(draftKey, {{"tabId", "tab"}, {"title", "t"}, {"content", draftText}, {"savedAt", 1.5}});
    drafts.persistNow(draftKey);
    ASSERT_TRUE(drafts.pendingDrafts().isEmpty());
    ASSERT_TRUE(homeDefaults.contains(draftKey)) << "the stub is in the test's home";

    // Damaged files on the way, read by the next start: the item cache opens but holds cut-short
    // JSON with the texts, the draft file is not sealed at all but holds the draft in plain text.
    // Their failure lines must not show what was in them either.
    const auto overwrite = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    const QByteArray cutShort = QJsonDocument(QJsonObject{{"n1", body}, {"p1", password}}).toJson().chopped(3);
    const auto sealedCutShort = unlock.seal(cutShort);
    ASSERT_TRUE(sealedCutShort);
    overwrite(cache.filePath(), *sealedCutShort);
    overwrite(cache.draftFilePath(), QJsonDocument(QJsonObject{{draftKey, draftText}}).toJson());
    {
        LocalDecCache next(unlock, dataFolder);
        DraftMgr nextDrafts(next, unlock, &homeDefaults);
        EXPECT_TRUE(next.store().table().isEmpty());
        EXPECT_TRUE(nextDrafts.noteDrafts("safe-1").isEmpty());
        EXPECT_TRUE(next.draftLoadFailed());
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("[LocalDecCache] JSON 解碼失敗，回傳空快取"))) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("[LocalDecCache] 加密草稿讀取失敗，拒絕覆蓋原檔案"))) << logs.lines().join('\n').toStdString();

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
