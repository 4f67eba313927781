// Ctrl+E (Edit) pressed in the real window right after an action that shows an item: a tab
// switch by Ctrl+digit, a click on a list row, or Ctrl+S that turned the editor back into its
// view. The keyboard is then in the shown item's pane, so Ctrl+E opens its editor without a click
// into the pane first.

#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"
#include "Notes/Screens/NotesList.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Notes/Screens/NotesView.h"
#include "Passwords/Editor/PswdFormV.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdGroupList.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"
#include "Tabs/TabPlaceholders.h"

#include "Records/DraftMgr.h"
#include "Records/UnlockMgr.h"
#include "Revisions/LineDiff.h"

#include "RemoteFixture.h"

#include <QApplication>
#include <QJsonArray>
#include <QScrollBar>

using namespace apptest;

namespace {

class EditKeyAfterActionTest : public RemoteFixture {
protected:
    // The class or name of what has the keyboard, for messages.
    static std::string keyboardOwner()
    {
        QWidget* w = QApplication::focusWidget();
        if (!w) return "nothing";
        return (QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName()).toStdString();
    }
    // The item view (a note's or a sheet's) the notes' left pane shows, or nullptr.
    NoteDetailFrameV* shownView() const { return qobject_cast<NoteDetailFrameV*>(noteContent()); }
    bool showsEditor() const
    {
        return qobject_cast<NoteFormView*>(noteContent()) || qobject_cast<SheetFormView*>(noteContent());
    }
    void openTabs(const QStringList& ids)
    {
        ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
        for (const QString& id : ids) {
            main->notesScreen()->screenVM()->openNote(id, false);
            ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().selectedTabId().value_or(QString()).endsWith(id) && shownView(); },
                                         kHangBoundMs))
                << logText();
        }
    }
    void clickRow(const QString& id)
    {
        NotesList* list = main->notesScreen()->list();
        const int row = list->rowOf(id);
        ASSERT_GE(row, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
        mvtest::processEvents();
    }
    // The client is gone at once and starts again, as after a kill and a new start.
    void restartClient()
    {
        app.reset();
        ASSERT_TRUE(mvtest::runUntil([] { return !API::shared().requestLock().isLocked(); }, kHangBoundMs));
        mvtest::processEvents();
        ASSERT_NO_FATAL_FAILURE(startClient());
    }
    // Opens the budget sheet's editor from its view and types 77 into B2 by the keyboard.
    void typeIntoTheBudgetSheet(SheetFormView*& sheet)
    {
        ASSERT_NO_FATAL_FAILURE(openTabs({QStringLiteral("103")}));
        ASSERT_NO_FATAL_FAILURE(ctrlEEdits(QStringLiteral("103")));
        sheet = qobject_cast<SheetFormView*>(noteContent());
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(mvtest::runUntil([&] { return sheet->formVM()->edit().sheet().cell(1, 1) == SheetCellVal::number(420); },
                                     kHangBoundMs));
        SheetGridView* grid = sheet->grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect(CellRef{1, 1}).center().toPoint());
        typeKeys(QStringLiteral("77"));
        key(Qt::Key_Return);
        ASSERT_TRUE(mvtest::runUntil([&] { return sheet->formVM()->edit().sheet().cell(1, 1) == SheetCellVal::number(77); },
                                     kHangBoundMs)) << "keyboard on " << keyboardOwner();
    }
    // Waits until the edit's draft is written, then starts the client again.
    void restartOnceDrafted(const QString& draftKey)
    {
        ASSERT_TRUE(mvtest::runUntil([&] {
            return !DraftMgr::shared().pendingDrafts().contains(draftKey) && DraftMgr::shared().loadDraft(draftKey);
        }, kHangBoundMs)) << logText();
        ASSERT_NO_FATAL_FAILURE(restartClient());
    }
    QString storedNote(const QString& id) const { return stored(id).value("body").toObject().value("note").toString(); }
    // The Safe answers no key release until told (once this device holds its unlock key): the
    // next item opened waits for it.
    void safeWaitsForThePhone()
    {
        ASSERT_TRUE(mvtest::runUntil([] { return UnlockMgr::shared().isUnlocked(); }, kHangBoundMs)) << logText();
        standInControl(standIn, {{"cmd", "safe_mode"}, {"mode", "manual"}});
    }
    // Whether the Safe holds a release of item `id` that waits for the phone.
    bool safeWaitsFor(const QString& id) const
    {
        for (const QJsonValue& r : standInControl(standIn, {{"cmd", "safe_state"}}).value("pending").toArray())
            if (r.toObject().value("ids").toArray().contains(QJsonValue(id))) return true;
        return false;
    }
    void phoneReleases(const QString& id, bool approve = true)
    {
        standInControl(standIn, {{"cmd", "safe_release"}, {"decision", approve ? "approve" : "deny"}, {"ids", QJsonArray{id}}});
    }
    // Ctrl+E sent to the window once the view of `id` is shown: its editor opens.
    void ctrlEEdits(const QString& id)
    {
        ASSERT_TRUE(mvtest::runUntil([&] {
            return shownView() && main->notes().selectedTabId().value_or(QString()).endsWith(id);
        }, kHangBoundMs)) << logText();
        key(Qt::Key_E, Qt::ControlModifier);
        EXPECT_TRUE(mvtest::runUntil([&] { return showsEditor(); }, kHangBoundMs))
            << "Ctrl+E did nothing; keyboard on " << keyboardOwner() << ", pane focused "
            << (shownView() ? shownView()->isPaneFocused() : false) << ", edit enabled " << (shownView() && shownView()->editButton()->isEnabled());
    }
};

}  // namespace

