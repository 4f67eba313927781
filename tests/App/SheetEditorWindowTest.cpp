// The spreadsheet editor in the real window against the stand-in server and Safe, with keys sent
// to the window at a person's pace so that its focus decides where they land: Return in a sheet
// tab's name field ends the rename and nothing else, and at the window's smallest size the column
// settings leave the grid and the tab strip room to show.

#include "Notes/NotesVM.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetTabBarView.h"
#include "Sheets/SheetModel.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabView.h"

#include "StandInActions.h"
#include "StandInFixture.h"
#include "WidgetChecks.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace apptest;

namespace {

// A person's pace: one key every 10 ms.
constexpr int kKeyMs = 10;

class SheetEditorWindowTest : public EndToEndPaired {
protected:
    DetailAreaV* notesArea() const { return main->notesScreen()->detailArea(); }
    SheetFormView* sheetEditor() const { return qobject_cast<SheetFormView*>(notesArea()->pane(PaneId::left)->content()); }
    // The demo budget (103) in its editor, with the welcome note (101) in a tab before it.
    SheetFormView* openBudgetEditor()
    {
        if (!mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) return nullptr;
        main->notesScreen()->screenVM()->openNote(QStringLiteral("101"), false);
        main->notesScreen()->screenVM()->openNote(QStringLiteral("103"), false);
        SheetDetailView* detail = nullptr;
        if (!mvtest::runUntil([&] { return (detail = qobject_cast<SheetDetailView*>(noteContent())) != nullptr; }, kHangBoundMs))
            return nullptr;
        editAfterItsRead(detail->editButton(), QStringLiteral("103"));
        SheetFormView* editor = nullptr;
        mvtest::runUntil([&] { return (editor = sheetEditor()) != nullptr; }, kHangBoundMs);
        return editor;
    }
    // Keys pressed in the window one after another at a person's pace.
    void typePaced(const QString& text)
    {
        for (QChar c : text) QTest::keyClick(app->window().windowHandle(), c.toLatin1(), Qt::NoModifier, kKeyMs);
        mvtest::processEvents();
    }
    QStringList tabIds(PaneId pane) const
    {
        QStringList ids;
        for (const DetailTabType& t : pane == PaneId::left ? main->notes().detailTabs() : main->notes().splitTabs()) ids << t.id();
        return ids;
    }
    std::string keyboardOwner() const
    {
        QWidget* w = QApplication::focusWidget();
        if (!w) return "nothing";
        return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()).toStdString();
    }
};

}  // namespace

// A tab of the sheet renamed in place, the name typed at a person's pace and ended with Return
// (or the keypad's Enter): the tab takes the name, and nothing else happens: no split view, no
// item tab moved, no button of the window pressed; the keyboard goes back to the grid, where it
// was (as it does after Escape, which ends the rename without the name).
TEST_F(SheetEditorWindowTest, ReturnInATabsNameFieldEndsTheRenameAndNothingElse)
{
    SheetFormView* editor = openBudgetEditor();
    ASSERT_TRUE(editor) << logText();
    const QStringList tabsBefore = tabIds(PaneId::left);
    const std::optional<QString> selectedBefore = main->notes().selectedTabId();
    ASSERT_EQ(tabsBefore.size(), 2);

    // Escape ends the rename too, without the typed name.
    const struct {
        const char* typed;
        Qt::Key key;
        const char* name;
    } ends[] = {{"Costs", Qt::Key_Return, "Costs"}, {"Plan", Qt::Key_Enter, "Plan"}, {"Rent", Qt::Key_Escape, "Plan"}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.typed);
        QTest::mouseDClick(editor->tabBar()->tabButtons().first(), Qt::LeftButton);
        mvtest::processEvents();
        ASSERT_TRUE(editor->tabBar()->renameField());
        ASSERT_TRUE(mvtest::runUntil([&] { return QApplication::focusWidget() == editor->tabBar()->renameField(); }, kHangBoundMs))
            << "the name field has no keyboard; it is on " << keyboardOwner();
        typePaced(QString::fromLatin1(end.typed));
        QTest::keyClick(app->window().windowHandle(), end.key, end.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier,
                        kKeyMs);
        mvtest::processEvents();

        ASSERT_EQ(sheetEditor(), editor) << "the editor is no longer shown; left " << tabIds(PaneId::left).join(' ').toStdString()
                                         << ", right " << tabIds(PaneId::right).join(' ').toStdString();
        EXPECT_FALSE(editor->tabBar()->renameField());
        EXPECT_EQ(editor->formVM()->edit().sheet().tabs[0].name, QString::fromLatin1(end.name));
        EXPECT_EQ(tabIds(PaneId::right), QStringList()) << "the key split the view";
        EXPECT_EQ(tabIds(PaneId::left), tabsBefore) << "the key moved the item tabs";
        EXPECT_EQ(main->notes().selectedTabId(), selectedBefore);
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, editor->grid()) << "the keyboard went to " << keyboardOwner() << ", not back to the grid";
    }

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedRecord(standIn, QStringLiteral("103")).value("row").toObject().value("ver").toInt() == 2; },
                                 kHangBoundMs))
        << logText();
    const std::optional<SheetData> stored =
        SheetData::fromJSON(storedRecord(standIn, QStringLiteral("103")).value("body").toObject().value("note").toString());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tabs[0].name, QStringLiteral("Plan"));
}

