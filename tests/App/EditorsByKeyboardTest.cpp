// The sheet editor and the note editor's formatting bar used by keyboard alone in the real window
// against the stand-in: keys go to the window as the window system delivers them, so that its
// focus alone decides where they land.

#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Notes/Markdown/MdToolbar.h"
#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Notes/Screens/NotesView.h"
#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabView.h"

#include "RemoteFixture.h"
#include "WebWait.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

using namespace apptest;

namespace {

class EditorsByKeyboardTest : public RemoteFixture {
protected:
    static std::string keyboardOwner()
    {
        QWidget* w = QApplication::focusWidget();
        if (!w) return "nothing";
        const QString name = w->objectName().isEmpty() ? w->accessibleName() : w->objectName();
        return (QString::fromLatin1(w->metaObject()->className()) + u' ' + name).toStdString();
    }
    QWidget* paneContent(PaneId pane) const { return main->notesScreen()->detailArea()->pane(pane)->content(); }
    // Opens item `id` in the notes' left pane (or the right one of a split) and waits for its view.
    void openView(const QString& id, bool inSplit = false)
    {
        ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
        main->notesScreen()->screenVM()->openNote(id, inSplit);
        const PaneId pane = inSplit ? PaneId::right : PaneId::left;
        ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteDetailFrameV*>(paneContent(pane)) != nullptr; }, kHangBoundMs))
            << logText();
    }
    // Ctrl+E in the window on the view of `id`, and the editor that opens has read the server's
    // copy once more and taken it in.
    void ctrlEAfterItsRead(const QString& id)
    {
        const int before = bodyReadsOf(standIn.endpoint(), id);
        key(Qt::Key_E, Qt::ControlModifier);
        ASSERT_TRUE(bodyReadTakenIn(standIn.endpoint(), id, before)) << "no editor opened; keyboard on " << keyboardOwner();
    }
    // The note editor of the left pane, once its page is up and has the keyboard in its text.
    NoteFormView* noteEditorWithKeyboard()
    {
        NoteFormView* form = nullptr;
        if (!mvtest::runUntil([&] { return (form = qobject_cast<NoteFormView*>(paneContent(PaneId::left))) != nullptr; },
                              kHangBoundMs))
            return nullptr;
        if (!waitForPageEditorFocus(page(form), kHangBoundMs)) return nullptr;
        return form;
    }
    static QWebEngineView* page(NoteFormView* form) { return form->editor()->findChild<QWebEngineView*>(); }
    // Escape and then Shift+Tab in the text (Backtab, as the window system names it): the keyboard
    // leaves it backwards, for the bar; gives the bar's button that has it, once one has (the page
    // hands it on in its own time).
    QAbstractButton* leaveTextBackwards(MdToolbar* bar)
    {
        key(Qt::Key_Escape);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QAbstractButton* on = nullptr;
        mvtest::runUntil([&] {
            on = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            return on && bar->isAncestorOf(on);
        }, kHangBoundMs);
        return on && bar->isAncestorOf(on) ? on : nullptr;
    }
    // The bar's button with the keyboard, or nullptr.
    static QAbstractButton* barKeyboard(MdToolbar* bar)
    {
        auto* on = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        return on && bar->isAncestorOf(on) ? on : nullptr;
    }
    // Right presses in the bar until the keyboard is on the button named `name`.
    void arrowTo(MdToolbar* bar, const QString& name)
    {
        for (int i = 0; i < 40; ++i) {
            QAbstractButton* on = barKeyboard(bar);
            ASSERT_TRUE(on) << "the keyboard left the bar; it is on " << keyboardOwner();
            if (on->accessibleName() == name) return;
            key(Qt::Key_Right);
        }
        FAIL() << "no button " << name.toStdString() << " along the bar";
    }
    bool waitForContent(NoteFormView* form, const QString& text)
    {
        return waitOnLoop([&] { return form->formVM()->content() == text; }, kHangBoundMs);
    }
};

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
}

// Whether the window draws its keyboard ring on `w`'s left edge, halfway down, in the highlight
// colour: the ring's band lies just inside the edge of a control that fills what holds it, or
// just outside the edge of any other.
bool ringedAt(QWidget* w)
{
    QWidget* window = w->window();
    const QColor highlight = w->palette().color(QPalette::Active, QPalette::Highlight);
    const QImage drawn = window->grab().toImage();
    for (const int x : {1, -2}) {
        const QPoint at = w->mapTo(window, QPoint(x, w->height() / 2));
        if (near(drawn.pixelColor(at), highlight)) return true;
    }
    return false;
}

}  // namespace

