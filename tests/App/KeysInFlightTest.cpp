// Keys typed into the note editor's page at a person's pace and followed at once by a chord, in
// the real window against the stand-in: every action that takes the editor's text (a save, a tab
// switch, a close) takes every key typed before it, also the keys the page has not yet reported
// and the keys typed while its page still loads; Ctrl+W right after Ctrl+S closes the tab once
// saved; and a merged version keeps the caret where the user types.

#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Notes/Screens/NotesView.h"
#include "Revisions/LineDiff.h"

#include "RemoteFixture.h"

using namespace apptest;

namespace {

class KeysInFlightTest : public RemoteFixture {
protected:
    DetailAreaV* notesArea() const { return main->notesScreen()->detailArea(); }
    NoteFormView* noteForm() const { return qobject_cast<NoteFormView*>(noteContent()); }
    // Types `text` at a person's pace (10 ms a key) and presses the chord right after the last
    // key, with nothing waited for in between.
    void typeThenChord(const QString& text, Qt::Key chord, Qt::KeyboardModifiers mods = Qt::ControlModifier)
    {
        QWindow* w = app->window().windowHandle();
        for (QChar c : text) QTest::keyClick(w, c.toLatin1(), Qt::NoModifier, 10);
        QTest::keyClick(w, chord, mods);
        mvtest::processEvents();
    }
    // Every key handed to the page was reported by it: no action went on only because the wait
    // for the page ran out (each such wait holds the window for seconds, and a page slower than
    // it leaves the keys out).
    void TearDown() override
    {
        EXPECT_FALSE(logs.lines().join(u'\n').contains(QStringLiteral("編輯器頁面未及回報所有按鍵"))) << logText();
        RemoteFixture::TearDown();
    }
    QString storedNote(const QString& id) const { return stored(id).value("body").toObject().value("note").toString(); }
    // Opens notes 101 and 102 as two tabs, the second in its editor with the page's keyboard.
    void openTwoTabsEditingTheSecond(NoteFormView*& form)
    {
        ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
        main->notesScreen()->screenVM()->openNote(QStringLiteral("101"), false);
        ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
        ASSERT_EQ(main->notes().detailTabs().size(), 2);
        auto* web = form->editor()->findChild<QWebEngineView*>();
        ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs)) << "the page's editor never had the keyboard";
    }
    // Back on the edited note's tab: its editor once its page is ready.
    void backToTheEditor(NoteFormView*& form)
    {
        key(Qt::Key_2, Qt::ControlModifier);
        ASSERT_TRUE(mvtest::runUntil([&] { return (form = noteForm()) != nullptr; }, kHangBoundMs));
        ASSERT_TRUE(waitOnLoop([&] { return form->editor()->coordinator()->isEditorReady(); }, kHangBoundMs));
    }
    // The shopping list's editor with the page's caret at the end of the note; `first`: the body
    // the stand-in holds.
    void editAtTheEnd(NoteFormView*& form, QString& first)
    {
        ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
        first = storedNote(QStringLiteral("102"));
        ASSERT_TRUE(first.startsWith(QStringLiteral("- [ ] Milk\n"))) << first.toStdString();
        auto* web = form->editor()->findChild<QWebEngineView*>();
        ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs));
        key(Qt::Key_End, Qt::ControlModifier);
        ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs));
    }
    // `text` with the other device's change of the first line.
    static QString withSoyMilk(const QString& text)
    {
        return QString(text).replace(QStringLiteral("- [ ] Milk\n"), QStringLiteral("- [ ] Soy milk\n"));
    }
    // The other device changes the first line of `first`, and the stand-in tells every device.
    void otherDeviceWritesSoyMilk(const QString& first)
    {
        const QString theirs = withSoyMilk(first);
        ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(
            QStringLiteral("102"),
            {{"body", QJsonObject{{"note", theirs}}}, {"diff", LineDiff::makePatch(first, theirs).value_or(QString())}}, true));
    }
    void saveAndWaitForVersion(int version)
    {
        key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == version; }, kHangBoundMs))
            << logText();
    }
};

}  // namespace

// Ctrl+S pressed at once after the last key: the save writes every key typed, and the editor
// holds nothing more that is still unsaved.
TEST_F(KeysInFlightTest, ASaveRightAfterTypingWritesEveryKey)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openTwoTabsEditingTheSecond(form));
    const QString before = form->formVM()->content();
    typeThenChord(QStringLiteral("Typed fast "), Qt::Key_S);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 2; }, kHangBoundMs)) << logText();
    const QString saved = storedNote(QStringLiteral("102"));
    EXPECT_TRUE(saved.contains(QStringLiteral("Typed fast "))) << saved.toStdString();
    EXPECT_EQ(saved.size(), before.size() + 11) << saved.toStdString();
    // The stand-in stores the version before its answer reaches the client: the client's side is
    // waited for (keys that arrived after the save would keep the edit changed for good).
    EXPECT_TRUE(mvtest::runUntil([&] { return !main->notes().editingHasChanges(QStringLiteral("102")); }, kHangBoundMs))
        << "keys arrived after the save";
}

