// Another device of the same account inserts a row into the budget sheet and saves, while Food's
// amount is being typed in the window. Ctrl+S meets the newer version: the typed amount stays on
// Food, the other device's row keeps its own, nothing is marked as a conflict, and the next
// Ctrl+S writes both.

#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"

#include "SheetWindowSteps.h"

#include <QJsonObject>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace {

using namespace apptest;

using SheetRowMergeWindowTest = SheetWindowSteps;

TEST_F(SheetRowMergeWindowTest, ARowInsertedOnAnotherDeviceLeavesTheTypedAmountOnItsRecord)
{
    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openBudgetSheetEditor(sheet));
    const std::optional<SheetData> first = storedSheet("103");
    ASSERT_TRUE(first);
    // B2, Food's amount, typed as 800 and committed.
    ASSERT_NO_FATAL_FAILURE(typeIntoCell(sheet, CellRef{1, 1}, QStringLiteral("800")));

    // The other device inserts "Savings", 300, above Food and saves; no push tells of it.
    SheetData theirs = *first;
    theirs.insertRowAdjustingMerges(1);
    theirs.setCell(1, 0, SheetCellVal::text(QStringLiteral("Savings")));
    theirs.setCell(1, 1, SheetCellVal::number(300));
    const QJsonObject out = standInControl(standIn, {{"cmd", "writes_remote"},
                                                     {"id", "103"},
                                                     {"body", QJsonObject{{"note", *SheetData::toJSON(theirs)}}},
                                                     {"push", false}});
    ASSERT_TRUE(out.value("ok").toBool());
    logs.clear();

    // Ctrl+S meets the newer version and merges it into the editor.
    key(Qt::Key_S, Qt::ControlModifier);
    // The rows that hold something (typing near the end added empty rows below).
    const auto column = [&](int col) {
        QStringList texts;
        const SheetData& s = sheet->formVM()->edit().sheet();
        for (int r = 0; r < s.activeRowCount(); ++r) texts << s.cell(r, col).rawText();
        while (!texts.isEmpty() && texts.last().isEmpty()) texts.removeLast();
        return texts;
    };
    ASSERT_TRUE(mvtest::runUntil([&] {
        return column(0) == QStringList{"Rent", "Savings", "Food", "Total"} && !sheet->formVM()->isSaving();
    }, kHangBoundMs)) << column(0).join(u',').toStdString() << "\n" << logText();
    EXPECT_EQ(column(1), (QStringList{"1200", "300", "800", "=SUM(B1:B2)"}));
    EXPECT_TRUE(sheet->formVM()->edit().cellConflicts().isEmpty());
    EXPECT_EQ(sheet->versionLabel()->text(), QStringLiteral("v2")) << "the edit builds on the other device's version";
    EXPECT_EQ(storedVersion("103"), 2) << "nothing was written over the other device's row";
    EXPECT_FALSE(logText().find("Conflict detected") != std::string::npos) << logText();

    // Neither the Savings row nor Food's amount offers anything to resolve.
    SheetGridView* grid = sheet->grid();
    for (const CellRef at : {CellRef{1, 1}, CellRef{2, 1}}) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect(at).center().toPoint());
        mvtest::processEvents();
        EXPECT_FALSE(sheet->conflictBar()->isVisible()) << at.row;
    }

    // Saved again: both the other device's row and the typed amount are written.
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion("103") == 3; }, kHangBoundMs)) << logText();
    const std::optional<SheetData> saved = storedSheet("103");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->cell(1, 0), SheetCellVal::text(QStringLiteral("Savings")));
    EXPECT_EQ(saved->cell(1, 1), SheetCellVal::number(300));
    EXPECT_EQ(saved->cell(2, 0), SheetCellVal::text(QStringLiteral("Food")));
    EXPECT_EQ(saved->cell(2, 1), SheetCellVal::number(800));
}

}  // namespace