// The budget sheet's view, then Ctrl+E: the keyboard is in the grid with a cell selected (A1, as
// nothing was remembered), plainly marked, and the arrows, typing, Return, Ctrl+Home and F2 act at
// once. After Escape has deselected the cell, an arrow brings it back where it was rather than
// scrolling the grid.
TEST_F(EditorsByKeyboardTest, TheSheetEditorTakesKeysAtOnceAfterCtrlE)
{
    ASSERT_NO_FATAL_FAILURE(openView(QStringLiteral("103")));
    ASSERT_NO_FATAL_FAILURE(ctrlEAfterItsRead(QStringLiteral("103")));
    SheetFormView* sheet = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (sheet = qobject_cast<SheetFormView*>(paneContent(PaneId::left))) != nullptr; },
                                 kHangBoundMs));
    SheetGridView* grid = sheet->grid();
    SheetEditVM& edit = sheet->formVM()->edit();
    ASSERT_TRUE(mvtest::runUntil([&] { return grid->hasFocus(); }, kHangBoundMs)) << "keyboard on " << keyboardOwner();
    ASSERT_TRUE(mvtest::runUntil([&] { return edit.sheet().cell(1, 1) == SheetCellVal::number(420); }, kHangBoundMs));

    EXPECT_EQ(edit.selectedCell(), (CellRef{0, 0})) << "the grid has the keyboard and no cell";
    EXPECT_EQ(sheet->cellRefLabel()->text(), QStringLiteral("A1"));
    EXPECT_TRUE(sheet->valueField()->isEnabled());
    EXPECT_EQ(sheet->valueField()->text(), QStringLiteral("Rent"));
    // The grid's focus shows: the window's ring along its edge, gone without it.
    EXPECT_TRUE(mvtest::runUntil([&] { return ringedAt(grid); }, kHangBoundMs)) << "no focus ring on the grid";
    EXPECT_FALSE(sheet->formVM()->hasUnsavedChanges()) << "selecting a cell changes nothing";

    key(Qt::Key_Down);
    key(Qt::Key_Right);
    EXPECT_EQ(edit.selectedCell(), (CellRef{1, 1}));
    typeKeys(QStringLiteral("9"));
    key(Qt::Key_Return);
    EXPECT_TRUE(mvtest::runUntil([&] { return edit.sheet().cell(1, 1) == SheetCellVal::number(9); }, kHangBoundMs))
        << edit.sheet().cell(1, 1).rawText().toStdString() << ", keyboard on " << keyboardOwner();
    ASSERT_TRUE(mvtest::runUntil([&] { return grid->hasFocus(); }, kHangBoundMs)) << "keyboard on " << keyboardOwner();

    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(edit.selectedCell(), (CellRef{0, 0}));
    key(Qt::Key_F2);
    ASSERT_TRUE(mvtest::runUntil([&] { return grid->inlineEditor()->isVisible() && grid->inlineEditor()->hasFocus(); }, kHangBoundMs))
        << "F2 opened no editor; keyboard on " << keyboardOwner();
    typeKeys(QStringLiteral("s"));
    key(Qt::Key_Return);
    EXPECT_TRUE(mvtest::runUntil([&] { return edit.sheet().cell(0, 0).rawText() == QStringLiteral("Rents"); }, kHangBoundMs))
        << edit.sheet().cell(0, 0).rawText().toStdString();
    ASSERT_TRUE(mvtest::runUntil([&] { return grid->hasFocus(); }, kHangBoundMs)) << "keyboard on " << keyboardOwner();
    const std::optional<CellRef> at = edit.selectedCell();
    ASSERT_TRUE(at);

    key(Qt::Key_Escape);
    ASSERT_FALSE(edit.selectedCell()) << "Escape on one cell deselects it";
    const int scrolled = grid->horizontalScrollBar()->value();
    key(Qt::Key_Right);
    EXPECT_EQ(edit.selectedCell(), at) << "the arrow brings the cell back where it was";
    EXPECT_EQ(grid->horizontalScrollBar()->value(), scrolled) << "the arrow scrolled the grid";

    // Without the keyboard the ring is gone: Tab moves from cell to cell, and leaves the grid
    // once Escape has let the cell go.
    key(Qt::Key_Escape);
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(mvtest::runUntil([&] { return !ringedAt(grid); }, kHangBoundMs)) << "keyboard on " << keyboardOwner();
}

