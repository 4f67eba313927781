// The sheet editor shown on an edit that took another device's version while no editor was on
// screen (the edit tab restored or left unshown, or the edit's draft restored as the editor
// opens): a cell both sides changed shows the other device's value and, selected, offers the
// user's value back.

#include "SheetScreensFixture.h"

#include "Records/DraftMgr.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"

namespace sheetscreenstest {
namespace {

class SheetMergedAwayTest : public SheetScreensFixture {
protected:
    void SetUp() override
    {
        SheetScreensFixture::SetUp();
        if (HasFatalFailure()) return;
        served = serverSheet(QStringLiteral("s2"));
        ASSERT_TRUE(served);
        ASSERT_TRUE(load().ok);
    }
    // The served "Groceries" sheet (version 1) with B2 (apples' quantity, 3) set to a number.
    QString withQty(double qty) const
    {
        SheetData s = *served;
        s.tabs[0].data[1][1] = SheetCellVal::number(qty);
        return *SheetData::toJSON(s);
    }
    // Another device writes the next version of the sheet, with no push.
    void otherDeviceSetsQty(double qty)
    {
        remoteWrite(QStringLiteral("s2"), {{"body", QJsonObject{{"note", withQty(qty)}}}});
    }
    SheetFormVM& editorOn(const QString& id)
    {
        SheetFormVM::Inputs in;
        in.noteData = vm->tabNoteData(id);
        EXPECT_TRUE(in.noteData) << dump();
        in.paneId = PaneId::left;
        return show(std::move(in));
    }
    static void expectOffered(SheetFormVM& form, const char* road)
    {
        EXPECT_EQ(form.edit().sheet().cell(1, 1), SheetCellVal::number(600)) << road;
        form.cellTapped(CellRef{1, 1});
        const std::optional<SheetCellConflict> c = form.selectedConflict();
        ASSERT_TRUE(c) << road << ": the cell offers the user's value";
        EXPECT_EQ(c->local, SheetCellVal::number(500)) << road;
        form.keepMyCellValue();
        EXPECT_EQ(form.edit().sheet().cell(1, 1), SheetCellVal::number(500)) << road;
        EXPECT_TRUE(form.hasUnsavedChanges()) << road;
    }

    std::optional<SheetData> served;
};

}  // namespace

TEST_F(SheetMergedAwayTest, AnEditWithoutItsEditorMeetsAnotherVersion)
{
    for (const NoteItem& n : vm->allNotes()) TrustGate::shared().registry.insert(n.id, MetadataTrust::verified);
    openInTab(QStringLiteral("s2"), true);
    ASSERT_EQ(vm->detailTabs().last().kind(), K::editNote) << dump();
    vm->setEditingLiveSheetJson(QStringLiteral("s2"), withQty(500));
    vm->setEditingLiveTitle(QStringLiteral("s2"), QStringLiteral("Groceries"));
    otherDeviceSetsQty(600);

    ASSERT_TRUE(load(false).ok);
    ASSERT_TRUE(driveUntil([&] { return vm->editingBase().value("s2").item.version == 2; }, 2'000)) << dump();
    expectOffered(editorOn(QStringLiteral("s2")), "an edit tab without its editor");
}

TEST_F(SheetMergedAwayTest, AnEditorOpensOnADraftOfAnOlderVersion)
{
    const QString base = *SheetData::toJSON(*served);
    storeEditDraft(QStringLiteral("s2"), 1, QStringLiteral("Groceries"), base, QStringLiteral("Groceries"), withQty(500),
                   {}, {}, true);
    otherDeviceSetsQty(600);
    ASSERT_TRUE(load(false).ok);
    openInTab(QStringLiteral("s2"));
    ASSERT_EQ(vm->tabNoteData(QStringLiteral("s2"))->item.version, 2) << dump();
    vm->switchTabToEdit(QStringLiteral("s2"), *vm->tabNoteData(QStringLiteral("s2")));

    expectOffered(editorOn(QStringLiteral("s2")), "a draft restored as the editor opens");
    ASSERT_TRUE(vm->pendingMergeConflict());
    EXPECT_EQ(vm->pendingMergeConflict()->fileId, QStringLiteral("s2"));
}

}  // namespace sheetscreenstest
