// A note deleted on another device while this one edits it: the edit tab stays with the user's
// text and draft and says so, nothing is ever written into the deleted note, and the user keeps
// the text as a new note or lets it go. A note that is not edited closes as before.

#include "NoteOpsFixture.h"

#include "Sheets/SheetModel.h"

namespace noteopstest {
namespace {

class NoteDeletedEditTest : public NoteOpsFixture {
protected:
    void SetUp() override
    {
        NoteOpsFixture::SetUp();
        if (HasFatalFailure()) return;
        signIn();
        unlockForReal();
        if (HasFatalFailure()) return;
        serve({noteRecord("n1", "Plan", "line 1"), noteRecord("n2", "Diary", "dear"),
               QJsonObject{{"id", "s1"}, {"form", "ak"}, {"title", "Budget"}, {"type", "note"}, {"subtype", "sheet"},
                           {"body", QJsonObject{{"note", sheetJson("Rent")}}}}});
        safeMode("reply");
    }
    static QString sheetJson(const QString& a1)
    {
        SheetData s = SheetData::makeDefault(3, 3);
        s.setCell(0, 0, SheetCellVal::text(a1));
        return SheetData::toJSON(s).value_or(QString());
    }
    // The note open for editing in the left pane with what the user typed (title and body, or
    // the sheet), its draft staged; its view also open in the right pane.
    void editWithTyping(const QString& id, const QString& title, const QString& content)
    {
        openInTab(id);
        const NoteData d = *vm->tabNoteData(id);
        vm->switchTabToEdit(id, d);
        vm->beginEditing(d);
        openViewTab(d, PaneId::right);
        vm->setEditingLiveTitle(id, title);
        if (d.item.isSheet()) vm->setEditingLiveSheetJson(id, content);
        else vm->setEditingLiveContent(id, content);
        vm->setEditingHasChanges(id, true);
        storeEditDraft(id, d.item.version, d.item.title, d.content, title, content, {}, {}, d.item.isSheet());
        drafts->persistNow(DraftMgr::noteEditKey(QStringLiteral("safe-1"), id));
    }
    QString leftEditId() const
    {
        for (const DetailTabType& t : vm->detailTabs())
            if (t.kind() == K::editNote) return t.itemId();
        return {};
    }
};

}  // namespace

// Trashed (pushed) or gone from an incremental list: the edit tab stays selected with the typing,
// the draft stays, the item's other tab closes, and the user is told once. A note without an
// edit closes as before.
TEST_F(NoteDeletedEditTest, AnEditOfANoteDeletedElsewhereStaysWithItsText)
{
    struct Case {
        const char* name;
        bool incremental;
    };
    for (const Case c : {Case{"a pushed trash", false}, Case{"an incremental list", true}}) {
        SCOPED_TRACE(c.name);
        vm->clearAllOnLogout();
        signIn();
        serve({noteRecord("n1", "Plan", "line 1"), noteRecord("n2", "Diary", "dear")});
        app.warningBanners.clear();
        editWithTyping("n1", "Plan B", "line 1\ntyped");
        openInTab("n2");
        vm->lists().setSelectedTabId(PaneId::left, QStringLiteral("note_n1"));

        if (c.incremental) {
            PlainMap gone{{QStringLiteral("id"), QStringLiteral("n1")}, {QStringLiteral("type"), QStringLiteral("note")},
                          {QStringLiteral("status"), QStringLiteral("trash")}};
            vm->applyIncrementalList({gone}, {"n2"}, true);
        } else {
            trashedElsewhere("n1");
            trashedElsewhere("n2");
        }
        EXPECT_FALSE(vm->listedNote("n1"));
        EXPECT_EQ(tabIds(vm->detailTabs()), QStringList{"note_n1"}) << "the edit closed, or n2's view stayed";
        EXPECT_EQ(vm->detailTabs().first().kind(), K::editNote);
        EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_n1"));
        EXPECT_TRUE(vm->splitTabs().isEmpty()) << "the deleted note's view stays open";
        EXPECT_EQ(vm->deletedEditState("n1"), DeletedEdits::State::waiting);
        EXPECT_EQ(vm->deletedEditState("n2"), DeletedEdits::State::none);
        EXPECT_EQ(vm->editingLiveTitle().value("n1"), QStringLiteral("Plan B"));
        EXPECT_EQ(vm->editingLiveContent().value("n1"), QStringLiteral("line 1\ntyped"));
        EXPECT_TRUE(vm->editingHasChanges("n1"));
        EXPECT_TRUE(hasEditDraft("n1")) << "the typed text left its draft";
        EXPECT_EQ(app.warningBanners, QStringList{"'Plan' was deleted on another device"});
        // Told once, however often the deletion comes again.
        trashedElsewhere("n1");
        EXPECT_EQ(app.warningBanners.size(), 1);
    }
}

// Saving the edit writes nothing into the deleted note, and says why; leaving it (Back, "Don't
// Save") closes its tab, as there is no note to go back to, and its draft goes.
TEST_F(NoteDeletedEditTest, ADeletedNoteIsNeverWrittenAndLeavingItsEditClosesIt)
{
    editWithTyping("n1", "Plan", "line 1\ntyped");
    trashedElsewhere("n1");
    const NoteData edited = *vm->tabNoteData("n1");
    const int updates = asked("file_update");
    EXPECT_FALSE(drive(vm->saveFromEditor(edited, "Plan", "line 1\ntyped", {}), 0).value_or(std::nullopt));
    EXPECT_EQ(asked("file_update"), updates);
    EXPECT_TRUE(app.warningBanners.contains(QStringLiteral("This note was deleted on another device")))
        << app.warningBanners.join(" | ").toStdString();
    EXPECT_TRUE(vm->hasEditTab("n1"));

    vm->convertEditToDetail(edited);
    EXPECT_TRUE(vm->detailTabs().isEmpty()) << "the edit became a view of the deleted note";
    EXPECT_FALSE(vm->editingFileIds().contains("n1"));
    EXPECT_EQ(vm->deletedEditState("n1"), DeletedEdits::State::none);
    EXPECT_FALSE(hasEditDraft("n1"));
}

// "Save as New Note" of a Markdown note and of a spreadsheet: the stand-in holds a new note with
// what the edit held, the edit's tab shows it in place (selected), the deleted note's edit is
// over and its draft gone. A blank title keeps the edit and creates nothing.
TEST_F(NoteDeletedEditTest, KeepingTheEditCreatesANoteWithWhatItHeld)
{
    struct Case {
        const char* name;
        QString id, title, content;
        std::optional<QString> subtype;
    };
    const Case cases[] = {{"a note", "n1", "Plan B", "line 1\ntyped", std::nullopt},
                          {"a spreadsheet", "s1", "Budget 2", sheetJson("Rent paid"), QStringLiteral("sheet")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editWithTyping(c.id, c.title, c.content);
        vm->setEditingLiveTags(c.id, {"t9"});
        trashedElsewhere(c.id);
        const int adds = asked("file_add");

        vm->keepDeletedEdit(c.id);
        EXPECT_EQ(vm->deletedEditState(c.id), DeletedEdits::State::keeping);
        vm->discardDeletedEdit(c.id);
        EXPECT_TRUE(vm->hasEditTab(c.id)) << "let go while its text was being kept";
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(c.id); }, 0)) << dump();
        EXPECT_EQ(asked("file_add"), adds + 1);
        ASSERT_EQ(vm->detailTabs().size(), 1);
        const DetailTabType shown = vm->detailTabs().first();
        EXPECT_EQ(shown.kind(), K::note);
        const QString created = shown.itemId();
        EXPECT_NE(created, c.id);
        EXPECT_EQ(vm->selectedTabId(), std::optional<QString>(shown.id()));
        EXPECT_EQ(writesState(created).value("body").toObject().value("note").toString(), c.content);
        const QJsonObject meta = writesState(created).value("meta").toObject();
        EXPECT_EQ(meta.value("title").toString(), c.title) << QJsonDocument(meta).toJson().toStdString();
        EXPECT_EQ(shown.noteData()->item.subtype, c.subtype);
        EXPECT_EQ(shown.noteData()->item.tags, QStringList{"t9"});
        EXPECT_TRUE(vm->listedNote(created));
        EXPECT_FALSE(vm->editingFileIds().contains(c.id));
        EXPECT_EQ(vm->deletedEditState(c.id), DeletedEdits::State::none);
        EXPECT_FALSE(hasEditDraft(c.id));
        vm->closeTabs(created);
    }

    editWithTyping("n2", "  ", "dear\nmore");
    trashedElsewhere("n2");
    const int adds = asked("file_add");
    vm->keepDeletedEdit("n2");
    EXPECT_EQ(vm->deletedEditState("n2"), DeletedEdits::State::waiting);
    EXPECT_EQ(asked("file_add"), adds);
    EXPECT_TRUE(app.infoBanners.contains(QStringLiteral("A note needs a title and some text before it can be saved")));
    EXPECT_TRUE(vm->hasEditTab("n2"));
}

