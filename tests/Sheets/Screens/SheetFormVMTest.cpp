// The sheet editor's state against the stand-in server and Safe: saves (one at a time, sending the
// sheet as it was when they started), the demo spreadsheet edited end to end, the close question,
// drafts written on the injected clock and restored after a restart, and a body that does not
// read as a sheet, which nothing may overwrite.

#include "SheetScreensFixture.h"

#include "Sheets/Screens/SheetScreens.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"

namespace sheetscreenstest {
namespace {

class SheetFormVMTest : public SheetScreensFixture {};

}  // namespace

// Follows one edit along the whole path: formula results, unsaved state, a single request, the
// decrypted body on the server, the tab's return to the detail and the removal of the draft.
TEST_F(SheetFormVMTest, TheDemoSpreadsheetEditedAndSavedReachesTheSafe)
{
    SheetFormVM& form = editForm(QStringLiteral("103"));
    // Formula results arrive after the editor opens, so the test waits for B3 (row 2, column 1,
    // both counted from zero) before it reads a value there.
    ASSERT_TRUE(driveUntil([&] { return form.edit().formulaResults().contains(CellRef{2, 1}); }, 1'000));
    EXPECT_EQ(form.edit().sheet().cell(0, 0).rawText(), QStringLiteral("Rent"));
    // B3 holds =SUM(B1:B2). B2 is 420, so a total of 1620 means B1 starts as 1200; typing 1300
    // into B1 below must bring the total to 1300 + 420 = 1720.
    EXPECT_EQ(form.edit().formulaResults().value(CellRef{2, 1}).num, 1620);
    EXPECT_EQ(form.title(), QStringLiteral("Monthly budget"));

    type(form, 0, 1, QStringLiteral("1300"));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{1, 1})) << "Return moves down";
    ASSERT_TRUE(driveUntil([&] { return form.edit().formulaResults().value(CellRef{2, 1}).num == 1720; }, 1'000));
    EXPECT_TRUE(form.hasUnsavedChanges());
    // Taken just before the save, so that the difference afterwards counts this save's requests
    // and nothing sent earlier.
    const int updates = asked("file_update");
    saveAndWait(form);
    EXPECT_EQ(asked("file_update") - updates, 1);
    const std::optional<SheetData> stored = serverSheet(QStringLiteral("103"));
    ASSERT_TRUE(stored) << "the Safe decrypts a sheet body";
    EXPECT_EQ(stored->cell(0, 1).inner().num(), 1300);
    // The formula has to travel as its text. Had the computed 1720 been stored in its place, the
    // cell would no longer follow B1 and B2.
    EXPECT_EQ(stored->cell(2, 1).rawText(), QStringLiteral("=SUM(B1:B2)"));
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::note) << "a saved edit returns to the detail";
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("103"))));
}

