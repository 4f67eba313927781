// The note editor's state against the stand-in server and Safe: the save guard, edits typed
// while a save travels, drafts written, restored after a restart and confirmed, the close paths
// with their question, and the two ways out of a note whose history cannot be proved.

#include "NoteScreensFixture.h"

#include "Notes/Markdown/MdInsert.h"
#include "Records/LocalCacheEntry.h"

namespace notescreenstest {
namespace {

// These tests drive note editors (NoteFormVM) the way a user would and compare what the form, the
// view model's tabs, the stored draft and the server then hold. Typing is a plain setter call such
// as setContent, which changes the form and its draft at once. A save returns while it is still
// travelling, so a test turns the event loop with driveUntil until isSaving() is false before it
// reads what the server got. The fixture's counters and banner lists run on through a test, so
// tests that loop over cases take differences or clear them first.
class NoteFormVMTest : public NoteScreensFixture {};

}  // namespace

TEST_F(NoteFormVMTest, ASecondSaveWhileOneTravelsWaitsForItAndWritesOnlyWhatWasTypedSince)
{
    // Command-S twice, and Return in the question followed by Command-S: one write each while
    // nothing was typed in between; with typing in between, the second save writes it once the
    // first has ended (a new note is created once and then updated).
    struct Case {
        const char* name;
        bool newNote;
        bool viaQuestion;
        bool typedBetween;
    };
    const Case cases[] = {{"edit, save twice", false, false, false},
                          {"edit, question then save", false, true, false},
                          {"new note, save twice", true, false, false},
                          {"edit, typing between the saves", false, false, true},
                          {"new note, typing between the saves", true, false, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The running number gives each case its own uuid, title and body. Three cases reuse note
        // n1, so they write "body 1", "body 2" and "body 4"; with one fixed text the later ones
        // would have nothing to write and the expected update would not come.
        const QString uuid = QStringLiteral("G%1").arg(++n);
        NoteFormVM& form = c.newNote ? newForm(uuid) : editForm(QStringLiteral("n1"));
        form.setTitle(QStringLiteral("Title %1").arg(n));
        form.setContent(QStringLiteral("body %1").arg(n));
        // Counted before the first save, because the server's counts go on growing from case to
        // case.
        const int updates = asked("file_update");
        const int adds = asked("file_add");
        if (c.viaQuestion) {
            form.requestClose();
            ASSERT_TRUE(form.showCloseConfirm());
            form.answerSave();
        } else {
            form.save();
        }
        // The saves below test waiting only while this one is still under way; had it already
        // ended, they would start as ordinary saves.
        ASSERT_TRUE(form.isSaving()) << "the save is on its way";
        const QString last = QStringLiteral("body %1\nmore").arg(n);
        if (c.typedBetween) form.setContent(last);
        // Pressed twice on purpose: however many saves arrive while one travels, they add at most
        // one further write.
        form.save();
        form.save();
        EXPECT_TRUE(form.isSaving()) << "the second save waits";
        EXPECT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        // An edit with typing in between gives 1 + 1 = 2 updates, although save was asked three
        // times. A new note with typing gives 0 + 1 = 1 update beside its one add, and an edit
        // left alone after the first save gives 1 + 0 = 1.
        EXPECT_EQ(asked("file_update") - updates, (c.newNote ? 0 : 1) + (c.typedBetween ? 1 : 0));
        EXPECT_EQ(asked("file_add") - adds, c.newNote ? 1 : 0);
        if (c.typedBetween) {
            EXPECT_FALSE(vm->hasEditTab(form.itemId())) << "all saved: the tab shows the note";
            if (!c.newNote) {
                EXPECT_EQ(serverBody(QStringLiteral("n1")), last);
            }
        }
        forms.clear();
        // Beginning an edit again keeps a base that is already there, so the editing state of n1
        // is dropped here; otherwise the next case on n1 could be measured against this case's old
        // text.
        vm->endEditing(QStringLiteral("n1"));
    }
}

TEST_F(NoteFormVMTest, EditsTypedDuringASaveStayInTheEditorAndTheDraft)
{
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    form.setContent(QStringLiteral("line 1\nsent"));
    form.save();
    ASSERT_TRUE(form.isSaving());
    form.setContent(QStringLiteral("line 1\nsent\ntyped meanwhile"));
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();

    EXPECT_EQ(serverBody("n1"), QStringLiteral("line 1\nsent")) << "the save sent what was there when it started";
    EXPECT_EQ(form.content(), QStringLiteral("line 1\nsent\ntyped meanwhile"));
    // The base moves to the text that was sent, not to the text now in the form. The difference
    // between the two is what keeps hasChanges() true and the edit tab open.
    EXPECT_EQ(form.origContent(), QStringLiteral("line 1\nsent")) << "the saved version is the new base";
    EXPECT_TRUE(form.hasChanges());
    ASSERT_TRUE(vm->hasEditTab(QStringLiteral("n1"))) << "the editor stays open";
    EXPECT_EQ(vm->tabNoteData(QStringLiteral("n1"))->item.version, 2);
    const auto draft = storedDraft(editKey(QStringLiteral("n1")));
    ASSERT_TRUE(draft) << "the typed text is kept in the draft";
    EXPECT_EQ(draft->value("content").toString(), QStringLiteral("line 1\nsent\ntyped meanwhile"));
    // The draft is moved to the version just written as well, so it agrees with the tab, which
    // also stands at version 2.
    EXPECT_EQ(draft->value("baseVersion").toInt(), 2);

    // The next save builds on the version just written, and with nothing typed meanwhile it ends
    // the edit and drops the draft.
    saveAndWait(form);
    EXPECT_EQ(serverBody("n1"), QStringLiteral("line 1\nsent\ntyped meanwhile"));
    // The note starts at version 1, the first save makes it 2 and this one 3, so each of the two
    // saves wrote exactly one version.
    EXPECT_EQ(writesState(QStringLiteral("n1")).value("row").toObject().value("ver").toInt(), 3) << dump();
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("n1"))));
    EXPECT_FALSE(vm->hasEditTab(QStringLiteral("n1")));
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::note);
}

