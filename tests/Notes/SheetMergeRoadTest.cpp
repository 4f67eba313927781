// Another device's version of a spreadsheet that is being edited away from its editor: merged
// into the edit whose editor is off screen, and into an unsaved edit restored from its draft.
// Cells the two sides changed differently show the other device's value, and the user's stays
// within reach of the editor (the cell offers it back, one Undo restores it); different cells
// merge without a word of conflict.

#include "NoteOpsFixture.h"

#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"

namespace noteopstest {
namespace {

const QString kMerged = QStringLiteral("Content merged automatically");
const QString kConflict = QStringLiteral("Conflict detected, please resolve manually");

class SheetMergeRoadTest : public NoteOpsFixture {
protected:
    void SetUp() override
    {
        NoteOpsFixture::SetUp();
        if (HasFatalFailure()) return;
        unlockForReal();
        safeMode("reply");
    }
    // A 3 by 3 sheet with A1 = 1 and B2 = 2, and the same with further cells set.
    static SheetData sheet(const QList<std::pair<CellRef, SheetCellVal>>& cells = {})
    {
        SheetData d = SheetData::makeDefault(3, 3);
        d.tabs[0].id = QStringLiteral("tab-1");
        d.setCell(0, 0, SheetCellVal::number(1));
        d.setCell(1, 1, SheetCellVal::number(2));
        for (const auto& [at, v] : cells) d.setCell(at.row, at.col, v);
        return d;
    }
    static QString json(const SheetData& d) { return *SheetData::toJSON(d); }
    // The sheet note on the server at version 1, listed and trusted.
    void putSheet(const QString& id)
    {
        put({QJsonObject{{"id", id}, {"form", "ak"}, {"title", "Budget"}, {"type", "note"}, {"subtype", "sheet"},
                         {"ver", 1}, {"tags", QJsonArray{}}, {"body", QJsonObject{{"note", json(sheet())}}}}});
        ASSERT_TRUE(load().ok);
        for (const NoteItem& n : vm->allNotes()) TrustGate::shared().registry.insert(n.id, MetadataTrust::verified);
    }
    // Another device writes the next version of the sheet, with no push.
    void otherDevice(const QString& id, const SheetData& after)
    {
        remoteWrite(id, {{"body", QJsonObject{{"note", json(after)}}}});
    }
    SheetData liveSheet(const QString& id)
    {
        const std::optional<SheetData> s = SheetData::fromJSON(vm->editingLiveSheetJson().value(id));
        EXPECT_TRUE(s) << "the live sheet reads";
        return s.value_or(SheetData());
    }
    // The editing session the sheet editor attaches to when the user comes back to the tab.
    std::shared_ptr<SheetEditVM> editorSession(const QString& id)
    {
        if (!vm->hasSheetEditSession(id)) return nullptr;
        return vm->sheetEditSession(id, id, std::nullopt);
    }
};

}  // namespace

// An edit whose editor is off screen (the tab is open for editing, its editor was never shown or
// is in another tab) meets the other device's version on the list's refresh.
TEST_F(SheetMergeRoadTest, AnEditOffScreenTakesTheOtherDevicesVersion)
{
    struct Case {
        const char* name;
        QList<std::pair<CellRef, SheetCellVal>> mine, theirs;
        QString banner;
        bool warning;
    };
    const Case cases[] = {
        {"a cell filled here, another changed there", {{CellRef{2, 2}, SheetCellVal::text("mine")}},
         {{CellRef{0, 0}, SheetCellVal::number(10)}}, kMerged, false},
        {"a cell emptied here, another filled there", {{CellRef{0, 0}, SheetCellVal::empty()}},
         {{CellRef{2, 0}, SheetCellVal::text("theirs")}}, kMerged, false},
        {"the same cell on both sides", {{CellRef{1, 1}, SheetCellVal::number(500)}},
         {{CellRef{1, 1}, SheetCellVal::number(600)}, {CellRef{2, 0}, SheetCellVal::text("theirs")}}, kConflict, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("s%1").arg(++n);
        putSheet(id);
        openInTab(id, true);
        ASSERT_TRUE(vm->editingBase().contains(id)) << c.name << dump();
        vm->setEditingLiveSheetJson(id, json(sheet(c.mine)));
        vm->setEditingLiveTitle(id, "Budget");
        otherDevice(id, sheet(c.theirs));
        app.warningBanners.clear();
        app.infoBanners.clear();

        ASSERT_TRUE(load(false).ok);
        ASSERT_TRUE(driveUntil([&] { return vm->editingBase().value(id).item.version == 2; }, 2'000)) << c.name << dump();
        const SheetData live = liveSheet(id);
        for (const auto& [at, v] : c.theirs) EXPECT_EQ(live.cell(at.row, at.col), v) << c.name;
        EXPECT_EQ((c.warning ? app.warningBanners : app.infoBanners).count(c.banner), 1) << c.name;
        EXPECT_FALSE(c.warning ? app.infoBanners.contains(kMerged) : app.warningBanners.contains(kConflict)) << c.name;
        if (!c.warning) {
            for (const auto& [at, v] : c.mine) EXPECT_EQ(live.cell(at.row, at.col), v) << c.name;
            continue;
        }
        // The user's 500 is within reach of the editor: the cell offers it, one Undo restores it.
        const std::shared_ptr<SheetEditVM> session = editorSession(id);
        ASSERT_TRUE(session) << c.name;
        EXPECT_EQ(session->sheet(), live) << c.name;
        const std::optional<SheetCellConflict> marked = session->cellConflictAt(1, 1);
        ASSERT_TRUE(marked) << c.name;
        EXPECT_EQ(marked->local, SheetCellVal::number(500));
        EXPECT_EQ(marked->kept, SheetCellVal::number(600));
        ASSERT_TRUE(session->canUndo());
        session->undo();
        EXPECT_EQ(session->sheet().cell(1, 1), SheetCellVal::number(500));
        EXPECT_EQ(session->sheet().cell(2, 0), SheetCellVal::text("theirs"));
    }
}

// An unsaved edit of the sheet, kept as its draft, comes back (the tab is restored in edit mode)
// after the other device wrote a newer version: the conflict is put to the user and the editor
// holds the user's value.
TEST_F(SheetMergeRoadTest, ARestoredDraftKeepsTheUsersValueWithinReach)
{
    putSheet("s1");
    const QString base = json(sheet());
    storeEditDraft("s1", 1, "Budget", base, "Budget", json(sheet({{CellRef{1, 1}, SheetCellVal::number(500)},
                                                                   {CellRef{0, 2}, SheetCellVal::text("mine")}})),
                   {}, {}, true);
    otherDevice("s1", sheet({{CellRef{1, 1}, SheetCellVal::number(600)}, {CellRef{2, 0}, SheetCellVal::text("theirs")}}));
    app.warningBanners.clear();

    openInTab("s1", true);
    ASSERT_EQ(vm->editingBase().value("s1").item.version, 2) << dump();
    const SheetData live = liveSheet("s1");
    EXPECT_EQ(live.cell(1, 1), SheetCellVal::number(600));
    EXPECT_EQ(live.cell(2, 0), SheetCellVal::text("theirs"));
    EXPECT_EQ(live.cell(0, 2), SheetCellVal::text("mine"));
    ASSERT_TRUE(vm->pendingMergeConflict());
    EXPECT_EQ(app.warningBanners, QStringList{"Merge conflict in 'Budget' - please resolve"});

    const std::shared_ptr<SheetEditVM> session = editorSession("s1");
    ASSERT_TRUE(session) << "the editor the user opens holds the conflict";
    const std::optional<SheetCellConflict> marked = session->cellConflictAt(1, 1);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->local, SheetCellVal::number(500));
    session->keepMine(1, 1);
    EXPECT_EQ(session->sheet().cell(1, 1), SheetCellVal::number(500));
}

}  // namespace noteopstest