// Ctrl+1 at once after typing, and typing at once after Ctrl+2 while the editor's page loads
// again followed by Ctrl+1 before it is ready: the tab keeps every key, in the order typed.
TEST_F(KeysInFlightTest, TabSwitchesRightAfterTypingKeepEveryKey)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openTwoTabsEditingTheSecond(form));
    const QString before = form->formVM()->content();
    typeThenChord(QStringLiteral("Z1 "), Qt::Key_1);
    ASSERT_TRUE(qobject_cast<NoteDetailView*>(noteContent()));

    key(Qt::Key_2, Qt::ControlModifier);
    typeThenChord(QStringLiteral("Q2"), Qt::Key_1);
    ASSERT_NO_FATAL_FAILURE(backToTheEditor(form));
    EXPECT_TRUE(form->formVM()->content().contains(QStringLiteral("Z1 Q2"))) << form->formVM()->content().toStdString();
    ASSERT_NO_FATAL_FAILURE(saveAndWaitForVersion(2));
    const QString saved = storedNote(QStringLiteral("102"));
    EXPECT_TRUE(saved.contains(QStringLiteral("Z1 Q2"))) << saved.toStdString();
    EXPECT_EQ(saved.size(), before.size() + 5) << saved.toStdString();
}

// Ctrl+W at once after Ctrl+S, the save still on its way: the close waits for the save and then
// closes the tab, with what was typed written.
TEST_F(KeysInFlightTest, ACloseRightAfterASaveClosesTheTabOnceSaved)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openTwoTabsEditingTheSecond(form));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("wq")));
    const QString typed = form->formVM()->content();
    holdNext(standIn, "file_update");
    key(Qt::Key_S, Qt::ControlModifier);
    key(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    ASSERT_EQ(releaseHeld(standIn), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().detailTabs().size() == 1; }, kHangBoundMs))
        << "the tab stayed open: " << logText();
    EXPECT_EQ(storedNote(QStringLiteral("102")), typed);
    EXPECT_EQ(storedVersion(QStringLiteral("102")), 2);
}

// Typing at the end of the note while another device changed its first line (pushed): the merged
// version comes into the editor and the caret stays after what was typed, so the next key goes on
// there, not a few characters earlier inside the word.
TEST_F(KeysInFlightTest, TheCaretStaysWhereTheUserTypesThroughAMergedVersion)
{
    NoteFormView* form = nullptr;
    QString first;
    ASSERT_NO_FATAL_FAILURE(editAtTheEnd(form, first));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" decaf")));
    const QString mine = form->formVM()->content();
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesSoyMilk(first));
    ASSERT_TRUE(mvtest::runUntil([&] { return form->formVM()->content().contains(QStringLiteral("Soy milk")); }, kHangBoundMs))
        << logText();
    ASSERT_TRUE(waitOnLoop([&] { return form->editor()->coordinator()->lastText() == form->formVM()->content(); }, kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("!")));
    EXPECT_EQ(form->formVM()->content(), withSoyMilk(mine) + u'!');
}

// Typing while a save travels (its answer held at the stand-in) and then Ctrl+1 at once: the keys
// typed during the save stay in the tab, and the next save writes them with what came before and
// after.
TEST_F(KeysInFlightTest, KeysTypedDuringASaveSurviveATabSwitch)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openTwoTabsEditingTheSecond(form));
    const QString before = form->formVM()->content();
    key(Qt::Key_End, Qt::ControlModifier);
    holdNext(standIn, "file_update");
    typeThenChord(QStringLiteral(" body1"), Qt::Key_S);
    typeThenChord(QStringLiteral(" body2"), Qt::Key_1);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    ASSERT_EQ(releaseHeld(standIn), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 2; }, kHangBoundMs)) << logText();
    EXPECT_TRUE(storedNote(QStringLiteral("102")).endsWith(QStringLiteral(" body1"))) << storedNote(QStringLiteral("102")).toStdString();

    ASSERT_NO_FATAL_FAILURE(backToTheEditor(form));
    auto* web = form->editor()->findChild<QWebEngineView*>();
    ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs)) << "the page's editor never had the keyboard";
    key(Qt::Key_End, Qt::ControlModifier);
    typeThenChord(QStringLiteral(" body3"), Qt::Key_S);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 3; }, kHangBoundMs)) << logText();
    const QString saved = storedNote(QStringLiteral("102"));
    EXPECT_TRUE(saved.endsWith(QStringLiteral(" body1 body2 body3"))) << saved.toStdString();
    EXPECT_EQ(saved.size(), before.size() + 18) << saved.toStdString();
}

