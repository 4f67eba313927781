// The spreadsheet screens under the application's light and dark palettes, switched the way the
// appearance setting switches them (light, dark, light again, on screens already shown): every
// text and control reads at 3:1 against what lies behind it, the grid's own chrome (headers,
// empty cells) follows the appearance, and nothing waits for a later repaint to do so.

#include "SheetScreensFixture.h"

#include "App/ColorHelpers.h"
#include "Sheets/Config/SheetColCfgView.h"
#include "Sheets/Config/SheetCondRuleEditView.h"
#include "Sheets/Config/SheetConfigViews.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetReadGridView.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetScreens.h"
#include "WidgetChecks.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace sheetscreenstest {
namespace {

// What the grid draws of its own around the user's cells: the column letters and row numbers
// read against their header band, a cell's text against the cell, and an empty cell is dark in
// the dark appearance and light in the light one.
QStringList gridChromeFaults(SheetGridCanvas* grid, bool dark, const CellRef& textCell, const CellRef& emptyCell)
{
    QStringList out;
    const QImage image = grid->viewport()->grab().toImage();
    const double scale = image.width() / double(std::max(1, grid->viewport()->width()));
    const auto at = [scale](const QRectF& r) {
        return QRect((r.topLeft() * scale).toPoint(), (r.size() * scale).toSize());
    };
    const SheetGridGeometry& geo = grid->gridGeometry();
    const QRectF first = grid->cellViewportRect({0, 0});
    const QRectF letters(first.left() + 2, 2, first.width() - 4, geo.colHeaderH() - 4);
    const QRectF numbers(2, first.top() + 2, geo.rowHeaderW() - 4, first.height() - 4);
    const QRectF text = grid->cellViewportRect(textCell).adjusted(2, 2, -2, -2);
    const struct {
        const char* what;
        QRectF area;
    } reads[] = {{"column letter", letters}, {"row number", numbers}, {"cell text", text}};
    for (const auto& r : reads) {
        const double ratio = mvtest::inkContrast(image, at(r.area));
        if (ratio < 3.0) out << QStringLiteral("grid %1 (%2:1)").arg(QString::fromLatin1(r.what)).arg(ratio, 0, 'f', 2);
    }
    const QColor empty = image.pixelColor(at(grid->cellViewportRect(emptyCell)).center());
    if ((empty.lightnessF() < 0.5) != dark)
        out << QStringLiteral("grid empty cell %1 in the %2 appearance").arg(empty.name(), dark ? "dark" : "light");
    return out;
}

class SheetAppearanceTest : public SheetScreensFixture {
protected:
    void SetUp() override
    {
        SheetScreensFixture::SetUp();
        if (HasFatalFailure()) return;
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(AppPalette::light());
        SheetConfigViews::registerFactories();
    }
    void TearDown() override
    {
        editor.reset();
        detail.reset();
        SheetCfgPanels::setFactories({}, {});
        QApplication::setPalette(AppPalette::light());
        SheetScreensFixture::TearDown();
    }
    SheetFormView* showEditor(const QString& id)
    {
        openInTab(id);
        const NoteData d = *vm->tabNoteData(id);
        vm->switchTabToEdit(id, d);
        DetailContentContext c(DetailTabType::editNote(d));
        c.notesVM = vm.get();
        c.onDismiss = [] {};
        editor.reset(static_cast<SheetFormView*>(SheetScreens::make(c, drafts.get())));
        editor->resize(1100, 760);
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        return editor.get();
    }
    SheetDetailView* showDetail(const QString& id)
    {
        openInTab(id);
        DetailContentContext c(DetailTabType::note(*vm->tabNoteData(id)));
        c.notesVM = vm.get();
        c.onEdit = [] {};
        c.onDelete = [] {};
        c.onShowRevisions = [] {};
        detail.reset(static_cast<SheetDetailView*>(SheetScreens::make(c, drafts.get())));
        detail->resize(900, 600);
        detail->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(detail.get()));
        return detail.get();
    }

    std::unique_ptr<SheetFormView> editor;
    std::unique_ptr<SheetDetailView> detail;
};

}  // namespace

