// Another device's version of an open password, learnt of without a push: the refused save
// merges it into the form as a push would, a save with nothing changed writes nothing, and a
// password opened while the list is behind (alone or in its domain group) takes the title, link
// and tags of the version of its secret fields.

#include "PswdsFixture.h"

namespace pswdstest {
namespace {

class PswdsNewerVersionTest : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        unlockForReal();
    }
    FileWriteOutcome save(const PswdData& base, const PswdEditSnapshot& v)
    {
        const auto out = drive(vm->updatePswd(base, v.title, v.url, v.username, v.password, v.notes, v.tags), 2'000);
        EXPECT_TRUE(out.has_value()) << "the save did not end";
        return out.value_or(FileWriteOutcome::failed());
    }
    // The password open in an edit tab, as the form leaves it.
    PswdData editing(const QString& id)
    {
        const PswdData opened = openInTab(id);
        vm->switchTabToEdit(id, opened);
        vm->beginEditing(opened);
        return opened;
    }
    std::string dump() const { return logs.lines().join('\n').toStdString(); }
};

}  // namespace

// The other device changed only the notes, this one only the user name, and no push came. The
// refused save merges the newer version into the form (no banner says a save failed or a merge
// happened that did not), and the next save writes both changes.
TEST_F(PswdsNewerVersionTest, ARefusedSaveMergesTheNewerVersionIntoTheForm)
{
    serve({pswdSpec("p1", "Bank", "bank.example", "olive", "pw", "joint account")});
    safeMode("reply");
    const PswdData base = editing("p1");
    PswdEditSnapshot mine = PswdEditSnapshot::of(base);
    mine.username = QStringLiteral("olive.k");
    vm->setEditingLive("p1", mine);
    peer().control({{"cmd", "writes_remote"},
                    {"id", "p1"},
                    {"body", QJsonObject{{"username", "olive"}, {"password", "pw"}, {"note", "joint account\nbranch 12"}}},
                    {"push", false}});
    app.dangerBanners.clear();

    const FileWriteOutcome refused = save(base, mine);
    EXPECT_EQ(refused.kind, FileWriteOutcome::Kind::failed);
    EXPECT_FALSE(app.dangerBanners.contains("Failed to update password")) << dump();
    EXPECT_EQ(vm->editingBase().value("p1").item.version, 2) << dump();
    const PswdEditSnapshot merged = vm->editingLive().value("p1");
    EXPECT_EQ(merged.username, QStringLiteral("olive.k"));
    EXPECT_EQ(merged.notes, QStringLiteral("joint account\nbranch 12"));
    EXPECT_TRUE(vm->editingHasChanges("p1"));
    EXPECT_EQ(vm->tabData("p1")->item.version, 2) << "the tab holds the newer version";
    EXPECT_FALSE(vm->pendingMergeConflict());

    const FileWriteOutcome saved = save(vm->editingBase().value("p1"), merged);
    ASSERT_EQ(saved.kind, FileWriteOutcome::Kind::updated) << dump();
    EXPECT_EQ(saved.result.version, 3);
    EXPECT_EQ(writesState("p1").value("body").toObject(),
              (QJsonObject{{"username", "olive.k"}, {"password", "pw"}, {"note", "joint account\nbranch 12"}}));

    // A version restored from the history (no edit takes the newer version up) has failed, and
    // says so.
    peer().control({{"cmd", "writes_conflict"}, {"times", 1}});
    vm->endEditing("p1");
    app.dangerBanners.clear();
    PswdEditSnapshot restored = merged;
    restored.notes = QStringLiteral("joint account");
    EXPECT_EQ(save(*vm->tabData("p1"), restored).kind, FileWriteOutcome::Kind::failed);
    EXPECT_TRUE(app.dangerBanners.contains("Failed to update password")) << dump();
}

