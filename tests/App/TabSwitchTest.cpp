// Tab switches and pane moves in the real window against the stand-in server and Safe, with keys
// sent to the window so that its focus decides where they land: typing at once after Ctrl+digit
// while the note editor's page loads again, an edit tab moved to the other pane with its edit and
// its save in flight, and a spreadsheet tab added with a cell selected. What the server stores is
// checked each time.

#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Notes/Markdown/MdViewportStore.h"
#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"
#include "Passwords/Editor/PswdFormV.h"
#include "Passwords/Editor/PswdFormVM.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetTabBarView.h"
#include "Sheets/SheetModel.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabBarV.h"
#include "Tabs/DetailTabView.h"

#include "StandInActions.h"
#include "StandInFixture.h"
#include "WebWait.h"
#include "WidgetChecks.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>
#include <QWindow>

using namespace apptest;

namespace {

class TabSwitchTest : public EndToEndPaired {
protected:
    DetailAreaV* notesArea() const { return main->notesScreen()->detailArea(); }
    DetailAreaV* pswdsArea() const { return main->passwordsScreen()->detailArea(); }
    template <typename T>
    T* shown(DetailAreaV* area, PaneId pane) const
    {
        return qobject_cast<T*>(area->pane(pane)->content());
    }
    // The class or name of what has the keyboard, for messages.
    std::string keyboardOwner() const
    {
        QWidget* w = QApplication::focusWidget();
        if (!w) {
            QWidget* a = QApplication::activeWindow();
            QWindow* fw = QGuiApplication::focusWindow();
            return std::string("nothing; active window ") + (a ? a->metaObject()->className() : "none") + " " +
                   (a ? a->objectName().toStdString() : "") + ", focus window " +
                   (fw ? fw->metaObject()->className() : "none") + " " + (fw ? fw->objectName().toStdString() : "") +
                   ", main focus child " +
                   (app->window().focusWidget() ? app->window().focusWidget()->metaObject()->className() : "none");
        }
        return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
            .toStdString();
    }
    // The keyboard is on a control of a tab strip (a tab, "Split Right", the tab list's chevron).
    bool keyboardOnAStrip(DetailAreaV* area) const
    {
        QWidget* w = QApplication::focusWidget();
        for (PaneId p : {PaneId::left, PaneId::right})
            if (w && area->pane(p)->tabBar()->isAncestorOf(w)) return true;
        return false;
    }
    // Types into the note editor's page once it has the keyboard.
    void typeIntoPage(NoteFormView* form, const QString& text)
    {
        auto* web = form->editor()->findChild<QWebEngineView*>();
        ASSERT_TRUE(web);
        ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs)) << "the page's editor has no keyboard; it is on " << keyboardOwner();
        const QString before = form->formVM()->content();
        typeInto(app->window(), text);
        ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content().size() == before.size() + text.size(); }, kHangBoundMs))
            << form->formVM()->content().toStdString();
    }
    QString storedNote(const QString& id) const
    {
        return storedRecord(standIn, id).value("body").toObject().value("note").toString();
    }
    int storedVersion(const QString& id) const
    {
        return storedRecord(standIn, id).value("row").toObject().value("ver").toInt();
    }
};

}  // namespace

