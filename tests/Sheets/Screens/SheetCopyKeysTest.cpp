// The copy and cut keys of the sheet screens beyond the copy chord (Ctrl+Insert, Shift+Delete, a
// keyboard's own Copy and Cut keys): the detail and the editor send the selection through the
// concealed copy for each of them, as for the chord.

#include "SheetScreensFixture.h"

#include "Sheets/Screens/SheetDetailVM.h"

#include <QKeyEvent>

namespace sheetscreenstest {
namespace {

struct CopyKeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
};

const CopyKeyCase sheetCopyKeys[] = {
    {"Ctrl+Insert", Qt::Key_Insert, Qt::ControlModifier},
    {"the Copy key", Qt::Key_Copy, Qt::NoModifier},
};

TEST(SheetCopyKeys, TheDetailCopiesConcealedOnEveryCopyKey)
{
    SheetData s = SheetData::makeDefault(2, 2);
    s.tabs[0].data[1][0] = SheetCellVal::text(QStringLiteral("pin 4711"));
    NoteData d;
    d.item.id = QStringLiteral("k1");
    d.item.subtype = QStringLiteral("sheet");
    d.content = *SheetData::toJSON(s);
    QStringList copied;
    SheetHooks::setSensitiveCopy([&copied](const QString& text) { copied << text; });
    SheetDetailVM vm(d);
    vm.setGridFocused(true);
    vm.cellTapped({1, 0});
    for (const CopyKeyCase& k : sheetCopyKeys) {
        SCOPED_TRACE(k.name);
        copied.clear();
        EXPECT_TRUE(vm.handleKeyEvent(QKeyEvent(QEvent::KeyPress, k.key, k.mods)));
        EXPECT_EQ(copied, QStringList{QStringLiteral("pin 4711")});
    }
    SheetHooks::setSensitiveCopy({});
}

class SheetCopyKeysFormTest : public SheetScreensFixture {};

TEST_F(SheetCopyKeysFormTest, TheEditorCopiesAndCutsConcealedOnEveryKey)
{
    SheetFormVM& form = editForm(QStringLiteral("s2"));
    form.cellTapped(CellRef{1, 0});
    for (const CopyKeyCase& k : sheetCopyKeys) {
        SCOPED_TRACE(k.name);
        copied.clear();
        EXPECT_TRUE(form.handleGridKey(QKeyEvent(QEvent::KeyPress, k.key, k.mods)));
        EXPECT_EQ(copied, QStringList{QStringLiteral("apples")});
    }
    copied.clear();
    EXPECT_TRUE(form.handleGridKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::ShiftModifier)));
    EXPECT_EQ(copied, QStringList{QStringLiteral("apples")}) << "Shift+Delete cuts";
    EXPECT_TRUE(form.edit().sheet().cell(1, 0).isEmpty());
}

}  // namespace
}  // namespace sheetscreenstest
