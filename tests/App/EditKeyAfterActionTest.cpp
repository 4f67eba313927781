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

#include "RemoteFixture.h"

#include <QApplication>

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

    ASSERT_NO_FATAL_FAILURE(openTabs({QStringLiteral("103")}));
    ASSERT_NO_FATAL_FAILURE(ctrlEEdits(QStringLiteral("103")));
    auto* sheet = qobject_cast<SheetFormView*>(noteContent());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(mvtest::runUntil([&] { return sheet->formVM()->edit().sheet().cell(1, 1) == SheetCellVal::number(420); },
                                 kHangBoundMs));
    SheetGridView* grid = sheet->grid();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect(CellRef{1, 1}).center().toPoint());
    typeKeys(QStringLiteral("77"));
    key(Qt::Key_Return);
    ASSERT_TRUE(mvtest::runUntil([&] { return sheet->formVM()->edit().sheet().cell(1, 1) == SheetCellVal::number(77); },
                                 kHangBoundMs)) << "keyboard on " << keyboardOwner();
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