TEST_F(NoteFormVMTest, ANewNoteTypedIntoDuringItsCreationGoesOnAsAnEdit)
{
    NoteFormVM& form = newForm(QStringLiteral("N1"));
    form.setTitle(QStringLiteral("Trip"));
    form.setContent(QStringLiteral("pack"));
    form.save();
    ASSERT_TRUE(form.isSaving());
    // The note has no server id yet at this point. The extra line has to move from the new note's
    // tab and draft to an edit whose id is known only when the creation is answered.
    form.setContent(QStringLiteral("pack\nboots"));
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();

    ASSERT_EQ(vm->detailTabs().size(), 1);
    const DetailTabType tab = vm->detailTabs().first();
    ASSERT_EQ(tab.kind(), DetailTabType::Kind::editNote) << "the new-note tab became the new note's edit";
    const QString id = tab.itemId();
    EXPECT_EQ(serverBody(id), QStringLiteral("pack"));
    // The tab's note data stands for what was created, "pack", so the longer text is handed over
    // through the live content kept under the new id.
    EXPECT_EQ(vm->editingLiveContent().value(id), QStringLiteral("pack\nboots"));
    EXPECT_FALSE(storedDraft(newKey(QStringLiteral("N1"))));
    // The screen is taken away before the draft is read. The unsaved line must then be found under
    // the note's own edit key, since the draft under the new-note key has already gone.
    form.disappear();
    const auto draft = storedDraft(editKey(id));
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->value("content").toString(), QStringLiteral("pack\nboots"));
    EXPECT_EQ(asked("file_add"), 1) << "the note was created once";
}

TEST_F(NoteFormVMTest, SavingTrimsSpacesAroundTitleAndBodyAndTheSafeReadsTheNewVersion)
{
    NoteFormVM& form = editForm(QStringLiteral("n2"));
    form.setTitle(QStringLiteral(" \tShopping\u00a0"));
    // Trimming takes spaces, tabs and no-break spaces from both ends but stops at a line break.
    // Here the leading tab and the last space go, and the line break after "eggs" ends the
    // trimming, which leaves "milk\neggs\n".
    form.setContent(QStringLiteral("\tmilk\neggs\n "));
    EXPECT_EQ(storedDraft(editKey(QStringLiteral("n2")))->value("title").toString(), QStringLiteral(" \tShopping\u00a0"))
        << "the draft keeps what was typed";
    saveAndWait(form);
    EXPECT_EQ(serverMeta(QStringLiteral("n2")).value("title").toString(), QStringLiteral("Shopping"));
    EXPECT_EQ(serverBody(QStringLiteral("n2")), QStringLiteral("milk\neggs\n")) << "line breaks stay";
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Note updated"));
    // The tab has to show the trimmed text that was written, not the text as typed, or the note on
    // screen would differ from version 2 on the server.
    const std::optional<NoteData> shown = vm->tabNoteData(QStringLiteral("n2"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->content, QStringLiteral("milk\neggs\n"));
    EXPECT_EQ(shown->item.version, 2);
}

TEST_F(NoteFormVMTest, ChangesAndWhatCanBeSaved)
{
    struct Case {
        QString title, content;
        QStringList tags;
        bool hasChanges, canSave;
    };
    const QString nbsp = QStringLiteral("\u00a0");
    // A title and a text that is not blank are both needed to save, while any difference from the
    // empty note counts as a change. Line breaks count as text, because trimming leaves them:
    // "\n\n" can be saved with a title, whereas three spaces, or a tab and a no-break space,
    // cannot. The last row is the empty note again, so it has no change either.
    const Case cases[] = {
        {"", "\n\n", {}, true, false},
        {"a", "\n\n", {}, true, true},
        {"a", "   ", {}, true, false},
        {"a", "\t" + nbsp, {}, true, false},
        {" ", "x", {}, true, false},
        {"", "", {}, false, false},
    };
    // One form runs through all the rows. Each row sets title, content and tags, so nothing is
    // left over from the row before.
    NoteFormVM& form = newForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + "|" + c.content.toStdString());
        form.setTitle(c.title);
        form.setContent(c.content);
        form.setTags(c.tags);
        EXPECT_EQ(form.hasChanges(), c.hasChanges);
        EXPECT_EQ(form.canSave(), c.canSave);
    }

    // Tags in another order are a change; back to the base is none, and drops the draft.
    NoteFormVM& edit = editForm(QStringLiteral("n1"));
    edit.setTags({"t1", "t2"});
    edit.setTags({"t2", "t1"});
    EXPECT_TRUE(edit.hasChanges());
    EXPECT_TRUE(storedDraft(editKey(QStringLiteral("n1"))));
    // The note's own tags are just "t1", so this is the base again. The change flag in the form,
    // the one in the view model and the stored draft must all go together, or a restart would
    // bring back an edit that no longer exists.
    edit.setTags({"t1"});
    EXPECT_FALSE(edit.hasChanges());
    EXPECT_FALSE(vm->editingHasChanges(QStringLiteral("n1")));
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("n1"))));
}