// With the keyboard in the sheet editor's grid on a cell, the pane's previous and next tab
// chords go to the pane, on this platform Ctrl+Shift+Tab and Ctrl+Tab (and Ctrl+PgUp and
// Ctrl+PgDown): they switch the tab rather than move or page the grid.
TEST_F(EditorsByKeyboardTest, ThePanesTabChordsSwitchTabsFromTheSheetGrid)
{
    ASSERT_NO_FATAL_FAILURE(openView(QStringLiteral("101")));
    ASSERT_NO_FATAL_FAILURE(openView(QStringLiteral("103")));
    ASSERT_NO_FATAL_FAILURE(ctrlEAfterItsRead(QStringLiteral("103")));
    SheetFormView* sheet = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] {
        sheet = qobject_cast<SheetFormView*>(paneContent(PaneId::left));
        return sheet && sheet->grid()->hasFocus() && sheet->formVM()->edit().selectedCell();
    }, kHangBoundMs)) << "keyboard on " << keyboardOwner();
    const CellRef at = *sheet->formVM()->edit().selectedCell();
    const auto selectedEndsWith = [&](const char* id) {
        return main->notes().selectedTabId().value_or(QString()).endsWith(QLatin1String(id));
    };
    const struct {
        const char* name;
        const char* previous;
        const char* next;
    } chords[] = {{"Ctrl+Shift+Tab, Ctrl+Tab", "detail.previousTabAlt", "detail.nextTabAlt"},
                  {"Ctrl+PgUp, Ctrl+PgDown", "detail.previousTab", "detail.nextTab"}};
    for (const auto& c : chords) {
        SCOPED_TRACE(c.name);
        const QKeySequence previous = KeyMap::sequence(c.previous);
        key(Qt::Key(previous[0].key()), previous[0].keyboardModifiers());
        EXPECT_TRUE(mvtest::runUntil([&] { return selectedEndsWith("101"); }, kHangBoundMs))
            << "the grid kept the chord; keyboard on " << keyboardOwner();
        const QKeySequence next = KeyMap::sequence(c.next);
        key(Qt::Key(next[0].key()), next[0].keyboardModifiers());
        ASSERT_TRUE(mvtest::runUntil([&] {
            sheet = qobject_cast<SheetFormView*>(paneContent(PaneId::left));
            return selectedEndsWith("103") && sheet && sheet->grid()->hasFocus();
        }, kHangBoundMs)) << "keyboard on " << keyboardOwner();
        EXPECT_EQ(sheet->formVM()->edit().selectedCell(), at) << "the chord moved the grid's cell";
    }
}