// Ctrl+1 to another tab and Ctrl+2 back to an edited note, then typing at once while the editor's
// page loads again: every key reaches the note (held until the page is ready), none reaches a
// button of the strip ("Split Right" would move the tab), and the save writes it all.
TEST_F(TabSwitchTest, TypingAtOnceAfterCtrlDigitBackToAnEditedNoteReachesTheNote)
{
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    main->notesScreen()->screenVM()->openNote(QStringLiteral("101"), false);
    main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), false);
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* d = shown<NoteDetailView>(notesArea(), PaneId::left);
        return d && d->body()->markdownView()->toPlainText().contains(QStringLiteral("Bread"));
    }, kHangBoundMs)) << logText();
    ASSERT_NO_FATAL_FAILURE(editAfterItsRead(shown<NoteDetailView>(notesArea(), PaneId::left)->editButton(), QStringLiteral("102")));
    NoteFormView* form = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (form = shown<NoteFormView>(notesArea(), PaneId::left)) != nullptr; }, kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("zq")));
    const QString typed = form->formVM()->content();
    // The page has told where its caret is, which the tab's next editor puts it back to.
    ASSERT_TRUE(waitOnLoop([] {
        const auto caret = MdViewportStore::shared().selection({QStringLiteral("left"), QStringLiteral("note_102")});
        return caret && caret->head == 2;
    }, kHangBoundMs)) << "the page never told its caret";

    key(Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(shown<NoteDetailView>(notesArea(), PaneId::left));
    EXPECT_FALSE(keyboardOnAStrip(notesArea())) << "the keyboard is on " << keyboardOwner();
    key(Qt::Key_2, Qt::ControlModifier);
    typeInto(app->window(), QStringLiteral("xy "));
    mvtest::processEvents();
    EXPECT_FALSE(keyboardOnAStrip(notesArea())) << "the keyboard is on " << keyboardOwner();
    form = shown<NoteFormView>(notesArea(), PaneId::left);
    ASSERT_TRUE(form) << "the note's tab moved or closed";
    EXPECT_TRUE(waitOnLoop([&] { return form->formVM()->content().size() == typed.size() + 3; }, kHangBoundMs))
        << form->formVM()->content().toStdString();
    EXPECT_TRUE(form->formVM()->content().contains(QStringLiteral("zqxy "))) << form->formVM()->content().toStdString();
    EXPECT_EQ(main->notes().detailTabs().size(), 2);
    EXPECT_TRUE(main->notes().splitTabs().isEmpty()) << "a key pressed Split Right";

    // The save leaves the editor for the note's view: what it writes is what the editor held.
    const QString written = form->formVM()->content();
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 2; }, kHangBoundMs)) << logText();
    EXPECT_EQ(storedNote(QStringLiteral("102")), written);
}

// Back on an edited note's tab, its new screen draws Save enabled (there is something to save)
// and shows the word count as soon as its page is ready, before any key.
TEST_F(TabSwitchTest, AnEditedNoteShownAgainDrawsSaveEnabledAndCountsItsWordsAtOnce)
{
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    main->notesScreen()->screenVM()->openNote(QStringLiteral("101"), false);
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("zq")));

    key(Qt::Key_1, Qt::ControlModifier);
    // The key builds the tab's new screen as it is handled; its page is watched from there on,
    // before any event has run, so that its readiness cannot come unseen.
    QTest::keyClick(app->window().windowHandle(), Qt::Key_2, Qt::ControlModifier);
    form = shown<NoteFormView>(notesArea(), PaneId::left);
    ASSERT_TRUE(form);
    QSignalSpy ready(form->editor(), &CodeMirrorEditor::editorReady);
    ASSERT_TRUE(waitOnLoop([&] { return ready.count() > 0; }, kHangBoundMs)) << "the editor page did not load";
    EXPECT_TRUE(waitOnLoop([&] { return form->wordCountLabel()->isVisible(); }, kHangBoundMs)) << "no word count before a key";
    ASSERT_TRUE(form->formVM()->hasChanges());
    QPushButton* save = form->saveButton();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(mvtest::iconInk(save).name(), save->palette().color(QPalette::Active, QPalette::ButtonText).name())
        << "Save is drawn as the disabled Save of an unchanged note";
}

// "Split Right" (its shortcut) on an edited note: the screen in the right pane is the same edit,
// with the text typed, the unsaved mark and the keyboard, and its save writes that text.
TEST_F(TabSwitchTest, AnEditedNoteMovedToTheOtherPaneKeepsItsEdit)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("zq")));
    const QString typed = form->formVM()->content();

    key(Qt::Key_Backslash, Qt::ControlModifier);
    NoteFormView* moved = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (moved = shown<NoteFormView>(notesArea(), PaneId::right)) != nullptr; }, kHangBoundMs));
    EXPECT_EQ(moved->formVM()->content(), typed) << "the moved editor shows the last saved text";
    EXPECT_TRUE(main->notes().editingHasChanges(QStringLiteral("102"))) << "the tab lost its unsaved mark";
    EXPECT_TRUE(moved->saveButton()->isEnabled());
    typeInto(app->window(), QStringLiteral("xy"));
    EXPECT_TRUE(waitOnLoop([&] { return moved->formVM()->content().size() == typed.size() + 2; }, kHangBoundMs))
        << "the keys went to " << keyboardOwner() << ": " << moved->formVM()->content().toStdString();
    // The caret moved with the tab: the typing goes on where it stopped.
    EXPECT_EQ(moved->formVM()->content(), QString(typed).insert(typed.indexOf(QStringLiteral("zq")) + 2, QStringLiteral("xy")));

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 2; }, kHangBoundMs)) << logText();
    EXPECT_TRUE(storedNote(QStringLiteral("102")).contains(QStringLiteral("zq"))) << storedNote(QStringLiteral("102")).toStdString();
}