TEST_F(NoteFormVMTest, DraftsComeBackAfterARestart)
{
    {
        NoteFormVM& edit = editForm(QStringLiteral("n1"));
        edit.setContent(QStringLiteral("line 1\nchanged"));
        NoteFormVM& fresh = newForm(QStringLiteral("R1"));
        fresh.setTitle(QStringLiteral("Unsent"));
        fresh.setContent(QStringLiteral("words"));
        // The restart waits until no draft is pending, so that what comes back below does not
        // depend on one that was still waiting to be written.
        ASSERT_TRUE(driveUntil([&] { return drafts->pendingDrafts().isEmpty(); }, 1'000)) << "written 0.35 s later";
    }
    // The process starts again: a new view model, new editors for the same tabs.
    forms.clear();
    makeVM();
    load();
    NoteFormVM& edit = editForm(QStringLiteral("n1"));
    EXPECT_EQ(edit.content(), QStringLiteral("line 1\nchanged"));
    // The draft supplies the edited text, while the base is still the note's own text. That is why
    // the restored edit counts as changed instead of passing for the saved version.
    EXPECT_EQ(edit.origContent(), QStringLiteral("line 1\nline 2"));
    EXPECT_TRUE(vm->editingHasChanges(QStringLiteral("n1")));
    NoteFormVM& fresh = newForm(QStringLiteral("R1"));
    EXPECT_EQ(fresh.title(), QStringLiteral("Unsent"));
    EXPECT_EQ(fresh.content(), QStringLiteral("words"));
    // What the draft restores also reaches the tab's own state, so the tab carries the title and
    // the unsaved mark and not just the form inside it.
    EXPECT_EQ(vm->detailTabs().last().newTab()->title, QStringLiteral("Unsent"));
    EXPECT_TRUE(vm->detailTabs().last().newTab()->hasUnsavedChanges);
}

TEST_F(NoteFormVMTest, ADraftFromBeforeTheTrustEpochWaitsForConfirmation)
{
    const QString key = editKey(QStringLiteral("n1"));
    // The draft is written by hand without a "trustEpoch" entry, and that missing entry is what
    // makes the form ask for confirmation. It must be stored before the editor opens, because the
    // form picks it up on opening; persistNow() skips the usual delay.
    drafts->stageDraft(key, {{"fileId", "n1"},       {"baseVersion", 1},   {"baseTitle", "Plan"},
                             {"baseContent", "line 1\nline 2"}, {"baseTags", QStringList{"t1"}}, {"title", "Plan"},
                             {"content", "old draft"}, {"tags", QStringList{"t1"}}, {"isSheet", false}, {"savedAt", 1.0}});
    drafts->persistNow(key);
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    EXPECT_EQ(form.content(), QStringLiteral("old draft"));
    EXPECT_TRUE(form.draftUnconfirmed());
    form.setContent(QStringLiteral("old draft, edited"));
    EXPECT_TRUE(form.draftUnconfirmed()) << "typing carries the missing epoch over";
    form.confirmDraft();
    EXPECT_FALSE(form.draftUnconfirmed());
    const auto stored = storedDraft(key);
    ASSERT_TRUE(stored);
    // Confirming stamps the current epoch, 2, on the stored draft together with the text as edited
    // since, so the confirmation holds for the typed text and not for the old one.
    EXPECT_EQ(stored->value("trustEpoch").toInt(), 2);
    EXPECT_EQ(stored->value("content").toString(), QStringLiteral("old draft, edited"));
}

TEST_F(NoteFormVMTest, ClosingAsksOnlyWithChanges)
{
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    form.requestClose();
    EXPECT_FALSE(form.showCloseConfirm());
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::note) << "back to the detail at once";

    // The close above turned the tab back into the note's detail, so the edit has to be opened
    // afresh.
    NoteFormVM& again = editForm(QStringLiteral("n1"));
    again.setContent(QStringLiteral("draft text"));
    again.requestClose();
    ASSERT_TRUE(again.showCloseConfirm());
    again.answerCancel();
    EXPECT_TRUE(vm->hasEditTab(QStringLiteral("n1")));
    EXPECT_EQ(again.content(), QStringLiteral("draft text"));
    // Cancelling ends that one question and nothing else: the text and the tab stay, and a second
    // request to close asks again.
    again.requestClose();
    again.answerDontSave();
    EXPECT_FALSE(vm->hasEditTab(QStringLiteral("n1")));
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("n1"))));
    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line 1\nline 2")) << "nothing was written";
}