// In a note's editor the formatting bar is one Tab stop before the text: Escape and Shift+Tab
// from the text reach it, its focus ring shows, the arrows move along it, and Return runs a
// command where the caret was, the keyboard then back in the text; Escape and Tab go back to the
// text with nothing run.
TEST_F(EditorsByKeyboardTest, TheFormattingBarIsReachedAndRunByKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(openView(QStringLiteral("102")));
    ASSERT_NO_FATAL_FAILURE(ctrlEAfterItsRead(QStringLiteral("102")));
    NoteFormView* form = noteEditorWithKeyboard();
    ASSERT_TRUE(form) << "the note's text never had the keyboard; it is on " << keyboardOwner();
    MdToolbar* bar = form->toolbar();
    const QString base = QStringLiteral("- [ ] Milk\n- [x] Bread\n- [ ] Coffee\n");
    ASSERT_TRUE(waitForContent(form, base)) << form->formVM()->content().toStdString();
    key(Qt::Key_End, Qt::ControlModifier);

    QAbstractButton* on = leaveTextBackwards(bar);
    ASSERT_TRUE(on) << "Shift+Tab from the text did not reach the bar; the keyboard is on " << keyboardOwner();
    EXPECT_EQ(on->accessibleName(), QStringLiteral("Bold")) << "the bar's first button";
    EXPECT_TRUE(mvtest::runUntil([&] { return ringedAt(on); }, kHangBoundMs)) << "no focus ring on the button";
    // The ring goes along with the keyboard.
    key(Qt::Key_Right);
    QAbstractButton* next = bar->button(QStringLiteral("italic"));
    ASSERT_EQ(barKeyboard(bar), next);
    EXPECT_TRUE(mvtest::runUntil([&] { return ringedAt(next) && !ringedAt(on); }, kHangBoundMs)) << "the ring stayed behind";
    key(Qt::Key_Left);

    // Insert Table, then Add Table Row in it: each acts at the caret, and the keyboard goes back.
    const QString table = QStringLiteral("| Header 1 | Header 2 |\n|----------|----------|\n");
    ASSERT_NO_FATAL_FAILURE(arrowTo(bar, QStringLiteral("Insert Table")));
    key(Qt::Key_Return);
    EXPECT_TRUE(waitForContent(form, base + table + QStringLiteral("| Cell 1   | Cell 2   |\n")))
        << form->formVM()->content().toStdString();
    ASSERT_TRUE(waitForPageEditorFocus(page(form), kHangBoundMs)) << "the keyboard stayed on " << keyboardOwner();
    ASSERT_EQ(leaveTextBackwards(bar), bar->button(QStringLiteral("tablecells"))) << "the bar keeps the button it was on";
    key(Qt::Key_Right);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForPageEditorFocus(page(form), kHangBoundMs)) << "the keyboard stayed on " << keyboardOwner();
    typeKeys(QStringLiteral("x"));
    EXPECT_TRUE(waitForContent(form, base + table + QStringLiteral("| x  |   |\n| Cell 1   | Cell 2   |\n")))
        << form->formVM()->content().toStdString();

    // Escape and Tab leave the bar for the text and run nothing.
    for (const Qt::Key back : {Qt::Key_Escape, Qt::Key_Tab}) {
        ASSERT_TRUE(leaveTextBackwards(bar)) << "the keyboard is on " << keyboardOwner();
        key(back);
        EXPECT_TRUE(waitForPageEditorFocus(page(form), kHangBoundMs)) << "the keyboard is on " << keyboardOwner();
    }

    // A link, then a bullet list on its line, at the end of the text.
    key(Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(leaveTextBackwards(bar)) << "the keyboard is on " << keyboardOwner();
    key(Qt::Key_Home);
    EXPECT_EQ(barKeyboard(bar), bar->button(QStringLiteral("bold"))) << "Home goes to the first button";
    ASSERT_NO_FATAL_FAILURE(arrowTo(bar, QStringLiteral("Link")));
    key(Qt::Key_Space);
    ASSERT_TRUE(waitForPageEditorFocus(page(form), kHangBoundMs)) << "the keyboard stayed on " << keyboardOwner();
    typeKeys(QStringLiteral("go"));
    const QString withTable = base + table + QStringLiteral("| x  |   |\n| Cell 1   | Cell 2   |\n");
    EXPECT_TRUE(waitForContent(form, withTable + QStringLiteral("[go](url)"))) << form->formVM()->content().toStdString();
    ASSERT_TRUE(leaveTextBackwards(bar)) << "the keyboard is on " << keyboardOwner();
    key(Qt::Key_Home);
    ASSERT_NO_FATAL_FAILURE(arrowTo(bar, QStringLiteral("Bullet List")));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForPageEditorFocus(page(form), kHangBoundMs)) << "the keyboard stayed on " << keyboardOwner();
    typeKeys(QStringLiteral("!"));
    EXPECT_TRUE(waitForContent(form, withTable + QStringLiteral("- [go!](url)"))) << form->formVM()->content().toStdString();
}