// A password's notes typed and saved, typed on while the save travels, then the tab moved to the
// other pane: the moved form shows what was typed, and its save writes it; the notes the first
// save wrote are never written over with an empty field.
TEST_F(TabSwitchTest, APasswordMovedToTheOtherPaneWhileItsSaveTravelsKeepsItsNotes)
{
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("201"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return shown<PswdDetailV>(pswdsArea(), PaneId::left) != nullptr; }, kHangBoundMs))
        << logText();
    ASSERT_NO_FATAL_FAILURE(editAfterItsRead(shown<PswdDetailV>(pswdsArea(), PaneId::left)->editButton(), QStringLiteral("201")));
    PswdFormV* form = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (form = shown<PswdFormV>(pswdsArea(), PaneId::left)) != nullptr; }, kHangBoundMs));
    const auto storedNotes = [&] { return storedRecord(standIn, QStringLiteral("201")).value("body").toObject().value("note").toString(); };

    click(form->notesField());
    typeInto(app->window(), QStringLiteral("Desk drawer"));
    ASSERT_EQ(form->formVM()->notes(), QStringLiteral("Desk drawer"));
    holdNext(standIn, "file_update");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    typeInto(app->window(), QStringLiteral(" key"));

    key(Qt::Key_Backslash, Qt::ControlModifier);
    PswdFormV* moved = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (moved = shown<PswdFormV>(pswdsArea(), PaneId::right)) != nullptr; }, kHangBoundMs));
    EXPECT_EQ(moved->notesField()->toPlainText(), QStringLiteral("Desk drawer key")) << "the moved form lost the typing";
    EXPECT_TRUE(moved->formVM()->isSaving()) << "the tab's save is still running";

    ASSERT_EQ(releaseHeld(standIn), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return !moved->formVM()->isSaving(); }, kHangBoundMs)) << logText();
    EXPECT_EQ(storedNotes(), QStringLiteral("Desk drawer"));
    EXPECT_EQ(moved->notesField()->toPlainText(), QStringLiteral("Desk drawer key"));
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedNotes() != QStringLiteral("Desk drawer"); }, kHangBoundMs)) << logText();
    EXPECT_EQ(storedNotes(), QStringLiteral("Desk drawer key"));
}

// A cell with text selected, then "+" beside the sheet's tabs: the new tab's value field is empty,
// a click in the new tab writes nothing into it, and the saved sheet keeps the new tab empty.
TEST_F(TabSwitchTest, ASheetTabAddedWithACellSelectedStartsWithNothingPending)
{
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    main->notesScreen()->screenVM()->openNote(QStringLiteral("103"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return shown<SheetDetailView>(notesArea(), PaneId::left) != nullptr; }, kHangBoundMs))
        << logText();
    ASSERT_NO_FATAL_FAILURE(editAfterItsRead(shown<SheetDetailView>(notesArea(), PaneId::left)->editButton(), QStringLiteral("103")));
    SheetFormView* editor = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (editor = shown<SheetFormView>(notesArea(), PaneId::left)) != nullptr; }, kHangBoundMs));
    SheetGridView* grid = editor->grid();
    const auto clickCell = [&](int row, int col) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect({row, col}).center().toPoint());
        mvtest::processEvents();
    };
    clickCell(0, 0);
    ASSERT_EQ(editor->valueField()->text(), QStringLiteral("Rent"));

    click(editor->tabBar()->addButton());
    ASSERT_EQ(editor->formVM()->edit().sheet().tabs.size(), 2);
    EXPECT_EQ(editor->valueField()->text(), QString()) << "the new tab shows the old cell's text";
    clickCell(0, 0);
    clickCell(1, 1);
    EXPECT_EQ(editor->formVM()->edit().sheet().tabs[1].data[0][0].rawText(), QString());

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("103")) == 2; }, kHangBoundMs)) << logText();
    const std::optional<SheetData> stored = SheetData::fromJSON(storedNote(QStringLiteral("103")));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->tabs.size(), 2);
    EXPECT_EQ(stored->tabs[0].data[0][0].rawText(), QStringLiteral("Rent"));
    EXPECT_EQ(stored->tabs[1].data[0][0].rawText(), QString()) << "the old cell's text was written into the new tab";
}
