// Sharing end to end between two accounts on one stand-in, with nothing faked but the phones:
// the recipient is the whole client (pairing, push channel, inbox, notes list and tabs); the
// owner is a second client of another account, built from the same libraries (device keys,
// codec, server client, share client, recipients model, key releases) and run as a process of
// its own, since the client's keys, caches and session are one per process. Both sides' keys
// and crypto are real; the stand-in holds each account's Safe.

#include "App/AppState.h"
#include "App/MainWindowView.h"
#include "App/MirvantaApp.h"
#include "App/PairingView.h"
#include "App/WelcomeView.h"
#include "Core/FileKeyMgr.h"
#include "Core/MapLookup.h"
#include "Core/ServerConfig.h"
#include "Net/API.h"
#include "Net/WsMgr.h"
#include "Notes/Markdown/SearchableTextView.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NotesView.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Passwords/PswdsVM.h"
#include "Records/DecHelper.h"
#include "Sharing/ShareAPI.h"
#include "Sharing/ShareMgmtVM.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailTabServices.h"
#include "Tabs/DetailTabType.h"
#include "Tabs/DetailTabView.h"

#include <QPushButton>

#include "NetTestSupport.h"
#include "StandInClient.h"
#include "RecordsTestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const QString kOwnerConfigEnv = QStringLiteral("MV_SHARE_OWNER_CONFIG");
const QString kOwnerSafeId = QStringLiteral("20002");  // the demo's second account

// Drops the four-character "b64:" prefix and decodes the rest, so "b64:AAEC" gives the bytes 00 01
// 02. A missing value reads as empty text and gives empty bytes, not an error.
QByteArray wireBytes(const QJsonValue& v)
{
    return QByteArray::fromBase64(v.toString().mid(4).toLatin1());
}

// ---- the owner's client (its own process) -----------------------------------------------------

// Started by the test below with the stand-in's configuration folder; skipped otherwise. It reads
// one command a line on standard input and answers each with one line "@@" + JSON.
class ShareOwnerSide : public recordstest::RecordsFixture {
protected:
    // The skip comes before the base fixture is set up, so an ordinary run does no work here.
    // After that the order counts: the address is overridden before the first request, the device
    // is registered before it is paired, and the pairing reply supplies the two keys that
    // commitPairing stores.
    void SetUp() override
    {
        const QString configDir = qEnvironmentVariable(qPrintable(kOwnerConfigEnv));
        if (configDir.isEmpty()) GTEST_SKIP() << "the owner's side of the sharing test runs only as its process";
        RecordsFixture::SetUp();
        endpoint = nettest::StandInProcess::endpointIn(configDir);
        ServerConfig::setOverride(ServerConfig::Env::prod, endpoint);
        ServerConfig::setOverride(ServerConfig::Env::dev, endpoint);
        // This device is registered with the server and paired with the second account's Safe.
        control({{"cmd", "add_device"},
                 {"id", "app.7"},
                 {"enc_pk", QString::fromLatin1(crypto->encPk().toBase64())},
                 {"sign_pk", QString::fromLatin1(crypto->signPk().toBase64())}});
        const QJsonObject paired = control({{"cmd", "account_device"}, {"safe_id", kOwnerSafeId}, {"device", "app.7"}});
        ASSERT_TRUE(paired.value("ok").toBool());
        // The Safe's public key has to be read first, because opening the Account Key box on the
        // next line takes it.
        safe.pk = wireBytes(paired.value("safe_enc_pk"));
        const auto ak = crypto->openAccountKeyBox(wireBytes(paired.value("account_key_box")), safe.pk);
        ASSERT_TRUE(ak) << "the Account Key does not open";
        accountKey = ak->toByteArray();
        // The server knows this device as "app.7", while the client's own pairing and session hold
        // the bare "7".
        ASSERT_TRUE(crypto->commitPairing(QStringLiteral("7"), kOwnerSafeId, QStringLiteral("Robin"), QStringLiteral("Owner"),
                                          safe.pk, accountKey));
        // No login runs in this process; the session fields are filled by hand so that requests go
        // out as a paired, authenticated device.
        app.session.isAuthenticated = true;
        app.session.currAppId = QStringLiteral("7");
        app.session.currSafeId = kOwnerSafeId;
        NetServices::setConnection(&connection);
        api = std::make_unique<API>();
    }
    // GoogleTest calls this after a skipped SetUp too. The API pointer is then still null, and
    // resetting it does nothing.
    void TearDown() override
    {
        api.reset();
        ServerConfig::clearOverrides();
        RecordsFixture::TearDown();
    }
    QJsonObject control(const QJsonObject& cmd) { return mvtest::postControl(endpoint.baseUrl + QStringLiteral("/_control"), cmd); }
    // Drives a coroutine to its end on the fixture's own clock. An empty result means that the
    // task did not end, which is different from a task that ended with a failure; callers handle
    // both.
    template <class T>
    std::optional<T> run(QCoro::Task<T> task)
    {
        return nettest::run(std::move(task), &clock.clock(), 0);
    }
    // A request that does not end is turned into an "aborted" error, so callers need only look at
    // ok().
    APIResult<PlainMap> send(const QString& action, const PlainMap& params, std::optional<PlainArray> raw = std::nullopt)
    {
        API::RequestOptions o;
        o.action = action;
        o.params = params;
        o.raw = std::move(raw);
        o.quiet = true;
        return run(api->sendLocked(o)).value_or(API::RequestOutcome(APIErr::aborted()));
    }

