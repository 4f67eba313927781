// The revision-chain proof: the rows of a "file_revisions" reply, the completeness test, the
// replay of the encrypted diffs the stand-in keeps with the note's real file key, the trust test
// of server copies, the guards of merge work, and the recovery actions of a note whose chain
// could not be proved.

#include "NotesCoreFixture.h"

#include "Core/FileKeyMgr.h"
#include "Records/TrustGate.h"
#include "Revisions/LineDiff.h"

#include <QLocale>

namespace notestest {
namespace {

using NoteChainRecovery::Reason;
using NoteChainRecovery::Row;

PlainMap row(PlainValue ver, std::optional<QByteArray> diff = QByteArray("x"))
{
    PlainMap m{{QStringLiteral("ver"), ver}};
    if (diff) m[QStringLiteral("data_enc_diff")] = *diff;
    return m;
}

QString describe(const NotesVM::ReplayResult& r)
{
    if (const QString* t = std::get_if<QString>(&r)) return QStringLiteral("text:") + *t;
    return NoteChainRecovery::reasonName(std::get<Reason>(r));
}

class NotesCoreChainTest : public NotesCoreFixture {
protected:
    using Rows = NotesVM::Rows;

    // A note written three times by another device, each write with its line diff: the rows of
    // the chain from version 1 to 4 and the note's file key.
    void writeChain()
    {
        put({noteSpec("n1", "Plan", texts[0], 1)});
        for (int i = 1; i < 4; ++i)
            remoteWrite("n1", {{"body", QJsonObject{{"note", texts[i]}}}, {"diff", *LineDiff::makePatch(texts[i - 1], texts[i])}});
        held = heldParamsOf("n1");
        fk = *plainBytes(held, "fk");
        nd = *plainBytes(held, "nd");
    }
    NotesVM::ReplayResult replay(const Rows& rows, std::optional<bool> chainOk = true, qint64 base = 1,
                                 std::optional<QString> serverBody = std::nullopt, qint64 serverVer = 4,
                                 std::optional<QString> baseBody = std::nullopt)
    {
        return vm->replayRevisionChain(baseBody.value_or(texts[0]), base, data("n1", serverBody.value_or(texts[3]), serverVer),
                                       rows, chainOk, fk, nd);
    }
    // A diff row sealed with the note's file key around any value.
    PlainMap sealedRow(qint64 ver, const PlainValue& payload)
    {
        return row(ver, *FileKeyMgr::shared().encryptData(*Tervin::pack(payload), fk));
    }

