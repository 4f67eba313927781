// Every road by which cell text can reach the clipboard: the grids' copy keys and the in-cell
// editor's keys and context menu all go through the concealed copy, never as plain text.

#include "GridTestKit.h"

#include "Platform/Clock.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Grid/SheetReadGridView.h"
#include "Sheets/Grid/SheetRevisionDiffV.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QTimer>

namespace {

using namespace gridtest;

struct CopyKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
};

const QList<CopyKey> copyKeys{
    {"Ctrl+C", Qt::Key_C, Qt::ControlModifier},
    {"Ctrl+Insert", Qt::Key_Insert, Qt::ControlModifier},
    {"the Copy key", Qt::Key_Copy, Qt::NoModifier},
};

// Sends a key to the window, so the focus decides where it lands.
void keyToWindow(QWidget& w, Qt::Key key, Qt::KeyboardModifiers mods)
{
    // With an explicit (empty) text, so keys without a character (Copy) can be sent too.
    QTest::sendKeyEvent(QTest::Press, w.window()->windowHandle(), key, QString(), mods);
    QTest::sendKeyEvent(QTest::Release, w.window()->windowHandle(), key, QString(), mods);
}

TEST(SheetCellCopy, EveryCopyKeyOfTheReadGridTakesTheConcealedCopy)
{
    SheetReadGridView grid;
    SheetReadGridView::Inputs in;
    in.sheet = numbered(3, 3);
    in.mergeMap = SheetMergeMap::build(in.sheet);
    in.displayVal = [](int r, int c) { return SheetDisplayHelper::DisplayVal{QStringLiteral("v%1%2").arg(r).arg(c), {}}; };
    in.selectedCell = CellRef{1, 1};
    in.selectedCells = {{1, 1}, {1, 2}};
    grid.setInputs(std::move(in));
    grid.resize(500, 300);
    grid.show();
    grid.activateWindow();
    grid.setFocus();
    for (const CopyKey& k : copyKeys) {
        SCOPED_TRACE(k.name);
        ConcealedCopies copies;
        QGuiApplication::clipboard()->clear();
        keyToWindow(grid, k.key, k.mods);
        EXPECT_EQ(copies.texts, QStringList{QStringLiteral("v11\tv12")});
        EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    }
}

TEST(SheetCellCopy, TheRevisionDiffCopiesConcealed)
{
    SheetData before = SheetData::makeDefault(2, 2);
    before.setCell(0, 0, SheetCellVal::parse(QStringLiteral("old")));
    SheetData after = before;
    after.setCell(0, 0, SheetCellVal::parse(QStringLiteral("new")));
    SheetRevisionDiffV v(before, after, PaneId::left, QString());
    v.resize(400, 300);
    v.show();
    v.activateWindow();
    SheetGridCanvas& g = *v.grid();
    click(g, cellCenter(g, {0, 0}));
    g.setFocus();
    for (const CopyKey& k : copyKeys) {
        SCOPED_TRACE(k.name);
        ConcealedCopies copies;
        QGuiApplication::clipboard()->clear();
        keyToWindow(g, k.key, k.mods);
        EXPECT_EQ(copies.texts, QStringList{QStringLiteral("old\nnew")});
        EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    }
}

// An editable grid with the in-cell editor open on B2, on the virtual clock.
struct CellCopyEditorFixture : ::testing::Test {
    VirtualClock clock;
    std::unique_ptr<SheetGridView> grid;
    SheetInlineCellEditor* editor = nullptr;
    QList<SheetInlineEditCmd> cmds;
    QStringList published;

