// An open history while another device saves the record: the view model's list learns of the
// version through the push, the history lists it as the current one and keeps the version the
// user looks at, and a restore of a version chosen before the newer one arrived asks first.

#include "RevisionPeerFixture.h"

#include "Passwords/PswdsVM.h"

namespace {

using namespace revtest;

class RevisionFollowTest : public RevisionPeerFixture {
protected:
    void SetUp() override
    {
        RevisionPeerFixture::SetUp();
        if (HasFatalFailure()) return;
        unlockForReal();
    }
    // Another device writes the next version of the note, with its diff, and the server pushes it.
    void otherDeviceWrites(const QString& before, const QString& after)
    {
        remoteWrite(QStringLiteral("n1"), {{"body", QJsonObject{{"note", after}}}, {"diff", *LineDiff::makePatch(before, after)}},
                    true);
    }
    void waitForList(RevisionPaneVM& rvm, const QStringList& want)
    {
        ASSERT_TRUE(driveUntil([&] { return versions(rvm) == want && !rvm.isLoadingContent() && clientIdle(); }, 0))
            << versions(rvm).join(' ').toStdString() << "\n" << logText().toStdString();
    }
};

// The note at v3 with its history open on v2; the other device saves v4 while the user looks.
TEST_F(RevisionFollowTest, AVersionSavedElsewhereIsListedAndARestoreChosenBeforeItAsksFirst)
{
    const QString fifth = kTexts[3] + QStringLiteral("\nfive");
    writeNote(2);
    ASSERT_TRUE(load().ok);
    connect();
    QStringList restored;
    auto rvm = noteVM(openNote("n1", 3), [&](const QString& content) { restored << content; });
    rvm->follow(vm.get());
    loadAll(*rvm);
    ASSERT_EQ(versions(*rvm), (QStringList{"v3", "v2"}));
    rvm->selectAt(indexOf(*rvm, 2));
    settle(*rvm);
    const QString chosen = rvm->selectedRevisionId();
    ASSERT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[1]));

    otherDeviceWrites(kTexts[2], kTexts[3]);
    ASSERT_TRUE(driveUntil([&] { return vm->listedNote("n1") && vm->listedNote("n1")->version == 4; }, 0)) << logText().toStdString();
    // The list learnt of the version; the history may not show it yet, and a restore asks.
    rvm->restoreSelected();
    EXPECT_TRUE(restored.isEmpty()) << "restored over a version the user has not seen";
    EXPECT_EQ(rvm->restoreQuestion(),
              QStringLiteral("Version 4 was saved after you chose version 2. Restoring version 2 replaces it as the "
                             "current version."));
    rvm->answerRestoreQuestion(false);
    EXPECT_TRUE(restored.isEmpty()) << "the user did not go on";
    EXPECT_TRUE(rvm->restoreQuestion().isEmpty());

    // The history lists the new version as the current one; the chosen version stays selected.
    waitForList(*rvm, {"v4", "v3", "v2"});
    EXPECT_EQ(rvm->currentVersion(), 4);
    EXPECT_TRUE(rvm->isCurrent(rvm->revisions().first()));
    EXPECT_EQ(rvm->selectedRevisionId(), chosen);
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[1]));
    // The version the history was opened on is an older one now, and may be restored; the new
    // current version's text is fetched.
    rvm->selectAt(indexOf(*rvm, 3));
    settle(*rvm);
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[2]));
    EXPECT_EQ(rvm->restoreArea(), RevisionPaneVM::RestoreArea::button);
    rvm->selectAt(indexOf(*rvm, 4));
    settle(*rvm);
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[3]));
    EXPECT_EQ(rvm->restoreArea(), RevisionPaneVM::RestoreArea::none);

    // Chosen again now that the list shows v4: restored at once.
    rvm->selectAt(indexOf(*rvm, 2));
    settle(*rvm);
    rvm->restoreSelected();
    EXPECT_TRUE(rvm->restoreQuestion().isEmpty());
    EXPECT_EQ(restored, QStringList{kTexts[1]});
    restored.clear();

    // Chosen, then another version arrives: asked, and going on restores the chosen text.
    otherDeviceWrites(kTexts[3], fifth);
    waitForList(*rvm, {"v5", "v4", "v3", "v2"});
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[1]));
    rvm->restoreSelected();
    EXPECT_TRUE(rvm->restoreQuestion().startsWith(QStringLiteral("Version 5 was saved after you chose version 2.")));
    EXPECT_TRUE(restored.isEmpty());
    rvm->answerRestoreQuestion(true);
    EXPECT_EQ(restored, QStringList{kTexts[1]});
    EXPECT_TRUE(rvm->restoreQuestion().isEmpty());
}

// The same for a password's history: listed, kept selected, and asked before restoring.
TEST_F(RevisionFollowTest, APasswordsHistoryFollowsToo)
{
    writePswd({fields("olive2", "s3cret", ""), fields("olive3", "s3cret", "")});
    PswdsVM pswds(ItemVMDeps{api.get(), ws.get(), unlock.get(), cache.get(), drafts.get(), tags.get()});
    api->setCachedFullList(std::nullopt);
    ASSERT_TRUE(drive(pswds.loadList(true), 0).has_value());
    connect();
    QList<QStringList> restored;
    PswdRevisionVM rvm(openPswd(3, fields("olive3", "s3cret", "")), [&](const QString& u, const QString& p, const QString& n) { restored << QStringList{u, p, n}; },
                       api.get());
    rvm.follow(&pswds);
    loadAll(rvm);
    rvm.selectAt(indexOf(rvm, 2));
    settle(rvm);
    const QString chosen = rvm.selectedRevisionId();

    remoteWrite("p1", {{"body", fields("olive4", "n3w", "")}}, true);
    waitForList(rvm, {"v4", "v3", "v2"});
    EXPECT_EQ(rvm.selectedRevisionId(), chosen);
    EXPECT_EQ(rvm.selected().username, std::optional<QString>(QStringLiteral("olive2")));
    rvm.restoreSelected();
    EXPECT_TRUE(restored.isEmpty());
    EXPECT_TRUE(rvm.restoreQuestion().startsWith(QStringLiteral("Version 4 was saved after you chose version 2.")));
    rvm.answerRestoreQuestion(true);
    EXPECT_EQ(restored, (QList<QStringList>{{"olive2", "s3cret", ""}}));
    pswds.cancelAllFetchTasks();
}

}  // namespace
