#pragma once

// Shared pieces of the editing-session tests: a virtual clock, a throw-away defaults store, a
// recording application shell with a current Safe, and small sheet builders.

#include "Sheets/SheetCellPosMgr.h"
#include "Sheets/SheetEditVM.h"
#include "SheetCellBuilders.h"
#include "Sheets/SheetModel.h"

#include "Core/AppServicesRecorder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <initializer_list>

namespace sheettest {


struct Put {
    int row;
    int col;
    SheetCellVal value;
};

// One tab of `rows` x `cols` empty cells with the given cells set.
inline SheetData sheetWith(int rows, int cols, std::initializer_list<Put> cells = {})
{
    SheetData d = SheetData::makeDefault(rows, cols);
    for (const Put& p : cells) d.setCell(p.row, p.col, p.value);
    return d;
}

inline SheetColCfg colOf(SheetColType type)
{
    SheetColCfg c;
    c.type = type;
    return c;
}

inline void setCol(SheetData& d, int col, const SheetColCfg& cfg)
{
    auto& map = d.activeTab().meta.colCfg;
    if (!map) map = QMap<QString, SheetColCfg>();
    map->insert(FormulaEngine::colLetters(col), cfg);
}

inline QString body(const SheetData& d)
{
    return *SheetData::toJSON(d);
}

// 2024-03-15 12:00 in the local time zone, the "now" of the date tests.
inline qint64 noonMarch15()
{
    return QDateTime(QDate(2024, 3, 15), QTime(12, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

inline QString dayText(int daysFromNow)
{
    return SheetData::dayText(QDate(2024, 3, 15).addDays(daysFromNow));
}

// Everything a session needs around it, reset for every test.
class SheetEditTest : public ::testing::Test {
protected:
    // A1 typed here as "L" in a session opened on `base`; the other device's version has "R"
    // there and archived its row: a decision on the archived cell.
    static void meetArchivedEdit(SheetEditVM& vm, const SheetData& base)
    {
        vm.commitCell(QStringLiteral("L"), 0, 0, true, true, false);
        SheetData remote = base;
        remote.setCell(0, 0, T("R"));
        remote.archiveRow(0);
        vm.applyRemote(remote);
    }

    SheetEditTest() : vc(noonMarch15())
    {
        shell.session.currSafeId = safeId;
    }
    ~SheetEditTest() override
    {
        // Evaluations still running mark the crash guard in this test's defaults store, which
        // goes away with the test.
        QThreadPool::globalInstance()->waitForDone();
        mvtest::processEvents();
        SheetCellPosMgr::shared().clearAll(safeId);
    }

    // Evaluations run on worker threads; this waits (in real time) until the session has
    // published results that satisfy `pred`.
    static bool waitForResults(const SheetEditVM& vm, const std::function<bool(const FormulaEngine::Results&)>& pred)
    {
        return mvtest::runUntil([&] { return pred(vm.formulaResults()); }, 30'000);
    }

    const QString safeId = QStringLiteral("safe-test");
    mvtest::VirtualClockScope vc;
    mvtest::DefaultsScope defaults;
    AppServicesRecorder shell;
};

}  // namespace sheettest