    // A note written the way the client writes one: metadata under the Account Key, a fresh file
    // key boxed to this account's Safe, the body under the file key.
    QJsonObject add(const QString& title, const QString& text, const QString& password = {})
    {
        // The body is sealed with a secretbox, whose key is 32 bytes long. Each item gets its own
        // key, so sharing one item gives away nothing that opens another.
        const QByteArray fileKey = recordstest::randomBytes(32);
        const auto wrapped = FileKeyMgr::shared().wrapFileKey(fileKey);
        PlainMap content{{QStringLiteral("note"), text}};
        // A password makes the item a password record. The record's type below is chosen by the
        // same test, so content and type cannot disagree: an empty password gives "note", while
        // "s3cret-Wifi" gives "password" with the username "robin".
        if (!password.isEmpty()) {
            content[QStringLiteral("username")] = QStringLiteral("robin");
            content[QStringLiteral("password")] = password;
        }
        const auto body = FileKeyMgr::shared().encryptData(*Tervin::pack(content), fileKey);
        // Either step can fail, and both results are dereferenced below, so this check has to stay
        // ahead of the record.
        if (!wrapped || !body) return {{"error", "no keys"}};
        const PlainMap record{{QStringLiteral("type"), password.isEmpty() ? QStringLiteral("note") : QStringLiteral("password")},
                              {QStringLiteral("data_plain"), recordstest::seal(recordstest::packMeta(title), accountKey)},
                              {QStringLiteral("data_filekey"), *Tervin::pack(*wrapped)},
                              {QStringLiteral("data_enc__"), 0},
                              {QStringLiteral("flags"), PlainArray{QStringLiteral("ak"), QStringLiteral("encv2")}}};
        const auto out = send(QStringLiteral("file_add"), {{QStringLiteral("list"), PlainArray{record}}}, PlainArray{*body});
        // A failed request and a reply without the list both end as a null pointer here, and so as
        // the same "not added" answer.
        const PlainArray* metas = out.ok() ? plainArray(out.value(), QStringLiteral("file_metas_added")) : nullptr;
        if (!metas || metas->empty()) return {{"error", "not added"}};
        const QString id = plainText(*metas->front().mapPtr(), QStringLiteral("id")).value_or(QString());
        // Keeps what a later share of this item needs: the plain file key and the data nonce from
        // the wrapped key. The server's reply supplies only the id they are stored under.
        keys[id] = PlainMap{{QStringLiteral("fk"), fileKey}, {QStringLiteral("nd"), *plainBytes(*wrapped, QStringLiteral("nonceForData"))}};
        return {{"id", id}};
    }
    // Looks up the recipient's public key, then seals the item's key to it and sends it. An id
    // that was not added by this process has no entry in the key map, so an empty map goes to
    // sendShare.
    QJsonObject share(const QString& id, const QString& to, const QString& perm)
    {
        ShareAPI shares(api.get());
        const auto pk = run(shares.fetchRecipientPk(to, {}));
        // The outer optional is empty when the lookup did not end, the inner one when it ended
        // without a key. Both must be ruled out before the key is used.
        if (!pk || !*pk) return {{"ok", false}, {"error", "no key"}};
        return {{"ok", run(shares.sendShare(id, keys.value(id), to, (*pk)->encPk, perm, {})).value_or(false)}};
    }
    // The model is only built here and told nothing more, so it starts its own load. The signal is
    // connected after construction, which works as long as the reply comes in through the event
    // loop that runUntil turns.
    QJsonObject recipients(const QString& id)
    {
        ShareMgmtVM vm(id, api.get());
        bool loaded = false;
        QObject::connect(&vm, &ShareMgmtVM::recipientsChanged, [&] { loaded = true; });
        EXPECT_TRUE(mvtest::runUntil([&] { return loaded; }, mvtest::kStandInBoundMs));
        QJsonArray list;
        for (const ShareRecipient& r : vm.recipients())
            list.append(QJsonObject{{"share_id", r.shareId}, {"nick", r.nick}, {"perm", r.perm}, {"status", r.status}});
        return {{"list", list}};
    }
    // The result is read from the danger banners, since the awaited call hands nothing back here.
    // Nothing in this class clears that list, so a banner from an earlier command in the same
    // process would also give "ok": false.
    QJsonObject revoke(const QString& id, const QString& shareId)
    {
        ShareMgmtVM vm(id, api.get());
        // Real time only: a reply that a busy machine delays must not meet a time-out that
        // virtual time made up.
        nettest::runVoid(vm.revoke(shareId), nullptr, mvtest::kStandInBoundMs);
        return {{"ok", app.dangerBanners.isEmpty()}};
    }
    // What this account's Safe releases of the note now.
    QJsonObject read(const QString& id)
    {
        // Asks the server for the item again and decrypts the reply, so the tests see the stored
        // state and not what this process remembers having written.
        const auto out = send(QStringLiteral("file_req_enc_data"), {{QStringLiteral("ids"), PlainArray{id}}});
        const auto ctx = out.ok() ? DecHelper::decodeDecReply(out.value(), DecHelper::rawBlobs(out.value()), id, std::nullopt)
                                  : std::nullopt;
        // A missing version is reported as -1, which cannot be mistaken for the versions 1 and 2
        // that the tests expect.
        if (!ctx) return {{"error", "nothing released"}};
        return {{"text", mapString(QStringLiteral("note"), QStringLiteral("n"), ctx->encData).value_or(QString())},
                {"password", plainText(ctx->encData, QStringLiteral("password")).value_or(QString())},
                {"ver", ctx->ver.value_or(-1)}};
    }