// At 900 x 700 with a split, the bar of the left pane's editor is too narrow for its buttons: the
// buttons out of sight are folded away, for assistive technology too, and every button shown lies
// inside the pane. The keyboard reaches the More button, opens its menu, moves in it and runs an
// action; a colour chosen from it goes by the picker, by keys as well.
TEST_F(EditorsByKeyboardTest, TheOverflowOpensAndRunsByKeyboardInANarrowPane)
{
    app->window().resize(900, 700);
    mvtest::processEvents();
    ASSERT_NO_FATAL_FAILURE(openView(QStringLiteral("101")));
    ASSERT_NO_FATAL_FAILURE(openView(QStringLiteral("102"), true));
    ASSERT_NO_FATAL_FAILURE(editAfterItsRead(qobject_cast<NoteDetailFrameV*>(paneContent(PaneId::left))->editButton(),
                                             QStringLiteral("101")));
    NoteFormView* form = noteEditorWithKeyboard();
    ASSERT_TRUE(form) << "the note's text never had the keyboard; it is on " << keyboardOwner();
    MdToolbar* bar = form->toolbar();
    ASSERT_TRUE(mvtest::runUntil([&] { return bar->moreButton()->isVisible(); }, kHangBoundMs)) << "the bar is not narrow";
    const QString base = QStringLiteral("# Welcome\n\nThis demo vault lives on the local stand-in server.\n");
    ASSERT_TRUE(waitForContent(form, base)) << form->formVM()->content().toStdString();
    key(Qt::Key_End, Qt::ControlModifier);

    // What assistive technology is told of the bar's buttons: the folded ones do not show, and
    // the others lie inside the pane. Gives the names of the folded ones.
    const auto foldedNow = [&] {
        const QRect pane(form->mapToGlobal(QPoint(0, 0)), form->size());
        QStringList folded;
        for (QToolButton* b : bar->findChildren<QToolButton*>()) {
            if (b == bar->moreButton() || b == bar->repeatButton() || b->window() != bar->window()) continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
            if (!a) {
                ADD_FAILURE() << "no accessible interface for " << b->accessibleName().toStdString();
                continue;
            }
            if (a->state().invisible) {
                folded << b->accessibleName();
                continue;
            }
            EXPECT_TRUE(pane.contains(a->rect())) << b->accessibleName().toStdString() << " is said to show past the pane";
        }
        return folded;
    };
    const QStringList folded = foldedNow();
    ASSERT_TRUE(folded.contains(QStringLiteral("Find & Replace"))) << folded.join(u',').toStdString();
    ASSERT_TRUE(folded.contains(QStringLiteral("Background Color"))) << folded.join(u',').toStdString();

    ASSERT_TRUE(leaveTextBackwards(bar)) << "the keyboard is on " << keyboardOwner();
    key(Qt::Key_End);
    ASSERT_EQ(barKeyboard(bar), bar->moreButton()) << "End goes to the More button";
    QMenu* menu = bar->moreButton()->menu();

    // Opened by Return, the menu lists the folded buttons and starts on its first.
    const auto openMenu = [&] {
        key(Qt::Key_Return);
        ASSERT_TRUE(mvtest::runUntil([&] { return menu->isVisible(); }, kHangBoundMs)) << "Return opened no menu";
        QStringList listed;
        for (QAction* a : menu->actions()) listed << QString(a->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        ASSERT_EQ(listed, foldedNow());
        EXPECT_EQ(menu->activeAction(), menu->actions().first());
    };
    const auto downTo = [&](const QString& name) {
        for (int i = 0; i < menu->actions().size() && menu->activeAction()->text() != name; ++i) key(Qt::Key_Down);
        ASSERT_EQ(menu->activeAction()->text(), name);
        key(Qt::Key_Return);
        EXPECT_FALSE(menu->isVisible());
    };
    ASSERT_NO_FATAL_FAILURE(openMenu());
    ASSERT_NO_FATAL_FAILURE(downTo(QStringLiteral("Horizontal Rule")));
    ASSERT_TRUE(waitForPageEditorFocus(page(form), kHangBoundMs)) << "the keyboard stayed on " << keyboardOwner();
    typeKeys(QStringLiteral("a"));
    EXPECT_TRUE(waitForContent(form, base + QStringLiteral("\n---\na"))) << form->formVM()->content().toStdString();

    // Background Color from the menu: its picker opens with the keyboard on its first colour;
    // Right, Return.
    ASSERT_EQ(leaveTextBackwards(bar), bar->moreButton()) << "the bar keeps the button it was on";
    ASSERT_NO_FATAL_FAILURE(openMenu());
    ASSERT_NO_FATAL_FAILURE(downTo(QStringLiteral("Background Color")));
    QWidget* picker = bar->backgroundPicker();
    ASSERT_TRUE(mvtest::runUntil([&] { return picker->isVisible() && picker->isAncestorOf(QApplication::focusWidget()); }, kHangBoundMs))
        << "the picker has no keyboard; it is on " << keyboardOwner();
    key(Qt::Key_Right);
    QWidget* orange = QApplication::focusWidget();
    EXPECT_EQ(orange->accessibleName(), QStringLiteral("Orange"));
    EXPECT_TRUE(mvtest::runUntil([&] { return ringedAt(orange); }, kHangBoundMs)) << "no focus ring on the colour";
    key(Qt::Key_Return);
    EXPECT_FALSE(picker->isVisible());
    ASSERT_TRUE(waitForPageEditorFocus(page(form), kHangBoundMs)) << "the keyboard stayed on " << keyboardOwner();
    typeKeys(QStringLiteral("b"));
    EXPECT_TRUE(waitForContent(form, base + QStringLiteral("\n---\na[bg:orange]b[/bg]"))) << form->formVM()->content().toStdString();
}