// Typing on at the end of the note's last line while another device's version of its first line
// arrives: every key lands at the caret in the order typed, also the keys still on their way to
// the editor's page as the merged version reaches it, and the next save writes them all on top
// of the other device's line.
TEST_F(KeysInFlightTest, KeysTypedWhileAMergedVersionArrivesAllLandAtTheCaretInOrder)
{
    NoteFormView* form = nullptr;
    QString first;
    ASSERT_NO_FATAL_FAILURE(editAtTheEnd(form, first));
    const QString merged = withSoyMilk(form->formVM()->content());
    const auto arrived = [&] { return form->formVM()->content().contains(QStringLiteral("Soy milk")); };

    // Typed steadily from before the other device saves until well after its version came in:
    // the version arrives between two keys of the stream, whichever they are.
    const QString stream = QStringLiteral(" abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    QWindow* w = app->window().windowHandle();
    QString typed;
    int afterArrival = -1;
    for (int i = 0; afterArrival < 12 && i < 4 * stream.size(); ++i) {
        if (i == 6) {
            ASSERT_NO_FATAL_FAILURE(otherDeviceWritesSoyMilk(first));
        }
        const QChar c = stream[i % stream.size()];
        QTest::keyClick(w, c.toLatin1(), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, 10);
        typed += c;
        if (afterArrival >= 0 || arrived()) ++afterArrival;
    }
    mvtest::processEvents();
    ASSERT_GE(afterArrival, 12) << "the other device's version never came in: " << logText();

    const QString expected = merged + typed;
    ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content().size() >= expected.size(); }, kHangBoundMs))
        << form->formVM()->content().toStdString();
    EXPECT_EQ(form->formVM()->content(), expected);
    // The caret is after the last key: the next one goes on there.
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("!")));
    EXPECT_EQ(form->formVM()->content(), expected + u'!');
    ASSERT_NO_FATAL_FAILURE(saveAndWaitForVersion(3));
    EXPECT_EQ(storedNote(QStringLiteral("102")), expected + u'!');
}

// Ctrl+S again while the first save is still on its way (its answer held at the stand-in): the
// second save waits for the first and then writes what was typed since, so both land, and the
// editor is left with nothing unsaved.
TEST_F(KeysInFlightTest, ASecondSaveWhileTheFirstTravelsWritesOnceTheFirstHasLanded)
{
    NoteFormView* form = nullptr;
    QString first;
    ASSERT_NO_FATAL_FAILURE(editAtTheEnd(form, first));
    const int updates = requestsOf(standIn, QStringLiteral("file_update"));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" one")));
    holdNext(standIn, "file_update");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" two")));
    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(form->formVM()->isSaving()) << "the second save shows as on its way";
    ASSERT_EQ(releaseHeld(standIn), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 3; }, kHangBoundMs))
        << "the second save never went: " << logText();
    EXPECT_EQ(storedNote(QStringLiteral("102")), first + QStringLiteral(" one two"));
    EXPECT_EQ(requestsOf(standIn, QStringLiteral("file_update")) - updates, 2);
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteDetailView*>(noteContent()) != nullptr; }, kHangBoundMs))
        << "the editor stayed open with unsaved changes";
    EXPECT_FALSE(main->notes().editingHasChanges(QStringLiteral("102")));
}

// Ctrl+E while a save travels (its answer held at the stand-in) keeps the editor: what is typed
// after it goes on into the editor, and the save lands with what it carried. Nothing typed after
// Ctrl+E, the editor gives way to the view once its save is written, and the view shows the
// version just saved.
TEST_F(KeysInFlightTest, CtrlEWhileASaveTravelsKeepsTheEditorUntilItIsSaved)
{
    NoteFormView* form = nullptr;
    QString first;
    ASSERT_NO_FATAL_FAILURE(editAtTheEnd(form, first));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" one")));
    holdNext(standIn, "file_update");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(noteForm(), form) << "the editor went while its save travelled";
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" two")));
    ASSERT_EQ(releaseHeld(standIn), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 2 && !form->formVM()->isSaving(); },
                                 kHangBoundMs)) << logText();
    EXPECT_EQ(storedNote(QStringLiteral("102")), first + QStringLiteral(" one"));
    ASSERT_EQ(noteForm(), form) << "the editor went with what was typed after Ctrl+E";
    EXPECT_EQ(form->formVM()->content(), first + QStringLiteral(" one two"));

    holdNext(standIn, "file_update");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(noteForm(), form) << "the editor went while its save travelled";
    ASSERT_EQ(releaseHeld(standIn), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteDetailView*>(noteContent()) != nullptr; }, kHangBoundMs))
        << "the editor stayed once saved";
    EXPECT_EQ(storedNote(QStringLiteral("102")), first + QStringLiteral(" one two"));
    auto* view = qobject_cast<NoteDetailView*>(noteContent());
    EXPECT_TRUE(view->body()->markdownView()->toPlainText().contains(QStringLiteral("one two")))
        << "the view shows an older version: " << view->body()->markdownView()->toPlainText().toStdString();
    EXPECT_FALSE(main->notes().editingHasChanges(QStringLiteral("102")));
}

