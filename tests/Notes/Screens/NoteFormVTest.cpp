// The note editor's widgets on the real editor page, offscreen: the body reaches the page, the
// title and keys drive the form, Command-S saves what the Safe then reads, the close question,
// the recovery strip's two-step discard, and both palettes. The web engine is slow: one note
// editor per test, waits on a real event loop.

#include "NoteScreensFixture.h"
#include "NoteWidgetSupport.h"
#include "WidgetChecks.h"

#include "Items/Views/DeletedEditBarV.h"
#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Notes/Markdown/MdInsert.h"
#include "Notes/Markdown/MdToolbar.h"
#include "Notes/Screens/NoteChainRecoveryBannerV.h"
#include "Notes/Screens/NoteFormView.h"
#include "Tabs/ScreenKeys.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "Revisions/LineDiff.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace notescreenstest {
namespace {

using namespace notewidgets;

// Holds one note form widget per test on top of the base fixture's view model, drafts and server
// helpers. A test calls showEditor() first, since view is null until then, and press() and the
// view's accessors work on what it built.
class NoteFormVTest : public NoteScreensFixture {
protected:
    void TearDown() override
    {
        // The form was built on *vm and drafts.get(), so it is destroyed before the base fixture's
        // own teardown runs.
        view.reset();
        // TagsMgr is shared by the whole process, so tags set by one test would otherwise still be
        // defined in the next.
        TagsMgr::shared().setTags({});
        NoteScreensFixture::TearDown();
    }
    // The edit tab of a listed note with its editor on screen and its page ready.
    void showEditor(const QString& id)
    {
        openInTab(id);
        // The pointer is dereferenced unchecked, so id must name a note whose tab openInTab() has
        // just opened. The copy is taken before the switch, so the tab and the form start from the
        // same data.
        const NoteData d = *vm->tabNoteData(id);
        vm->switchTabToEdit(id, d);
        DetailContentContext c(DetailTabType::editNote(d));
        // For note n1 this gives "note_n1", the id under which word counts for this tab are
        // posted.
        c.detailTabId = QStringLiteral("note_") + id;
        c.notesVM = vm.get();
        c.onDismiss = [this] { ++dismissed; };
        view = std::make_unique<NoteFormView>(*vm, c, drafts.get());
        // The spy is in place before the event loop runs again, so a ready signal that arrives
        // during the wait below is counted.
        QSignalSpy ready(view->editor(), &CodeMirrorEditor::editorReady);
        view->resize(800, 600);
        view->show();
        // QApplication::focusWidget() answers for the active window, and press() relies on it to
        // find the field that has focus.
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(waitFor([&] { return ready.count() > 0; })) << "the editor page did not load";
    }
    // Sends a shortcut written in the design's notation, such as ⌘S, after folding it to the
    // platform's keys. It goes to the focused widget, or to the form itself when nothing has
    // focus. Just the first chord of the sequence is sent.
    void press(QStringView designed)
    {
        const QKeySequence seq = KeyMap::foldedSequence(KeyMap::parse(designed));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : view.get(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
    }
    std::unique_ptr<NoteFormView> view;
};

}  // namespace

TEST_F(NoteFormVTest, EditingAndSavingThroughTheWidgets)
{
    // The tags are defined before the form is built, so its row has two chips from the start. The
    // note n1 already carries t1.
    TagsMgr::shared().setTags({Tag{"t1", "Work", "blue", 0}, Tag{"t2", "Home", "green", 1}});
    showEditor(QStringLiteral("n1"));
    // The default state of Save stands for unsaved changes: off here, on once the title has been
    // typed into below.
    EXPECT_FALSE(view->saveButton()->isDefault()) << "no changes yet";
    ASSERT_TRUE(view->tagRow());
    const QList<TagChip*> chips = view->tagRow()->findChildren<TagChip*>();
    ASSERT_EQ(chips.size(), 2);
    EXPECT_TRUE(chips[0]->isChecked()) << "the note's tag is picked";
    EXPECT_FALSE(chips[1]->isChecked());
    // A click adds the chip's tag behind those already picked, so t1 stays and t2 follows it.
    chips[1]->click();
    EXPECT_EQ(view->formVM()->tags(), (QStringList{"t1", "t2"}));
    EXPECT_EQ(view->editor()->text(), QStringLiteral("line 1\nline 2"));
    EXPECT_EQ(view->titleField()->text(), QStringLiteral("Plan"));
    EXPECT_EQ(view->versionLabel()->text(), QStringLiteral("v1"));
    for (QWidget* w : std::initializer_list<QWidget*>{view->titleField(), view->backButton(), view->saveButton(),
                                                      view->editor()})
        EXPECT_FALSE(accessibleName(w).isEmpty()) << w->objectName().toStdString();
    // Save draws its check mark beside the word, not as a font glyph.
    EXPECT_EQ(mvtest::undrawnFaces({{view->saveButton(), QStringLiteral("Save")}}).join(u'\n').toStdString(), "");

    // Typing goes in behind the existing title, so "Plan" becomes "Plan A".
    view->titleField()->setFocus();
    QTest::keyClicks(view->titleField(), QStringLiteral(" A"));
    EXPECT_EQ(view->formVM()->title(), QStringLiteral("Plan A"));
    EXPECT_TRUE(view->saveButton()->isDefault());
    // The page gets the new text and the form learns of it through the signal, which is emitted by
    // hand because no keys are typed into the page.
    view->editor()->setText(QStringLiteral("line 1\nline two"));
    Q_EMIT view->editor()->textEdited(QStringLiteral("line 1\nline two"));

    for (const QPalette& p : {lightPalette(), darkPalette()}) {
        view->setPalette(p);
        EXPECT_TRUE(drawsSomething(*view));
    }

    // The word count under the editor speaks English: one word, not "1 words".
    const std::pair<int, QString> counts[] = {{1, "1 word"}, {2, "2 words"}, {11, "11 words"}};
    // 11 is in the list because it ends in 1 yet takes the plural, so a rule that looked at the
    // last digit would fail here.
    for (const auto& [count, shown] : counts) {
        // The count travels through the hub and is addressed by the detail tab id that
        // showEditor() gave the form.
        NotificationHub::shared().post(MdNotification::wordCountChanged, QStringLiteral("note_n1"), {{"count", count}});
        EXPECT_TRUE(view->wordCountLabel()->isVisible()) << count;
        EXPECT_EQ(view->wordCountLabel()->text(), shown);
    }

    press(u"⌘S");
    // The save has begun by the time the key press returns, but it cannot finish until
    // driveUntil() runs, which leaves room to test the state in between.
    ASSERT_TRUE(view->formVM()->isSaving());
    EXPECT_FALSE(view->saveButton()->isEnabled()) << "the button waits for the save";
    // A second press while the first save is under way must be ignored; the count of one
    // file_update below proves it.
    press(u"⌘S");
    ASSERT_TRUE(driveUntil([&] { return !view->formVM()->isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(asked("file_update"), 1);
    // Title, body and tags were changed separately, and all three have to arrive with that single
    // update.
    EXPECT_EQ(serverMeta(QStringLiteral("n1")).value("title").toString(), QStringLiteral("Plan A"));
    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line 1\nline two"));
    EXPECT_EQ(serverMeta(QStringLiteral("n1")).value("tags").toArray(), (QJsonArray{"t1", "t2"}));
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::note) << "back to the note view";
}

TEST_F(NoteFormVTest, TheTagRowFollowsTheTagListWhileTheEditorIsOpen)
{
    // With no tags defined the row still exists as a widget, merely hidden, so it can fill up
    // later without the form being rebuilt.
    TagsMgr::shared().setTags({});
    showEditor(QStringLiteral("n1"));
    ASSERT_TRUE(view->tagRow());
    EXPECT_FALSE(view->tagRow()->isVisible()) << "no tags defined: no row";
    // Looks the chips up afresh on each call, because a change of the tag list may replace them
    // and leave older pointers dangling.
    const auto names = [&] {
        QStringList out;
        for (TagChip* c : view->tagRow()->findChildren<TagChip*>()) out << c->tag().name;
        return out;
    };

    TagsMgr::shared().setTags({Tag{"t1", "Work", "blue", 0}, Tag{"t2", "Home", "green", 1}});
    EXPECT_TRUE(view->tagRow()->isVisible()) << "a tag added in Tags shows at once";
    EXPECT_EQ(names(), (QStringList{"Work", "Home"}));
    EXPECT_TRUE(view->tagRow()->findChildren<TagChip*>()[0]->isChecked()) << "the note's tag is picked";

    TagsMgr::shared().setTags({Tag{"t1", "Work", "blue", 0}});
    // No event loop runs between the change and this check, so a removed chip must leave the row
    // at once. One that was just queued for deletion would still be found among the children.
    EXPECT_EQ(names(), (QStringList{"Work"})) << "a deleted tag goes and can no longer be picked";
    TagsMgr::shared().setTags({Tag{"t1", "Work", "blue", 0}, Tag{"t3", "Trips", "red", 1}});
    const QList<TagChip*> chips = view->tagRow()->findChildren<TagChip*>();
    ASSERT_EQ(chips.size(), 2);
    chips[1]->click();
    // The pick of t1 has survived each rebuild of the list, and the newly defined t3 is added
    // behind it.
    EXPECT_EQ(view->formVM()->tags(), (QStringList{"t1", "t3"}));

    TagsMgr::shared().setTags({});
    EXPECT_FALSE(view->tagRow()->isVisible());
}

TEST_F(NoteFormVTest, TheCloseQuestionAndTheRecoveryStrip)
{
    showEditor(QStringLiteral("n1"));
    view->titleField()->setFocus();
    QTest::keyClicks(view->titleField(), QStringLiteral("!"));
    // The title is now "Plan!", so going back raises the question instead of closing the editor.
    view->backButton()->click();
    QMessageBox* question = view->closeQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->informativeText(), QStringLiteral("Do you want to save changes before closing?"));
    // Cancel takes the question back and changes nothing else: the edit tab stays, and the edited
    // title is still there when the strip is tested below.
    question->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    EXPECT_FALSE(view->formVM()->showCloseConfirm());
    EXPECT_TRUE(vm->hasEditTab(QStringLiteral("n1")));

    enterRecovery(QStringLiteral("n1"), QStringLiteral("server text"), MetadataTrust::verified);
    NoteChainRecoveryBannerV* strip = view->recoveryBanner();
    ASSERT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->discardButton()->text(), QStringLiteral("Discard draft and load remote"));
    for (const QPalette& p : {lightPalette(), darkPalette()}) {
        strip->setPalette(p);
        EXPECT_TRUE(drawsSomething(*strip));
    }
    // The first press merely arms the button: its label changes and the draft title "Plan!" is
    // untouched. The second press discards the draft, which brings back "Plan" and the server's
    // text.
    strip->discardButton()->click();
    EXPECT_EQ(strip->discardButton()->text(), QStringLiteral("Confirm discard"));
    EXPECT_EQ(view->formVM()->title(), QStringLiteral("Plan!"));
    strip->discardButton()->click();
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(view->formVM()->content(), QStringLiteral("server text"));
    EXPECT_EQ(view->titleField()->text(), QStringLiteral("Plan"));
    // The form has its new content at once, but the page takes it over later, so the editor's text
    // is polled.
    EXPECT_TRUE(waitFor([&] { return view->editor()->text() == QStringLiteral("server text"); }, 2'000));
}

}  // namespace notescreenstest

// Saves that meet another device's version, or lose their screen, while the user goes on.
namespace notescreenstest {
namespace {

// Adds helpers for saves that overlap with other events. The tests share one order: type, press
// ⌘S, check that the save is running, then interfere before driveUntil() lets it finish. Deriving
// from the other fixture shares its helpers, not its tests.
class NoteFormSaveTest : public NoteFormVTest {
protected:
    // The body as typed into the editor page.
    void typeBody(const QString& text)
    {
        view->editor()->setText(text);
        Q_EMIT view->editor()->textEdited(text);
    }
    // Another device writes the next version of the note's body, with its revision diff.
    static void otherDeviceWrites(const QString& id, const QString& from, const QString& to)
    {
        // The diff leads from the old body to the new one, so from must be the body the server
        // holds at that moment. If no patch can be made, the diff is sent as an empty string.
        remoteWrite(id, {{"body", QJsonObject{{"note", to}}}, {"diff", LineDiff::makePatch(from, to).value_or(QString())}});
    }
};

}  // namespace

TEST_F(NoteFormSaveTest, TypingDuringAMergedSaveLandsOnTheMergedText)
{
    showEditor(QStringLiteral("n1"));
    TrustGate::shared().registry.insert(QStringLiteral("n1"), MetadataTrust::verified);
    // The other device adds a line at the top while the user adds one at the bottom, so the two
    // changes do not touch and merge without a conflict.
    otherDeviceWrites(QStringLiteral("n1"), QStringLiteral("line 1\nline 2"), QStringLiteral("line 0\nline 1\nline 2"));

    typeBody(QStringLiteral("line 1\nline 2\nmine"));
    press(u"⌘S");
    ASSERT_TRUE(view->formVM()->isSaving());
    // The save has already taken its text, so this line is missing from what reaches the server
    // and must be carried over onto the merged text afterwards.
    typeBody(QStringLiteral("line 1\nline 2\nmine\ntyped meanwhile"));
    ASSERT_TRUE(driveUntil([&] { return !view->formVM()->isSaving(); }, 2'000)) << dump();

    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line 0\nline 1\nline 2\nmine")) << "saved merged";
    const QString both = QStringLiteral("line 0\nline 1\nline 2\nmine\ntyped meanwhile");
    EXPECT_EQ(view->formVM()->content(), both) << "the typing goes on top of the merge";
    EXPECT_EQ(view->editor()->text(), both) << "and the page shows it";
    // The edit tab stays open because the later typing is still unsaved. After the second save
    // nothing is left over, and the tab leaves edit mode.
    EXPECT_TRUE(vm->hasEditTab(QStringLiteral("n1")));
    EXPECT_FALSE(vm->pendingMergeConflict());

    // The next save keeps the other device's line.
    press(u"⌘S");
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("n1")); }, 2'000)) << dump();
    EXPECT_EQ(serverBody(QStringLiteral("n1")), both);
}

TEST_F(NoteFormSaveTest, TypingAfterATrailingSpaceDuringAMergedSaveIsNoConflict)
{
    // The save sends the body trimmed; the merge was built from that, and so is the typing's base.
    showEditor(QStringLiteral("n1"));
    TrustGate::shared().registry.insert(QStringLiteral("n1"), MetadataTrust::verified);
    otherDeviceWrites(QStringLiteral("n1"), QStringLiteral("line 1\nline 2"), QStringLiteral("line 0\nline 1\nline 2"));

    // The trailing space matters. The save sends "mine", and the typing then makes it "mine too".
    // Measured against "mine", just the typing changed that line; measured against "mine ", the
    // merge and the typing would both have changed it, and that would be a conflict.
    typeBody(QStringLiteral("line 1\nline 2\nmine "));
    press(u"⌘S");
    ASSERT_TRUE(view->formVM()->isSaving());
    typeBody(QStringLiteral("line 1\nline 2\nmine too"));
    ASSERT_TRUE(driveUntil([&] { return !view->formVM()->isSaving(); }, 2'000)) << dump();

    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line 0\nline 1\nline 2\nmine"));
    EXPECT_FALSE(vm->pendingMergeConflict()) << "the user's own line is no conflict";
    EXPECT_EQ(view->formVM()->content(), QStringLiteral("line 0\nline 1\nline 2\nmine too"));
}

TEST_F(NoteFormSaveTest, TypingThatClashesWithAMergedSaveRaisesTheConflict)
{
    showEditor(QStringLiteral("n1"));
    TrustGate::shared().registry.insert(QStringLiteral("n1"), MetadataTrust::verified);
    otherDeviceWrites(QStringLiteral("n1"), QStringLiteral("line 1\nline 2"), QStringLiteral("line one\nline 2"));

    typeBody(QStringLiteral("line 1\nline 2\nmine"));
    press(u"⌘S");
    ASSERT_TRUE(view->formVM()->isSaving());
    // The line the other device changed is changed here too, differently.
    typeBody(QStringLiteral("line I\nline 2\nmine"));
    ASSERT_TRUE(driveUntil([&] { return !view->formVM()->isSaving(); }, 2'000)) << dump();

    // The server holds the merged text from the first save; the conflict markers appear in the
    // form alone.
    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line one\nline 2\nmine"));
    ASSERT_TRUE(vm->pendingMergeConflict()) << "the clash is raised, not written over";
    EXPECT_EQ(vm->pendingMergeConflict()->fileId, QStringLiteral("n1"));
    EXPECT_TRUE(view->formVM()->content().contains(QStringLiteral("<<<<<<< LOCAL")));
    EXPECT_TRUE(app.warningBanners.contains(QStringLiteral("Merge conflict in 'Plan' - please resolve")));
}

TEST_F(NoteFormSaveTest, ASaveRunsToItsEndWhenItsScreenGoesMeanwhile)
{
    showEditor(QStringLiteral("n1"));
    typeBody(QStringLiteral("line 1\nline 2\nsaved"));
    press(u"⌘S");
    ASSERT_TRUE(view->formVM()->isSaving());
    // Another tab is selected: the pane drops the screen while the save travels.
    view.reset();
    // The form and its view model can no longer be asked whether the save is done, so its end is
    // read from the tab leaving edit mode. The save must therefore not depend on the widget.
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("n1")); }, 2'000)) << dump();
    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line 1\nline 2\nsaved"));
    // The note started at version 1, and one save makes it 2.
    EXPECT_EQ(vm->tabNoteData(QStringLiteral("n1"))->item.version, 2) << "the tab shows the saved version";
    EXPECT_FALSE(hasEditDraft(QStringLiteral("n1"))) << "the saved edit's draft is gone";
}

}  // namespace notescreenstest

namespace notescreenstest {

// The note deleted on another device while edited: the editor's strip appears, names its
// buttons, draws in both palettes, and "Save as New Note" keeps the text as a new note.
TEST_F(NoteFormVTest, TheStripOfANoteDeletedElsewhereKeepsTheTextAsANewNote)
{
    showEditor(QStringLiteral("n1"));
    ASSERT_TRUE(view->deletedBar());
    EXPECT_FALSE(view->deletedBar()->isVisible());
    // The text is set on the form directly, so it is an unsaved edit that exists nowhere on the
    // server when the note is deleted.
    view->formVM()->setContent(QStringLiteral("line 1\nline 2\nkept"));
    WsMgr::FileListDiff gone;
    gone.listVer = QStringLiteral("7");
    gone.trashed = QStringList{"n1"};
    // The deletion arrives as a list change naming n1 as trashed, and the strip must be visible as
    // soon as this call returns.
    vm->applyListDiff(gone);
    DeletedEditBarV* bar = view->deletedBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(accessibleName(bar->keepButton()), QStringLiteral("Save as New Note"));
    EXPECT_EQ(accessibleName(bar->discardButton()), QStringLiteral("Discard"));
    // A QLabel guesses by default whether its text is rich text. Fixed to plain text, it shows any
    // markup in the message literally.
    EXPECT_EQ(bar->message()->textFormat(), Qt::PlainText);
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        view->setPalette(palette);
        EXPECT_TRUE(drawsSomething(*bar));
    }
    // The count so far is the baseline, so the check below measures just the adds caused by the
    // button.
    const int adds = asked("file_add");
    QTest::mouseClick(bar->keepButton(), Qt::LeftButton);
    EXPECT_FALSE(bar->keepButton()->isEnabled()) << "pressed twice, the text would be kept twice";
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("n1")); }, 2'000)) << dump();
    EXPECT_EQ(asked("file_add"), adds + 1);
    // The new note's id is not known beforehand, so it is read from the first tab, which now shows
    // the new note.
    EXPECT_EQ(serverBody(vm->detailTabs().first().itemId()), QStringLiteral("line 1\nline 2\nkept"));
}

// Conflict blocks left in the text: Save asks in a question whose answers the form takes.
TEST_F(NoteFormVTest, ConflictBlocksAreSavedOnlyWhenTheQuestionIsAnsweredSo)
{
    showEditor(QStringLiteral("n1"));
    const QString blocks = QStringLiteral("<<<<<<< LOCAL\nmine\n=======\ntheirs\n>>>>>>> REMOTE\n");
    view->formVM()->setContent(blocks);
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    // Named asked1 so that it does not hide the fixture's asked(), which is called further down.
    QMessageBox* asked1 = view->saveQuestion();
    ASSERT_TRUE(asked1 && asked1->isVisible());
    EXPECT_EQ(asked1->objectName(), QStringLiteral("conflictBlocksQuestion"));
    EXPECT_EQ(asked1->textFormat(), Qt::PlainText);
    QTest::mouseClick(asked1->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    // The question goes away through the event loop, so its end is waited for, and asked1 is not
    // used after this point.
    ASSERT_TRUE(waitFor([&] { return !view->saveQuestion(); }));
    EXPECT_EQ(view->formVM()->saveQuestion(), NoteFormVM::SaveQuestion::none);
    // Cancelling sends nothing to the server.
    EXPECT_EQ(asked("file_update"), 0);

    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(view->saveQuestion());
    // The second press of Save raises the question anew, so the button is looked up in the current
    // box and not through the earlier pointer.
    QTest::mouseClick(view->saveQuestion()->findChild<QPushButton*>(QStringLiteral("saveAnywayButton")), Qt::LeftButton);
    // Both conditions are needed: not saving is also true before a save starts, and the request
    // may be counted before its answer has been handled.
    ASSERT_TRUE(driveUntil([&] { return asked("file_update") == 1 && !view->formVM()->isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(serverBody(QStringLiteral("n1")), blocks);
}

}  // namespace notescreenstest