TEST_F(NoteFormVMTest, ACloseFromTheTabStripIsAnsweredByThatNotesEditorOnly)
{
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    form.setContent(QStringLiteral("line 1\nsaved on close"));
    // The tab strip puts its question into the view model, where any open editor can see it. The
    // editor of n1 must compare the id and stay silent for n2.
    vm->setCloseConfirm(QStringLiteral("n2"), true);
    EXPECT_FALSE(form.showCloseConfirm()) << "another tab's close";
    vm->setCloseConfirm(std::nullopt, false);
    vm->setCloseConfirm(QStringLiteral("n1"), true);
    ASSERT_TRUE(form.showCloseConfirm());
    EXPECT_TRUE(form.closeReqFromTab());
    form.answerSave();
    // The view model's question is withdrawn as soon as it is answered, while the closing itself
    // waits for the save. If the question stayed up during the save, it could be answered a second
    // time.
    EXPECT_FALSE(vm->showNewNoteCloseConfirm());
    EXPECT_FALSE(vm->pendingCloseTabId());
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line 1\nsaved on close"));
    EXPECT_EQ(dismissed, 1) << "the tab closes after the save";
    EXPECT_FALSE(form.closeReqFromTab());
    EXPECT_FALSE(vm->editingFileIds().contains(QStringLiteral("n1")));

    // "Don't Save" on a new note drops its draft and its tab.
    NoteFormVM& fresh = newForm(QStringLiteral("D1"));
    fresh.setTitle(QStringLiteral("x"));
    ASSERT_TRUE(storedDraft(newKey(QStringLiteral("D1"))));
    fresh.requestClose();
    fresh.answerDontSave();
    EXPECT_FALSE(storedDraft(newKey(QStringLiteral("D1"))));
    EXPECT_FALSE(vm->hasNewNoteTab(QStringLiteral("D1")));
}

TEST_F(NoteFormVMTest, AFailedSaveOfTheQuestionsSaveLeavesTheNextSaveInTheEditor)
{
    struct Case {
        const char* name;
        bool newNote;  // else a close from the tab strip of an edit
    };
    for (const Case c : {Case{"edit closed from the tab strip", false}, Case{"new note", true}}) {
        SCOPED_TRACE(c.name);
        // These two record how a tab was closed: dismissed counts closes asked for from the tab
        // strip, savedAndClosed holds the notes a new note's question saved. They belong to the
        // fixture, so each case starts them from nothing.
        dismissed = 0;
        savedAndClosed.clear();
        NoteFormVM& form = c.newNote ? newForm(QStringLiteral("F1")) : editForm(QStringLiteral("n1"));
        form.setTitle(QStringLiteral("Kept"));
        form.setContent(QStringLiteral("kept body"));
        if (c.newNote) {
            form.requestClose();
        } else {
            vm->setCloseConfirm(QStringLiteral("n1"), true);
        }
        ASSERT_TRUE(form.showCloseConfirm());
        // The queued refusal answers the next write of that kind and is then used up, so the later
        // save in the same case goes through.
        peer().queue(c.newNote ? "file_add" : "file_update", {{"sealed", QJsonObject{{"_res", "err"}, {"code", "forbidden"}}}});
        form.answerSave();
        ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        EXPECT_EQ(dismissed, 0);
        EXPECT_TRUE(savedAndClosed.isEmpty());
        // The wish to close belongs to the save that failed. If it outlived that save, the later
        // Command-S would close the tab although nobody asked for it then.
        EXPECT_FALSE(form.shouldCloseAfterSave()) << "the failed save's close is over";

        // Saved later with Command-S: the editor leaves to the note's detail; the tab stays.
        form.save();
        ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        EXPECT_EQ(dismissed, 0) << "the tab was not closed";
        EXPECT_TRUE(savedAndClosed.isEmpty());
        // The tab is looked up by kind and title because a new note gets its id from the server,
        // so the test cannot name it beforehand.
        bool shownAsNote = false;
        for (const DetailTabType& t : vm->detailTabs())
            if (t.kind() == DetailTabType::Kind::note && t.noteData()->item.title == QStringLiteral("Kept")) shownAsNote = true;
        EXPECT_TRUE(shownAsNote) << dump();
        forms.clear();
    }
}

// "Save" answered for a note that cannot be saved as it stands (no text, or no title) writes
// nothing, says why, and keeps the editor: the close is withdrawn, so a later save leaves the tab
// in place instead of closing it.
TEST_F(NoteFormVMTest, ASaveAnswerForANoteThatCannotBeSavedSaysWhyAndKeepsTheTab)
{
    struct Case {
        const char* name;
        bool newNote;  // else a close from the tab strip of an edit whose text was all deleted
    };
    for (const Case c : {Case{"edit emptied", false}, Case{"new note with a title only", true}}) {
        SCOPED_TRACE(c.name);
        dismissed = 0;
        savedAndClosed.clear();
        app.infoBanners.clear();
        NoteFormVM& form = c.newNote ? newForm(QStringLiteral("F2")) : editForm(QStringLiteral("n1"));
        form.setTitle(QStringLiteral("Kept"));
        // With the title set and no text, the form has changes, so closing asks, but it cannot be
        // saved. That is the state in which the answer "Save" has nothing it may send.
        form.setContent(QString());
        if (c.newNote) {
            form.requestClose();
        } else {
            vm->setCloseConfirm(QStringLiteral("n1"), true);
        }
        ASSERT_TRUE(form.showCloseConfirm());
        const qsizetype sent = peer().requests().size();
        form.answerSave();
        // The condition is never true, so this lets the event loop run to its limit. A request
        // sent late would then be counted; checking straight after the answer could miss it.
        driveUntil([] { return false; }, 400, 300);
        EXPECT_EQ(peer().requests().size(), sent) << "nothing is written";
        EXPECT_FALSE(form.showCloseConfirm());
        EXPECT_EQ(app.infoBanners, QStringList{QStringLiteral("A note needs a title and some text before it can be saved")});
        EXPECT_EQ(dismissed, 0);
        EXPECT_FALSE(form.shouldCloseAfterSave());

        // The text typed afterwards, then Command-S: saved, and the tab stays.
        form.setContent(QStringLiteral("now with text"));
        form.save();
        ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        EXPECT_EQ(dismissed, 0) << "the tab was not closed";
        EXPECT_TRUE(savedAndClosed.isEmpty());
        forms.clear();
    }
}