// Two rules of saving are checked in turn: a save carries the sheet as it stood when save() was
// called, and a save asked for during another one waits for it, with repeated requests folded into
// one.
TEST_F(SheetFormVMTest, ASaveSendsTheSheetAsItWasAndASecondOneWaits)
{
    SheetFormVM& form = editForm(QStringLiteral("103"));
    type(form, 0, 1, QStringLiteral("1111"));
    const int updates = asked("file_update");
    form.save();
    // The state turns to saving inside save() itself, before any answer is handled, which is what
    // lets the next edit fall reliably within the save.
    ASSERT_TRUE(form.isSaving());
    // Edited while the save travels: the edit is not part of it.
    type(form, 1, 1, QStringLiteral("2222"));
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(asked("file_update") - updates, 1);
    const std::optional<SheetData> stored = serverSheet(QStringLiteral("103"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->cell(0, 1).inner().num(), 1111);
    EXPECT_EQ(stored->cell(1, 1).inner().num(), 420) << "the later edit was not part of the save";
    EXPECT_EQ(form.edit().sheet().cell(1, 1).inner().num(), 2222) << "the later edit stays in the editor";
    EXPECT_TRUE(form.hasUnsavedChanges());
    ASSERT_TRUE(vm->hasEditTab(QStringLiteral("103"))) << "the editor stays open";
    // A staged draft leaves pendingDrafts() once it has been written, so an empty list is the sign
    // that storedDraft() can be read.
    ASSERT_TRUE(driveUntil([&] { return drafts->pendingDrafts().isEmpty(); }, 1'000));
    const auto draft = storedDraft(editKey(QStringLiteral("103")));
    ASSERT_TRUE(draft) << "the later edit is kept in the draft";
    const std::optional<SheetData> drafted = SheetData::fromJSON(draft->value("content").toString());
    ASSERT_TRUE(drafted);
    EXPECT_EQ(drafted->cell(1, 1).inner().num(), 2222);
    // The first save raised the stored version from 1 to 2 while B2 was still unsaved. The draft
    // has to name version 2 as its base, since its remaining change is relative to that sheet.
    EXPECT_EQ(draft->value("baseVersion").toInt(), 2) << "the saved version is the base now";

    // Saved again while that save travels (twice, as a quick Ctrl+S does): the second waits for
    // the first and then writes what was typed meanwhile; the third asks for nothing more.
    form.save();
    ASSERT_TRUE(form.isSaving());
    type(form, 0, 1, QStringLiteral("3333"));
    form.save();
    form.save();
    ASSERT_TRUE(form.isSaving());
    // This wait depends on isSaving() staying true while the running save hands over to the
    // waiting one. A gap between them could end the wait after two requests, before 3333 is
    // stored.
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    // Four calls of save() since the count was taken give three requests: the one with 1111, the
    // one with 2222, and a single waiting one with 3333 that serves both of the last two calls.
    EXPECT_EQ(asked("file_update") - updates, 3);
    EXPECT_EQ(serverSheet(QStringLiteral("103"))->cell(1, 1).inner().num(), 2222);
    EXPECT_EQ(serverSheet(QStringLiteral("103"))->cell(0, 1).inner().num(), 3333);
    EXPECT_FALSE(form.hasUnsavedChanges());
    ASSERT_TRUE(driveUntil([&] { return !storedDraft(editKey(QStringLiteral("103"))); }, 1'000));
}

// Covers the creation path: file_add is used in place of file_update, and the tab that held the
// new sheet turns into the detail of the stored note.
TEST_F(SheetFormVMTest, ANewSheetIsCreatedAsASpreadsheet)
{
    SheetFormVM& form = newForm(QStringLiteral("N1"));
    // A save without a title is refused on the spot. Checking isSaving() right after the call
    // shows that nothing was started or left waiting for a title to arrive.
    form.save();
    EXPECT_FALSE(form.isSaving()) << "no title, no save";
    form.setTitle(QStringLiteral("Budget 2"));
    type(form, 0, 0, QStringLiteral("x"));
    const int adds = asked("file_add");
    saveAndWait(form);
    EXPECT_EQ(asked("file_add") - adds, 1);
    EXPECT_FALSE(vm->hasNewNoteTab(QStringLiteral("N1"))) << "the tab became the new note's detail";
    const DetailTabType& tab = vm->detailTabs().last();
    ASSERT_TRUE(tab.noteData());
    // The stored item must be marked as a sheet as well as hold a sheet's body, so the mark and
    // the content are checked separately.
    EXPECT_TRUE(tab.noteData()->item.isSheet()) << "created as a spreadsheet";
    EXPECT_EQ(SheetData::fromJSON(tab.noteData()->content)->cell(0, 0).rawText(), QStringLiteral("x"));
}

// Runs the answers to the close question against one stored sheet, so what a case leaves behind
// matters to the next: editors and the edit mark are cleared at the top of the loop, and the
// cancelled case discards its edit.
TEST_F(SheetFormVMTest, TheCloseQuestionAndItsAnswers)
{
    struct Case {
        const char* name;
        int answer;  // 0 don't save, 1 cancel, 2 save
        // The question can be raised by the editor's own back or by the tab strip through
        // setCloseConfirm(). Discarding then differs: the first returns to the sheet's detail, the
        // second dismisses the tab.
        bool fromTabStrip;
    };
    const Case cases[] = {{"don't save from the editor", 0, false},
                          {"cancel", 1, false},
                          {"save from the editor", 2, false},
                          {"don't save from the tab strip", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forms.clear();
        vm->endEditing(QStringLiteral("103"));
        dismissed = 0;
        SheetFormVM& form = editForm(QStringLiteral("103"));
        form.requestClose();
        EXPECT_FALSE(form.showCloseConfirm()) << "nothing changed: no question";
        // The unchanged editor has already left edit mode through the request above, so the tab is
        // put back into editing before the form is changed and asked to close again.
        vm->switchTabToEdit(QStringLiteral("103"), *vm->tabNoteData(QStringLiteral("103")));
        type(form, 0, 0, QStringLiteral("Rent!"));
        // The draft has to be written before the question is answered. Otherwise the check that
        // discarding removes it would pass simply because there had never been one.
        ASSERT_TRUE(driveUntil([&] { return drafts->pendingDrafts().isEmpty(); }, 1'000));
        if (c.fromTabStrip) {
            vm->setCloseConfirm(QStringLiteral("103"), true);
            EXPECT_TRUE(form.closeReqFromTab());
        } else {
            form.requestClose();
        }
        ASSERT_TRUE(form.showCloseConfirm());
        if (c.answer == 0) {
            form.discardAndClose();
            EXPECT_FALSE(storedDraft(editKey(QStringLiteral("103")))) << "the draft goes";
            if (c.fromTabStrip) {
                EXPECT_EQ(dismissed, 1) << "the tab closes";
            } else {
                EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::note);
            }
        } else if (c.answer == 1) {
            form.cancelCloseRequest();
            EXPECT_FALSE(form.showCloseConfirm());
            EXPECT_TRUE(vm->hasEditTab(QStringLiteral("103")));
            EXPECT_TRUE(storedDraft(editKey(QStringLiteral("103"))));
            // Cancelling keeps both the editor and its draft, so the edit is discarded here; a
            // draft left behind would be restored when the next case opens the same sheet.
            form.discardAndClose();
        } else {
            form.saveAndClose();
            EXPECT_FALSE(form.shouldCloseAfterSave()) << "the editor's own back on a stored sheet";
            ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000));
            EXPECT_EQ(serverSheet(QStringLiteral("103"))->cell(0, 0).rawText(), QStringLiteral("Rent!"));
            EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::note);
        }
    }
}

// A save of a spreadsheet deleted elsewhere, with changes or without: it says the spreadsheet was
// deleted and where the changes can go, not that the server could not be reached nor that there
// was nothing to save; nothing is written, and the edit stays open for Save as New Spreadsheet.
TEST_F(SheetFormVMTest, ASaveOfASpreadsheetDeletedElsewhereSaysItWasDeleted)
{
    struct Case {
        const char* name;
        const char* id;
        // An unchanged sheet normally has nothing to save, so the case without typing checks that
        // the deletion is noticed before that shortcut is taken.
        bool typed;
    };
    const Case cases[] = {{"with changes", "103", true}, {"without changes", "s2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.id);
        SheetFormVM& form = editForm(id);
        if (c.typed) type(form, 0, 0, QStringLiteral("Rent!"));
        // The deletion comes after the editor is open and any text is typed, so it meets an edit
        // in progress. The assertion that follows makes sure the view model knows of it before
        // save() is called.
        trashedElsewhere(id);
        ASSERT_EQ(vm->deletedEditState(id), DeletedEdits::State::waiting);
        // Banners pile up in the app object across cases and from the deletion itself, so they are
        // emptied to leave just what this save reports.
        app.warningBanners.clear();
        app.successBanners.clear();
        const int updates = asked("file_update");
        form.save();
        ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        EXPECT_EQ(app.warningBanners, QStringList{"Not saved: deleted elsewhere. Use Save as New Spreadsheet"});
        EXPECT_TRUE(app.successBanners.isEmpty()) << app.successBanners.join(" | ").toStdString();
        EXPECT_FALSE(form.lastSaveFailed()) << "the editor blames the server";
        EXPECT_EQ(asked("file_update"), updates);
        EXPECT_TRUE(vm->hasEditTab(id)) << "the edit's tab closed";
        EXPECT_EQ(dismissed, 0);
        if (c.typed) {
            EXPECT_EQ(form.edit().sheet().cell(0, 0).rawText(), QStringLiteral("Rent!"));
        }
    }
}

// Walks the clock to one millisecond before each delay and then over it, so a delay that became
// shorter or longer fails here. A draft passes two stages: it is staged in pendingDrafts() after a
// pause in typing, then written by a second timer.
TEST_F(SheetFormVMTest, DraftWritesFollowTheInjectedClock)
{
    SheetFormVM& form = editForm(QStringLiteral("103"));
    const QString key = editKey(QStringLiteral("103"));
    ASSERT_TRUE(drafts->pendingDrafts().isEmpty());

    // The title: one autosave 0.3 s after the last keystroke.
    form.setTitle(QStringLiteral("Monthly budget 2"));
    clock->advance(200);
    form.setTitle(QStringLiteral("Monthly budget 22"));
    clock->advance(299);
    // At this point 499 ms have passed since the first title but 299 ms since the second. Nothing
    // may be staged, because each keystroke starts the 300 ms again; one more millisecond
    // completes it.
    EXPECT_FALSE(drafts->pendingDrafts().contains(key)) << "still typing";
    clock->advance(1);
    ASSERT_TRUE(drafts->pendingDrafts().contains(key));
    EXPECT_EQ(drafts->pendingDrafts().value(key).value("title").toString(), QStringLiteral("Monthly budget 22"));
    EXPECT_TRUE(drafts->hasScheduledWrite(key)) << "the encrypted write follows 0.35 s later";
    clock->advance(350);
    // Advancing the clock starts the write, and settleCache() lets it finish. The entry is
    // expected to be gone from the pending list after that.
    settleCache();
    EXPECT_FALSE(drafts->pendingDrafts().contains(key));

    // Cells: 0.2 s after the last change.
    type(form, 1, 0, QStringLiteral("Groceries"));
    clock->advance(199);
    EXPECT_FALSE(drafts->pendingDrafts().contains(key));
    clock->advance(1);
    ASSERT_TRUE(drafts->pendingDrafts().contains(key));
    EXPECT_TRUE(drafts->pendingDrafts().value(key).value("content").toString().contains("Groceries"));
    EXPECT_TRUE(drafts->pendingDrafts().value(key).value("isSheet").toBool());
    // Lets the cell draft be written out before the tags are touched, so that the entry found
    // pending afterwards comes from setTags() and not from the cell.
    clock->advance(350);
    settleCache();

    // Tags: at once.
    form.setTags({QStringLiteral("t9")});
    EXPECT_TRUE(drafts->pendingDrafts().contains(key));
    EXPECT_EQ(drafts->pendingDrafts().value(key).value("tags").toStringList(), QStringList{QStringLiteral("t9")});
}

// A draft exists to hold a difference from the saved sheet. When undo removes that difference, the
// stored draft has to go too, or the next opening would restore a change the user took back.
TEST_F(SheetFormVMTest, UndoingBackToTheSavedSheetDropsTheDraft)
{
    // A cell far from the tab's end, so that selecting it does not grow the tab.
    SheetFormVM& form = editForm(QStringLiteral("big"));
    type(form, 1, 1, QStringLiteral("changed"));
    clock->advance(SheetFormVM::sheetDraftDelayMs);
    ASSERT_TRUE(driveUntil([&] { return drafts->pendingDrafts().isEmpty(); }, 1'000));
    ASSERT_TRUE(storedDraft(editKey(QStringLiteral("big"))));
    // The argument false steps backwards, which empties B2 again. The draft is still stored at
    // this moment; it is dropped when the sheet delay has run once more.
    form.runHistoryStep(false);
    EXPECT_TRUE(form.edit().sheet().cell(1, 1).isEmpty());
    EXPECT_FALSE(form.hasUnsavedChanges());
    clock->advance(SheetFormVM::sheetDraftDelayMs);
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("big"))));
}

// Covers both kinds of editor over a restart: an edit of a stored sheet, whose draft sits on top
// of the server's content, and a new sheet that exists nowhere but in its draft.
TEST_F(SheetFormVMTest, DraftsComeBackAfterARestart)
{
    {
        SheetFormVM& edit = editForm(QStringLiteral("103"));
        type(edit, 0, 0, QStringLiteral("Mortgage"));
        SheetFormVM& fresh = newForm(QStringLiteral("R1"));
        fresh.setTitle(QStringLiteral("Unsent"));
        type(fresh, 1, 1, QStringLiteral("42"));
        // The title's 300 ms is the longer of the two staging delays, so one advance stages the
        // title and the cell edits together. The wait after it lets the writes finish before the
        // editors are destroyed.
        clock->advance(SheetFormVM::titleDraftDelayMs);
        ASSERT_TRUE(driveUntil([&] { return drafts->pendingDrafts().isEmpty(); }, 1'000));
    }
    // The process starts again: a new view model, new editors for the same tabs.
    forms.clear();
    makeVM();
    load();
    SheetFormVM& edit = editForm(QStringLiteral("103"));
    EXPECT_EQ(edit.edit().sheet().cell(0, 0).rawText(), QStringLiteral("Mortgage"));
    // The server's sheet stays the original and the draft is laid over it. If the draft replaced
    // the original as well, the two would be equal and the edit would no longer count as unsaved.
    EXPECT_EQ(edit.edit().origSheet().cell(0, 0).rawText(), QStringLiteral("Rent"));
    EXPECT_TRUE(edit.hasUnsavedChanges());
    // The same tab id, R1, leads the new editor to the draft, since a sheet that was never saved
    // has no file id to look it up by.
    SheetFormVM& fresh = newForm(QStringLiteral("R1"));
    EXPECT_EQ(fresh.title(), QStringLiteral("Unsent"));
    EXPECT_EQ(fresh.edit().sheet().cell(1, 1).inner().num(), 42);
    EXPECT_TRUE(fresh.hasUnsavedChanges()) << "a restored new sheet counts as unsaved at once";
    EXPECT_TRUE(vm->detailTabs().last().newTab()->hasUnsavedChanges);
}

// Merges a newer version field by field against what the editor opened. The title was changed here
// and stays, the tags were not and follow the server, and the two cells edited on different sides
// both survive.
TEST_F(SheetFormVMTest, ANewerVersionKeepsWhatTheUserChanged)
{
    SheetFormVM& form = editForm(QStringLiteral("s2"));
    form.setTitle(QStringLiteral("My groceries"));
    type(form, 1, 0, QStringLiteral("plums"));
    NoteData newer = *vm->tabNoteData(QStringLiteral("s2"));
    newer.item.title = QStringLiteral("Shopping");
    newer.item.tags = {QStringLiteral("t1")};
    // The editor was opened on version 1, so 2 makes this a newer version. The check of
    // workingData() at the end confirms that the editor now builds on it.
    newer.item.version = 2;
    // The other device edited the sheet this editor opened: the same tabs, one other cell.
    SheetData remote = *SheetData::fromJSON(newer.content);
    remote.tabs[0].data[2][0] = SheetCellVal::text(QStringLiteral("figs"));
    newer.content = *SheetData::toJSON(remote);
    form.applyServerUpdate(newer);
    EXPECT_EQ(form.title(), QStringLiteral("My groceries")) << "the user's title stays";
    EXPECT_EQ(form.tags(), QStringList{QStringLiteral("t1")}) << "untouched tags follow the server";
    EXPECT_EQ(form.origTags(), QStringList{QStringLiteral("t1")});
    EXPECT_EQ(form.edit().sheet().cell(1, 0).rawText(), QStringLiteral("plums")) << "the local edit is kept";
    EXPECT_EQ(form.edit().sheet().cell(2, 0).rawText(), QStringLiteral("figs")) << "the server's edit is merged in";
    EXPECT_EQ(form.workingData()->item.version, 2);

    // A close request for another tab leaves this editor alone.
    vm->setCloseConfirm(QStringLiteral("103"), true);
    EXPECT_FALSE(form.showCloseConfirm());
    vm->setCloseConfirm(std::nullopt, false);
}

TEST_F(SheetFormVMTest, ADraftFromBeforeTheTrustEpochWaitsForConfirmation)
{
    const QString key = editKey(QStringLiteral("s2"));
    SheetData drafted = typedSheet();
    drafted.tabs[0].data[1][0] = SheetCellVal::text(QStringLiteral("old draft"));
    const QString base = *SheetData::toJSON(typedSheet());
    // The record has no trustEpoch entry, and that absence is what marks it as written before the
    // epoch. Confirming adds the entry with the value 2.
    drafts->stageDraft(key, {{"fileId", "s2"},          {"baseVersion", 1},    {"baseTitle", "Groceries"},
                             {"baseContent", base},     {"baseTags", QStringList{}}, {"title", "Groceries"},
                             {"content", *SheetData::toJSON(drafted)}, {"tags", QStringList{}}, {"isSheet", true},
                             {"savedAt", 1.0}});
    drafts->persistNow(key);
    SheetFormVM& form = editForm(QStringLiteral("s2"));
    // The old draft is restored at once and merely flagged. Confirmation does not bring the text
    // in; it clears the flag and stores the draft again with its epoch.
    EXPECT_EQ(form.edit().sheet().cell(1, 0).rawText(), QStringLiteral("old draft"));
    EXPECT_TRUE(form.draftUnconfirmed());
    form.confirmUnconfirmedDraft();
    EXPECT_FALSE(form.draftUnconfirmed());
    const auto stored = storedDraft(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("trustEpoch").toInt(), 2);
}

// Two values live outside the sheet's cells at this moment: text in the value field that was not
// committed, and the time of a running timer. Quitting has to move both into the sheet before the
// draft is written.
TEST_F(SheetFormVMTest, QuittingKeepsTheTypedTextAndTheRunningTime)
{
    SheetFormVM& form = editForm(QStringLiteral("s2"));
    form.cellTapped(CellRef{1, 3});
    form.edit().startTimer(1, 3);
    clock->advance(5'000);
    form.cellTapped(CellRef{1, 0});
    form.setCellEditorText(QStringLiteral("grapes"));  // typed, not committed
    // Neither the clock nor the event loop is moved between this call and reading the draft, so
    // the usual staging and writing delays must be bypassed.
    form.willTerminate();
    const auto draft = storedDraft(editKey(QStringLiteral("s2")));
    ASSERT_TRUE(draft) << "written at once";
    const std::optional<SheetData> drafted = SheetData::fromJSON(draft->value("content").toString());
    ASSERT_TRUE(drafted);
    EXPECT_EQ(drafted->cell(1, 0).rawText(), QStringLiteral("grapes"));
    // Timer cells count seconds, so 5,000 ms on the clock must give at least 5. The timer kept
    // running after the selection moved to another cell.
    EXPECT_GE(drafted->cell(1, 3).inner().num(), 5);
}

TEST_F(SheetFormVMTest, SwitchingTabsCommitsTheTextIntoItsOwnTab)
{
    SheetFormVM& form = editForm(QStringLiteral("s2"));
    form.cellTapped(CellRef{1, 0});
    form.setCellEditorText(QStringLiteral("grapes"));
    // The text has to be committed before the active tab changes. In the opposite order, grapes
    // would land in cell (1, 0) of the second tab.
    form.switchTab(1);
    const SheetData& s = form.edit().sheet();
    EXPECT_EQ(s.activeTabIdx, 1);
    EXPECT_EQ(s.tabs[0].data[1][0].rawText(), QStringLiteral("grapes"));
    EXPECT_EQ(form.cellEditorText(), QString()) << "the value field follows the new tab";
    form.commitCellEditor();
    EXPECT_EQ(s.tabs[1].data, SheetData::makeDefault(5, 3).tabs[0].data) << "nothing spills into the new tab";
}

// Checks the protection at two levels: the screen factory gives no editor for such a body, and an
// editor state built without the factory still refuses to save or draft.
TEST_F(SheetFormVMTest, ABodyThatIsNotASheetIsNeverOverwritten)
{
    openInTab(QStringLiteral("bad"));
    const NoteData d = *vm->tabNoteData(QStringLiteral("bad"));

    // The detail shows it read-only with its message and offers no Edit; an edit tab of it gets
    // the same read-only view instead of an editor.
    DetailContentContext view(DetailTabType::note(d));
    view.notesVM = vm.get();
    view.onEdit = [] {};
    std::unique_ptr<DetailTabContentV> detail(SheetScreens::make(view, drafts.get()));
    auto* sd = qobject_cast<SheetDetailView*>(detail.get());
    ASSERT_TRUE(sd);
    EXPECT_FALSE(sd->vm()->sheet());
    EXPECT_FALSE(sd->vm()->canEdit());
    DetailContentContext editCtx(DetailTabType::editNote(d));
    editCtx.notesVM = vm.get();
    std::unique_ptr<DetailTabContentV> edit(SheetScreens::make(editCtx, drafts.get()));
    EXPECT_TRUE(qobject_cast<SheetDetailView*>(edit.get())) << "no editor for an unreadable body";

    // Even an editor state made for it saves and drafts nothing.
    vm->switchTabToEdit(QStringLiteral("bad"), d);
    SheetFormVM::Inputs in;
    in.noteData = d;
    // The state is built straight from its inputs, because SheetScreens::make() has just been
    // shown to return the read-only detail for this note.
    SheetFormVM& form = show(std::move(in));
    EXPECT_TRUE(form.isReadOnly());
    form.setTitle(QStringLiteral("Fixed"));
    type(form, 0, 0, QStringLiteral("overwrite"));
    const int updates = asked("file_update");
    form.save();
    clock->advance(1'000);
    // The condition can't become true, so this runs to its limit. It gives a request or draft
    // write started by mistake the chance to show up before the checks.
    driveUntil([] { return false; }, 0, 50);
    EXPECT_EQ(asked("file_update"), updates);
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("bad"))));
    EXPECT_EQ(writesState(QStringLiteral("bad")).value("body").toObject().value("note").toString(),
              QStringLiteral("{\"tabs\": 7"));
}

namespace {

// A sheet whose opening archives its finished first row, as the stand-in serves it.
SheetData choresSheet()
{
    SheetData chores = SheetData::makeDefault(4, 2);
    chores.tabs[0].data[0][0] = SheetCellVal::text(QStringLiteral("Done"));
    chores.tabs[0].data[1][0] = SheetCellVal::text(QStringLiteral("Open"));
    // The rule matches the value Done, which row 0 holds. After opening, that row is in the
    // archive and Open has moved up from row 1 to row 0, which is where the tests below look for
    // it.
    chores.tabs[0].meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::valueEquals, QStringLiteral("Done")};
    return chores;
}

}  // namespace

// Opening makes two changes that must stay apart: the archiving, which is saved on its own, and
// the restored draft, which must remain the user's unsaved change until they save it.
TEST_F(SheetFormVMTest, TheSaveAfterArchivingOnOpenWritesTheServersSheetAndKeepsTheDraft)
{
    struct Case {
        const char* name;
        bool oldDraft;  // written before the trust epoch: the strip asks to confirm it
    };
    for (const Case c : {Case{"confirmed draft", false}, Case{"draft from before the trust epoch", true}}) {
        SCOPED_TRACE(c.name);
        const QString id = c.oldDraft ? QStringLiteral("arc2") : QStringLiteral("arc1");
        put({sheetRecord(id, QStringLiteral("Chores"), *SheetData::toJSON(choresSheet()))});
        load();
        // The user's unsaved edit of the sheet, kept as a draft.
        SheetData drafted = choresSheet();
        // The note sits beside Open in row 1, and archiving moves that row to row 0. This is why
        // the check on the server's sheet looks at column 1 of both rows.
        drafted.tabs[0].data[1][1] = SheetCellVal::text(QStringLiteral("my note"));
        QVariantMap record{{"fileId", id},
                           {"baseVersion", 1},
                           {"baseTitle", "Chores"},
                           {"baseContent", *SheetData::toJSON(choresSheet())},
                           {"baseTags", QStringList{}},
                           {"title", "Chores"},
                           {"content", *SheetData::toJSON(drafted)},
                           {"tags", QStringList{}},
                           {"isSheet", true},
                           {"savedAt", 1.0}};
        // Leaving the entry out makes the draft unconfirmed. The flag is checked before and after
        // the archiving save, which must not confirm the draft on the user's behalf.
        if (!c.oldDraft) record.insert("trustEpoch", 2);
        drafts->stageDraft(editKey(id), record);
        drafts->persistNow(editKey(id));

        SheetFormVM& form = editForm(id);
        EXPECT_EQ(form.draftUnconfirmed(), c.oldDraft);
        ASSERT_TRUE(driveUntil([&] { return !form.edit().isSaving(); }, 2'000)) << dump();
        const std::optional<SheetData> saved = serverSheet(id);
        ASSERT_TRUE(saved);
        // The record starts at version 1, so 2 means exactly one write: the archiving. The draft's
        // base version has to follow it to 2 as well.
        EXPECT_EQ(writesState(id).value("row").toObject().value("ver").toInt(), 2) << "the archiving was saved";
        EXPECT_EQ(saved->cell(0, 0).rawText(), QStringLiteral("Open")) << "the finished row was archived";
        EXPECT_TRUE(saved->cell(0, 1).isEmpty() && saved->cell(1, 1).isEmpty()) << "the draft did not reach the server";
        EXPECT_TRUE(form.hasUnsavedChanges()) << "the draft stays the unsaved change";
        EXPECT_EQ(form.draftUnconfirmed(), c.oldDraft);
        const auto draft = storedDraft(editKey(id));
        ASSERT_TRUE(draft) << "the draft is kept";
        EXPECT_TRUE(draft->value("content").toString().contains(QStringLiteral("my note")));
        EXPECT_EQ(draft->value("baseVersion").toInt(), 2) << "on top of the archived version";
        forms.clear();
        vm->endEditing(id);
    }
}

TEST_F(SheetFormVMTest, EditsTypedWhileTheSaveAfterArchivingTravelsAreDrafted)
{
    put({sheetRecord(QStringLiteral("arc"), QStringLiteral("Chores"), *SheetData::toJSON(choresSheet()))});
    load();
    const int updates = asked("file_update");
    // Holding the answers keeps the archiving save under way for as long as the test needs, so the
    // typing certainly happens during it and not after.
    peer().holdAnswers(QStringLiteral("file_update"));
    SheetFormVM& form = editForm(QStringLiteral("arc"));
    ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 2'000)) << "the save after archiving travels";
    type(form, 0, 1, QStringLiteral("soon"));
    ASSERT_EQ(peer().releaseHeld(), 1);
    ASSERT_TRUE(driveUntil([&] { return !form.edit().isSaving(); }, 2'000)) << dump();
    clock->advance(SheetFormVM::draftWriteDelayMs);
    const auto draft = storedDraft(editKey(QStringLiteral("arc")));
    ASSERT_TRUE(draft) << "what was typed meanwhile survives a crash";
    EXPECT_TRUE(draft->value("content").toString().contains(QStringLiteral("soon")));

    // "Save" answered while the save after archiving travels saves once that one has ended.
    forms.clear();
    vm->endEditing(QStringLiteral("arc"));
    put({sheetRecord(QStringLiteral("arc3"), QStringLiteral("Chores"), *SheetData::toJSON(choresSheet()))});
    load();
    peer().holdAnswers(QStringLiteral("file_update"));
    SheetFormVM& again = editForm(QStringLiteral("arc3"));
    ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 2'000));
    type(again, 0, 1, QStringLiteral("later"));
    again.requestClose();
    ASSERT_TRUE(again.showCloseConfirm());
    again.saveAndClose();
    // isSaving() covers the waiting save too, although the request on its way belongs to the
    // archiving. The user's own request goes out after releaseHeld() lets that one end.
    EXPECT_TRUE(again.isSaving()) << "the answer is taken: the save waits for the one on its way";
    ASSERT_EQ(peer().releaseHeld(), 1);
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("arc3")); }, 2'000)) << dump();
    EXPECT_EQ(serverSheet(QStringLiteral("arc3"))->cell(0, 1).rawText(), QStringLiteral("later"));
    // Version 1 was put on the server, the archiving made it 2, and the user's save made it 3.
    EXPECT_EQ(writesState(QStringLiteral("arc3")).value("row").toObject().value("ver").toInt(), 3);
    // The three are the archiving of arc, the archiving of arc3 and the save of later. The text
    // typed into arc was drafted but never sent.
    EXPECT_EQ(asked("file_update") - updates, 3) << "two saves after archiving and the user's";
}

}  // namespace sheetscreenstest

namespace sheetscreenstest {

// A sheet deleted on another device while its edit tab waited: the save its opening's archiving
// makes writes nothing into it, and says nothing the user did not ask for.
TEST_F(SheetFormVMTest, TheSaveAfterArchivingOnOpenWritesNothingIntoASheetDeletedElsewhere)
{
    const QString id = QStringLiteral("arc3");
    put({sheetRecord(id, QStringLiteral("Chores"), *SheetData::toJSON(choresSheet()))});
    load();
    openInTab(id);
    const std::optional<NoteData> d = vm->tabNoteData(id);
    ASSERT_TRUE(d) << dump();
    vm->switchTabToEdit(id, *d);
    // The tab is in edit mode and marked as being edited before the deletion arrives, so the
    // deletion is held against a waiting edit. The editor itself is created afterwards by show(),
    // and that is when the archiving runs.
    vm->beginEditing(*d);
    trashedElsewhere(id);
    ASSERT_TRUE(vm->isDeletedEdit(id));
    app.warningBanners.clear();
    const int updates = asked("file_update");
    SheetFormVM::Inputs in;
    in.noteData = d;
    in.onDismiss = [this] { ++dismissed; };
    SheetFormVM& form = show(std::move(in));
    // Without this the rest would prove nothing: if no row had been archived, there would be no
    // save to hold back.
    ASSERT_TRUE(form.edit().didAutoArchiveOnOpen());
    driveUntil([] { return false; }, 0, 20);
    EXPECT_EQ(asked("file_update"), updates) << "written into a sheet deleted elsewhere";
    EXPECT_TRUE(app.warningBanners.isEmpty()) << app.warningBanners.join(" | ").toStdString();
    EXPECT_FALSE(form.isSaving());
    EXPECT_TRUE(form.hasUnsavedChanges()) << "the archived rows stay the edit's changes";
}

// Leaving while a save travels: a save that carries everything the editor holds needs no
// question, and the editor stays until it is written, when the tab goes on to the sheet saved;
// one typed after asks.
TEST_F(SheetFormVMTest, LeavingWhileASaveCarriesEverythingAsksNothing)
{
    struct Case {
        const char* name;
        bool retitled;  // the save carries a new title, else a changed cell
        // Text typed after save() is not part of what travels, so this is the case where leaving
        // would lose something and the question is due.
        bool typedAfter;
        bool asks;
    };
    const Case cases[] = {{"a new title on its way", true, false, false},
                          {"a changed cell on its way", false, false, false},
                          {"typed after the save went", false, true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forms.clear();
        vm->endEditing(QStringLiteral("103"));
        SheetFormVM& form = editForm(QStringLiteral("103"));
        // Gives 1001, 1002 and 1003, one for each case. The server keeps what earlier cases saved,
        // so a repeated value could leave the form unchanged and start no save.
        const QString value = QString::number(1000 + ++n);
        if (c.retitled) form.setTitle(form.title() + value);
        else type(form, 0, 1, value);
        form.save();
        ASSERT_TRUE(form.isSaving());
        if (c.typedAfter) type(form, 1, 1, QStringLiteral("2222"));
        form.requestClose();
        EXPECT_EQ(form.showCloseConfirm(), c.asks);
        // Asking to leave does not end the editor while its save is under way, even when no
        // question is shown. The tab changes over after the save has been written.
        EXPECT_FALSE(form.isEnded()) << "left before the save was written";
        ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        if (c.asks) {
            form.discardAndClose();
        } else {
            EXPECT_FALSE(vm->hasEditTab(QStringLiteral("103"))) << "the tab shows the sheet";
        }
    }
}

// The question's Save of a new sheet closes its tab with that save; changed while the creation
// travelled, the sheet stays open as an edit, and a later save does not close the tab unasked.
TEST_F(SheetFormVMTest, ANewSheetChangedDuringTheQuestionsSaveStaysOpenAfterwards)
{
    SheetFormVM& form = newForm(QStringLiteral("N1"));
    form.setTitle(QStringLiteral("Budget 2"));
    type(form, 0, 0, QStringLiteral("x"));
    form.requestClose();
    ASSERT_TRUE(form.showCloseConfirm());
    form.saveAndClose();
    ASSERT_TRUE(form.isSaving());
    // This edit comes after the creation was sent, so the new note is stored without it. The sheet
    // then has an unsaved change, which is why the close asked for earlier is dropped.
    type(form, 0, 1, QStringLiteral("y"));
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    EXPECT_FALSE(form.shouldCloseAfterSave());

    // An ordinary save, not an answer to the question. If the earlier wish to close were still
    // remembered, it would take effect here and fill savedAndClosed or raise dismissed.
    saveAndWait(form);
    EXPECT_TRUE(savedAndClosed.isEmpty()) << "the tab closed unasked";
    EXPECT_EQ(dismissed, 0) << "the tab closed unasked";
    const DetailTabType& tab = vm->detailTabs().last();
    ASSERT_EQ(tab.kind(), DetailTabType::Kind::note) << "saved: the tab shows the sheet";
    // The note's id is taken from the tab, because the sheet was known as N1 only until it was
    // created. The stored y shows that the second save updated that same note.
    EXPECT_EQ(serverSheet(tab.itemId())->cell(0, 1).rawText(), QStringLiteral("y"));
}

}  // namespace sheetscreenstest