    CellCopyEditorFixture() { Clock::setShared(&clock); }
    ~CellCopyEditorFixture() override
    {
        grid.reset();
        Clock::setShared(nullptr);
    }
    void open(const QString& text)
    {
        SheetGridView::Inputs in;
        in.sheet = numbered(5, 3);
        in.mergeMap = SheetMergeMap::build(in.sheet);
        in.activeTabIdx = in.sheet.activeIdx();
        in.selectedCell = CellRef{1, 1};
        in.selectedCells = {{1, 1}};
        in.isEditingCell = true;
        in.inlineEditText = text;
        in.inlineFocusToken = 1;
        grid = std::make_unique<SheetGridView>();
        grid->setInputs(std::move(in));
        grid->resize(600, 400);
        grid->show();
        grid->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
        QObject::connect(grid.get(), &SheetGridView::inlineEditCmd, [this](SheetInlineEditCmd c) { cmds << c; });
        QObject::connect(grid.get(), &SheetGridView::inlineTextEdited, [this](const QString& t) { published << t; });
        editor = grid->inlineEditor();
        ASSERT_TRUE(editor->isVisible());
        clock.runDue();
        ASSERT_TRUE(editor->hasFocus());
        editor->selectAll();
    }
    // Opens the editor's context menu and triggers the action named `name` in it.
    void chooseFromMenu(const QString& name)
    {
        bool found = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            // The edit is still open while its menu is.
            EXPECT_TRUE(editor->isVisible());
            for (QAction* a : menu->actions()) {
                if (a->objectName() != name) continue;
                found = true;
                a->trigger();
            }
            menu->close();
        });
        const QPoint at = editor->viewport()->rect().center();
        QContextMenuEvent e(QContextMenuEvent::Keyboard, at, editor->viewport()->mapToGlobal(at));
        QApplication::sendEvent(editor->viewport(), &e);
        EXPECT_TRUE(found) << name.toStdString();
    }
};

TEST_F(CellCopyEditorFixture, EditorCopyAndCutKeysTakeTheConcealedCopy)
{
    open(QStringLiteral("secret"));
    for (const CopyKey& k : copyKeys) {
        SCOPED_TRACE(k.name);
        ConcealedCopies copies;
        QGuiApplication::clipboard()->clear();
        keyToWindow(*editor, k.key, k.mods);
        EXPECT_EQ(copies.texts, QStringList{QStringLiteral("secret")});
        EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    }
    ConcealedCopies copies;
    keyToWindow(*editor, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(copies.texts, QStringList{QStringLiteral("secret")});
    EXPECT_TRUE(editor->toPlainText().isEmpty()) << "cut takes the text out";
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(CellCopyEditorFixture, TheEditorsMenuCopiesConcealedAndKeepsTheEditOpen)
{
    open(QStringLiteral("secret"));
    ConcealedCopies copies;
    QGuiApplication::clipboard()->clear();
    chooseFromMenu(QStringLiteral("edit-copy"));
    EXPECT_EQ(copies.texts, QStringList{QStringLiteral("secret")});
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(cmds.contains(SheetInlineEditCmd::blur)) << "the menu does not end the edit";

    // Paste from the menu lands in the open editor, where it can be seen.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    editor->selectAll();
    chooseFromMenu(QStringLiteral("edit-paste"));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("pasted"));
    EXPECT_FALSE(cmds.contains(SheetInlineEditCmd::blur));
    clock.advance(SheetInlineCellEditor::publishDelayMs);
    EXPECT_EQ(published.value(published.size() - 1), QStringLiteral("pasted"));
    QGuiApplication::clipboard()->clear();

    // Leaving the editor for something else still ends the edit.
    grid->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
    EXPECT_TRUE(editor->hasFocus()) << "the focus came back from the menu";
    grid->setFocus();
    EXPECT_TRUE(cmds.contains(SheetInlineEditCmd::blur));
}

// Switching to another window and back goes on with the edit where it was: nothing typed is
// committed behind the user's back, and what is typed next adds to it.
TEST_F(CellCopyEditorFixture, AnotherWindowTakingTheKeyboardLeavesTheEditOpen)
{
    open(QStringLiteral("u2"));
    editor->moveCursor(QTextCursor::End);
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(editor, &away);
    EXPECT_FALSE(cmds.contains(SheetInlineEditCmd::blur));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(published.value(published.size() - 1), QStringLiteral("u2")) << "the text so far is published at once";
    QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(editor, &back);
    QTest::keyClicks(editor, QStringLiteral("zz"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("u2zz"));
}

}  // namespace