// A keyboard tab switch, then Ctrl+E: the note's and the sheet's views each open their editor.
TEST_F(EditKeyAfterActionTest, CtrlEEditsAfterAKeyboardTabSwitch)
{
    ASSERT_NO_FATAL_FAILURE(openTabs({QStringLiteral("101"), QStringLiteral("103"), QStringLiteral("102")}));
    const struct {
        Qt::Key digit;
        const char* id;
    } roads[] = {{Qt::Key_1, "101"}, {Qt::Key_2, "103"}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.id);
        if (showsEditor()) key(Qt::Key_Escape);
        key(road.digit, Qt::ControlModifier);
        ASSERT_NO_FATAL_FAILURE(ctrlEEdits(QString::fromLatin1(road.id)));
        key(Qt::Key_E, Qt::ControlModifier);
        ASSERT_TRUE(mvtest::runUntil([&] { return shownView() != nullptr; }, kHangBoundMs)) << "Ctrl+E did not leave the editor";
    }
}

// A click on a list row, then Ctrl+E: the note's and the sheet's views each open their editor.
TEST_F(EditKeyAfterActionTest, CtrlEEditsAfterAClickOnAListRow)
{
    ASSERT_NO_FATAL_FAILURE(openTabs({QStringLiteral("102")}));
    for (const char* id : {"101", "103"}) {
        SCOPED_TRACE(id);
        ASSERT_NO_FATAL_FAILURE(clickRow(QString::fromLatin1(id)));
        ASSERT_NO_FATAL_FAILURE(ctrlEEdits(QString::fromLatin1(id)));
        key(Qt::Key_E, Qt::ControlModifier);
        ASSERT_TRUE(mvtest::runUntil([&] { return shownView() != nullptr; }, kHangBoundMs)) << "Ctrl+E did not leave the editor";
    }
}

// Typing in the note's and in the sheet's editor, Ctrl+S: the view comes back once saved, and
// Ctrl+E edits again.
TEST_F(EditKeyAfterActionTest, CtrlEEditsAfterCtrlSTurnedTheEditorBackIntoItsView)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("ab")));
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 2 && shownView(); }, kHangBoundMs))
        << logText();
    ASSERT_NO_FATAL_FAILURE(ctrlEEdits(QStringLiteral("102")));

    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(typeIntoTheBudgetSheet(sheet));
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("103")) == 2 && shownView(); }, kHangBoundMs))
        << logText();
    ASSERT_NO_FATAL_FAILURE(ctrlEEdits(QStringLiteral("103")));
}