TEST_F(SheetAppearanceTest, EveryScreenReadsInBothAppearancesAcrossSwitches)
{
    // Each screen is opened in the light appearance; the checks return the windows to look at
    // and any fault of the grid's own drawing.
    struct Screen {
        const char* name;
        std::function<void()> open;
        std::function<QList<QWidget*>()> windows;
        std::function<QStringList(bool dark)> gridFaults;
    };
    const Screen screens[] = {
        {"detail",
         [&] {
             SheetDetailView* d = showDetail(QStringLiteral("103"));
             ASSERT_TRUE(driveUntil([&] { return d->vm()->formulaResults().contains(CellRef{2, 1}); }, 1'000));
         },
         [&] { return QList<QWidget*>{detail.get()}; },
         [&](bool dark) { return gridChromeFaults(detail->grid(), dark, {0, 0}, {4, 3}); }},
        {"editor with its tab strip",
         [&] {
             showEditor(QStringLiteral("s2"));
             editor->formVM()->cellTapped(CellRef{1, 0});
         },
         [&] { return QList<QWidget*>{editor.get()}; },
         [&](bool dark) { return gridChromeFaults(editor->grid(), dark, {1, 0}, {4, 3}); }},
        {"editor's colour palette",
         [&] {
             showEditor(QStringLiteral("s2"));
             editor->formVM()->cellTapped(CellRef{1, 0});
             QApplication::processEvents();
             QTest::mouseClick(editor->toolButton(QStringLiteral("textColorButton")), Qt::LeftButton);
             QApplication::processEvents();
             ASSERT_TRUE(editor->colorPalette());
         },
         [&] { return QList<QWidget*>{editor->colorPalette()}; },
         {}},
        {"column settings",
         [&] {
             showEditor(QStringLiteral("s2"));
             editor->formVM()->colHeaderTapped(0);
             QApplication::processEvents();
             ASSERT_TRUE(editor->sidePanel());
         },
         [&] { return QList<QWidget*>{editor.get()}; },
         {}},
        {"conditional formatting rule",
         [&] {
             showEditor(QStringLiteral("s2"));
             editor->formVM()->colHeaderTapped(0);
             QApplication::processEvents();
             auto* panel = qobject_cast<SheetColCfgView*>(editor->sidePanel());
             ASSERT_TRUE(panel);
             panel->addRuleButton()->click();
             QApplication::processEvents();
             ASSERT_TRUE(panel->ruleEditor() && panel->ruleEditor()->isVisible());
         },
         [&] { return QList<QWidget*>{qobject_cast<SheetColCfgView*>(editor->sidePanel())->ruleEditor()}; },
         {}},
        {"tab settings",
         [&] {
             showEditor(QStringLiteral("s2"));
             QTest::mouseClick(editor->toolButton(QStringLiteral("tabSettingsButton")), Qt::LeftButton);
             QApplication::processEvents();
             ASSERT_TRUE(editor->sidePanel());
         },
         [&] { return QList<QWidget*>{editor.get()}; },
         {}},
    };
    const struct {
        const char* name;
        QPalette palette;
        bool dark;
    } looks[] = {{"light", AppPalette::light(), false}, {"dark", AppPalette::dark(), true}, {"light again", AppPalette::light(), false}};

    for (const Screen& s : screens) {
        SCOPED_TRACE(s.name);
        QApplication::setPalette(AppPalette::light());
        s.open();
        if (HasFatalFailure()) return;
        QApplication::processEvents();
        for (const auto& look : looks) {
            // The switch alone: no resize, no extra repaint.
            QApplication::setPalette(look.palette);
            QApplication::processEvents();
            QStringList faults;
            for (QWidget* w : s.windows()) faults << mvtest::lowContrastTexts(w, 3.0);
            if (s.gridFaults) faults << s.gridFaults(look.dark);
            EXPECT_EQ(faults.join(u'\n').toStdString(), "") << look.name;
        }
        editor.reset();
        detail.reset();
    }
}

// The value field sits on the toolbar, which has the field's own colour behind it: its box is what
// shows the user where to type, in the light and the dark appearance alike (3:1 against the bar,
// as any control's edge). Measured across its left edge, at mid height.
TEST_F(SheetAppearanceTest, TheValueFieldsBoxShowsInBothAppearances)
{
    showEditor(QStringLiteral("s2"));
    editor->formVM()->cellTapped(CellRef{1, 0});
    const struct {
        const char* name;
        QPalette palette;
    } looks[] = {{"light", AppPalette::light()}, {"dark", AppPalette::dark()}, {"light again", AppPalette::light()}};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        QApplication::setPalette(look.palette);
        QApplication::processEvents();
        QLineEdit* field = editor->valueField();
        ASSERT_TRUE(field->isEnabled());
        const QImage image = editor->grab().toImage();
        const double scale = image.width() / double(editor->width());
        const QPoint at = field->mapTo(editor.get(), QPoint(0, field->height() / 2));
        const QRect edge(QPoint(int((at.x() - 4) * scale), int((at.y() - 3) * scale)), QSize(int(8 * scale), int(6 * scale)));
        EXPECT_GE(mvtest::inkContrast(image, edge), 3.0);
    }
}

}  // namespace sheetscreenstest
