// The spreadsheet screens' widgets offscreen: every designed chord of the grid reaches its command
// through the key map, the editor and the detail draw and name their controls, the tab strip's
// add, rename and delete with its question, the settings panels through their seam, the detail's
// selection copy, grids that are drawn before they hold a table, and the grids as a screen reader
// follows them (arrows, headers, another tab or sheet).

#include "AccessibleEventLog.h"
#include "SheetScreensFixture.h"
#include "NoteWidgetSupport.h"

#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetArchiveGridView.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Grid/SheetReadGridView.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetScreens.h"
#include "Sheets/Screens/SheetTabBarView.h"
#include "Tabs/TabLook.h"
#include "WidgetChecks.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QTimer>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <string_view>

namespace sheetscreenstest {
namespace {

using namespace notewidgets;

class SheetScreensWidgetTest : public SheetScreensFixture {
protected:
    void TearDown() override
    {
        editor.reset();
        detail.reset();
        SheetCfgPanels::setFactories({}, {});
        SheetScreensFixture::TearDown();
    }
    void showEditor(const QString& id)
    {
        openInTab(id);
        const NoteData d = *vm->tabNoteData(id);
        vm->switchTabToEdit(id, d);
        DetailContentContext c(DetailTabType::editNote(d));
        c.notesVM = vm.get();
        c.onDismiss = [this] { ++dismissed; };
        editor.reset(static_cast<SheetFormView*>(SheetScreens::make(c, drafts.get())));
        ASSERT_TRUE(editor);
        editor->resize(1000, 700);
        editor->show();
        QApplication::setActiveWindow(editor.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }
    void showDetail(const QString& id)
    {
        openInTab(id);
        DetailContentContext c(DetailTabType::note(*vm->tabNoteData(id)));
        c.notesVM = vm.get();
        c.onEdit = [this] { ++edits; };
        c.onDelete = [] {};
        detail.reset(static_cast<SheetDetailView*>(SheetScreens::make(c, drafts.get())));
        ASSERT_TRUE(detail);
        detail->resize(900, 600);
        detail->show();
        QApplication::setActiveWindow(detail.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(detail.get()));
    }
    // The demo vault's sheet in the detail, its formulas worked out, and a click on its first
    // cell, which gives the grid the keyboard.
    SheetReadGridView* showDetailOnFirstCell()
    {
        showDetail(QStringLiteral("103"));
        SheetDetailVM& d = *detail->vm();
        EXPECT_TRUE(driveUntil([&] { return d.formulaResults().contains(CellRef{2, 1}); }, 1'000));
        SheetReadGridView* grid = detail->grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect({0, 0}).center().toPoint());
        QApplication::processEvents();
        EXPECT_EQ(d.selectedCell(), (CellRef{0, 0}));
        return grid;
    }
    // A click on a cell of the editor's grid, where the user clicks.
    void clickCellOf(const CellRef& cell)
    {
        SheetGridView* grid = editor->grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect(cell).center().toPoint());
        QApplication::processEvents();
    }
    void press(const char* id)
    {
        const QKeySequence seq = KeyMap::sequence(id);
        ASSERT_FALSE(seq.isEmpty()) << id;
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : editor->grid(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
    }

    std::unique_ptr<SheetFormView> editor;
    std::unique_ptr<SheetDetailView> detail;
    int edits = 0;
};

}  // namespace

TEST_F(SheetScreensWidgetTest, EveryDesignedChordOfTheGridReachesItsCommand)
{
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    struct Row {
        const char* id;
        CellRef anchor;
        std::optional<CellRef> end;
        std::function<void()> prepare;
        std::function<void()> check;
    };
    const auto cell = [&f](int r, int c) { return f.edit().sheet().cell(r, c).rawText(); };
    const auto at = [&f](int r, int c) {
        EXPECT_EQ(f.edit().selectedCell(), (CellRef{r, c}));
        EXPECT_FALSE(f.edit().selectionEnd());
    };
    const auto endAt = [&f](int r, int c) {
        EXPECT_EQ(f.edit().selectedCell(), (CellRef{1, 0}));
        EXPECT_EQ(f.edit().selectionEnd(), (CellRef{r, c}));
    };
    const std::vector<Row> rows{
        {"sheet.selectAll", {1, 0}, {}, {}, [&] { EXPECT_EQ(f.edit().selectionEnd(), (CellRef{2, 3})); }},
        {"sheet.copy", {1, 0}, CellRef{1, 1}, {}, [&] { EXPECT_EQ(copied.last(), QStringLiteral("apples\t3")); }},
        {"sheet.cut", {1, 0}, {}, {}, [&] {
             EXPECT_EQ(copied.last(), QStringLiteral("apples"));
             EXPECT_EQ(cell(1, 0), QString());
         }},
        {"sheet.paste", {4, 0}, {}, [&] { clipboardText = QStringLiteral("kiwi"); },
         [&] { EXPECT_EQ(cell(4, 0), QStringLiteral("kiwi")); }},
        {"sheet.fillDown", {1, 1}, CellRef{3, 1}, {}, [&] { EXPECT_EQ(cell(3, 1), QStringLiteral("3")); }},
        {"sheet.fillRight", {1, 0}, CellRef{1, 1}, {}, [&] { EXPECT_EQ(cell(1, 1), QStringLiteral("apples")); }},
        {"sheet.undo", {1, 0}, {}, [&] {
             f.setCellEditorText(QStringLiteral("plums"));
             f.commitCellEditor();
         },
         [&] { EXPECT_EQ(cell(1, 0), QStringLiteral("apples")); }},
        {"sheet.redo", {1, 0}, {}, [&] {
             f.setCellEditorText(QStringLiteral("plums"));
             f.commitCellEditor();
             f.runHistoryStep(false);
         },
         [&] { EXPECT_EQ(cell(1, 0), QStringLiteral("plums")); }},
        {"sheet.edgeDown", {1, 0}, {}, {}, [&] { at(2, 0); }},
        {"sheet.edgeUp", {2, 0}, {}, {}, [&] { at(0, 0); }},
        {"sheet.edgeRight", {1, 0}, {}, {}, [&] { at(1, 1); }},
        {"sheet.edgeLeft", {1, 1}, {}, {}, [&] { at(1, 0); }},
        {"sheet.extendEdgeDown", {1, 0}, {}, {}, [&] { endAt(2, 0); }},
        {"sheet.extendEdgeUp", {1, 0}, {}, {}, [&] { endAt(0, 0); }},
        {"sheet.extendEdgeRight", {1, 0}, {}, {}, [&] { endAt(1, 1); }},
        {"sheet.extendEdgeLeft", {1, 0}, {}, {}, [&] { endAt(1, 0); }},
        {"sheet.firstCell", {2, 1}, {}, {}, [&] { at(0, 0); }},
        {"sheet.lastCell", {1, 0}, {}, {}, [&] { at(2, 3); }},
        {"sheet.extendFirstCell", {1, 0}, {}, {}, [&] { endAt(0, 0); }},
        {"sheet.extendLastCell", {1, 0}, {}, {}, [&] { endAt(2, 3); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        f.edit().replaceSheet(typedSheet());
        f.cellTapped(r.anchor);
        if (r.end) f.cellShiftTapped(*r.end);
        if (r.prepare) r.prepare();
        ASSERT_TRUE(f.gridFocused());
        QApplication::processEvents();
        ASSERT_TRUE(editor->grid()->hasFocus()) << "the grid holds the keyboard focus";
        press(r.id);
        r.check();
    }
}

TEST_F(SheetScreensWidgetTest, TheEditorDrawsAndNamesItsControls)
{
    showEditor(QStringLiteral("103"));
    ASSERT_TRUE(driveUntil([&] { return editor->formVM()->edit().formulaResults().contains(CellRef{2, 1}); }, 1'000));
    QApplication::processEvents();
    EXPECT_TRUE(drawsSomething(*editor));
    for (QAbstractButton* b : editor->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(editor.get())) continue;
        EXPECT_FALSE(accessibleName(b).isEmpty() && b->text().isEmpty()) << b->objectName().toStdString();
        if (qobject_cast<QToolButton*>(b)) {
            EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
        }
    }
    EXPECT_FALSE(editor->titleField()->accessibleName().isEmpty());
    EXPECT_FALSE(editor->valueField()->accessibleName().isEmpty());
    EXPECT_EQ(editor->titleField()->text(), QStringLiteral("Monthly budget"));
    EXPECT_EQ(editor->grid()->accessibleText(2, 1), QStringLiteral("1620"));

    // The value field commits with Return and moves down; the cell's name follows.
    editor->formVM()->cellTapped(CellRef{0, 1});
    QApplication::processEvents();
    EXPECT_EQ(editor->cellRefLabel()->text(), QStringLiteral("B1"));
    EXPECT_EQ(editor->valueField()->text(), QStringLiteral("1200"));
    editor->valueField()->setFocus();
    QApplication::processEvents();
    editor->valueField()->selectAll();
    QTest::keyClicks(editor->valueField(), QStringLiteral("1250"));
    QTest::keyClick(editor->valueField(), Qt::Key_Return);
    EXPECT_EQ(editor->formVM()->edit().sheet().cell(0, 1).inner().num(), 1250);
    EXPECT_EQ(editor->cellRefLabel()->text(), QStringLiteral("B2"));

    // Command-S saves what the Safe then reads.
    const QKeySequence save = KeyMap::foldedSequence(KeyMap::parse(u"⌘S"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(save[0].key()), save[0].keyboardModifiers());
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("103")); }, 2'000)) << dump();
    EXPECT_EQ(serverSheet(QStringLiteral("103"))->cell(0, 1).inner().num(), 1250);
}

TEST_F(SheetScreensWidgetTest, TheToolbarActsOnTheSelectedCell)
{
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    f.edit().setSelectedCell(std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(editor->toolButton(QStringLiteral("deleteRowButton"))->isEnabled());
    EXPECT_FALSE(editor->valueField()->isEnabled());
    EXPECT_FALSE(editor->toolButton(QStringLiteral("mergeButton"))->isEnabled());

    f.cellTapped(CellRef{1, 0});
    QApplication::processEvents();
    // Colour: the palette opens by its button, a swatch sets the colour and closes it.
    QTest::mouseClick(editor->toolButton(QStringLiteral("textColorButton")), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(editor->colorPalette());
    auto* swatch = editor->colorPalette()->findChild<QToolButton*>(QStringLiteral("swatchCC0000"));
    ASSERT_TRUE(swatch);
    EXPECT_TRUE(drawsSomething(*editor->colorPalette()));
    // Each swatch is named, aloud and in its tip, by its colour, never by its colour code.
    EXPECT_EQ(swatch->accessibleName(), QStringLiteral("Red"));
    const QList<QToolButton*> swatches = editor->colorPalette()->findChildren<QToolButton*>();
    EXPECT_EQ(swatches.size(), SheetFormVM::paletteColors().size());
    QSet<QString> names;
    for (QToolButton* s : swatches) {
        names.insert(s->accessibleName());
        EXPECT_FALSE(s->accessibleName().contains(u'#')) << s->objectName().toStdString();
        EXPECT_EQ(s->toolTip(), s->accessibleName());
    }
    EXPECT_EQ(names.size(), swatches.size()) << "no two swatches share a name";
    QTest::mouseClick(swatch, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(f.cellColor(false), QStringLiteral("#CC0000"));
    EXPECT_FALSE(editor->colorPalette());
    // Alignment and formulas.
    QTest::mouseClick(editor->toolButton(QStringLiteral("alignRightButton")), Qt::LeftButton);
    EXPECT_EQ(f.effectiveAlign(), SheetCellAlign::right);
    QAction* sum = editor->toolButton(QStringLiteral("insertFormulaButton"))->menu()->findChild<QAction*>(QStringLiteral("formulaSUM"));
    ASSERT_TRUE(sum);
    sum->trigger();
    EXPECT_EQ(f.edit().sheet().cell(1, 0).rawText(), QStringLiteral("=SUM(A1:A5)"));
    QApplication::processEvents();
    EXPECT_EQ(editor->valueField()->text(), QStringLiteral("=SUM(A1:A5)"));
    // Merging two cells and undoing it.
    f.cellShiftTapped(CellRef{1, 1});
    QApplication::processEvents();
    ASSERT_TRUE(editor->toolButton(QStringLiteral("mergeButton"))->isEnabled());
    QTest::mouseClick(editor->toolButton(QStringLiteral("mergeButton")), Qt::LeftButton);
    EXPECT_TRUE(f.edit().isSelectedCellMerged());
    QTest::mouseClick(editor->toolButton(QStringLiteral("undoButton")), Qt::LeftButton);
    EXPECT_FALSE(f.edit().isSelectedCellMerged());
    // Deleting a row asks first.
    const int rows = f.edit().sheet().activeRowCount();
    for (const bool confirm : {false, true}) {
        QTest::mouseClick(editor->toolButton(QStringLiteral("deleteRowButton")), Qt::LeftButton);
        QApplication::processEvents();
        auto* box = editor->findChild<QMessageBox*>();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->informativeText(), QStringLiteral("Are you sure you want to delete this row?"));
        box->findChild<QPushButton*>(confirm ? QStringLiteral("confirmButton") : QStringLiteral("cancelButton"))->click();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(f.edit().sheet().activeRowCount(), confirm ? rows - 1 : rows);
    }
}

TEST_F(SheetScreensWidgetTest, TheTabStripAddsRenamesAndDeletesAfterAQuestion)
{
    showEditor(QStringLiteral("s2"));
    SheetTabBarView* strip = editor->tabBar();
    ASSERT_EQ(strip->tabButtons().size(), 2);
    QTest::mouseClick(strip->addButton(), Qt::LeftButton);
    ASSERT_EQ(strip->tabButtons().size(), 3);
    EXPECT_EQ(editor->formVM()->edit().sheet().tabs.size(), 3);

    // Rename: blanks around the name go, a blank name changes nothing, Escape cancels.
    struct Case {
        const char* name;
        QString typed;
        int endKey;
        QString expect;
    };
    const Case cases[] = {{"trimmed", QStringLiteral("  Weekly  "), Qt::Key_Return, QStringLiteral("Weekly")},
                          {"blank", QStringLiteral("   "), Qt::Key_Return, QStringLiteral("Weekly")},
                          {"escape", QStringLiteral("Other"), Qt::Key_Escape, QStringLiteral("Weekly")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseDClick(strip->tabButtons()[1], Qt::LeftButton);
        QApplication::processEvents();
        QLineEdit* field = strip->renameField();
        ASSERT_TRUE(field);
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key(c.endKey));
        QApplication::processEvents();
        EXPECT_FALSE(strip->vm()->renamingIdx());
        EXPECT_EQ(editor->formVM()->edit().sheet().tabs[1].name, c.expect);
    }

    // A click that leaves the name field focused keeps the rename going; one that takes the focus
    // away commits it (the field's end); one after which no text field has the focus ends it
    // without renaming, a moment later.
    QTest::mouseDClick(strip->tabButtons()[1], Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(strip->renameField());
    strip->renameField()->selectAll();
    QTest::keyClicks(strip->renameField(), QStringLiteral("Weekly plan"));
    QTest::mouseClick(editor->cellRefLabel(), Qt::LeftButton);
    clock->advance(50);
    QApplication::processEvents();
    ASSERT_TRUE(strip->vm()->renamingIdx()) << "the field still has the focus";
    QTest::mouseClick(editor->grid()->viewport(), Qt::LeftButton, {}, QPoint(200, 100));
    clock->advance(50);
    QApplication::processEvents();
    EXPECT_FALSE(strip->vm()->renamingIdx());
    EXPECT_EQ(editor->formVM()->edit().sheet().tabs[1].name, QStringLiteral("Weekly plan"));
    strip->vm()->startRename(1);
    strip->vm()->setRenameText(QStringLiteral("Dropped"));
    strip->vm()->endRenameAfterClick(1, false);
    EXPECT_FALSE(strip->vm()->renamingIdx());
    EXPECT_EQ(editor->formVM()->edit().sheet().tabs[1].name, QStringLiteral("Weekly plan"));

    // Delete asks first; Cancel keeps the tab, Delete removes it.
    for (const bool confirm : {false, true}) {
        QMenu* menu = strip->contextMenuFor(2);
        QAction* del = menu->findChild<QAction*>(QStringLiteral("deleteTabAction"));
        ASSERT_TRUE(del);
        del->trigger();
        delete menu;
        QApplication::processEvents();
        QMessageBox* q = strip->deleteQuestion();
        ASSERT_TRUE(q);
        EXPECT_EQ(q->informativeText(), QStringLiteral("Are you sure you want to delete this tab? This action cannot be undone."));
        q->findChild<QPushButton*>(confirm ? QStringLiteral("deleteButton") : QStringLiteral("cancelButton"))->click();
        QApplication::processEvents();
        EXPECT_EQ(editor->formVM()->edit().sheet().tabs.size(), confirm ? 2 : 3);
    }
    // With one tab left the menu offers no deletion.
    editor->formVM()->edit().deleteTab(1);
    QApplication::processEvents();
    QMenu* menu = strip->contextMenuFor(0);
    EXPECT_TRUE(menu->findChild<QAction*>(QStringLiteral("renameTabAction")));
    EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("deleteTabAction")));
    delete menu;
}

TEST_F(SheetScreensWidgetTest, AReadOnlyStripOnlySelects)
{
    int selected = -1;
    bool archive = true;
    SheetTabBarVM::Actions a;
    a.setActiveIdx = [&](int i) { selected = i; };
    a.setShowArchive = [&](bool on) { archive = on; };
    SheetTabBarView strip(false, a);
    SheetData s = typedSheet();
    s.tabs[1].archive = QList<SheetRow>{SheetRow{}, SheetRow{}, SheetRow{}};
    strip.setTabs(s.tabs, 1, true);
    strip.resize(500, 36);
    strip.show();
    EXPECT_FALSE(strip.addButton());
    EXPECT_FALSE(strip.contextMenuFor(0));
    EXPECT_TRUE(strip.archiveButton()->isVisible());
    EXPECT_EQ(strip.archiveButton()->text(), QStringLiteral("3"));
    EXPECT_EQ(mvtest::undrawnFaces({{strip.archiveButton(), QStringLiteral("Archived Rows")}}).join(u'\n').toStdString(), "");
    QTest::mouseDClick(strip.tabButtons()[0], Qt::LeftButton);
    EXPECT_FALSE(strip.vm()->renamingIdx());
    QTest::mouseClick(strip.tabButtons()[0], Qt::LeftButton);
    EXPECT_EQ(selected, 0);
    EXPECT_TRUE(archive) << "a read-only strip leaves the archive switch alone";
    strip.setTabs(s.tabs, 0, false);
    EXPECT_FALSE(strip.archiveButton()->isVisibleTo(&strip)) << "no archived rows on the first tab";
    EXPECT_TRUE(drawsSomething(strip));
}

TEST_F(SheetScreensWidgetTest, SettingsPanelsComeThroughTheirSeam)
{
    int built = 0;
    SheetCfgPanels::setFactories(
        [&built](const SheetColCfgInputs& in, QWidget* parent) {
            ++built;
            auto* w = new QPushButton(QStringLiteral("Apply"), parent);
            w->setObjectName(QStringLiteral("fakeColPanel"));
            QObject::connect(w, &QPushButton::clicked, w, [in] {
                in.copies->colType = SheetColType::number;
                in.onDismiss();
            });
            return w;
        },
        [](const SheetTabCfgInputs& in, QWidget* parent) {
            auto* w = new QPushButton(QStringLiteral("Rename"), parent);
            w->setObjectName(QStringLiteral("fakeTabPanel"));
            QObject::connect(w, &QPushButton::clicked, w, [in] {
                in.copies->tabName = in.tab.name + QStringLiteral("!");
                in.onDismiss();
            });
            return w;
        });
    showEditor(QStringLiteral("s2"));
    EXPECT_FALSE(editor->sidePanel());
    editor->formVM()->colHeaderTapped(0);
    QApplication::processEvents();
    ASSERT_TRUE(editor->sidePanel());
    EXPECT_EQ(editor->sidePanel()->objectName(), QStringLiteral("fakeColPanel"));
    EXPECT_EQ(editor->grid()->inputs().selectedCols, QSet<int>{0});
    QTest::mouseClick(static_cast<QPushButton*>(editor->sidePanel()), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(editor->sidePanel());
    EXPECT_EQ(editor->formVM()->edit().sheet().activeTab().meta.colType(0), SheetColType::number);

    QTest::mouseClick(editor->toolButton(QStringLiteral("tabSettingsButton")), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(editor->sidePanel());
    EXPECT_EQ(editor->sidePanel()->objectName(), QStringLiteral("fakeTabPanel"));
    QTest::mouseClick(static_cast<QPushButton*>(editor->sidePanel()), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(editor->formVM()->edit().sheet().activeTab().name, QStringLiteral("Tasks!"));
    EXPECT_EQ(built, 1);
}

TEST_F(SheetScreensWidgetTest, TheDetailShowsTheSheetAndCopiesTheSelection)
{
    showDetail(QStringLiteral("103"));
    SheetDetailVM& d = *detail->vm();
    ASSERT_TRUE(driveUntil([&] { return d.formulaResults().contains(CellRef{2, 1}); }, 1'000));
    QApplication::processEvents();
    EXPECT_TRUE(drawsSomething(*detail));
    EXPECT_EQ(detail->grid()->accessibleText(0, 0), QStringLiteral("Rent"));
    EXPECT_EQ(detail->grid()->accessibleText(2, 1), QStringLiteral("1620"));
    EXPECT_FALSE(detail->tabBar()->isVisibleTo(detail.get())) << "one tab: no strip";
    EXPECT_TRUE(detail->editButton()->isVisible());
    EXPECT_EQ(mvtest::undrawnFaces({{detail->versionButton(), QStringLiteral("View revision history")}}).join(u'\n').toStdString(), "")
        << "the history arrow is drawn beside the version";

    struct Case {
        const char* name;
        std::function<void()> select;
        QString text;
    };
    const Case cases[] = {
        {"a range", [&] { d.cellTapped({0, 0}); d.cellShiftTapped({2, 1}); }, QStringLiteral("Rent\t1200\nFood\t420\nTotal\t1620")},
        {"two single cells", [&] { d.cellTapped({0, 0}); d.cellCmdTapped({2, 1}); }, QStringLiteral("Rent\n1620")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.select();
        QApplication::processEvents();
        press("sheet.copy");
        EXPECT_EQ(copied.last(), c.text);
    }
    // Escape twice clears the range, then the anchor; the arrows move inside the table only.
    d.cellTapped({0, 0});
    d.cellShiftTapped({1, 1});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(d.selectionEnd());
    EXPECT_TRUE(d.selectedCell());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(d.selectedCell(), (CellRef{0, 0}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(d.selectionEnd(), (CellRef{1, 0}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(d.selectedCell());

    const QKeySequence e = KeyMap::foldedSequence(KeyMap::parse(u"⌘E"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(e[0].key()), e[0].keyboardModifiers());
    EXPECT_EQ(edits, 1) << "Command-E opens the editor";
}

TEST_F(SheetScreensWidgetTest, EditingLeavesTheGridWhereTheUserScrolledIt)
{
    showEditor(QStringLiteral("big"));
    clock->advance(1);
    QApplication::processEvents();
    QScrollBar* bar = editor->grid()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the sheet is taller than its grid";
    SheetFormVM& f = *editor->formVM();
    // Every change refreshes the editor; the user scrolls between two of them.
    f.setCellEditorText(QStringLiteral("first"));
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    f.setCellEditorText(QStringLiteral("second"));
    clock->advance(1);
    QApplication::processEvents();
    clock->advance(1);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), scrolled) << "the remembered position is not read back over the one on screen";
}

TEST_F(SheetScreensWidgetTest, AnUnreadableBodyShowsItsTextAndNoEdit)
{
    showDetail(QStringLiteral("bad"));
    EXPECT_TRUE(detail->formatWarning()->isVisible());
    // The warning sign is drawn before the words, not a glyph a font may lack.
    auto* warning = qobject_cast<SymbolLabel*>(detail->formatWarning());
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->symbol(), QStringLiteral("exclamationmark.triangle"));
    EXPECT_FALSE(mvtest::holdsGlyph(warning->text())) << warning->text().toStdString();
    EXPECT_EQ(mvtest::accessibleNameOf(warning), QStringLiteral("Sheet format error, showing raw content"));
    EXPECT_EQ(detail->rawBody()->toPlainText(), QStringLiteral("{\"tabs\": 7"));
    EXPECT_FALSE(detail->editButton()->isVisible());
    const QKeySequence e = KeyMap::foldedSequence(KeyMap::parse(u"⌘E"));
    QTest::keyClick(detail.get(), Qt::Key(e[0].key()), e[0].keyboardModifiers());
    EXPECT_EQ(edits, 0);
    EXPECT_TRUE(drawsSomething(*detail));
}

TEST(SheetGridWithoutATable, DrawsBeforeASheetIsSet)
{
    // Grids resized and drawn before they hold a table (an archive with no rows, a grid whose
    // sheet comes later) draw their empty state.
    SheetArchiveGridView archive(SheetMeta::makeDefault(2), QList<SheetRow>{});
    archive.resize(400, 300);
    archive.show();
    EXPECT_FALSE(archive.grab().isNull());
    EXPECT_TRUE(archive.showsEmptyState());
    archive.grid()->resize(300, 200);
    EXPECT_FALSE(archive.grid()->grab().isNull());
    SheetGridView grid;
    grid.resize(320, 240);
    grid.show();
    EXPECT_FALSE(grid.grab().isNull());
    SheetReadGridView read;
    read.resize(320, 240);
    EXPECT_FALSE(read.grab().isNull());
    SheetGridGeometry empty;
    EXPECT_EQ(empty.widthBefore(3), 0);
    EXPECT_EQ(empty.contentSize().width(), SheetGridGeometry::defaultRowHeaderW);
}

// The merge button shows the drawn merge and unmerge icons in the button's text colour.
TEST_F(SheetScreensWidgetTest, TheMergeButtonShowsTheDrawnIconsInTheTextColour)
{
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    QToolButton* merge = editor->toolButton(QStringLiteral("mergeButton"));
    // The icon's colour at a point of its 18 x 14 canvas (at 1x).
    const auto inkAt = [&](double x, double y) {
        const QImage img = merge->icon().pixmap(QSize(18, 14), 1.0).toImage();
        return img.pixelColor(int(x), int(y));
    };
    f.cellTapped(CellRef{1, 0});
    f.cellShiftTapped(CellRef{1, 1});
    QApplication::processEvents();
    EXPECT_TRUE(merge->text().isEmpty()) << "no text glyph";
    EXPECT_EQ(merge->accessibleName(), QStringLiteral("Merge Cells"));
    ASSERT_FALSE(merge->icon().isNull());
    EXPECT_GT(inkAt(9, 5).alpha(), 60) << "the merge icon's divider";
    EXPECT_EQ(inkAt(9, 5).rgb() & 0xffffff, editor->palette().color(QPalette::ButtonText).rgb() & 0xffffff);

    QTest::mouseClick(merge, Qt::LeftButton);
    ASSERT_TRUE(f.edit().isSelectedCellMerged());
    QApplication::processEvents();
    EXPECT_EQ(merge->accessibleName(), QStringLiteral("Unmerge Cells"));
    EXPECT_LT(inkAt(9, 5).alpha(), 60) << "the unmerge icon has no divider";
    EXPECT_GT(inkAt(4, 7).alpha(), 60) << "its arrows point out";

    // A dark palette redraws the icon in its light text colour.
    QPalette dark = editor->palette();
    dark.setColor(QPalette::ButtonText, QColor(0xf0f0f0));
    dark.setColor(QPalette::Button, QColor(0x303030));
    editor->setPalette(dark);
    QApplication::processEvents();
    EXPECT_GT(qGray(inkAt(4, 7).rgb()), 200);
}

// The value field shows cell text: its copy keys and its menu's Copy take the concealed copy.
TEST_F(SheetScreensWidgetTest, TheValueFieldCopiesConcealed)
{
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    f.cellTapped(CellRef{1, 0});
    QApplication::processEvents();
    QLineEdit* value = editor->valueField();
    ASSERT_EQ(value->text(), QStringLiteral("apples"));
    value->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(value->hasFocus());
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } keys[] = {{"Ctrl+C", Qt::Key_C, Qt::ControlModifier}, {"Ctrl+Insert", Qt::Key_Insert, Qt::ControlModifier}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        copied.clear();
        QGuiApplication::clipboard()->clear();
        value->selectAll();
        QTest::keyClick(editor->window()->windowHandle(), k.key, k.mods);
        EXPECT_EQ(copied, QStringList{QStringLiteral("apples")});
        EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    }
    // From the field's own menu.
    copied.clear();
    value->selectAll();
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (a->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr("&Copy")) a->trigger();
        menu->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(5, 5), value->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(value, &menuEvent);
    EXPECT_EQ(copied, QStringList{QStringLiteral("apples")});
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

namespace {

struct ArrowStep {
    Qt::Key key;
    CellRef to;
    const char* text;
};

// Each arrow, sent to the window (the focus decides where it lands), moves the selection, and the
// grid announces the new cell: a selection event and a focus event naming the cell's text and
// place, the focus last of all; the table then reports that cell as its focused child. A last
// Shift-Down stretches the selection by a row.
void expectArrowsAnnounced(a11ytest::AccessibleEventLog& log, SheetGridCanvas* grid,
                           const std::function<std::optional<CellRef>()>& selected, const std::vector<ArrowStep>& steps)
{
    ASSERT_TRUE(grid->hasFocus());
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    ASSERT_TRUE(table && table->tableInterface());
    for (const ArrowStep& s : steps) {
        SCOPED_TRACE(s.text);
        log.clear();
        QTest::keyClick(grid->window()->windowHandle(), s.key);
        QApplication::processEvents();
        ASSERT_EQ(selected(), s.to);
        const int child = s.to.row * table->tableInterface()->columnCount() + s.to.col;
        for (const QAccessible::Event type : {QAccessible::Selection, QAccessible::Focus}) {
            const QList<a11ytest::AccessibleEventRecord> events = log.of(grid, type);
            ASSERT_EQ(events.size(), 1) << "event " << type;
            EXPECT_EQ(events[0].child, child);
            EXPECT_EQ(events[0].role, QAccessible::Cell);
            EXPECT_EQ(events[0].name, QString::fromUtf8(s.text));
            EXPECT_EQ(std::pair(events[0].row, events[0].col), std::pair(s.to.row, s.to.col));
            EXPECT_TRUE(events[0].selected);
            EXPECT_TRUE(events[0].focused);
        }
        const a11ytest::AccessibleEventRecord* last = log.lastFocus();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->object, grid);
        EXPECT_EQ(last->child, child);
        QAccessibleInterface* focused = table->focusChild();
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused, table->tableInterface()->cellAt(s.to.row, s.to.col));
        EXPECT_EQ(focused->text(QAccessible::Name), QString::fromUtf8(s.text));
    }

    // Shift with an arrow stretches the selection and leaves the keyboard on its cell: the table
    // says that its selection changed, and nothing moves the focus.
    log.clear();
    QAccessibleInterface* focusedBefore = table->focusChild();
    QTest::keyClick(grid->window()->windowHandle(), Qt::Key_Down, Qt::ShiftModifier);
    QApplication::processEvents();
    EXPECT_EQ(log.of(grid, QAccessible::SelectionWithin).size(), 1);
    EXPECT_TRUE(log.of(grid, QAccessible::Focus).isEmpty());
    EXPECT_EQ(table->focusChild(), focusedBefore);
    EXPECT_EQ(table->tableInterface()->selectedCellCount(), 2);
}

// After the grid showed another table, the screen reader stands on its current cell, or on the
// table while no cell is current, not on a cell that is gone.
void expectFocusOnTheNewTable(const a11ytest::AccessibleEventLog& log, SheetGridCanvas* grid, std::optional<CellRef> current)
{
    const a11ytest::AccessibleEventRecord* last = log.lastFocus();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->object, grid);
    EXPECT_TRUE(QAccessible::accessibleInterface(last->id));
    EXPECT_EQ(last->role, current ? QAccessible::Cell : QAccessible::Table);
    if (current) {
        EXPECT_EQ(std::pair(last->row, last->col), std::pair(current->row, current->col));
    }
}

}  // namespace

// The keyboard comes to the grid by Tab: a cell is selected, and a word typed over it at once
// lands whole. The first key opens the in-cell editor, which takes the keyboard on the next turn
// (the virtual clock holds that turn here, as a busy window does): the keys typed before it are
// the editor's too, never dropped by the grid.
TEST_F(SheetScreensWidgetTest, AWordTypedOverACellAtOnceLandsWhole)
{
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    editor->grid()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const std::optional<CellRef> at = f.edit().selectedCell();
    ASSERT_TRUE(at) << "the grid took the keyboard with no cell selected";
    for (const char c : {'M', 'i', 's', 'c'}) QTest::keyClick(editor->windowHandle(), c);
    ASSERT_TRUE(driveUntil([&] { return editor->grid()->inlineEditor()->hasFocus(); }, 100));
    QTest::keyClick(editor->windowHandle(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(f.edit().sheet().cell(at->row, at->col).rawText(), QStringLiteral("Misc"));
}

// Return in the value field commits its text and moves the selection one row down, the keyboard
// back in the grid and the cell it lands on not opened: the key is the field's alone, and the grid
// that takes the keyboard from it never sees the key as well. Shift+Return moves up, and opens
// nothing either.
TEST_F(SheetScreensWidgetTest, ReturnInTheValueFieldCommitsAndMovesWithoutOpeningTheNextCell)
{
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* typed;
        int rowAfter;
        bool toGrid = true;
    };
    for (const Case& c : {Case{"Return", Qt::Key_Return, {}, "figs", 2}, Case{"Enter", Qt::Key_Enter, Qt::KeypadModifier, "kiwis", 2},
                          Case{"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "limes", 0, false}}) {
        SCOPED_TRACE(c.name);
        f.cellTapped(CellRef{1, 0});
        QApplication::processEvents();
        editor->valueField()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        editor->valueField()->selectAll();
        for (const char ch : std::string_view(c.typed)) QTest::keyClick(editor->windowHandle(), ch);
        QTest::keyClick(editor->windowHandle(), c.key, c.mods);
        QApplication::processEvents();
        EXPECT_EQ(f.edit().sheet().cell(1, 0).rawText(), QString::fromLatin1(c.typed));
        EXPECT_EQ(f.edit().selectedCell(), (CellRef{c.rowAfter, 0}));
        EXPECT_FALSE(f.edit().isEditingCell()) << "the cell the selection moved to was opened";
        if (c.toGrid) {
            EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(editor->grid())) << "the grid does not have the keyboard";
        }
    }
}

// Tab (Shift+Tab) from a cell being edited, in the grid or in the value field, commits the text and
// selects the next (previous) cell without opening it: what is typed next replaces that cell's
// text instead of running on after it, and F2 then edits the text the cell holds. Return commits
// and moves down; Escape leaves the cell as it was. Every key goes to the window, where the
// keyboard is; each case ends with the keyboard in the grid and no cell open.
TEST_F(SheetScreensWidgetTest, TabCommitsAndSelectsTheNextCellWithoutOpeningIt)
{
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    struct Stroke {
        const char* text = nullptr;  // typed character by character; else the key
        Qt::Key key = Qt::Key_unknown;
        Qt::KeyboardModifiers mods = {};
    };
    const auto type = [](const char* t) { return Stroke{t}; };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = {}) { return Stroke{nullptr, k, m}; };
    struct Cell {
        int row, col;
        const char* text;
    };
    struct Case {
        const char* name;
        CellRef start;
        bool inValueField;
        std::vector<Stroke> strokes;
        std::vector<Cell> after;
    };
    // Row 1 holds apples | 3, row 2 pears | 5; the cases run one after another on the same sheet.
    const Case cases[] = {
        {"Tab", {1, 0}, false, {type("figs"), key(Qt::Key_Tab), type("7"), key(Qt::Key_Return)}, {{1, 0, "figs"}, {1, 1, "7"}}},
        {"Shift+Tab", {2, 1}, false, {type("8"), key(Qt::Key_Backtab, Qt::ShiftModifier), type("kiwi"), key(Qt::Key_Return)},
         {{2, 1, "8"}, {2, 0, "kiwi"}}},
        {"F2 after Tab edits the text kept", {1, 0}, false, {type("plum"), key(Qt::Key_Tab), key(Qt::Key_F2), type("0"), key(Qt::Key_Return)},
         {{1, 0, "plum"}, {1, 1, "70"}}},
        {"Return moves down, the cell below not open", {4, 0}, false, {type("date"), key(Qt::Key_Return), type("fig"), key(Qt::Key_Return)},
         {{4, 0, "date"}, {5, 0, "fig"}}},
        {"Escape keeps the cell as it was", {2, 0}, false, {type("zz"), key(Qt::Key_Escape)}, {{2, 0, "kiwi"}}},
        {"Tab from the value field", {1, 0}, true, {type("nut"), key(Qt::Key_Tab), type("9"), key(Qt::Key_Return)},
         {{1, 0, "nut"}, {1, 1, "9"}}},
        {"Shift+Tab from the value field", {2, 1}, true, {type("6"), key(Qt::Key_Backtab, Qt::ShiftModifier), type("lime"), key(Qt::Key_Return)},
         {{2, 1, "6"}, {2, 0, "lime"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickCellOf(c.start);
        if (c.inValueField) {
            editor->valueField()->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            editor->valueField()->selectAll();
        }
        for (const Stroke& s : c.strokes) {
            if (s.text) {
                for (const char ch : std::string_view(s.text)) QTest::keyClick(editor->windowHandle(), ch);
            } else {
                QTest::keyClick(editor->windowHandle(), s.key, s.mods);
            }
            QApplication::processEvents();
        }
        for (const Cell& cell : c.after)
            EXPECT_EQ(f.edit().sheet().cell(cell.row, cell.col).rawText(), QString::fromLatin1(cell.text))
                << "cell " << cell.row << "," << cell.col;
        EXPECT_FALSE(f.edit().isEditingCell()) << "a cell was left open";
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(editor->grid())) << "the grid does not have the keyboard";
    }
}

// The toolbar's controls for the selected cell are reached without a pointer: F6 takes the
// keyboard from the grid (which keeps Tab for moving between cells) to the toolbar, the cell
// staying selected; Tab and F6 reach Delete Row, Space asks, and the question's Delete deletes
// the selected row; Shift+F6 goes back to the grid.
TEST_F(SheetScreensWidgetTest, F6TakesTheKeyboardToTheToolbarAndBack)
{
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    f.cellTapped(CellRef{1, 0});
    QApplication::processEvents();
    editor->grid()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(f.edit().selectedCell(), (CellRef{1, 0}));

    QTest::keyClick(editor->windowHandle(), Qt::Key_F6);
    QApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && editor->isAncestorOf(focus) && !editor->grid()->isAncestorOf(focus) && focus != editor->grid())
        << "F6 left the keyboard in the cells";
    EXPECT_EQ(f.edit().selectedCell(), (CellRef{1, 0})) << "the cell was let go";
    // Tab goes from control to control up to the value field, which keeps Tab for the cells; F6
    // there goes on to the controls after it.
    QToolButton* deleteRow = editor->toolButton(QStringLiteral("deleteRowButton"));
    for (int k = 0; k < 40 && QApplication::focusWidget() != deleteRow; ++k) {
        const bool inValue = QApplication::focusWidget() == editor->valueField();
        QTest::keyClick(editor->windowHandle(), inValue ? Qt::Key_F6 : Qt::Key_Tab);
        QApplication::processEvents();
        ASSERT_EQ(f.edit().selectedCell(), (CellRef{1, 0})) << "a Tab on the way moved the selection";
    }
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(deleteRow)) << "the keyboard never reached Delete Row";
    const qsizetype rows = f.edit().sheet().tabs[0].data.size();
    const SheetRow next = f.edit().sheet().tabs[0].data[2];
    QTest::keyClick(editor->windowHandle(), Qt::Key_Space);
    QApplication::processEvents();
    QMessageBox* question = nullptr;
    for (QMessageBox* box : editor->findChildren<QMessageBox*>())
        if (box->isVisible()) question = box;
    ASSERT_TRUE(question) << "no question for the row";
    QAbstractButton* yes = nullptr;
    for (QAbstractButton* b : question->buttons())
        if (b->text() == QStringLiteral("Delete")) yes = b;
    ASSERT_TRUE(yes);
    for (int k = 0; k < 4 && QApplication::focusWidget() != yes; ++k) QTest::keyClick(question, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(yes));
    QTest::keyClick(yes, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_EQ(f.edit().sheet().tabs[0].data.size(), rows - 1);
    EXPECT_EQ(f.edit().sheet().tabs[0].data[1], next) << "another row went";

    QApplication::setActiveWindow(editor.get());
    deleteRow->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QTest::keyClick(editor->windowHandle(), Qt::Key_F6, Qt::ShiftModifier);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(editor->grid()));
}

// The row commands are run from the keyboard alone: from the grid F6 goes to the toolbar and F6
// again past the value field to the history and row buttons, where Tab reaches each; Space or
// Return runs it on the selected cell's row, its question is answered with the keyboard, and the
// keyboard goes back to the grid, the cell still selected.
TEST_F(SheetScreensWidgetTest, TheRowCommandsRunFromTheKeyboardAndGiveItBackToTheGrid)
{
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    enum class Answer { none, confirm, cancel };
    struct Case {
        const char* name;
        const char* button;
        Qt::Key run;
        Answer answer;
        int rowsDelta;      // rows of the tab after, against before
        int archivedDelta;  // archived rows after, against before
    };
    const Case cases[] = {
        {"Insert Row with Return", "insertRowButton", Qt::Key_Return, Answer::none, 1, 0},
        {"Delete Row with Space, confirmed", "deleteRowButton", Qt::Key_Space, Answer::confirm, -1, 0},
        {"Delete Row with Return, cancelled", "deleteRowButton", Qt::Key_Return, Answer::cancel, 0, 0},
        {"Archive Row with Return, confirmed", "archiveRowButton", Qt::Key_Return, Answer::confirm, -1, 1},
    };
    const auto sendTo = [](QWidget* window, Qt::Key key) {
        QTest::keyClick(window->windowHandle(), key);
        QApplication::processEvents();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setActiveWindow(editor.get());
        clickCellOf({2, 0});
        ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(editor->grid()));
        const SheetTab before = f.edit().sheet().tabs[0];
        const qsizetype archivedBefore = before.archive ? before.archive->size() : 0;

        QToolButton* target = editor->toolButton(QString::fromLatin1(c.button));
        ASSERT_TRUE(target);
        sendTo(editor.get(), Qt::Key_F6);
        sendTo(editor.get(), Qt::Key_F6);
        for (int k = 0; k < 6 && QApplication::focusWidget() != target; ++k) sendTo(editor.get(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(target)) << "the keyboard never reached the button";
        ASSERT_EQ(f.edit().selectedCell(), (CellRef{2, 0})) << "the way there moved the selection";
        sendTo(editor.get(), c.run);

        QPointer<QMessageBox> question;  // it goes once answered
        for (QMessageBox* box : editor->findChildren<QMessageBox*>())
            if (box->isVisible()) question = box;
        if (c.answer == Answer::none) {
            EXPECT_FALSE(question) << "asked where it needs not";
        } else {
            ASSERT_TRUE(question) << "no question for the row";
            QApplication::setActiveWindow(question);
            if (c.answer == Answer::confirm) {
                QAbstractButton* yes = question->findChild<QAbstractButton*>(QStringLiteral("confirmButton"));
                ASSERT_TRUE(yes);
                for (int k = 0; k < 4 && QApplication::focusWidget() != yes; ++k) sendTo(question, Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(yes));
                sendTo(question, Qt::Key_Space);
            } else {
                sendTo(question, Qt::Key_Escape);
            }
            EXPECT_TRUE(driveUntil([&] { return !question || !question->isVisible(); }, 0)) << "the question stayed";
        }

        const SheetTab& after = f.edit().sheet().tabs[0];
        EXPECT_EQ(after.data.size(), before.data.size() + c.rowsDelta);
        EXPECT_EQ(after.archive ? after.archive->size() : 0, archivedBefore + c.archivedDelta);
        if (c.rowsDelta < 0) {
            EXPECT_EQ(after.data[2], before.data[3]) << "another row went";
        } else if (c.rowsDelta > 0) {
            EXPECT_EQ(after.data[2], before.data[2]) << "the new row is not below the selected one";
        }
        EXPECT_EQ(editor->focusWidget(), static_cast<QWidget*>(editor->grid())) << "the keyboard did not go back to the grid";
        EXPECT_EQ(f.edit().selectedCell(), (CellRef{2, 0}));
    }
}

TEST_F(SheetScreensWidgetTest, ArrowingThroughTheEditorsGridAnnouncesEachCell)
{
    a11ytest::AccessibleEventLog log;
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    f.cellTapped(CellRef{1, 0});
    QApplication::processEvents();
    expectArrowsAnnounced(log, editor->grid(), [&f] { return f.edit().selectedCell(); },
                          {{Qt::Key_Right, {1, 1}, "3"},
                           {Qt::Key_Down, {2, 1}, "5"},
                           {Qt::Key_Left, {2, 0}, "pears"},
                           {Qt::Key_Up, {1, 0}, "apples"}});
}

TEST_F(SheetScreensWidgetTest, ArrowingThroughTheDetailsGridAnnouncesEachCell)
{
    a11ytest::AccessibleEventLog log;
    SheetReadGridView* grid = showDetailOnFirstCell();
    ASSERT_FALSE(HasFailure());
    SheetDetailVM& d = *detail->vm();
    expectArrowsAnnounced(log, grid, [&d] { return d.selectedCell(); },
                          {{Qt::Key_Down, {1, 0}, "Food"}, {Qt::Key_Right, {1, 1}, "420"}, {Qt::Key_Up, {0, 1}, "1200"}});
}

// The letters and numbers are in the tree, and pressing a letter from assistive technology opens
// the column's settings, as a click on it does.
TEST_F(SheetScreensWidgetTest, AColumnHeadersPressOpensItsSettings)
{
    SheetCfgPanels::setFactories(
        [](const SheetColCfgInputs&, QWidget* parent) -> QWidget* {
            auto* w = new QLabel(QStringLiteral("Column"), parent);
            w->setObjectName(QStringLiteral("fakeColPanel"));
            return w;
        },
        {});
    a11ytest::AccessibleEventLog log;
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(editor->grid());
    QAccessibleTableInterface* cells = table->tableInterface();
    QMap<QString, QAccessibleInterface*> columns;
    QMap<QString, QAccessibleInterface*> rows;
    for (int i = 0; i < table->childCount(); ++i) {
        QAccessibleInterface* c = table->child(i);
        ASSERT_TRUE(c) << i;
        if (c->role() == QAccessible::ColumnHeader) columns.insert(c->text(QAccessible::Name), c);
        if (c->role() == QAccessible::RowHeader) rows.insert(c->text(QAccessible::Name), c);
    }
    EXPECT_EQ(columns.size(), cells->columnCount());
    EXPECT_EQ(rows.size(), cells->rowCount());
    ASSERT_TRUE(columns.contains(QStringLiteral("B")));
    ASSERT_TRUE(rows.contains(QStringLiteral("3")));
    EXPECT_EQ(cells->cellAt(2, 1)->tableCellInterface()->columnHeaderCells(), QList{columns[QStringLiteral("B")]});

    ASSERT_TRUE(columns[QStringLiteral("B")]->actionInterface());
    columns[QStringLiteral("B")]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QApplication::processEvents();
    EXPECT_TRUE(f.showColCfg());
    EXPECT_EQ(f.editingCols(), QSet<int>{1});
    ASSERT_TRUE(editor->sidePanel());
    EXPECT_EQ(editor->sidePanel()->objectName(), QStringLiteral("fakeColPanel"));

    // A row number selects its row.
    rows[QStringLiteral("3")]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QApplication::processEvents();
    EXPECT_EQ(f.edit().selectedCell(), (CellRef{2, 0}));
    EXPECT_EQ(f.edit().selectionEnd(), (CellRef{2, 3}));
}

// A cell handed out before the grid shows another tab or another sheet is gone, not reused for
// what stands there now.
TEST_F(SheetScreensWidgetTest, TheGridsCellsAreNewForAnotherTabOrSheet)
{
    a11ytest::AccessibleEventLog log;
    showEditor(QStringLiteral("s2"));
    SheetFormVM& f = *editor->formVM();
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(editor->grid());
    QAccessibleTableInterface* table = grid->tableInterface();
    SheetData other = SheetData::makeDefault(6, 4);
    other.tabs[0].data[1][0] = SheetCellVal::text(QStringLiteral("figs"));
    const struct {
        const char* name;
        std::function<void()> change;
        QString text;
    } cases[] = {
        {"another tab", [&] { f.switchTab(1); }, QString()},
        {"the first tab again", [&] { f.switchTab(0); }, QStringLiteral("apples")},
        {"another sheet", [&] { f.edit().replaceSheet(other); }, QStringLiteral("figs")},
    };
    f.cellTapped(CellRef{1, 0});
    QApplication::processEvents();
    ASSERT_TRUE(editor->grid()->hasFocus());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const QAccessible::Id before = QAccessible::uniqueId(table->cellAt(1, 0));
        // Column A's letter, the first child after the cells.
        const QAccessible::Id header = QAccessible::uniqueId(grid->child(table->rowCount() * table->columnCount()));
        c.change();
        QApplication::processEvents();
        EXPECT_FALSE(QAccessible::accessibleInterface(before)) << "the cell of before is gone";
        EXPECT_FALSE(QAccessible::accessibleInterface(header)) << "and so is its header";
        QAccessibleInterface* now = table->cellAt(1, 0);
        ASSERT_TRUE(now);
        EXPECT_NE(QAccessible::uniqueId(now), before);
        EXPECT_EQ(now->text(QAccessible::Name), c.text);
        expectFocusOnTheNewTable(log, editor->grid(), f.edit().selectedCell());
    }
}

// The detail shows the next sheet in the same grid; its first tab may have the same name and size
// as the one before, and its cells are still other cells.
TEST_F(SheetScreensWidgetTest, TheDetailsCellsAreNewForAnotherSheet)
{
    a11ytest::AccessibleEventLog log;
    SheetReadGridView* grid = showDetailOnFirstCell();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(grid->hasFocus());
    SheetDetailVM& d = *detail->vm();
    QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(grid)->tableInterface();
    ASSERT_EQ(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("Rent"));
    const QAccessible::Id before = QAccessible::uniqueId(table->cellAt(0, 0));

    NoteData next = *vm->tabNoteData(QStringLiteral("103"));
    SheetData sheet = *SheetData::fromJSON(next.content);
    ASSERT_EQ(sheet.tabs.size(), 1);
    sheet.tabs[0].data[0][0] = SheetCellVal::text(QStringLiteral("Gas"));
    next.item.id = QStringLiteral("next");
    next.content = *SheetData::toJSON(sheet);
    log.clear();
    ASSERT_TRUE(detail->updateTab(DetailTabType::note(next)));
    QApplication::processEvents();
    EXPECT_FALSE(QAccessible::accessibleInterface(before)) << "the cell of before is gone";
    QAccessibleInterface* now = table->cellAt(0, 0);
    ASSERT_TRUE(now);
    EXPECT_NE(QAccessible::uniqueId(now), before);
    EXPECT_EQ(now->text(QAccessible::Name), QStringLiteral("Gas"));
    expectFocusOnTheNewTable(log, grid, d.selectedCell());
}

}  // namespace sheetscreenstest