// Ctrl+S with nothing changed: the link shown is the one the record holds (a full address
// here), and it is no change; nothing is written. A change of another field keeps the link as
// the record holds it.
TEST_F(PswdsNewerVersionTest, NothingChangedWritesNothing)
{
    serve({pswdSpec("p1", "Bank", "https://www.bank.example/login", "olive", "pw", "")});
    safeMode("reply");
    const PswdData opened = must("p1");
    ASSERT_EQ(opened.item.url, QStringLiteral("https://www.bank.example/login"));
    const int writes = asked("file_update");
    app.successBanners.clear();

    const FileWriteOutcome same = save(opened, PswdEditSnapshot::of(opened));
    EXPECT_EQ(same.kind, FileWriteOutcome::Kind::updated);
    EXPECT_EQ(same.result.version, 1);
    EXPECT_EQ(asked("file_update"), writes) << "nothing is written";
    EXPECT_EQ(app.successBanners, QStringList{"No changes to save"});

    PswdEditSnapshot retitled = PswdEditSnapshot::of(opened);
    retitled.title = QStringLiteral("Bank (joint)");
    ASSERT_EQ(save(opened, retitled).kind, FileWriteOutcome::Kind::updated) << dump();
    EXPECT_EQ(writesState("p1").value("meta").toObject().value("url").toString(), QStringLiteral("https://www.bank.example/login"));
    EXPECT_EQ(vm->pswds()[0].url, QStringLiteral("https://www.bank.example/login"));

    // A link the user changed is stored by its host, as before.
    const PswdData second = must("p1");
    PswdEditSnapshot moved = PswdEditSnapshot::of(second);
    moved.url = QStringLiteral("https://www.joint.example/start");
    ASSERT_EQ(save(second, moved).kind, FileWriteOutcome::Kind::updated) << dump();
    EXPECT_EQ(writesState("p1").value("meta").toObject().value("url").toString(), QStringLiteral("joint.example"));
}

// Opened while the list is behind, a password (alone or in its domain group) shows the title and
// tags of its newer version; adding a tag then keeps the other device's new title.
TEST_F(PswdsNewerVersionTest, APasswordOpenedWhileTheListIsBehindTakesTheFieldsOfItsVersion)
{
    serve({pswdSpec("p1", "Bank", "bank.example", "olive", "pw", ""), pswdSpec("p2", "Vault", "vault.example", "olive", "pw", "")});
    safeMode("reply");
    for (const char* id : {"p1", "p2"})
        peer().control({{"cmd", "writes_remote"}, {"id", id}, {"title", QStringLiteral("%1 (joint)").arg(id)},
                        {"tags", QJsonArray{"t7"}}, {"push", false}});
    ASSERT_EQ(vm->pswds()[0].version, 1) << "the list is behind";

    // The domain group's card.
    const auto group = drive(vm->fetchGroupDetails({"p1"}), 2'000);
    ASSERT_TRUE(group && *group) << dump();
    const PswdData card = (*group)->value("p1");
    EXPECT_EQ(card.item.version, 2);
    EXPECT_EQ(card.item.title, QStringLiteral("p1 (joint)"));
    EXPECT_EQ(card.item.tags, QStringList{"t7"});

    // The password opened alone.
    const PswdData opened = must("p2");
    EXPECT_EQ(opened.item.version, 2);
    EXPECT_EQ(opened.item.title, QStringLiteral("p2 (joint)"));
    EXPECT_EQ(opened.item.tags, QStringList{"t7"});
    EXPECT_EQ(opened.item.username, QStringLiteral("olive"));
    for (const PswdItem& p : vm->pswds()) EXPECT_EQ(p.version, 2) << "the list takes the entry it read";

    // A tag added to each: the other device's title stays.
    for (const PswdData& d : {card, opened}) {
        PswdEditSnapshot tagged = PswdEditSnapshot::of(d);
        tagged.tags << QStringLiteral("t8");
        ASSERT_EQ(save(d, tagged).kind, FileWriteOutcome::Kind::updated) << dump();
        const QJsonObject meta = writesState(d.item.id).value("meta").toObject();
        EXPECT_EQ(meta.value("title").toString(), d.item.id + QStringLiteral(" (joint)")) << "the other device's title stays";
        EXPECT_EQ(meta.value("tags").toVariant().toStringList(), (QStringList{"t7", "t8"}));
    }
}

// A newer version brought into an edit merges the tags against the edit's base: what either side
// added or removed stays.
TEST_F(PswdsNewerVersionTest, TagsOfANewerVersionMergeIntoTheEdit)
{
    QJsonObject bank = pswdSpec("p1", "Bank", "bank.example", "olive", "pw", "");
    bank.insert("tags", QJsonArray{"t1", "t2"});
    serve({bank});
    safeMode("reply");
    editing("p1");
    PswdEditSnapshot mine = vm->editingLive().value("p1", PswdEditSnapshot::of(*vm->tabData("p1")));
    mine.tags = {"t1", "t2", "mine"};
    vm->setEditingLive("p1", mine);
    peer().control({{"cmd", "writes_remote"}, {"id", "p1"}, {"tags", QJsonArray{"t2", "theirs"}}, {"push", false}});
    api->setCachedFullList(std::nullopt);
    (void)drive(vm->loadList(true), 0);
    ASSERT_TRUE(driveUntil([&] { return vm->editingBase().value("p1").item.version == 2; }, 2'000)) << dump();
    EXPECT_EQ(vm->editingLive().value("p1").tags, (QStringList{"t2", "mine", "theirs"}));
}

}  // namespace pswdstest