TEST_F(NoteFormVMTest, TheScreensOfANewNotesTabShareItsSessionAndItsSave)
{
    // This test attaches and detaches the form itself, without newForm(), because the order of
    // those calls is what it checks. The inputs name the same tab twice: by its uuid, and by the
    // tab id made of "new_note_" and that uuid.
    NewTabState s = NewTabState::fresh();
    s.uuid = QStringLiteral("T1");
    openTab(DetailTabType::newNote(s));
    NoteFormVM::Inputs in;
    in.tabId = s.uuid;
    in.detailTabId = QStringLiteral("new_note_T1");
    NoteFormVM* first = NoteFormVM::attach(*vm, in, drafts.get());
    first->appear();
    first->setTitle(QStringLiteral("Trip"));
    first->setContent(QStringLiteral("pack"));
    const int adds = asked("file_add");
    // Holding the answer back keeps the creation unfinished for as long as the test needs, so the
    // screen surely goes and comes back within the save.
    peer().holdAnswers(QStringLiteral("file_add"));
    first->save();
    ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 2'000));
    // The tab's screen goes and comes back while the note is created.
    first->disappear();
    // The session has no screen after this, but its save is still travelling. It must live on, or
    // the answer would reach nobody and the returning screen would start with an empty note.
    first->detach();
    NoteFormVM* second = NoteFormVM::attach(*vm, in, drafts.get());
    second->appear();
    EXPECT_EQ(second, first) << "the tab's session, not a new one";
    EXPECT_TRUE(second->isSaving());
    EXPECT_EQ(second->title(), QStringLiteral("Trip"));
    second->setContent(QStringLiteral("pack\nboots"));
    ASSERT_EQ(peer().releaseHeld(), 1);
    ASSERT_TRUE(driveUntil([&] { return !second->isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(asked("file_add") - adds, 1) << "the note was created once";
    ASSERT_EQ(vm->detailTabs().size(), 1);
    const DetailTabType tab = vm->detailTabs().first();
    ASSERT_EQ(tab.kind(), DetailTabType::Kind::editNote) << "the typing goes on as the new note's edit";
    NoteFormVM::Inputs editIn;
    editIn.noteData = *tab.noteData();
    editIn.detailTabId = tab.id();
    NoteFormVM* edit = NoteFormVM::attach(*vm, editIn, drafts.get());
    // The inputs differ from the first ones, with note data and the edit tab's id instead of the
    // uuid, and still lead to the same object. The session follows its tab when the new note
    // becomes an edit.
    EXPECT_EQ(edit, second) << "the edit tab's screen finds the same session";
    EXPECT_EQ(edit->content(), QStringLiteral("pack\nboots"));
    second->disappear();
    second->detach();
    // Three attach calls returned the same object, and this is the third detach, so each screen
    // has given up its own hold. The object should not be used after the last one.
    edit->detach();
}

TEST_F(NoteFormVMTest, TheNewNoteQuestionSavesReportsAndCloses)
{
    NoteFormVM& form = newForm(QStringLiteral("Q1"));
    form.setTitle(QStringLiteral("Ideas"));
    form.setContent(QStringLiteral("one"));
    form.requestClose();
    form.answerSave();
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    // A new note's question reports the saved note here instead of raising dismissed. The tab has
    // gone by then, so this report is where the id for the server check comes from.
    ASSERT_EQ(savedAndClosed.size(), 1);
    EXPECT_EQ(savedAndClosed.first().kind(), DetailTabType::Kind::note);
    EXPECT_EQ(serverBody(savedAndClosed.first().itemId()), QStringLiteral("one"));
    EXPECT_FALSE(vm->hasNewNoteTab(QStringLiteral("Q1")));
    EXPECT_FALSE(storedDraft(newKey(QStringLiteral("Q1"))));
}

TEST_F(NoteFormVMTest, TheWordCountAndPaneFocusFollowTheirNotifications)
{
    NoteFormVM& form = editForm(QStringLiteral("n1"), PaneId::right);
    struct Case {
        QVariant object;
        QVariant count;
        int expected;
    };
    // The rows build on each other. The first sets 7, the next three must leave it at 7, and the
    // last sets 0, which shows that zero is taken as a real count and not as a missing one.
    const Case cases[] = {
        {QStringLiteral("note_n1"), 7, 7},
        {QStringLiteral("note_n2"), 9, 7},          // another editor's count
        {QStringLiteral("note_n1"), QStringLiteral("3"), 7},  // not an integer
        {QVariant(), 4, 7},                        // no object: only for an editor without a tab id
        {QStringLiteral("note_n1"), 0, 0},
    };
    for (const Case& c : cases) {
        NotificationHub::shared().post(MdNotification::wordCountChanged, c.object, {{"count", c.count}});
        EXPECT_EQ(form.wordCount(), c.expected) << c.object.toString().toStdString();
    }
    EXPECT_TRUE(form.isPaneFocused());
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(PaneId::left));
    EXPECT_FALSE(form.isPaneFocused());
    // The text "right" is used because it names this form's own pane: if it were accepted, the
    // focus would come back, so staying unfocused proves that it was ignored.
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QStringLiteral("right"));
    EXPECT_FALSE(form.isPaneFocused()) << "an object that is no pane is ignored";
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(PaneId::right));
    EXPECT_TRUE(form.isPaneFocused());
}

