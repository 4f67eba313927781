#pragma once

// Steps of the window tests on the demo vault's budget sheet (item 103, a tab of "Rent" 1200,
// "Food" 420 and a total): its editor opened the way a user opens it, a cell typed into through
// the grid, and what the stand-in stores of it.

#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"

#include "StandInFixture.h"

#include <QApplication>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace apptest {

class SheetWindowSteps : public EndToEndPaired {
protected:
    QJsonObject stored(const char* id) { return standInControl(standIn, {{"cmd", "writes_state"}, {"id", id}}); }
    int storedVersion(const char* id) { return stored(id).value("row").toObject().value("ver").toInt(); }
    std::optional<SheetData> storedSheet(const char* id)
    {
        return SheetData::fromJSON(stored(id).value("body").toObject().value("note").toString());
    }

    // Opens the budget sheet once the notes have loaded, and its editor on it once the editor has
    // read the server's copy and shows Food's 420.
    void openBudgetSheetEditor(SheetFormView*& sheet)
    {
        ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
        main->notesScreen()->screenVM()->openNote(QStringLiteral("103"), false);
        ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<SheetDetailView*>(noteContent()) != nullptr; }, kHangBoundMs))
            << logText();
        ASSERT_NO_FATAL_FAILURE(
            editAfterItsRead(qobject_cast<SheetDetailView*>(noteContent())->editButton(), QStringLiteral("103")));
        ASSERT_TRUE(mvtest::runUntil([&] { return (sheet = qobject_cast<SheetFormView*>(noteContent())) != nullptr; },
                                     kHangBoundMs))
            << logText();
        ASSERT_TRUE(mvtest::runUntil(
            [&] { return sheet->formVM()->edit().sheet().cell(1, 1) == SheetCellVal::number(420); }, kHangBoundMs));
    }

    // Clicks `cell` and types `digits` into it (the first key opens the in-cell editor, which
    // takes the rest), then Return commits them; waits until the cell holds the number.
    void typeIntoCell(SheetFormView* sheet, CellRef cell, const QString& digits)
    {
        SheetGridView* grid = sheet->grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect(cell).center().toPoint());
        mvtest::processEvents();
        app->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app->window(), kHangBoundMs));
        grid->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(grid, digits.front().toLatin1());
        ASSERT_TRUE(mvtest::runUntil([&] { return grid->inlineEditor()->isVisible(); }, kHangBoundMs))
            << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        QTest::keyClicks(grid->inlineEditor(), digits.mid(1));
        QTest::keyClick(grid->inlineEditor(), Qt::Key_Return);
        mvtest::processEvents();
        const SheetCellVal typed = SheetCellVal::number(digits.toDouble());
        ASSERT_TRUE(mvtest::runUntil([&] { return sheet->formVM()->edit().sheet().cell(cell.row, cell.col) == typed; },
                                     kHangBoundMs))
            << "typed: " << sheet->formVM()->edit().sheet().cell(cell.row, cell.col).rawText().toStdString();
    }
};

}  // namespace apptest