// Discard lets the edit, its draft and its tab go; a note listed again (restored on the other
// device) is an ordinary edit once more.
TEST_F(NoteDeletedEditTest, DiscardingOrTheNoteComingBackEndsTheDeletedState)
{
    editWithTyping("n1", "Plan", "line 1\ntyped");
    trashedElsewhere("n1");
    vm->discardDeletedEdit("n1");
    EXPECT_TRUE(vm->detailTabs().isEmpty());
    EXPECT_FALSE(vm->editingFileIds().contains("n1"));
    EXPECT_FALSE(hasEditDraft("n1"));
    EXPECT_EQ(asked("file_add"), 0);

    editWithTyping("n2", "Diary", "dear\nmore");
    trashedElsewhere("n2");
    ASSERT_EQ(vm->deletedEditState("n2"), DeletedEdits::State::waiting);
    int posts = 0;
    QObject::connect(vm.get(), &NotesVM::tabStateChanged, &ctx, [&] { ++posts; });
    vm->applyIncrementalList({noteRow("n2", "Diary", 2'000, 1)}, {}, true);
    EXPECT_EQ(vm->deletedEditState("n2"), DeletedEdits::State::none);
    EXPECT_GT(posts, 0) << "the editors were not told";
    EXPECT_TRUE(vm->hasEditTab("n2"));
    EXPECT_EQ(vm->editingLiveContent().value("n2"), QStringLiteral("dear\nmore"));
}

}  // namespace noteopstest