TEST_F(NoteFormVMTest, DiscardingForRecoveryTakesTwoPressesWithinFourSeconds)
{
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    form.setContent(QStringLiteral("my draft"));
    // The server's copy is given version 5 so that the last checks can tell it from the version
    // the edit started with.
    enterRecovery(QStringLiteral("n1"), QStringLiteral("server text"), MetadataTrust::verified, 5);
    ASSERT_TRUE(form.recovery());

    form.discardAndLoadRemote();
    EXPECT_TRUE(form.recovery()->discardArmed);
    EXPECT_EQ(form.content(), QStringLiteral("my draft"));
    // The clock moves by exactly the arming time, so the arming has lapsed at the limit itself and
    // not just after it. The next press therefore arms again instead of discarding.
    clock->advance(NotesVM::discardArmMs);
    EXPECT_FALSE(form.recovery()->discardArmed) << "the arming lapses";
    EXPECT_EQ(form.content(), QStringLiteral("my draft"));

    form.discardAndLoadRemote();
    form.discardAndLoadRemote();
    EXPECT_EQ(form.content(), QStringLiteral("server text"));
    EXPECT_FALSE(form.hasChanges());
    EXPECT_FALSE(form.recovery()) << "the banner goes";
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("n1"))));
    EXPECT_EQ(vm->tabNoteData(QStringLiteral("n1"))->item.version, 5);
    // The server's text becomes the base as well as the content. With the old base, the freshly
    // loaded text would count as a change of the user's.
    EXPECT_EQ(vm->editingBase().value(QStringLiteral("n1")).content, QStringLiteral("server text"));
}

TEST_F(NoteFormVMTest, AnUntrustedServerCopyKeepsTheDraft)
{
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    form.setContent(QStringLiteral("my draft"));
    enterRecovery(QStringLiteral("n1"), QStringLiteral("server text"), MetadataTrust::unverified);
    form.discardAndLoadRemote();
    // The same two presses that load a verified copy have no such effect on an unverified one: the
    // text, the banner and the stored draft all stay.
    form.discardAndLoadRemote();
    EXPECT_EQ(form.content(), QStringLiteral("my draft"));
    EXPECT_TRUE(form.recovery());
    EXPECT_TRUE(storedDraft(editKey(QStringLiteral("n1"))));
    EXPECT_EQ(app.dangerBanners.last(),
              QStringLiteral("This note's server data could not be verified, so your draft was kept and not merged"));
}