// The three roads on passwords: Ctrl+1, a click on a list row, and Ctrl+S in the editor, each
// followed by Ctrl+E, open the shown password's editor.
TEST_F(EditKeyAfterActionTest, CtrlEEditsAPasswordAfterEachRoad)
{
    const auto view = [&] { return qobject_cast<PswdDetailV*>(pswdContent()); };
    const auto editor = [&] { return qobject_cast<PswdFormV*>(pswdContent()); };
    const auto shows = [&](const char* id) {
        return main->pswds().selectedTabId() == std::optional<QString>(QStringLiteral("password_") + QLatin1String(id));
    };
    const auto ctrlE = [&](const char* id) {
        ASSERT_TRUE(mvtest::runUntil([&] { return view() && shows(id); }, kHangBoundMs)) << logText();
        key(Qt::Key_E, Qt::ControlModifier);
        EXPECT_TRUE(mvtest::runUntil([&] { return editor() != nullptr; }, kHangBoundMs))
            << "Ctrl+E did nothing; keyboard on " << keyboardOwner() << ", pane focused " << view()->isPaneFocused();
    };
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    for (const char* id : {"201", "202"}) {
        main->passwordsScreen()->screenVM()->openPswd(QString::fromLatin1(id), false);
        ASSERT_TRUE(mvtest::runUntil([&] { return view() && shows(id); }, kHangBoundMs)) << logText();
    }

    key(Qt::Key_1, Qt::ControlModifier);
    ASSERT_NO_FATAL_FAILURE(ctrlE("201"));
    key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return view() != nullptr; }, kHangBoundMs)) << "Ctrl+E did not leave the editor";

    PswdGroupList* list = main->passwordsScreen()->list();
    const int row = list->rowOf(QStringLiteral("202"));
    ASSERT_GE(row, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
    ASSERT_NO_FATAL_FAILURE(ctrlE("202"));

    PswdFormV* form = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (form = editor()) && !form->formVM()->password().isEmpty(); }, kHangBoundMs));
    click(form->titleField());
    key(Qt::Key_End);
    typeKeys(QStringLiteral(" x"));
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("202")) == 2 && view(); }, kHangBoundMs))
        << logText();
    ASSERT_NO_FATAL_FAILURE(ctrlE("202"));
}

// A click on a list row, Ctrl+E and typing at once, before the editor's page is up: the keys go
// to the note's body in the order typed, not to the list, and Ctrl+S saves them.
TEST_F(EditKeyAfterActionTest, KeysTypedRightAfterCtrlEReachTheBodyInOrder)
{
    ASSERT_NO_FATAL_FAILURE(openTabs({QStringLiteral("101")}));
    ASSERT_NO_FATAL_FAILURE(clickRow(QStringLiteral("102")));
    ASSERT_TRUE(mvtest::runUntil([&] {
        return shownView() && main->notes().selectedTabId().value_or(QString()).endsWith(QStringLiteral("102"))
               && main->notes().tabNoteData(QStringLiteral("102"));
    }, kHangBoundMs)) << logText();
    const QString before = storedNote(QStringLiteral("102"));
    const int tabs = main->notes().detailTabs().size();
    key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(qobject_cast<NoteFormView*>(noteContent())) << "Ctrl+E did not open the editor at once";
    typeKeys(QStringLiteral("Quick note "));
    auto* form = qobject_cast<NoteFormView*>(noteContent());
    ASSERT_TRUE(form) << "a key left the editor; keyboard on " << keyboardOwner();
    ASSERT_TRUE(waitOnLoop([&] { return form->editor()->coordinator()->isEditorReady(); }, kHangBoundMs));
    ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content().size() >= before.size() + 11; }, kHangBoundMs))
        << "keys went elsewhere; keyboard on " << keyboardOwner() << ": " << form->formVM()->content().toStdString();
    EXPECT_TRUE(form->formVM()->content().contains(QStringLiteral("Quick note "))) << form->formVM()->content().toStdString();
    EXPECT_EQ(form->formVM()->content().size(), before.size() + 11) << form->formVM()->content().toStdString();
    EXPECT_EQ(main->notes().detailTabs().size(), tabs);
    // Typing goes on where the keys went: the page's editor has the keyboard.
    ASSERT_TRUE(waitForPageEditorFocus(form->editor()->findChild<QWebEngineView*>(), kHangBoundMs))
        << "the page's editor never took the keyboard; keyboard on " << keyboardOwner();
    const QString typed = form->formVM()->content();
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 2; }, kHangBoundMs))
        << "Ctrl+S saved nothing: " << logText();
    EXPECT_EQ(storedNote(QStringLiteral("102")), typed);
}