    ServerEndpoint endpoint;
    nettest::FakeConnection connection;
    std::unique_ptr<API> api;
    // File key ("fk") and data nonce ("nd") of the items this process added, by item id. They are
    // held in memory only, so add and share must be asked of the same owner process.
    QHash<QString, PlainMap> keys;
};

// Runs until standard input closes, which is how OwnerClient ends it. Every line gets one answer,
// even an unknown command; a line that is not valid JSON parses to an empty object and takes the
// same branch. Without that answer the waiting parent would run into its time limit.
TEST_F(ShareOwnerSide, Serve)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonObject cmd = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QString op = cmd.value("op").toString();
        // A key that the command leaves out reads as empty text. An "add" without a password
        // therefore makes a plain note.
        const auto arg = [&](const char* key) { return cmd.value(QLatin1String(key)).toString(); };
        QJsonObject out;
        if (op == QLatin1String("add")) out = add(arg("title"), arg("text"), arg("password"));
        else if (op == QLatin1String("share")) out = share(arg("id"), arg("to"), arg("perm"));
        else if (op == QLatin1String("recipients")) out = recipients(arg("id"));
        else if (op == QLatin1String("revoke")) out = revoke(arg("id"), arg("share_id"));
        else if (op == QLatin1String("read")) out = read(arg("id"));
        else out = {{"error", "unknown op"}};
        mvtest::answerChildCommand(out);
    }
}