// At the window's smallest size, with the column settings or the tab settings open: the grid still
// shows its first two columns whole, the tab strip shows its tab and "+" whole, and nothing of the
// editor is cut or drawn over another control.
TEST_F(SheetEditorWindowTest, TheSettingsPanelsLeaveTheGridAndTheTabStripRoomAtTheSmallestWindow)
{
    MirvantaWindow& window = app->window();
    // The least size is set shortly after the start.
    ASSERT_TRUE(mvtest::runUntil([&] { return window.minimumSize() == window.leastSize(); }, 60'000));
    window.resize(window.minimumSize());
    mvtest::processEvents();
    SheetFormView* editor = openBudgetEditor();
    ASSERT_TRUE(editor) << logText();
    SheetGridView* grid = editor->grid();
    const struct {
        const char* name;
        std::function<void()> open;
    } panels[] = {
        {"the column settings",
         [&] {
             const QPoint letter = grid->gridGeometry().colHeaderRect(0, grid->scrollPosition().x()).center().toPoint();
             QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, letter);
         }},
        {"the tab settings", [&] { click(editor->toolButton(QStringLiteral("tabSettingsButton"))); }},
    };
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.name);
        panel.open();
        ASSERT_TRUE(mvtest::runUntil([&] { return editor->sidePanel() && editor->sidePanel()->isVisible(); }, kHangBoundMs));
        mvtest::processEvents();

        const QRect viewport = grid->viewport()->rect();
        for (int col : {0, 1}) {
            const QRect cell = grid->cellViewportRect({0, col}).toAlignedRect();
            EXPECT_TRUE(viewport.contains(cell)) << "column " << col << " ends at " << cell.right() << " of a grid "
                                                 << viewport.width() << " wide";
        }
        SheetTabBarView* strip = editor->tabBar();
        for (QWidget* w : {static_cast<QWidget*>(strip->tabButtons().first()), static_cast<QWidget*>(strip->addButton())}) {
            const QRect inStrip(w->mapTo(strip, QPoint(0, 0)), w->size());
            EXPECT_TRUE(strip->rect().contains(inStrip))
                << mvtest::describe(w).toStdString() << " at " << inStrip.x() << "," << inStrip.y() << " " << inStrip.width()
                << "x" << inStrip.height() << " is cut by the edge of a strip " << strip->width() << "x" << strip->height();
            EXPECT_GE(w->width(), w->sizeHint().width()) << mvtest::describe(w).toStdString() << " is squeezed";
        }
        const QStringList faults = mvtest::cutOrOverlapped(editor);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("\n  ")).toStdString();

        key(Qt::Key_Escape);
        ASSERT_TRUE(mvtest::runUntil([&] { return !editor->sidePanel(); }, kHangBoundMs)) << "Escape left the panel open";
    }
}