// A new note typed into and left unsaved comes back after a restart in its tab with the keyboard
// in its body, where the caret shows; Ctrl+End, Ctrl+S and typing on at once while the first save
// travels put the words into the body, and the title stays as typed.
TEST_F(EditKeyAfterActionTest, ARestoredNewNoteTakesTheKeyboardInItsBodyAndKeepsItThroughItsFirstSave)
{
    const auto editor = [&] { return qobject_cast<NoteFormView*>(noteContent()); };
    ASSERT_NO_FATAL_FAILURE(typeNewNote(QStringLiteral("Kill Title"), QStringLiteral("Two")));
    QString uuid;
    for (const DetailTabType& t : main->notes().detailTabs())
        if (t.kind() == DetailTabType::Kind::newNote) uuid = t.newTab()->uuid;
    ASSERT_FALSE(uuid.isEmpty());
    const QString draftKey = DraftMgr::noteKey(*AppState::shared().currSafeId(), uuid);
    ASSERT_TRUE(mvtest::runUntil([&] {
        const std::optional<QVariantMap> d = DraftMgr::shared().loadDraft(draftKey);
        return !DraftMgr::shared().pendingDrafts().contains(draftKey) && d && d->value(QStringLiteral("content")).toString() == u"Two";
    }, kHangBoundMs)) << logText();

    ASSERT_NO_FATAL_FAILURE(restartClient());
    ASSERT_TRUE(mvtest::runUntil([&] { return editor() && editor()->formVM()->content() == u"Two"; }, kHangBoundMs))
        << "the new note's tab did not come back: " << logText();
    NoteFormView* form = editor();
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Kill Title"));
    ASSERT_TRUE(waitForPageEditorFocus(form->editor()->findChild<QWebEngineView*>(), kHangBoundMs))
        << "the restored tab's body never took the keyboard; keyboard on " << keyboardOwner();
    EXPECT_FALSE(form->titleField()->hasFocus());

    holdNext(standIn, "file_add");
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" DURINGSAVE")));
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Kill Title"));
    ASSERT_EQ(releaseHeld(standIn), 1);
    QString id;
    ASSERT_TRUE(mvtest::runUntil([&] {
        for (const DetailTabType& t : main->notes().detailTabs())
            if (t.kind() == DetailTabType::Kind::editNote) id = t.itemId();
        return !id.isEmpty() && editor() && editor()->formVM()->content() == u"Two DURINGSAVE";
    }, kHangBoundMs)) << "the edit did not go on as the note's; keyboard on " << keyboardOwner() << ": " << logText();
    form = editor();
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Kill Title"));
    // Typing goes on in the body of the note's edit, never in its title.
    ASSERT_TRUE(waitForPageEditorFocus(form->editor()->findChild<QWebEngineView*>(), kHangBoundMs))
        << "keyboard on " << keyboardOwner();
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" more")));
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Kill Title"));
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedNote(id) == u"Two DURINGSAVE more"; }, kHangBoundMs))
        << storedNote(id).toStdString() << " / " << stored(id).value("meta").toObject().value("title").toString().toStdString();
    EXPECT_EQ(stored(id).value("meta").toObject().value("title").toString(), QStringLiteral("Kill Title"));
}