    const QString texts[4] = {QStringLiteral("a\nb\nc"), QStringLiteral("a\nB\nc"), QStringLiteral("a\nB\nc\nd"),
                              QStringLiteral("Caf\u00e9\nB\nc\nd")};
    PlainMap held;
    QByteArray fk, nd;
};

}  // namespace

TEST_F(NotesCoreChainTest, RowsAndCompleteness)
{
    using Rs = std::vector<PlainMap>;
    EXPECT_EQ(NoteChainRecovery::rows({}), std::optional<QList<Row>>(QList<Row>{}));
    EXPECT_EQ(NoteChainRecovery::rows(Rs{row(qint64(3)), row("+7"), row("12", QByteArray()), row(4, std::nullopt),
                                         row(5, std::optional<QByteArray>()), PlainMap{{"ver", 6}, {"data_enc_diff", "text"}}}),
              (std::optional<QList<Row>>(QList<Row>{{3, true}, {7, true}, {12, false}, {4, false}, {5, false}, {6, false}})));
    for (const PlainValue& bad : {PlainValue("0"), PlainValue("-3"), PlainValue(""), PlainValue("abc"), PlainValue(0),
                                  PlainValue(-1), PlainValue(2.0), PlainValue("99999999999999999999"), PlainValue(" 4")})
        EXPECT_FALSE(NoteChainRecovery::rows(Rs{row(1), row(bad)})) << plainDebugText(bad).toStdString();
    EXPECT_FALSE(NoteChainRecovery::rows(Rs{row(1), PlainMap{}}));

    struct Case {
        qint64 base, server;
        QList<Row> rows;
        bool complete;
    };
    const Case cases[] = {
        {4, 4, {}, true},
        {1, 3, {{2, true}, {1, true}}, true},
        {1, 3, {{2, true}, {3, true}}, false},  // one too high
        {1, 3, {{1, true}, {1, true}}, false},  // the same step twice
        {1, 3, {{1, true}, {2, false}}, false},
        {1, 3, {{1, true}}, false},
        {0, 0, {}, false},
        {3, 2, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteChainRecovery::isChainComplete(c.base, c.server, c.rows), c.complete) << c.base << ".." << c.server;

    EXPECT_EQ(NoteChainRecovery::reasonFromName("resultMismatch"), std::optional<Reason>(Reason::resultMismatch));
    EXPECT_FALSE(NoteChainRecovery::reasonFromName("resultmismatch"));
    EXPECT_EQ(NotesVM::retryableChainReasons(), (QSet<Reason>{Reason::clientChainIncomplete, Reason::resultMismatch}));
}

TEST_F(NotesCoreChainTest, ConflictCopyTitle)
{
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime at = QDateTime(QDate(2025, 3, 2), QTime(8, 5), QTimeZone::utc());
    EXPECT_EQ(NoteChainRecovery::conflictCopyTitle("Plan", at, berlin), QStringLiteral("Plan (conflict copy 2025-03-02 09:05)"));
    EXPECT_EQ(NoteChainRecovery::conflictCopyTitle("", at, QTimeZone::utc()), QStringLiteral(" (conflict copy 2025-03-02 08:05)"));
}

TEST_F(NotesCoreChainTest, ReplayOfTheStandInsChain)
{
    writeChain();
    const API::ChainAwareRevisions chain = chainRows("n1", 1);
    ASSERT_EQ(chain.rows.size(), 3u);
    EXPECT_EQ(chain.chainOk, std::optional<bool>(true));
    EXPECT_EQ(describe(replay(chain.rows)), QStringLiteral("text:") + texts[3]);
    EXPECT_EQ(describe(replay(chain.rows, std::nullopt)), QStringLiteral("text:") + texts[3]) << "an absent flag is true";

    struct Case {
        const char* name;
        NotesVM::ReplayResult result;
        Reason expected;
    };
    // The server body differs from the rebuilt one only by normalisation ("e" and a combining
    // accent): not the same text, so nothing may be merged on top of it.
    QString decomposed = texts[3];
    decomposed.replace(QChar(0x00e9), QStringLiteral("e\u0301"));
    const Case cases[] = {
        {"the server says the chain is broken", replay(chain.rows, false), Reason::serverChainBroken},
        {"rows from one version too high", replay(chainRows("n1", 2).rows), Reason::clientChainIncomplete},
        {"a base below 1", replay(chain.rows, true, 0), Reason::versionInconsistent},
        {"a server version below the base", replay(chain.rows, true, 2, std::nullopt, 1), Reason::versionInconsistent},
        {"a body the chain does not rebuild", replay(chain.rows, true, 1, QStringLiteral("other")), Reason::resultMismatch},
        {"a body different only by normalisation", replay(chain.rows, true, 1, decomposed), Reason::resultMismatch},
        {"a base the first diff does not fit", replay(chain.rows, true, 1, std::nullopt, 4, QStringLiteral("x\ny")),
         Reason::applyFailed},
        {"a row twice", replay({chain.rows[0], chain.rows[0], chain.rows[2]}), Reason::clientChainIncomplete},
        {"a diff under another key", replay({chain.rows[0], row(2, QByteArray(60, 'z')), chain.rows[2]}),
         Reason::decryptFailed},
        {"a diff of an array", replay({chain.rows[0], sealedRow(2, PlainArray{QStringLiteral("@@")}), chain.rows[2]}),
         Reason::decryptFailed},
        {"a diff map without its text", replay({chain.rows[0], sealedRow(2, PlainMap{{"x", "y"}}), chain.rows[2]}),
         Reason::decryptFailed},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(c.result), NoteChainRecovery::reasonName(c.expected)) << c.name;

    // The short key of the diff text is read too.
    const QString step2 = *LineDiff::makePatch(texts[1], texts[2]);
    EXPECT_EQ(describe(replay({chain.rows[0], sealedRow(2, PlainMap{{"d", step2}}), chain.rows[2]})),
              QStringLiteral("text:") + texts[3]);

    // The base at the server's version needs no rows.
    EXPECT_EQ(describe(replay({}, true, 4, texts[3], 4, texts[3])), QStringLiteral("text:") + texts[3]);
    EXPECT_EQ(describe(replay({}, true, 4, texts[3], 4, texts[2])), QStringLiteral("resultMismatch"));

    // What the server can break: a row left out, a diff replaced by bytes that do not open.
    peer().control({{"cmd", "writes_chain"}, {"id", "n1"}, {"corrupt", QJsonArray{2}}});
    EXPECT_EQ(describe(replay(chainRows("n1", 1).rows)), QStringLiteral("decryptFailed"));
    peer().control({{"cmd", "writes_chain"}, {"id", "n1"}, {"drop", QJsonArray{3}}});
    EXPECT_EQ(describe(replay(chainRows("n1", 1).rows)), QStringLiteral("clientChainIncomplete"));
}

TEST_F(NotesCoreChainTest, TheTrustTestOfServerCopies)
{
    struct Case {
        MetadataTrust snapshot;
        std::optional<MetadataTrust> live;  // none: the registry has no entry
        bool decFailed;
        bool blocked;
    };
    const Case cases[] = {
        {MetadataTrust::verified, MetadataTrust::verified, false, false},
        {MetadataTrust::quarantined, MetadataTrust::verified, false, true},
        {MetadataTrust::verified, MetadataTrust::unverified, false, true},
        {MetadataTrust::verified, std::nullopt, false, true},
        {MetadataTrust::verified, MetadataTrust::verified, true, true},
    };
    for (const Case& c : cases) {
        TrustGate::shared().registry.remove("f1");
        if (c.live) TrustGate::shared().registry.insert("f1", *c.live);
        app.dangerBanners.clear();
        logs.clear();
        EXPECT_EQ(vm->trustBlocked(QStringLiteral("合併前"), "f1", c.snapshot, c.decFailed), c.blocked);
        EXPECT_EQ(app.dangerBanners.size(), c.blocked ? 1 : 0);
    }
    TrustGate::shared().registry.insert("f1", MetadataTrust::verified);
    logs.clear();
    EXPECT_TRUE(vm->trustBlocked(QStringLiteral("寫入前"), "f1", MetadataTrust::quarantined, false));
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] C5：寫入前信任檢查未通過（快照=quarantined 即時=verified），保留草稿：f1")), 1);
    EXPECT_EQ(app.dangerBanners.last(),
              QStringLiteral("This note's server data could not be verified, so your draft was kept and not merged"));
}

TEST_F(NotesCoreChainTest, GuardsOfMergeWork)
{
    EXPECT_FALSE(vm->hasChainRecoveryGeneration("f1"));
    const auto ctx = vm->captureMergeContext("f1");
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->safeId, QStringLiteral("safe-1"));
    EXPECT_TRUE(vm->hasChainRecoveryGeneration("f1")) << "the file gets an entry";
    EXPECT_FALSE(vm->isMergeContextCurrent(*ctx, "f1")) << "not being edited";
    vm->beginEditing(data("f1"));
    EXPECT_TRUE(vm->isMergeContextCurrent(*ctx, "f1"));
    app.session.currSafeId = QStringLiteral("safe-2");
    EXPECT_FALSE(vm->isMergeContextCurrent(*ctx, "f1"));
    app.session.currSafeId = QStringLiteral("safe-1");
    vm->endEditing("f1");
    vm->beginEditing(data("f1"));
    EXPECT_FALSE(vm->isMergeContextCurrent(*ctx, "f1")) << "editing ended and began again";
    app.session.isAuthenticated = false;
    EXPECT_FALSE(vm->captureMergeContext("f2"));
    app.session.isAuthenticated = true;
    app.session.currSafeId.reset();
    EXPECT_FALSE(vm->captureMergeContext("f2"));
}

