// A password deleted on another device while this one edits it: the edit tab stays with the
// user's values and draft, a save writes nothing into the deleted password, a full list does not
// prune the draft, and the values are kept as a new password or let go.

#include "PswdsFixture.h"

namespace pswdstest {
namespace {

class PswdsDeletedEditTest : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        app.session.isAuthenticated = true;
        app.session.currSafeId = QStringLiteral("safe-1");
        unlockForReal();
        if (HasFatalFailure()) return;
        serve({pswdSpec("p1", "Bank", "bank.example", "olive", "pw", "Branch 12"),
               pswdSpec("p2", "Bank", "bank.example", "olive", "pw", "Branch 12")});
        safeMode("reply");
    }
    // The password open for editing with the user's values, its draft written.
    void editWithTyping(const PswdEditSnapshot& typed, const QString& id = QStringLiteral("p1"))
    {
        const PswdData opened = openInTab(id);
        vm->switchTabToEdit(id, opened);
        vm->beginEditing(opened);
        vm->setEditingLive(id, typed);
        vm->setEditingHasChanges(id, true);
        const QString key = DraftMgr::pswdEditKey("safe-1", id);
        const QVariantMap record{{"fileId", id},          {"baseVersion", 1},
                                 {"baseTitle", "Bank"},     {"baseUrl", opened.item.url},
                                 {"baseUsername", "olive"}, {"basePassword", "pw"},
                                 {"baseNotes", "Branch 12"}, {"baseTags", QStringList{}},
                                 {"title", typed.title},    {"url", typed.url},
                                 {"username", typed.username}, {"password", typed.password},
                                 {"notes", typed.notes},    {"tags", typed.tags},
                                 {"savedAt", 1.0}};
        drafts->stageDraft(key, drafts->carryTrustEpoch(record, key));
        drafts->persistNow(key);
    }
    bool hasDraft(const QString& id = QStringLiteral("p1"))
    {
        settleCache();
        return drafts->loadPswdEditDraft(id, "safe-1").has_value();
    }
    PswdEditSnapshot typed() const
    {
        return {"Bank", "bank.example", "olive", "pw", "Branch 12\nDesk key", {}};
    }
};

}  // namespace

// Deleted for good on the other device (pushed): the edit stays with its values and draft, a save
// is refused without a request, and a full list that lacks the password keeps the draft.
TEST_F(PswdsDeletedEditTest, AnEditOfAPasswordDeletedElsewhereStaysAndIsNeverWritten)
{
    editWithTyping(typed());
    connect();
    ASSERT_TRUE(peer().control({{"cmd", "writes_remote_delete"}, {"id", "p1"}, {"permanent", true}}).value("ok").toBool());
    ASSERT_TRUE(driveUntil([&] { return !vm->listedPswd("p1"); }, 0)) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(vm->hasEditTab("p1"));
    EXPECT_EQ(vm->deletedEditState("p1"), DeletedEdits::State::waiting);
    EXPECT_EQ(vm->editingLive().value("p1"), typed());
    EXPECT_EQ(app.warningBanners, QStringList{"'Bank' was deleted on another device"});

    const int updates = asked("file_update");
    const auto out = drive(vm->updatePswd(*vm->tabData("p1"), "Bank", "bank.example", "olive", "pw", "Branch 12\nDesk key",
                                          std::nullopt),
                           0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, FileWriteOutcome::Kind::failed);
    EXPECT_EQ(asked("file_update"), updates);
    EXPECT_TRUE(app.warningBanners.contains("This password was deleted on another device"));

    load(true);
    EXPECT_TRUE(hasDraft()) << "the full list pruned the edit's draft";
    EXPECT_TRUE(vm->hasEditTab("p1"));
}

// "Save as New Password": the stand-in holds a new password with the edit's values, the edit's tab
// shows it, and the deleted password's edit and draft are gone. Discard instead: nothing made.
TEST_F(PswdsDeletedEditTest, KeepingOrDiscardingTheEdit)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "discarded");
        const QString id = keep ? QStringLiteral("p1") : QStringLiteral("p2");
        editWithTyping(typed(), id);
        WsMgr::FileListDiff gone;
        gone.listVer = QStringLiteral("5");
        gone.trashed = QStringList{id};
        vm->applyListDiff(gone);
        ASSERT_EQ(vm->deletedEditState(id), DeletedEdits::State::waiting);
        const int adds = asked("file_add");
        if (keep) {
            vm->keepDeletedEdit(id);
            ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(id); }, 0)) << logs.lines().join('\n').toStdString();
            ASSERT_EQ(vm->detailTabs().size(), 1);
            const DetailTabType shown = vm->detailTabs().first();
            EXPECT_EQ(shown.kind(), DetailTabType::Kind::pswd);
            const QString created = shown.itemId();
            EXPECT_NE(created, id);
            EXPECT_EQ(writesState(created).value("body").toObject(),
                      (QJsonObject{{"username", "olive"}, {"password", "pw"}, {"note", "Branch 12\nDesk key"}}));
            EXPECT_EQ(writesState(created).value("meta").toObject().value("title").toString(), QStringLiteral("Bank"));
            vm->closeTabs(created);
        } else {
            vm->discardDeletedEdit(id);
            EXPECT_TRUE(vm->detailTabs().isEmpty());
        }
        EXPECT_EQ(asked("file_add"), adds + (keep ? 1 : 0));
        EXPECT_FALSE(vm->editingFileIds().contains(id));
        EXPECT_EQ(vm->deletedEditState(id), DeletedEdits::State::none);
        EXPECT_FALSE(hasDraft(id));
    }
}

}  // namespace pswdstest