// An edit left unsaved when the client stops comes back after a new start with the keyboard where
// its editor starts, and keys typed at once land there: a sheet's grid (the selected cell), a
// note's body, a password's title.
TEST_F(EditKeyAfterActionTest, ARestoredSheetEditTakesTheKeyboardInItsGrid)
{
    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(typeIntoTheBudgetSheet(sheet));
    ASSERT_NO_FATAL_FAILURE(restartOnceDrafted(DraftMgr::noteEditKey(*AppState::shared().currSafeId(), QStringLiteral("103"))));

    const auto editor = [&] { return qobject_cast<SheetFormView*>(noteContent()); };
    ASSERT_TRUE(mvtest::runUntil([&] {
        return editor() && editor()->formVM()->edit().sheet().cell(1, 1) == SheetCellVal::number(77);
    }, kHangBoundMs)) << "the sheet's edit did not come back: " << logText();
    SheetFormView* restored = editor();
    ASSERT_TRUE(mvtest::runUntil([&] { return restored->grid()->hasFocus(); }, kHangBoundMs))
        << "the restored sheet's grid never took the keyboard; keyboard on " << keyboardOwner();
    const std::optional<CellRef> at = restored->formVM()->edit().selectedCell();
    ASSERT_TRUE(at);
    typeKeys(QStringLiteral("5"));
    key(Qt::Key_Return);
    EXPECT_TRUE(mvtest::runUntil([&] { return restored->formVM()->edit().sheet().cell(at->row, at->col) == SheetCellVal::number(5); },
                                 kHangBoundMs)) << "keyboard on " << keyboardOwner();
}

TEST_F(EditKeyAfterActionTest, ARestoredNoteEditTakesTheKeyboardInItsBody)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("ab")));
    const QString typed = form->formVM()->content();
    ASSERT_NO_FATAL_FAILURE(restartOnceDrafted(DraftMgr::noteEditKey(*AppState::shared().currSafeId(), QStringLiteral("102"))));

    const auto editor = [&] { return qobject_cast<NoteFormView*>(noteContent()); };
    ASSERT_TRUE(mvtest::runUntil([&] { return editor() && editor()->formVM()->content() == typed; }, kHangBoundMs))
        << "the note's edit did not come back: " << logText();
    form = editor();
    ASSERT_TRUE(waitForPageEditorFocus(form->editor()->findChild<QWebEngineView*>(), kHangBoundMs))
        << "the restored note's body never took the keyboard; keyboard on " << keyboardOwner();
    EXPECT_FALSE(form->titleField()->hasFocus());
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("cd")));
    EXPECT_TRUE(form->formVM()->content().contains(QStringLiteral("cd"))) << form->formVM()->content().toStdString();
}

TEST_F(EditKeyAfterActionTest, ARestoredPasswordEditTakesTheKeyboardInItsTitle)
{
    PswdFormV* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPswdEditor(QStringLiteral("202"), form));
    click(form->titleField());
    key(Qt::Key_End);
    typeKeys(QStringLiteral(" x"));
    const QString typed = form->formVM()->title();
    ASSERT_TRUE(typed.endsWith(QStringLiteral(" x")));
    ASSERT_NO_FATAL_FAILURE(restartOnceDrafted(DraftMgr::pswdEditKey(*AppState::shared().currSafeId(), QStringLiteral("202"))));

    const auto editor = [&] { return qobject_cast<PswdFormV*>(pswdContent()); };
    ASSERT_TRUE(mvtest::runUntil([&] { return editor() && editor()->formVM()->title() == typed; }, kHangBoundMs))
        << "the password's edit did not come back: " << logText();
    form = editor();
    ASSERT_TRUE(mvtest::runUntil([&] { return form->titleField()->hasFocus(); }, kHangBoundMs))
        << "the restored password's title never took the keyboard; keyboard on " << keyboardOwner();
    key(Qt::Key_End);
    typeKeys(QStringLiteral("y"));
    EXPECT_EQ(form->formVM()->title(), typed + u'y');
}