TEST_F(NoteFormVMTest, AConflictCopyLoadsTheServerCopyUnlessTheUserTypedMeanwhile)
{
    for (const bool typeDuring : {true, false}) {
        SCOPED_TRACE(typeDuring ? "typed during the copy" : "no typing");
        NoteFormVM& form = editForm(QStringLiteral("n1"));
        form.setContent(QStringLiteral("my draft"));
        enterRecovery(QStringLiteral("n1"), QStringLiteral("server text"), MetadataTrust::verified);
        const int adds = asked("file_add");
        bool done = false;
        // The lambda captures nothing and takes the form and the flag as parameters, so the
        // coroutine does not depend on the lambda object, which is gone after this statement. Both
        // references stay valid because the test waits for the flag before the pass ends.
        [](NoteFormVM& f, bool& done) -> QCoro::Task<void> {
            co_await f.saveConflictCopy();
            done = true;
        }(form, done);
        ASSERT_TRUE(form.recovery()->isBusy) << "both buttons are disabled while the copy is made";
        // Loading the server's copy now would wipe out these words, which are newer than the copy
        // being made. The form must notice them when the copy is finished and keep both its text
        // and the recovery banner.
        if (typeDuring) form.setContent(QStringLiteral("my draft, more"));
        ASSERT_TRUE(driveUntil([&] { return done; }, 2'000)) << dump();
        EXPECT_EQ(asked("file_add") - adds, 1) << "the copy exists either way";
        if (typeDuring) {
            EXPECT_EQ(form.content(), QStringLiteral("my draft, more"));
            EXPECT_TRUE(form.recovery());
        } else {
            EXPECT_EQ(form.content(), QStringLiteral("server text"));
            EXPECT_FALSE(form.recovery());
        }
        forms.clear();
        // The first pass leaves the edit open with its recovery still showing. Ending it and
        // turning the tab back into the detail lets the second pass open n1 as a new edit.
        vm->endEditing(QStringLiteral("n1"));
        vm->convertEditToDetail(*vm->tabNoteData(QStringLiteral("n1")));
    }
}

}  // namespace notescreenstest

namespace notescreenstest {

// Conflict blocks still in the text: a save asks first. Cancel writes nothing (and withdraws the
// wish to close of the question's Save); "Save Anyway" writes them as they are.
TEST_F(NoteFormVMTest, ASaveAsksBeforeWritingConflictBlocks)
{
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    const QString blocks = QStringLiteral("<<<<<<< LOCAL\nmine\n=======\ntheirs\n>>>>>>> REMOTE\nline 2");
    form.setContent(blocks);
    form.save();
    EXPECT_EQ(form.saveQuestion(), NoteFormVM::SaveQuestion::conflictBlocks);
    EXPECT_FALSE(form.isSaving());
    // Saving again while the question is up does not stack a second one: the single cancel below
    // clears it.
    form.save();
    form.cancelSave();
    EXPECT_EQ(form.saveQuestion(), NoteFormVM::SaveQuestion::none);

    form.requestClose();
    form.answerSave();
    ASSERT_EQ(form.saveQuestion(), NoteFormVM::SaveQuestion::conflictBlocks);
    form.cancelSave();
    // Here the save came from the close question, so cancelling must also drop the wish to close.
    // Otherwise a later save would take the tab away.
    EXPECT_FALSE(form.shouldCloseAfterSave());
    EXPECT_EQ(asked("file_update"), 0);

    form.save();
    form.saveWithConflictBlocks();
    EXPECT_TRUE(form.isSaving());
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(serverBody(QStringLiteral("n1")), blocks);
}

// The note renamed here and, differently, on the other device: the version that brings the other
// title keeps the user's, says so, and the next save asks which to keep. Each answer writes the
// chosen title; a title the user makes the other device's own asks nothing.
TEST_F(NoteFormVMTest, ATitleRenamedOnBothSidesIsChosenAtTheNextSave)
{
    struct Case {
        const char* name;
        QString id, mine, theirs;
        bool keepMine;
        QString written;
    };
    const Case cases[] = {{"keep mine", "n1", "Plan B", "Plan C", true, "Plan B"},
                          {"use theirs", "n2", "Shopping", "Food", false, "Food"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteFormVM& form = editForm(c.id);
        form.setTitle(c.mine);
        // The body is changed too, so that both answers can be checked to write the typed text
        // along with the chosen title.
        form.setContent(form.content() + QStringLiteral("\ntyped"));
        // With "push" false the other device's version is not announced, so it arrives when
        // handleTabUpdate() below fetches it and the test decides the moment.
        peer().control({{"cmd", "writes_remote"}, {"id", c.id}, {"title", c.theirs}, {"push", false}});
        app.warningBanners.clear();
        bool fetched = false;
        // The id is passed by value, so the coroutine keeps its own copy across its waits. The
        // flag is a pointer to a local that outlives the fetch, since the test waits for it.
        auto fetch = [](NotesVM* notes, QString id, bool* done) -> QCoro::Task<void> {
            co_await notes->handleTabUpdate(id, true);
            *done = true;
        }(vm.get(), c.id, &fetched);
        ASSERT_TRUE(driveUntil([&] { return fetched; }, 2'000)) << dump();
        EXPECT_EQ(form.title(), c.mine);
        EXPECT_EQ(form.otherTitle(), std::optional<QString>(c.theirs));
        EXPECT_EQ(app.warningBanners, QStringList{"The title was also changed on another device"});

        const int updates = asked("file_update");
        form.save();
        // The save stops at the question before anything is sent, so the update count must still
        // be the one taken just above. The chosen answer then carries the save on.
        ASSERT_EQ(form.saveQuestion(), NoteFormVM::SaveQuestion::titleChoice);
        EXPECT_EQ(asked("file_update"), updates);
        if (c.keepMine) form.keepMyTitle();
        else form.useOtherTitle();
        ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        EXPECT_EQ(serverMeta(c.id).value("title").toString(), c.written);
        EXPECT_TRUE(serverBody(c.id).endsWith(QStringLiteral("\ntyped")));
        // Once a title is chosen, the other one has to be forgotten, or the following save would
        // ask about it again.
        EXPECT_FALSE(vm->editingOtherTitles().contains(c.id));
        forms.clear();
    }

    // The user's title already is the other device's: no question.
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    form.setTitle(QStringLiteral("Plan D"));
    peer().control({{"cmd", "writes_remote"}, {"id", "n1"}, {"title", "Plan E"}, {"push", false}});
    bool fetched = false;
    auto fetch = [](NotesVM* notes, bool* done) -> QCoro::Task<void> {
        co_await notes->handleTabUpdate(QStringLiteral("n1"), true);
        *done = true;
    }(vm.get(), &fetched);
    ASSERT_TRUE(driveUntil([&] { return fetched; }, 2'000)) << dump();
    // After the fetch the form holds "Plan D" and the other device's title is "Plan E". Typing
    // "Plan E" removes the difference, so the save has nothing left to ask.
    form.setTitle(QStringLiteral("Plan E"));
    form.save();
    EXPECT_EQ(form.saveQuestion(), NoteFormVM::SaveQuestion::none);
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(serverMeta(QStringLiteral("n1")).value("title").toString(), QStringLiteral("Plan E"));
}

}  // namespace notescreenstest

namespace notescreenstest {

// A note deleted on another device whose edit still holds conflict blocks: Save says at once that
// the note was deleted, instead of first asking whether to write blocks that cannot be written.
TEST_F(NoteFormVMTest, ASaveOfANoteDeletedElsewhereAsksNothingFirst)
{
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    // These blocks would make an ordinary save ask first, so an answer without a question shows
    // that the deletion is checked before the text.
    form.setContent(QStringLiteral("<<<<<<< LOCAL\nmine\n=======\ntheirs\n>>>>>>> REMOTE\n"));
    WsMgr::FileListDiff gone;
    gone.listVer = QStringLiteral("7");
    gone.trashed = QStringList{"n1"};
    vm->applyListDiff(gone);
    app.warningBanners.clear();
    form.save();
    EXPECT_EQ(form.saveQuestion(), NoteFormVM::SaveQuestion::none);
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(app.warningBanners, QStringList{"Not saved: deleted elsewhere. Use Save as New Note"});
    EXPECT_EQ(asked("file_update"), 0);
}

// A save of a note deleted elsewhere, by Ctrl+S after a save the server refused, or by the close
// question's Save when the tab strip asked to close: it says the note was deleted and where its
// text can go, not that the server could not be reached; nothing is written, and the edit stays
// open with its text for Save as New Note.
TEST_F(NoteFormVMTest, ASaveOfANoteDeletedElsewhereSaysItWasDeleted)
{
    struct Case {
        const char* name;
        const char* id;
        bool failedBefore;  // an earlier save came back refused by the server
        bool fromQuestion;  // Save in the question the tab strip's close raised, else Ctrl+S
    };
    const Case cases[] = {{"Ctrl+S after a refused save", "n1", true, false},
                          {"Save in the close question", "n2", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.id);
        NoteFormVM& form = editForm(id);
        form.setContent(QStringLiteral("typed here"));
        if (c.failedBefore) {
            // The refused save leaves lastSaveFailed() set. The later refusal has another cause,
            // so that old mark must be cleared and must not put the blame on the server.
            peer().queue("file_update", {{"status", 500}, {"text", "down"}});
            saveAndWait(form);
            ASSERT_TRUE(form.lastSaveFailed());
        }
        trashedElsewhere(id);
        // The deletion leaves the open edit waiting instead of closing it, so there is still a
        // form whose Save can be refused.
        ASSERT_EQ(vm->deletedEditState(id), DeletedEdits::State::waiting);
        app.warningBanners.clear();
        app.dangerBanners.clear();
        // Taken after the refused save, so that its request is not counted and the check below
        // proves that the later save sent nothing.
        const int updates = asked("file_update");
        if (c.fromQuestion) {
            vm->setCloseConfirm(id, true);
            ASSERT_TRUE(form.showCloseConfirm());
            form.answerSave();
        } else {
            form.save();
        }
        ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        EXPECT_EQ(app.warningBanners, QStringList{"Not saved: deleted elsewhere. Use Save as New Note"});
        EXPECT_TRUE(app.dangerBanners.isEmpty()) << app.dangerBanners.join(" | ").toStdString();
        EXPECT_FALSE(form.lastSaveFailed()) << "the editor blames the server";
        EXPECT_EQ(asked("file_update"), updates);
        EXPECT_TRUE(vm->hasEditTab(id));
        EXPECT_EQ(dismissed, 0) << "the tab closed with the text in it";
        EXPECT_FALSE(form.showCloseConfirm());
        EXPECT_FALSE(form.shouldCloseAfterSave()) << "a later save would close the tab unasked";
        EXPECT_EQ(form.content(), QStringLiteral("typed here"));
    }
}

}  // namespace notescreenstest

namespace notescreenstest {

// Saved again while a save travels, after another device deleted the note: the refusal is said at
// once, not once the first save has ended, and nothing waits to be refused later.
TEST_F(NoteFormVMTest, ASaveOfANoteDeletedWhileASaveTravelsIsRefusedAtOnce)
{
    const QString refused = QStringLiteral("Not saved: deleted elsewhere. Use Save as New Note");
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    form.setContent(QStringLiteral("sent"));
    form.save();
    ASSERT_TRUE(form.isSaving());
    // The deletion arrives between the two saves. Without it, the second save would wait for the
    // first, as any save does while another travels.
    trashedElsewhere(QStringLiteral("n1"));
    app.warningBanners.clear();
    form.setContent(QStringLiteral("sent\ntyped after"));
    form.save();
    EXPECT_EQ(app.warningBanners, QStringList{refused}) << "said at once";
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    // Counted again after the first save has ended: a second save left waiting would be refused at
    // that point and raise the same banner twice.
    EXPECT_EQ(app.warningBanners.count(refused), 1) << app.warningBanners.join(" | ").toStdString();
    EXPECT_EQ(form.content(), QStringLiteral("sent\ntyped after")) << "the text stays";
}

// The question's Save of a new note closes its tab with that save; typed into while the creation
// travelled, the note stays open as an edit, and a later save does not close the tab unasked.
TEST_F(NoteFormVMTest, ANewNoteTypedIntoDuringTheQuestionsSaveStaysOpenAfterwards)
{
    NoteFormVM& form = newForm(QStringLiteral("N1"));
    form.setTitle(QStringLiteral("Trip"));
    form.setContent(QStringLiteral("pack"));
    form.requestClose();
    ASSERT_TRUE(form.showCloseConfirm());
    form.answerSave();
    ASSERT_TRUE(form.isSaving());
    form.setContent(QStringLiteral("pack\nboots"));
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    // The save succeeded, but the text typed meanwhile is not in it, so the tab cannot close. The
    // wish to close has to end here and not wait for the next save.
    EXPECT_FALSE(form.shouldCloseAfterSave());
    ASSERT_EQ(vm->detailTabs().size(), 1);
    ASSERT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::editNote);

    saveAndWait(form);
    // Both ways of closing are checked, because the wish came from a new note's question but the
    // tab is an edit by now, and an edit's close is counted in dismissed.
    EXPECT_TRUE(savedAndClosed.isEmpty()) << "the tab closed unasked";
    EXPECT_EQ(dismissed, 0) << "the tab closed unasked";
    ASSERT_EQ(vm->detailTabs().size(), 1);
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::note) << "saved: the tab shows the note";
    EXPECT_EQ(serverBody(vm->detailTabs().first().itemId()), QStringLiteral("pack\nboots"));
}

}  // namespace notescreenstest