TEST_F(NotesCoreChainTest, TwoStepDiscard)
{
    TrustGate::shared().registry.insert("f1", MetadataTrust::verified);
    const NoteData remote = data("f1", "server body", 5);
    vm->beginEditing(data("f1"));
    EXPECT_FALSE(vm->discardDraftForChainRecovery("f1")) << "no recovery entry";
    EXPECT_FALSE(vm->trustedChainRecoveryRemote("f1"));
    vm->enterChainRecovery("f1", AuthoritativeRemote{remote, MetadataTrust::verified}, Reason::resultMismatch);
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 伺服器歷史無法證明完整，進入恢復流程：f1，原因=resultMismatch")), 1);

    // Two clicks 3 s apart hand over the server copy; the entry is left as it is.
    EXPECT_FALSE(vm->discardDraftForChainRecovery("f1"));
    EXPECT_TRUE(vm->chainRecovery().value("f1").discardArmed);
    clock->advance(3'000);
    EXPECT_EQ(vm->discardDraftForChainRecovery("f1"), std::optional<NoteData>(remote));
    EXPECT_TRUE(vm->chainRecovery().value("f1").discardArmed);

    // The arming lapses 4 s after its click; two clicks 5 s apart arm twice.
    clock->advance(1'000);
    EXPECT_FALSE(vm->chainRecovery().value("f1").discardArmed);
    EXPECT_FALSE(vm->discardDraftForChainRecovery("f1"));
    clock->advance(5'000);
    EXPECT_FALSE(vm->discardDraftForChainRecovery("f1"));
    EXPECT_TRUE(vm->chainRecovery().value("f1").discardArmed);

    // A later arming is not cut short by an earlier one's lapse.
    clock->advance(4'000);
    EXPECT_FALSE(vm->discardDraftForChainRecovery("f1"));  // armed at t
    const QUuid first = vm->chainRecovery().value("f1").armId;
    clock->advance(2'000);
    // The first arming is taken back by an action in between and a second arming follows.
    (void)drive(vm->saveDraftAsConflictCopy("f1", "T", "draft", {}), 0);
    EXPECT_FALSE(vm->chainRecovery().value("f1").discardArmed);
    EXPECT_FALSE(vm->discardDraftForChainRecovery("f1"));  // armed at t + 2 s
    EXPECT_NE(vm->chainRecovery().value("f1").armId, first);
    clock->advance(2'500);
    EXPECT_TRUE(vm->chainRecovery().value("f1").discardArmed) << "the first arming's lapse leaves the second alone";
    clock->advance(1'500);
    EXPECT_FALSE(vm->chainRecovery().value("f1").discardArmed);

    // A server copy that fails the trust test is not handed over.
    (void)vm->discardDraftForChainRecovery("f1");
    TrustGate::shared().registry.insert("f1", MetadataTrust::quarantined);
    logs.clear();
    EXPECT_FALSE(vm->discardDraftForChainRecovery("f1"));
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] C5：採用遠端前信任檢查未通過（快照=verified 即時=quarantined），保留草稿：f1")), 1);

    // The end of editing ends the recovery and every lapse still pending.
    vm->endEditing("f1");
    EXPECT_FALSE(vm->chainRecovery().contains("f1"));
    clock->advance(10'000);
    EXPECT_FALSE(vm->chainRecovery().contains("f1"));
}

TEST_F(NotesCoreChainTest, SavingTheDraftAsAConflictCopy)
{
    TrustGate::shared().registry.insert("f1", MetadataTrust::verified);
    vm->beginEditing(data("f1"));
    EXPECT_FALSE(drive(vm->saveDraftAsConflictCopy("f1", "Plan", "draft", {}), 0).value_or(true)) << "no recovery entry";
    ASSERT_TRUE(load().ok);
    vm->beginEditing(data("f1"));
    NoteData remote = data("f1", "server body", 5);
    vm->enterChainRecovery("f1", AuthoritativeRemote{remote, MetadataTrust::verified}, Reason::decryptFailed);
    (void)vm->discardDraftForChainRecovery("f1");
    ASSERT_TRUE(vm->chainRecovery().value("f1").discardArmed);

    // While the copy is saved both actions refuse, and the arming is taken back.
    const int adds = asked("file_add");
    std::optional<bool> saved;
    auto keep = nettest::store(vm->saveDraftAsConflictCopy("f1", "Plan", "my draft", {"t1"}), saved);
    ASSERT_TRUE(vm->chainRecovery().value("f1").isBusy);
    EXPECT_FALSE(vm->chainRecovery().value("f1").discardArmed);
    const NoteChainRecoveryState busy = vm->chainRecovery().value("f1");
    EXPECT_FALSE(vm->discardDraftForChainRecovery("f1"));
    EXPECT_FALSE(drive(vm->saveDraftAsConflictCopy("f1", "Plan", "again", {}), 0).value_or(true));
    EXPECT_EQ(vm->chainRecovery().value("f1").armId, busy.armId);
    ASSERT_TRUE(driveUntil([&] { return saved.has_value(); }, 2'000));
    EXPECT_TRUE(*saved) << logText().toStdString();
    EXPECT_EQ(asked("file_add"), adds + 1);
    EXPECT_FALSE(vm->chainRecovery().value("f1").isBusy) << "the entry stays, idle";
    const QString title = QStringLiteral("Plan (conflict copy ")
                          + QLocale::c().toString(clock->now().toTimeZone(QTimeZone::systemTimeZone()), "yyyy-MM-dd HH:mm")
                          + u')';
    EXPECT_TRUE(shown(fetch().list).values().join(",").contains(title)) << title.toStdString();
    EXPECT_EQ(vm->trustedChainRecoveryRemote("f1"), std::optional<NoteData>(remote));

    // Logout while a copy is saved: nothing of it comes back.
    peer().queue("file_add", {{"sealed", QJsonObject{{"file_metas_added", QJsonArray{}}}}, {"delay_ms", 300}});
    saved.reset();
    auto again = nettest::store(vm->saveDraftAsConflictCopy("f1", "Plan", "my draft", {}), saved);
    ASSERT_TRUE(driveUntil([&] { return asked("file_add") > adds + 1; }, 0));
    logout();
    ASSERT_TRUE(driveUntil([&] { return saved.has_value(); }, 2'000));
    EXPECT_FALSE(*saved);
    EXPECT_TRUE(vm->chainRecovery().isEmpty());
}

}  // namespace notestest