// The title still being typed while the new note's first save travels: the keys go on in the
// title, before the save's answer and after it, when the tab has become the note's.
TEST_F(EditKeyAfterActionTest, TypingInANewNotesTitleGoesOnInTheTitleThroughItsFirstSave)
{
    const auto editor = [&] { return qobject_cast<NoteFormView*>(noteContent()); };
    ASSERT_NO_FATAL_FAILURE(typeNewNote(QStringLiteral("Kill"), QStringLiteral("Two")));
    click(editor()->titleField());
    key(Qt::Key_End);
    ASSERT_TRUE(editor()->titleField()->hasFocus());
    holdNext(standIn, "file_add");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    typeKeys(QStringLiteral(" Tit"));
    ASSERT_EQ(releaseHeld(standIn), 1);
    QString id;
    ASSERT_TRUE(mvtest::runUntil([&] {
        for (const DetailTabType& t : main->notes().detailTabs())
            if (t.kind() == DetailTabType::Kind::editNote) id = t.itemId();
        return !id.isEmpty() && editor() && editor()->isVisible();
    }, kHangBoundMs)) << logText();
    typeKeys(QStringLiteral("le"));
    EXPECT_EQ(editor()->formVM()->title(), QStringLiteral("Kill Title")) << "keyboard on " << keyboardOwner();
    EXPECT_EQ(editor()->formVM()->content(), QStringLiteral("Two"));
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return stored(id).value("meta").toObject().value("title").toString() == u"Kill Title"; },
                                 kHangBoundMs))
        << stored(id).value("meta").toObject().value("title").toString().toStdString();
    EXPECT_EQ(storedNote(id), QStringLiteral("Two"));
}

// A long note's view scrolled down to its middle, then Ctrl+E and typing at once: the editor opens
// where the view was, and the keys land there, in sight, with the caret after them, not at the
// top of the note out of sight.
TEST_F(EditKeyAfterActionTest, KeysTypedRightAfterCtrlEOnAScrolledNoteLandWhereItsEditorShows)
{
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    QString longNote;
    for (int s = 1; s <= 12; ++s) {
        longNote += QStringLiteral("## Section %1\n\n").arg(s);
        for (int l = 0; l < 6; ++l) longNote += QStringLiteral("Line %1 of section %2 with some words to read.\n").arg(l).arg(s);
        longNote += u'\n';
    }
    const QString old = storedNote(QStringLiteral("102"));
    ASSERT_TRUE(standInControl(standIn, {{"cmd", "writes_remote"},
                                         {"id", "102"},
                                         {"body", QJsonObject{{"note", longNote}}},
                                         {"diff", LineDiff::makePatch(old, longNote).value_or(QString())},
                                         {"push", true}})
                    .value("ok")
                    .toBool());
    ASSERT_NO_FATAL_FAILURE(openTabs({QStringLiteral("101")}));
    ASSERT_NO_FATAL_FAILURE(clickRow(QStringLiteral("102")));
    ASSERT_TRUE(mvtest::runUntil([&] {
        const std::optional<NoteData> shown = main->notes().tabNoteData(QStringLiteral("102"));
        return shownView() && shown && shown->content == longNote;
    }, kHangBoundMs)) << logText();
    // Scrolled to the middle, as by the wheel.
    QScrollBar* bar = qobject_cast<NoteDetailView*>(noteContent())->body()->markdownView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    mvtest::processEvents();

    key(Qt::Key_E, Qt::ControlModifier);
    typeKeys(QStringLiteral("TYPED"));
    auto* form = qobject_cast<NoteFormView*>(noteContent());
    ASSERT_TRUE(form) << "Ctrl+E did not open the editor at once";
    ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content().contains(QStringLiteral("TYPED")); }, kHangBoundMs))
        << "keys went elsewhere; keyboard on " << keyboardOwner();
    auto* web = form->editor()->findChild<QWebEngineView*>();
    ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs));
    const qsizetype typedAt = form->formVM()->content().indexOf(QStringLiteral("TYPED"));
    // The lines the page shows, the line of the keys and the caret.
    QVariantList seen;
    bool answered = false;
    web->page()->runJavaScript(
        QStringLiteral("(() => { const v = window.view, r = v.scrollDOM.getBoundingClientRect(), d = v.state.doc;"
                       " const line = (p) => d.lineAt(p).number;"
                       " return [line(v.posAtCoords({x: r.left + 20, y: r.top + 4}, false)),"
                       " line(v.posAtCoords({x: r.left + 20, y: r.bottom - 4}, false)), line(%1), v.state.selection.main.head]; })()")
            .arg(typedAt),
        [&](const QVariant& v) {
            seen = v.toList();
            answered = true;
        });
    ASSERT_TRUE(waitOnLoop([&] { return answered; }, kHangBoundMs));
    ASSERT_EQ(seen.size(), 4);
    EXPECT_GT(seen[0].toInt(), 1) << "the editor did not open where the view was";
    EXPECT_GE(seen[2].toInt(), seen[0].toInt()) << "the keys went above what the editor shows";
    EXPECT_LE(seen[2].toInt(), seen[1].toInt()) << "the keys went below what the editor shows";
    EXPECT_EQ(seen[3].toLongLong(), typedAt + 5) << "the caret is not after the keys";
    typeKeys(QStringLiteral("!"));
    ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content().contains(QStringLiteral("TYPED!")); }, kHangBoundMs))
        << form->formVM()->content().toStdString();
}