// ---- the recipient's whole client -------------------------------------------------------------

// The stand-in with the demo vault, whose second account owns the owner's side.
using StandIn = nettest::DemoStandIn;

// The owner's client process: one command, one answer, while the recipient's client keeps running.
class OwnerClient {
public:
    // The variable goes into a copy of the environment, so this process does not see it and its
    // own tests are not skipped. Errors of the child are passed through to this process's error
    // stream. Its standard output stays a pipe for the answers, where the "@@" mark tells them
    // from GoogleTest's own lines.
    explicit OwnerClient(const QString& configDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kOwnerConfigEnv, configDir);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ShareOwnerSide.Serve")});
        m_process.waitForStarted(10'000);
    }
    // Closing the write channel makes getline fail in the child, so its loop and its test end
    // normally. The kill is for a child that has not finished after five seconds.
    ~OwnerClient()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) m_process.kill();
    }
    QJsonObject ask(const QJsonObject& cmd)
    {
        return mvtest::askChild(m_process, cmd, mvtest::kStandInBoundMs);
    }

private:
    QProcess m_process;
};

class ShareEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The owner's process is this same binary. Should its filter ever let these tests through,
        // this line keeps an owner from starting owners of its own.
        if (!qEnvironmentVariableIsEmpty(qPrintable(kOwnerConfigEnv))) GTEST_SKIP();
        standIn = std::make_unique<StandIn>(home.filePath(QStringLiteral("config/Mirvanta")));
        ASSERT_TRUE(standIn->ok()) << "the stand-in server did not start";
        apptest::pointClientAt(standIn->endpoint(), memory);

        // The recipient pairs its whole client with its phone.
        app = std::make_unique<MirvantaApp>();
        app->launch({});
        // An earlier test of this process left the shared session paired with another stand-in.
        AppState::shared().logout(0, true);
        main = app->window().contentView()->mainWindowView();
        WelcomeView* welcome = main->welcomeView();
        // Pairing goes through the real widgets. The pairing view is checked only after the first
        // click, because that click is what should bring it up.
        QTest::mouseClick(welcome->pairButton(), Qt::LeftButton);
        ASSERT_TRUE(welcome->pairingView());
        QTest::mouseClick(welcome->pairingView()->startButton(), Qt::LeftButton);
        // Three waits in a row: the session is authenticated, then the push channel is connected,
        // then the first notes list is loaded. The tests share and revoke at once, so they need a
        // client that has finished starting.
        ASSERT_TRUE(mvtest::runUntil([&] { return AppState::shared().isAuthenticated(); }, 20'000)) << logText();
        ASSERT_TRUE(mvtest::runUntil([&] { return WsMgr::shared().state() == WsState::connected; }, 10'000));
        ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, 10'000)) << logText();
        owner = std::make_unique<OwnerClient>(standIn->configDir());
    }
    void TearDown() override
    {
        owner.reset();
        app.reset();
        SecretStore::setShared(nullptr);
        ServerConfig::clearOverrides();
    }
    std::string logText() const { return logs.lines().join(QStringLiteral("\n")).toStdString(); }
    // Counts lines, not occurrences. The tests compare with exactly 1, so a message that is logged
    // twice fails as well as one that is missing.
    int logged(const QString& text) const
    {
        int n = 0;
        for (const QString& l : logs.lines()) n += l.contains(text) ? 1 : 0;
        return n;
    }
    NotesVM& notes() { return main->notes(); }
    // Returns a copy, so the result stays valid when the list reloads. It searches the filtered
    // list, so a note hidden by a filter would count as not listed.
    std::optional<NoteItem> listed(const QString& id)
    {
        for (const NoteItem& n : notes().filteredNotes())
            if (n.id == id) return n;
        return std::nullopt;
    }
    // Translates an item id into the id of its share, which is what accepting, declining and
    // revoking take. An empty string means that nothing is pending for the item, and the waits
    // below test for that.
    QString pendingFor(const QString& fileId)
    {
        for (const SharePendingItem& s : AppState::shared().pendingShares())
            if (s.fileId == fileId) return s.shareId;
        return {};
    }
    // The recipient takes the share from the inbox and opens the note; its body as shown.
    QString acceptAndOpen(const QString& fileId)
    {
        EXPECT_TRUE(mvtest::runUntil([&] { return !pendingFor(fileId).isEmpty(); }, 10'000)) << "the share never reached the inbox";
        // Has to be read before accepting, since the entry leaves the inbox afterwards and the id
        // could no longer be found.
        const QString shareId = pendingFor(fileId);
        nettest::runVoid(AppState::shared().acceptShare(shareId));
        EXPECT_TRUE(mvtest::runUntil([&] { return pendingFor(fileId).isEmpty() && listed(fileId).has_value(); }, 10'000))
            << "the accepted note is not listed: " << logText();
        main->notesScreen()->screenVM()->openNote(fileId, false);
        QString body;
        // The detail view is looked up anew in each round, because the cast gives null until the
        // left pane shows a note. The result of the wait is not checked: after 15 seconds without
        // text the body stays empty, and the callers' checks fail on it.
        mvtest::runUntil(
            [&] {
                auto* detail = qobject_cast<NoteDetailView*>(main->notesScreen()->detailArea()->pane(PaneId::left)->content());
                body = detail ? detail->body()->markdownView()->toPlainText() : QString();
                return !body.isEmpty();
            },
            15'000);
        return body;
    }
    // Loads the note first, because an update works on loaded data, and keeps its title so that
    // only the text changes.
    FileWriteOutcome save(const QString& fileId, const QString& text)
    {
        const auto data = nettest::run(notes().loadNoteData(fileId));
        EXPECT_TRUE(data && *data) << "the note does not load";
        // EXPECT_TRUE reports a failure but lets the function run on, so this second check
        // protects the dereference below.
        if (!data || !*data) return {};
        return nettest::run(notes().updateNote(**data, (*data)->item.title, text)).value_or(FileWriteOutcome{});
    }

    QTemporaryDir home;
    mvtest::DefaultsScope defaults;
    mvtest::LogCapture logs;
    MemorySecretStore memory;
    std::unique_ptr<StandIn> standIn;
    std::unique_ptr<MirvantaApp> app;
    // Borrowed from the app's window, not owned. It must not be used once TearDown has reset the
    // app.
    MainWindowView* main = nullptr;
    std::unique_ptr<OwnerClient> owner;
};

TEST_F(ShareEndToEnd, ReadOnlyShareIsAcceptedOpenedRefusedListedAndRevoked)
{
    // The demo's own share: accepted, listed and opened once the Safe released its key.
    EXPECT_TRUE(acceptAndOpen(QStringLiteral("901")).contains(QStringLiteral("Trip plan")));

    const QString id = owner->ask({{"op", "add"}, {"title", "Road trip"}, {"text", "Pack the tent"}}).value("id").toString();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(owner->ask({{"op", "share"}, {"id", id}, {"to", AppState::shared().currSafeId().value_or(QString())}, {"perm", "r"}})
                    .value("ok")
                    .toBool());
    EXPECT_TRUE(acceptAndOpen(id).contains(QStringLiteral("Pack the tent")));
    EXPECT_EQ(listed(id)->title, QStringLiteral("Road trip"));
    EXPECT_EQ(listed(id)->sharePerm, QStringLiteral("r"));
    EXPECT_EQ(listed(id)->shareOwnerNick, QStringLiteral("Robin"));

    // The recipient's save is refused with its message, and nothing reaches the owner.
    save(id, QStringLiteral("Pack the tent and the stove"));
    EXPECT_EQ(logged(QStringLiteral("You no longer have permission to edit this item.")), 1) << logText();
    const QJsonObject kept = owner->ask({{"op", "read"}, {"id", id}});
    EXPECT_EQ(kept.value("text").toString(), QStringLiteral("Pack the tent"));
    // A new item has version 1 and a save that goes through makes it 2, so the 1 shows that no
    // write was stored, not merely that the text looks the same.
    EXPECT_EQ(kept.value("ver").toInt(), 1);

    // The owner lists the recipient, then revokes: the note and its tab go away.
    const QJsonArray recipients = owner->ask({{"op", "recipients"}, {"id", id}}).value("list").toArray();
    ASSERT_EQ(recipients.size(), 1);
    EXPECT_EQ(recipients[0].toObject().value("nick").toString(), AppState::shared().nickname().value_or(QString()));
    EXPECT_EQ(recipients[0].toObject().value("status").toString(), QStringLiteral("accepted"));
    ASSERT_TRUE(owner->ask({{"op", "revoke"}, {"id", id}, {"share_id", recipients[0].toObject().value("share_id")}}).value("ok").toBool());
    // The recipient does nothing here; the revocation has to reach it by itself. Both conditions
    // are awaited together, as the list entry and the message need not change in the same moment.
    EXPECT_TRUE(mvtest::runUntil([&] { return !listed(id) && logged(QStringLiteral("Shared note removed")) == 1; }, 10'000)) << logText();
    // Looks through both panes, since a tab can sit in either one.
    const auto tabOpen = [&](const QString& fileId) {
        for (PaneId pane : {PaneId::left, PaneId::right})
            for (const DetailTabType& tab : notes().lists().tabs(pane))
                if (tab.itemId() == fileId) return true;
        return false;
    };
    EXPECT_FALSE(tabOpen(id)) << "the revoked note's tab stays open";
    // The counter-check: the first share's tab must survive, so closing every tab on a revocation
    // would fail here.
    EXPECT_TRUE(tabOpen(QStringLiteral("901")));
    EXPECT_TRUE(owner->ask({{"op", "recipients"}, {"id", id}}).value("list").toArray().isEmpty());
}

TEST_F(ShareEndToEnd, ReadWriteRecipientsSaveReachesTheOwner)
{
    const QString id = owner->ask({{"op", "add"}, {"title", "Packing list"}, {"text", "- tent"}}).value("id").toString();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(owner->ask({{"op", "share"}, {"id", id}, {"to", AppState::shared().currSafeId().value_or(QString())}, {"perm", "rw"}})
                    .value("ok")
                    .toBool());
    EXPECT_TRUE(acceptAndOpen(id).contains(QStringLiteral("tent")));
    const auto outcome = save(id, QStringLiteral("- tent\n- stove"));
    EXPECT_EQ(outcome.kind, FileWriteOutcome::Kind::updated) << logText();
    // No wait is needed before this read: the save has already returned "updated", so the server
    // has answered it.
    const QJsonObject read = owner->ask({{"op", "read"}, {"id", id}});
    EXPECT_EQ(read.value("text").toString(), QStringLiteral("- tent\n- stove"));
    // Added as version 1 and saved once by the recipient, which makes 2.
    EXPECT_EQ(read.value("ver").toInt(), 2);
}

TEST_F(ShareEndToEnd, ReadOnlySharedPasswordIsReadAndItsSaveRefused)
{
    const QString id = owner->ask({{"op", "add"}, {"title", "Team router"}, {"text", ""}, {"password", "s3cret-Wifi"}}).value("id").toString();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(owner->ask({{"op", "share"}, {"id", id}, {"to", AppState::shared().currSafeId().value_or(QString())}, {"perm", "r"}})
                    .value("ok")
                    .toBool());
    ASSERT_TRUE(mvtest::runUntil([&] { return !pendingFor(id).isEmpty(); }, 10'000));
    // The demo's own share is waiting in this inbox too, so the new one is looked for at the end
    // of the list.
    EXPECT_EQ(AppState::shared().pendingShares().constLast().displayTitle(), QStringLiteral("Team router"));
    nettest::runVoid(AppState::shared().acceptShare(pendingFor(id)));
    PswdsVM& pswds = main->pswds();
    const auto listedPswd = [&]() -> std::optional<PswdItem> {
        for (const PswdItem& p : pswds.filteredPswds())
            if (p.id == id) return p;
        return std::nullopt;
    };
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return listedPswd().has_value(); }, 10'000)) << logText();
    EXPECT_EQ(listedPswd()->title, QStringLiteral("Team router"));
    EXPECT_EQ(listedPswd()->sharePerm, QStringLiteral("r"));
    const auto data = nettest::run(pswds.loadPswdData(id));
    ASSERT_TRUE(data && *data) << logText();
    EXPECT_EQ((*data)->password, QStringLiteral("s3cret-Wifi"));

    // Passes title and URL back as loaded and the username as the owner wrote it, so the password
    // is the only real change the server could refuse.
    const auto outcome = nettest::run(pswds.updatePswd(**data, (*data)->item.title, (*data)->item.url, QStringLiteral("robin"),
                                                       QStringLiteral("changed"), QString(), std::nullopt));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, FileWriteOutcome::Kind::accessDenied);
    EXPECT_EQ(logged(QStringLiteral("You no longer have permission to edit this item.")), 1) << logText();
    EXPECT_EQ(owner->ask({{"op", "read"}, {"id", id}}).value("password").toString(), QStringLiteral("s3cret-Wifi"));
}

TEST_F(ShareEndToEnd, DeclinedRevokedMeanwhileAndLeftShares)
{
    const QString me = AppState::shared().currSafeId().value_or(QString());
    // Adds and shares an item, and returns only when the share is in the inbox, so each part below
    // can use pendingFor at once. The id returned is the item's, not the share's.
    const auto shareNew = [&](const char* title) {
        const QString id = owner->ask({{"op", "add"}, {"title", title}, {"text", "body"}}).value("id").toString();
        EXPECT_TRUE(owner->ask({{"op", "share"}, {"id", id}, {"to", me}, {"perm", "r"}}).value("ok").toBool());
        EXPECT_TRUE(mvtest::runUntil([&] { return !pendingFor(id).isEmpty(); }, 10'000)) << "the share never reached the inbox";
        return id;
    };
    const auto recipientCount = [&](const QString& id) {
        return owner->ask({{"op", "recipients"}, {"id", id}}).value("list").toArray().size();
    };

    // Declined: it leaves the inbox and the owner's recipients.
    const QString declined = shareNew("Declined");
    nettest::runVoid(AppState::shared().rejectShare(pendingFor(declined)));
    EXPECT_TRUE(pendingFor(declined).isEmpty());
    EXPECT_EQ(recipientCount(declined), 0);

    // Revoked while it waits: accepting it is refused with the message, and nothing is listed.
    const QString revoked = shareNew("Revoked");
    // Kept from before the revocation, because the inbox may drop the entry at any time after it.
    // Accepting with this old id is the very case under test.
    const QString staleShare = pendingFor(revoked);
    owner->ask({{"op", "revoke"}, {"id", revoked}, {"share_id", staleShare}});
    nettest::runVoid(AppState::shared().acceptShare(staleShare));
    EXPECT_EQ(logged(QStringLiteral("Failed to accept share")), 1) << logText();
    EXPECT_TRUE(mvtest::runUntil([&] { return pendingFor(revoked).isEmpty(); }, 10'000)) << "the revoked share stays in the inbox";
    EXPECT_FALSE(listed(revoked));

    // Left: the recipient exits the share; the note goes and the owner no longer lists it.
    const QString left = shareNew("Left");
    EXPECT_FALSE(acceptAndOpen(left).isEmpty());
    EXPECT_TRUE(nettest::run(notes().exitShare(left)).value_or(false));
    EXPECT_EQ(logged(QStringLiteral("Left shared note")), 1) << logText();
    // Checked without a wait: the note has to be off the list by the time exitShare has finished.
    EXPECT_FALSE(listed(left));
    EXPECT_EQ(recipientCount(left), 0);
}

}  // namespace
