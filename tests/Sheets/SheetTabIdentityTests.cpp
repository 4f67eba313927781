// A tab is one tab everywhere: a stored sheet whose tabs repeat an id (another client or a shared
// item can write one) reads with an id of its own for each tab, the same on every reading and
// from either stored form, so that the merge and the editor find the same tab by its id; and a
// conflict the merge names describes the merged sheet, also where ranges moved meanwhile.

#include "SheetEditTestKit.h"

#include "Sheets/SheetMerge.h"
#include "Sheets/SheetTextForm.h"

namespace sheettest {
namespace {

SheetTab tabOf(const QString& id, const QString& first)
{
    SheetTab t;
    t.id = id;
    t.name = id + QStringLiteral(" tab");
    t.meta = SheetMeta::makeDefault(2);
    t.data = {SheetRow{T(first), N(1)}, SheetRow{T("b"), N(2)}};
    return t;
}

SheetData sheetOfTabs(const QStringList& ids)
{
    SheetData d;
    for (const QString& id : ids) d.tabs << tabOf(id, QStringLiteral("first of ") + QString::number(d.tabs.size()));
    return d;
}

QStringList idsOf(const SheetData& d)
{
    QStringList out;
    for (const SheetTab& t : d.tabs) out << t.id;
    return out;
}

class SheetTabIdentityEdit : public SheetEditTest {};

}  // namespace

// Each reader gives every tab whose id an earlier tab has the id with the first free "-n" after
// it; tabs keep their order and their cells, a sheet of distinct ids reads as stored, and the
// ids read are written and read again unchanged.
TEST(SheetTabIdentity, RepeatedIdsReadAsIdsOfTheirOwn)
{
    struct Case {
        const char* what;
        QStringList stored;
        QStringList read;
    } const cases[] = {
        {"distinct", {"A", "B"}, {"A", "B"}},
        {"two of one id", {"A", "A"}, {"A", "A-2"}},
        {"three of one id", {"A", "A", "A"}, {"A", "A-2", "A-3"}},
        {"the next id taken", {"A", "A", "A-2"}, {"A", "A-3", "A-2"}},
        {"apart", {"A", "B", "A", "B"}, {"A", "B", "A-2", "B-2"}},
        {"empty ids", {"", ""}, {"", "-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SheetData stored = sheetOfTabs(c.stored);
        const std::optional<SheetData> fromJSON = SheetData::fromJSON(*SheetData::toJSON(stored));
        const std::optional<SheetData> fromText = sheetFromText(sheetToText(stored));
        for (const std::optional<SheetData>& read : {fromJSON, fromText}) {
            ASSERT_TRUE(read);
            EXPECT_EQ(idsOf(*read), c.read);
            ASSERT_EQ(read->tabs.size(), stored.tabs.size());
            for (qsizetype i = 0; i < stored.tabs.size(); ++i) {
                EXPECT_EQ(read->tabs[i].data, stored.tabs[i].data);
                EXPECT_EQ(read->tabs[i].name, stored.tabs[i].name);
            }
            EXPECT_EQ(idsOf(*SheetData::fromJSON(*SheetData::toJSON(*read))), c.read);
            EXPECT_EQ(idsOf(*sheetFromText(sheetToText(*read))), c.read);
        }
    }
}

// The merge meets tabs of one id as the readers give them: every tab of the merged sheet has an
// id of its own, each change lands in its own tab, and a conflict names the tab it is in.
TEST(SheetTabIdentity, TheMergeTellsTabsOfOneIdApartAsTheReadersDo)
{
    const SheetData base = sheetOfTabs({"A", "A"});
    SheetData local = base, remote = base;
    local.tabs[1].data[1][1] = N(20);
    remote.tabs[1].data[1][1] = N(30);
    remote.tabs[0].data[1][0] = T("there");
    const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    EXPECT_EQ(idsOf(m.sheet), (QStringList{"A", "A-2"}));
    ASSERT_EQ(m.sheet.tabs.size(), 2);
    EXPECT_EQ(m.sheet.tabs[0].data[1][0], T("there"));
    EXPECT_EQ(m.sheet.tabs[0].data[1][1], N(2));
    EXPECT_EQ(m.sheet.tabs[1].data[1][1], N(30));
    ASSERT_EQ(m.cells.size(), 1);
    EXPECT_EQ(m.cells[0].tabId, QStringLiteral("A-2"));
    EXPECT_EQ(m.cells[0].local, N(20));
    ASSERT_EQ(m.localBack.size(), 1);
    EXPECT_EQ(m.localBack[0].id, QStringLiteral("A-2"));
    // A side read by the readers and one built with the repeated ids merge the same.
    const SheetMergeResult read = sheetThreeWayMerge(*SheetData::fromJSON(*SheetData::toJSON(base)),
                                                     *SheetData::fromJSON(*SheetData::toJSON(local)), remote);
    EXPECT_EQ(read.sheet, m.sheet);
    EXPECT_EQ(read.cells, m.cells);
}

// In the editor, taking the user's value back in the second of two tabs stored with one id writes
// into that tab and leaves the first as it is.
TEST_F(SheetTabIdentityEdit, TheUserValueOfOneOfTwoTabsOfOneIdGoesBackIntoItsTab)
{
    const SheetData base = sheetOfTabs({"A", "A"});
    SheetEditVM vm(body(base), QStringLiteral("f"));
    vm.switchTab(1);
    vm.commitCell(QStringLiteral("20"), 1, 1, true, true, false);
    SheetData remote = base;
    remote.tabs[1].data[1][1] = N(30);
    vm.applyRemote(remote);
    ASSERT_EQ(vm.sheet().tabs.size(), 2);
    EXPECT_EQ(vm.sheet().tabs[1].data[1][1], N(30));
    ASSERT_TRUE(vm.cellConflictAt(1, 1));
    vm.keepMine(1, 1);
    EXPECT_EQ(vm.sheet().tabs[1].data[1][1], N(20));
    EXPECT_EQ(vm.sheet().tabs[0].data, base.tabs[0].data) << "the first tab is another tab";
    EXPECT_FALSE(vm.holdsDisplacedValues());
}

// A conflict names the cell as the merged sheet has it: a merged range the other side widened by
// inserting a column inside it, whose content both sides changed, is named at its place with the
// widened range the sheet holds, and the user's value is the one an undo gives back.
TEST(SheetTabIdentity, AConflictDescribesTheMergedSheetAfterRangesMoved)
{
    struct Case {
        const char* what;
        bool localInserts;
        int insertAt;
    } const cases[] = {
        {"the other side inserts inside the range", false, 1},
        {"the user inserts inside the range", true, 1},
        {"the other side inserts before the range", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SheetData base = sheetWith(3, 3);
        base.setCell(0, 0, SheetCellVal::merge(T("title"), 2, 1));
        base.setCell(0, 2, T("head"));
        base.setCell(1, 0, T("a"));
        base.setCell(2, 0, T("b"));
        SheetData local = base, remote = base;
        SheetData& inserting = c.localInserts ? local : remote;
        inserting.insertColAdjustingMerges(c.insertAt);
        // Where the range starts: one column on where a column went in before it.
        const int at = c.insertAt == 0 ? 1 : 0;
        const int localAt = c.localInserts ? at : 0, remoteAt = c.localInserts ? 0 : at;
        local.setCell(0, localAt, SheetCellVal::merge(T("mine"), local.cell(0, localAt).cs(), 1));
        remote.setCell(0, remoteAt, SheetCellVal::merge(T("theirs"), remote.cell(0, remoteAt).cs(), 1));
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        ASSERT_FALSE(m.keptRemote);
        ASSERT_EQ(m.cells.size(), 1);
        const SheetCellConflict& conflict = m.cells[0];
        EXPECT_EQ(conflict.cell, (CellRef{0, at}));
        EXPECT_EQ(m.sheet.tabs[0].data[0][at], conflict.kept);
        EXPECT_EQ(conflict.kept.inner(), T("theirs"));
        EXPECT_EQ(conflict.kept.cs(), c.insertAt == 0 ? 2 : 3);
        ASSERT_EQ(m.localBack.size(), 1);
        EXPECT_EQ(m.localBack[0].data[0][at], conflict.local);
        EXPECT_EQ(conflict.local.inner(), T("mine"));
    }
}

}  // namespace sheettest