// Ctrl+E and typing right after a note is selected whose key the Safe has not released yet (the
// tab says "Waiting for mobile to decrypt..."): nothing opens or moves meanwhile; once the Safe
// releases it, the editor opens with the keys typed in its body, in order, and typing goes on
// after them.
TEST_F(EditKeyAfterActionTest, CtrlEAndKeysTypedBeforeTheKeyIsReleasedReachTheEditor)
{
    ASSERT_NO_FATAL_FAILURE(openTabs({QStringLiteral("101")}));
    const QString before = storedNote(QStringLiteral("102"));
    ASSERT_NO_FATAL_FAILURE(safeWaitsForThePhone());
    ASSERT_NO_FATAL_FAILURE(clickRow(QStringLiteral("102")));
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<TabLoadingView*>(noteContent()) && safeWaitsFor(QStringLiteral("102")); },
                                 kHangBoundMs)) << logText();
    const int tabs = main->notes().detailTabs().size();
    key(Qt::Key_E, Qt::ControlModifier);
    typeKeys(QStringLiteral("Early words "));
    EXPECT_TRUE(qobject_cast<TabLoadingView*>(noteContent())) << "the tab did not wait for the Safe";
    EXPECT_EQ(main->notes().detailTabs().size(), tabs);
    phoneReleases(QStringLiteral("102"));
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteFormView*>(noteContent()) != nullptr; }, kHangBoundMs))
        << "Ctrl+E was lost; keyboard on " << keyboardOwner() << ": " << logText();
    auto* form = qobject_cast<NoteFormView*>(noteContent());
    ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content().size() >= before.size() + 12; }, kHangBoundMs))
        << "keys went elsewhere; keyboard on " << keyboardOwner() << ": " << form->formVM()->content().toStdString();
    EXPECT_EQ(form->formVM()->content(), QStringLiteral("Early words ") + before);
    ASSERT_TRUE(waitForPageEditorFocus(form->editor()->findChild<QWebEngineView*>(), kHangBoundMs))
        << "keyboard on " << keyboardOwner();
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("then more ")));
    EXPECT_EQ(form->formVM()->content(), QStringLiteral("Early words then more ") + before);
    EXPECT_EQ(main->notes().detailTabs().size(), tabs);
}