// The same in the password editor: Ctrl+E while its save travels keeps the editor and what is
// typed after it.
TEST_F(KeysInFlightTest, CtrlEWhileAPasswordsSaveTravelsKeepsTheEditor)
{
    PswdFormV* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPswdEditor(QStringLiteral("202"), form));
    click(form->titleField());
    key(Qt::Key_End);
    typeKeys(QStringLiteral(" one"));
    const QString saved = form->formVM()->title();
    holdNext(standIn, "file_update");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(qobject_cast<PswdFormV*>(pswdContent()), form) << "the editor went while its save travelled";
    typeKeys(QStringLiteral(" two"));
    ASSERT_EQ(releaseHeld(standIn), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("202")) == 2 && !form->formVM()->isSaving(); },
                                 kHangBoundMs)) << logText();
    EXPECT_EQ(stored(QStringLiteral("202")).value("meta").toObject().value("title").toString(), saved);
    ASSERT_EQ(qobject_cast<PswdFormV*>(pswdContent()), form) << "the editor went with what was typed after Ctrl+E";
    EXPECT_EQ(form->formVM()->title(), saved + QStringLiteral(" two"));
}

// Typed on at the end of the note's last line before and after another device's change of that
// line came in as a conflict block: Undo takes the user's typing back out of the user's side, and
// Redo brings it back, as without a merge.
TEST_F(KeysInFlightTest, UndoAndRedoAfterAMergedVersionTakeAndBringBackWhatWasTyped)
{
    const QString lines = QStringLiteral("- [ ] Milk\n- [x] Bread\n");
    const QString held = storedNote(QStringLiteral("102"));
    const QString last = lines + QStringLiteral("- [ ] Coffee");
    ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(QStringLiteral("102"),
                                              {{"body", QJsonObject{{"note", last}}}, {"diff", LineDiff::makePatch(held, last).value_or(QString())}},
                                              true));
    NoteFormView* form = nullptr;
    QString first;
    ASSERT_NO_FATAL_FAILURE(editAtTheEnd(form, first));
    ASSERT_EQ(first, last);
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" one")));
    const QString theirs = lines + QStringLiteral("NOTE: - [ ] Coffee");
    ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(QStringLiteral("102"),
                                              {{"body", QJsonObject{{"note", theirs}}}, {"diff", LineDiff::makePatch(last, theirs).value_or(QString())}},
                                              true));
    const auto block = [&](const QString& mine) {
        return lines + QStringLiteral("<<<<<<< LOCAL\n- [ ] Coffee") + mine + QStringLiteral("\n=======\nNOTE: - [ ] Coffee\n>>>>>>> REMOTE");
    };
    ASSERT_TRUE(mvtest::runUntil([&] { return form->formVM()->content() == block(QStringLiteral(" one")); }, kHangBoundMs))
        << form->formVM()->content().toStdString() << logText();
    ASSERT_TRUE(waitOnLoop([&] { return form->editor()->coordinator()->lastText() == form->formVM()->content(); }, kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" two")));
    ASSERT_EQ(form->formVM()->content(), block(QStringLiteral(" one two")));

    // Each chord is pressed once the page has reported the one before and its change.
    const auto pressUntil = [&](Qt::Key k, const QString& wanted) {
        for (int i = 0; i < 4 && form->formVM()->content() != wanted; ++i) {
            key(k, Qt::ControlModifier);
            EXPECT_TRUE(waitOnLoop([&] { return !form->editor()->coordinator()->hasKeysInFlight(); }, kHangBoundMs));
        }
        return form->formVM()->content() == wanted;
    };
    EXPECT_TRUE(pressUntil(Qt::Key_Z, block(QString()))) << "Undo did not take the typing back: "
                                                         << form->formVM()->content().toStdString();
    EXPECT_TRUE(pressUntil(Qt::Key_Y, block(QStringLiteral(" one two")))) << "Redo did not bring it back: "
                                                                         << form->formVM()->content().toStdString();
}
