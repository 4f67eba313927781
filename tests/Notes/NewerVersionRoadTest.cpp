// Another device's version of an open note, learnt of without a push: from a save the server
// refused, from the list's refresh, from the reload after a reconnect, and from the body of a
// note opened while the list was behind. Each reaches the open tab the way a pushed version
// does, and no save sends a field older than the version it builds on.

#include "NoteOpsFixture.h"

#include "Revisions/LineDiff.h"

namespace noteopstest {
namespace {

const QString kRefreshBanner = QStringLiteral("Version conflict: please refresh and try again");

class NewerVersionRoadTest : public NoteOpsFixture {
protected:
    void SetUp() override
    {
        NoteOpsFixture::SetUp();
        if (HasFatalFailure()) return;
        unlockForReal();
        safeMode("reply");
    }
    // Note `id` on the server at version 1, listed, open in an edit tab whose base it is.
    NoteData editing(const QString& id, const QString& body, const QStringList& tags = {})
    {
        put({noteSpec(id, QStringLiteral("Plan"), body, 1, tags)});
        EXPECT_TRUE(load().ok);
        trustAll();
        openInTab(id, true);
        EXPECT_EQ(vm->detailTabs().isEmpty() ? K::note : vm->detailTabs().last().kind(), K::editNote) << dump();
        return vm->editingBase().value(id);
    }
    // Another device writes the next version of the note, as a device sends it, with no push.
    void otherDevice(const QString& id, const QString& before, const QString& after, QJsonObject more = {})
    {
        more.insert("body", QJsonObject{{"note", after}});
        more.insert("diff", LineDiff::makePatch(before, after).value_or(QString()));
        remoteWrite(id, more);
    }
    // The trust gate's verdict on every listed note's details (what the merge of an edit needs).
    void trustAll()
    {
        for (const NoteItem& n : vm->allNotes()) TrustGate::shared().registry.insert(n.id, MetadataTrust::verified);
    }
    std::optional<FileUpdateResult> saveFromEditor(const NoteData& base, const QString& title, const QString& content,
                                                   const QStringList& tags)
    {
        const auto r = drive(vm->saveFromEditor(base, title, content, tags), 2'000);
        EXPECT_TRUE(r.has_value()) << "the save did not end";
        return r.value_or(std::nullopt);
    }
    QJsonObject stored(const QString& id) { return writesState(id); }
};

}  // namespace

// Both devices changed the same line; no push came. The refused save brings the server copy it
// read into the edit: the line shows both sides, the edit builds on the newer version, and the
// user's next save (the line settled) is accepted.
TEST_F(NewerVersionRoadTest, ASaveRefusedForANewerVersionBringsItIntoTheEdit)
{
    const NoteData base = editing("n1", "one\ntwo\nthree");
    vm->setEditingLiveContent("n1", "one\nmine\nthree");
    otherDevice("n1", "one\ntwo\nthree", "one\ntheirs\nthree");
    app.dangerBanners.clear();

    EXPECT_FALSE(saveFromEditor(base, "Plan", "one\nmine\nthree", {}));
    EXPECT_EQ(vm->editingLiveContent().value("n1"), QStringLiteral("one\n<<<<<<< LOCAL\nmine\n=======\ntheirs\n>>>>>>> REMOTE\nthree"))
        << dump();
    EXPECT_EQ(vm->editingBase().value("n1").item.version, 2) << "the edit builds on the newer version";
    EXPECT_EQ(vm->tabNoteData("n1")->item.version, 2);
    EXPECT_TRUE(vm->pendingMergeConflict());
    EXPECT_EQ(app.warningBanners, QStringList{"Merge conflict in 'Plan' - please resolve"});
    EXPECT_FALSE(app.dangerBanners.contains(kRefreshBanner)) << "nothing is left to refresh";
    EXPECT_EQ(stored("n1").value("row").toObject().value("ver").toInteger(), 2) << "nothing was saved";

    // The line settled, the next save is accepted on top of the other device's version.
    const auto saved = saveFromEditor(vm->editingBase().value("n1"), "Plan", "one\nmine and theirs\nthree", {});
    ASSERT_TRUE(saved) << dump();
    EXPECT_EQ(saved->version, 3);
    EXPECT_EQ(stored("n1").value("body").toObject().value("note").toString(), QStringLiteral("one\nmine and theirs\nthree"));
}

// The list's refresh and the reload after a reconnect are full lists: each brings the newer
// version into the open tabs, merged into an edit (different lines) and shown in a view tab.
TEST_F(NewerVersionRoadTest, ARefreshOrAReconnectBringsTheNewerVersionIntoTheOpenTabs)
{
    struct Case {
        const char* name;
        std::function<void()> learn;
    };
    const Case cases[] = {
        {"the list's refresh", [&] { ASSERT_TRUE(load(false).ok); }},
        {"the reload after a reconnect", [] { NotificationHub::shared().post(QStringLiteral("WsMgr.wsReconnected")); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("n%1").arg(++n);
        const QString viewed = QStringLiteral("v%1").arg(n);
        vm->clearAllOnLogout();
        signIn();
        put({noteSpec(viewed, QStringLiteral("Viewed"), QStringLiteral("old"), 1)});
        editing(id, "one\ntwo\nthree");
        openInTab(viewed);
        vm->setEditingLiveContent(id, "one\ntwo\nmine");
        otherDevice(id, "one\ntwo\nthree", "theirs\ntwo\nthree");
        otherDevice(viewed, "old", "new");

        c.learn();
        ASSERT_TRUE(driveUntil([&] { return vm->editingBase().value(id).item.version == 2; }, 2'000)) << c.name << dump();
        EXPECT_EQ(vm->editingLiveContent().value(id), QStringLiteral("theirs\ntwo\nmine")) << c.name;
        EXPECT_FALSE(vm->pendingMergeConflict()) << c.name;
        ASSERT_TRUE(driveUntil([&] { return vm->tabNoteData(viewed)->item.version == 2; }, 2'000)) << c.name << dump();
        EXPECT_EQ(vm->tabNoteData(viewed)->content, QStringLiteral("new")) << c.name;

        // The next save builds on it.
        const auto saved = saveFromEditor(vm->editingBase().value(id), "Plan", vm->editingLiveContent().value(id), {});
        ASSERT_TRUE(saved) << c.name << dump();
        EXPECT_EQ(stored(id).value("body").toObject().value("note").toString(), QStringLiteral("theirs\ntwo\nmine")) << c.name;
    }
}

// A save that meets a newer version merges the tags against the version the edit started from
// like the title and the body: what either side added or removed is kept. So does a newer
// version brought into the edit.
TEST_F(NewerVersionRoadTest, TagsMergeLikeTheOtherFields)
{
    struct Case {
        const char* name;
        QStringList mine, theirs, merged;
    };
    const Case cases[] = {
        {"each side added one", {"t1", "mine"}, {"t1", "theirs"}, {"t1", "mine", "theirs"}},
        {"they removed one, this one added one", {"t1", "t2", "mine"}, {"t2"}, {"t2", "mine"}},
        {"only they changed them", {"t1", "t2"}, {"t1", "t2", "theirs"}, {"t1", "t2", "theirs"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("n%1").arg(++n);
        const NoteData base = editing(id, "one\ntwo", {"t1", "t2"});
        otherDevice(id, "one\ntwo", "ONE\ntwo", {{"tags", QJsonArray::fromStringList(c.theirs)}});
        app.warningBanners.clear();
        const auto saved = saveFromEditor(base, "Plan", "one\nTWO", c.mine);
        ASSERT_TRUE(saved) << c.name << dump();
        EXPECT_EQ(app.warningBanners, QStringList{"Auto-merged with server changes"}) << c.name;
        EXPECT_EQ(stored(id).value("meta").toObject().value("tags").toVariant().toStringList(), c.merged) << c.name;
        EXPECT_EQ(stored(id).value("body").toObject().value("note").toString(), QStringLiteral("ONE\nTWO")) << c.name;
        ASSERT_TRUE(saved->merged) << c.name;
        EXPECT_EQ(saved->merged->tags, c.merged) << c.name;
    }

    // A newer version brought into an edit whose tags changed here.
    const NoteData base = editing("n4", "one", {"t1"});
    vm->setEditingLiveTags("n4", {"t1", "mine"});
    otherDevice("n4", "one", "one", {{"tags", QJsonArray{"t1", "theirs"}}});
    ASSERT_TRUE(load(false).ok);
    ASSERT_TRUE(driveUntil([&] { return vm->editingBase().value("n4").item.version == 2; }, 2'000)) << dump();
    EXPECT_EQ(vm->editingLiveTags().value("n4"), (QStringList{"t1", "mine", "theirs"}));
    EXPECT_EQ(base.item.tags, QStringList{"t1"});
}

// A note opened while the list is behind (no push has come) shows the title and tags of the
// version of its body; a title edit then keeps the tag another device added.
TEST_F(NewerVersionRoadTest, ANoteOpenedWhileTheListIsBehindTakesTheFieldsOfItsBody)
{
    put({noteSpec("n1", "Plan", "body", 1)});
    ASSERT_TRUE(load().ok);
    remoteWrite("n1", {{"title", "Plan (shared)"}, {"tags", QJsonArray{"t9"}}});
    ASSERT_EQ(vm->allNotes().first().version, 1) << "the list is behind";

    const NoteData opened = must("n1");
    EXPECT_EQ(opened.item.version, 2);
    EXPECT_EQ(opened.item.title, QStringLiteral("Plan (shared)"));
    EXPECT_EQ(opened.item.tags, QStringList{"t9"});
    EXPECT_EQ(vm->allNotes().first().version, 2) << "the list takes the entry it read";
    EXPECT_EQ(vm->allNotes().first().title, QStringLiteral("Plan (shared)"));

    const FileWriteOutcome out = update(opened, "Plan (renamed)", opened.content);
    ASSERT_EQ(out.kind, FileWriteOutcome::Kind::updated) << dump();
    const QJsonObject meta = stored("n1").value("meta").toObject();
    EXPECT_EQ(meta.value("title").toString(), QStringLiteral("Plan (renamed)"));
    EXPECT_EQ(meta.value("tags").toVariant().toStringList(), QStringList{"t9"}) << "the other device's tag stays";
}

}  // namespace noteopstest