// The same for a password and for a sheet, each selected by a click on its list row: the
// password's editor opens with the keys in its title; the sheet's editor opens with its remembered
// cell (A1 here) selected, as the grid takes the keyboard, and the keys land in it, Return too.
TEST_F(EditKeyAfterActionTest, CtrlEAndKeysTypedBeforeAPasswordsOrASheetsKeyIsReleasedReachTheEditor)
{
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    ASSERT_NO_FATAL_FAILURE(safeWaitsForThePhone());
    PswdGroupList* list = main->passwordsScreen()->list();
    const int row = list->rowOf(QStringLiteral("202"));
    ASSERT_GE(row, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<TabLoadingView*>(pswdContent()) && safeWaitsFor(QStringLiteral("202")); },
                                 kHangBoundMs)) << logText();
    key(Qt::Key_E, Qt::ControlModifier);
    typeKeys(QStringLiteral(" at home"));
    EXPECT_TRUE(qobject_cast<TabLoadingView*>(pswdContent())) << "the tab did not wait for the Safe";
    phoneReleases(QStringLiteral("202"));
    PswdFormV* pswd = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (pswd = qobject_cast<PswdFormV*>(pswdContent())) != nullptr; }, kHangBoundMs))
        << "Ctrl+E was lost; keyboard on " << keyboardOwner() << ": " << logText();
    EXPECT_EQ(pswd->formVM()->title(), QStringLiteral("Example bank at home")) << "keyboard on " << keyboardOwner();
    typeKeys(QStringLiteral("!"));
    EXPECT_EQ(pswd->formVM()->title(), QStringLiteral("Example bank at home!"));

    main->viewModel().selectSection(MenuItem::notes);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    ASSERT_NO_FATAL_FAILURE(clickRow(QStringLiteral("103")));
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<TabLoadingView*>(noteContent()) && safeWaitsFor(QStringLiteral("103")); },
                                 kHangBoundMs)) << logText();
    key(Qt::Key_E, Qt::ControlModifier);
    typeKeys(QStringLiteral("77"));
    key(Qt::Key_Return);
    phoneReleases(QStringLiteral("103"));
    SheetFormView* sheet = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (sheet = qobject_cast<SheetFormView*>(noteContent())) != nullptr; }, kHangBoundMs))
        << "Ctrl+E was lost; keyboard on " << keyboardOwner() << ": " << logText();
    const SheetEditVM& edit = sheet->formVM()->edit();
    EXPECT_TRUE(mvtest::runUntil([&] { return edit.sheet().cell(0, 0) == SheetCellVal::number(77); }, kHangBoundMs))
        << "keyboard on " << keyboardOwner() << ": " << logText();
    EXPECT_EQ(edit.selectedCell(), std::optional<CellRef>(CellRef{1, 0})) << "Return did not commit and move down";
    const QString told = QStringLiteral("What was typed while the item was opening was not kept: the editor had no place for it.");
    EXPECT_FALSE(bannerText(told).has_value());
}

// Ctrl+E and typing while the note waits for the Safe, which then refuses to release its key:
// no editor opens, and the user is told that what was typed was not kept.
TEST_F(EditKeyAfterActionTest, KeysTypedForAnEditThatCannotStartAreNotLostUnsaid)
{
    ASSERT_NO_FATAL_FAILURE(openTabs({QStringLiteral("101")}));
    ASSERT_NO_FATAL_FAILURE(safeWaitsForThePhone());
    ASSERT_NO_FATAL_FAILURE(clickRow(QStringLiteral("102")));
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<TabLoadingView*>(noteContent()) && safeWaitsFor(QStringLiteral("102")); },
                                 kHangBoundMs)) << logText();
    key(Qt::Key_E, Qt::ControlModifier);
    typeKeys(QStringLiteral("lost?"));
    phoneReleases(QStringLiteral("102"), false);
    const QString told = QStringLiteral("The edit did not start: what was typed while the item was opening was not kept.");
    ASSERT_TRUE(mvtest::runUntil([&] { return bannerText(told).has_value(); }, kHangBoundMs)) << logText();
    EXPECT_FALSE(qobject_cast<NoteFormView*>(noteContent()));
}
