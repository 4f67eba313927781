// The spreadsheet editor in the real window against the stand-in server and Safe, with keys sent
// to the window at a person's pace so that its focus decides where they land: Return in a sheet
// tab's name field ends the rename and nothing else; at the window's smallest size the column
// settings leave the grid and the tab strip room to show; and in a split of that window the tab
// strip shows its labels whole, or cut at their end, and scrolls.

#include "App/ColorHelpers.h"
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
#include <QHash>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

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

namespace {

// What of a sheet's tab strip does not show as it should: a tab squeezed below its label, a label
// wider than the room inside its padding, a label that is not the tab's name or the name's start
// with an ellipsis (the whole name in its tooltip and accessible name), a tab whose label, as the
// strip draws it, is cut or runs into its padding, a tab cut at its start by the strip's edge, the
// active tab out of sight (unless `activeSeen` is false: scrolled away on purpose), and tabs out
// of sight without the arrows that reach them.
QStringList sheetStripFaults(SheetTabBarView* strip, bool activeSeen = true)
{
    QStringList out;
    const QImage drawn = strip->grab().toImage();
    if (mvtest::inkContrast(drawn, drawn.rect()) < 1.5) out << QStringLiteral("the strip draws one flat colour");
    auto* scroll = strip->findChild<QScrollArea*>();
    if (!scroll) return out << QStringLiteral("the tabs are in no scrolling area");
    // The arrows beside the tabs while they do not fit.
    QList<QWidget*> arrows;
    for (const char* name : {"earlierSheetTabs", "laterSheetTabs"})
        if (auto* arrow = strip->findChild<QWidget*>(QString::fromLatin1(name)); arrow && arrow->isVisible()) arrows << arrow;
    QWidget* viewport = scroll->viewport();
    const QRect seen(viewport->mapTo(strip, QPoint(0, 0)), viewport->size());
    constexpr int padding = 14;
    for (QToolButton* b : strip->tabButtons()) {
        const QString name = b->accessibleName();
        const QString text = QString(b->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        const QString what = QStringLiteral("the tab \"%1\" (\"%2\", %3 wide)").arg(name, text).arg(b->width());
        if (text != name) {
            const bool endCut = text.endsWith(QChar(0x2026)) && name.startsWith(text.chopped(1));
            if (!endCut || !b->toolTip().startsWith(name)) out << what + QStringLiteral(" shows other than its name or its name's start");
        }
        if (b->width() < b->sizeHint().width()) out << what + QStringLiteral(" is squeezed below its label");
        if (b->fontMetrics().horizontalAdvance(text) + 2 * padding > b->width())
            out << what + QStringLiteral(" has less room than its label");
        const QRect at(b->mapTo(strip, QPoint(0, 0)), b->size());
        // A tab the strip's right edge cuts loses its end; none is cut at its start.
        if (at.intersects(seen) && at.left() < seen.left()) out << what + QStringLiteral(" is cut at its start by the strip's edge");
        if (!seen.contains(at)) continue;  // (partly) scrolled out of sight
        // As drawn, above the active tab's bar: the label's ink spans the whole label (none of it
        // cut away), inside the padding.
        const QRect face = at.adjusted(0, 0, 0, -4);
        QHash<QRgb, int> counts;
        for (int y = face.top(); y <= face.bottom(); ++y)
            for (int x = face.left(); x <= face.right(); ++x) ++counts[drawn.pixel(x, y) | 0xff000000u];
        const QRgb bg = std::max_element(counts.cbegin(), counts.cend())  // the most frequent colour
                            .key();
        int first = -1, last = -1;
        for (int x = face.left(); x <= face.right(); ++x)
            for (int y = face.top(); y <= face.bottom(); ++y)
                if (mvtest::contrastRatio(QColor::fromRgb(drawn.pixel(x, y)), QColor::fromRgb(bg)) > 1.5) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        const int ink = first < 0 ? 0 : last - first + 1;
        if (ink < b->fontMetrics().horizontalAdvance(text) - 4)
            out << what + QStringLiteral(" draws %1 of its label's %2").arg(ink).arg(b->fontMetrics().horizontalAdvance(text));
        if (first >= 0 && (first < at.left() + padding - 2 || last > at.right() - padding + 2))
            out << what + QStringLiteral(" draws its label into its padding");
    }
    QScrollBar* bar = scroll->horizontalScrollBar();
    for (QToolButton* b : strip->tabButtons()) {
        if (!activeSeen || !b->isChecked()) continue;
        const QRect at(b->mapTo(strip, QPoint(0, 0)), b->size());
        if (!seen.contains(at)) out << QStringLiteral("the active tab \"%1\" is out of sight").arg(b->accessibleName());
    }
    if (bar->maximum() > 0 && arrows.size() != 2) out << QStringLiteral("tabs lie out of sight with no arrows beside them");
    return out;
}

}  // namespace

// A 900 x 700 window split in two, the budget in the right pane beside the list, with two more
// tabs, one of a long name: read and edited, light and dark, the tab strip shows each tab's label
// whole or the long name cut at its end (the whole name its tooltip and accessible name), no label
// clipped at its start; the tabs that do not fit scroll a tab at a time (the mouse wheel and the
// arrows beside them turn them), the active one in sight, none ever cut at its start.
TEST_F(SheetEditorWindowTest, TheTabStripShowsItsLabelsWholeInASplitOfTheSmallestWindow)
{
    MirvantaWindow& window = app->window();
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    ASSERT_TRUE(mvtest::runUntil([&] { return window.minimumSize() == window.leastSize(); }, 60'000));
    // 900 x 700 of content, or the window's least size where its menu bar asks a little more.
    window.resize(QSize(900, 700).expandedTo(window.minimumSize()));
    mvtest::processEvents();
    ASSERT_EQ(window.width(), 900);
    main->notesScreen()->screenVM()->openNote(QStringLiteral("101"), false);
    main->notesScreen()->screenVM()->openNote(QStringLiteral("103"), true);
    DetailTabView* pane = notesArea()->pane(PaneId::right);
    const auto detail = [&] { return qobject_cast<SheetDetailView*>(pane->content()); };
    ASSERT_TRUE(mvtest::runUntil([&] { return detail() != nullptr; }, kHangBoundMs)) << logText();
    ASSERT_LT(pane->width(), window.width() / 2) << "not a split";
    ASSERT_NO_FATAL_FAILURE(editAfterItsRead(detail()->editButton(), QStringLiteral("103")));
    SheetFormView* editor = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (editor = qobject_cast<SheetFormView*>(pane->content())) != nullptr; }, kHangBoundMs));
    const QString longName = QStringLiteral("Quarterly household costs & savings plan");
    for (int k = 0; k < 2; ++k) click(editor->tabBar()->addButton());
    ASSERT_EQ(editor->formVM()->edit().sheet().tabs.size(), 3);
    editor->formVM()->edit().renameTab(2, longName);
    mvtest::processEvents();

    const auto look = [&](SheetTabBarView* strip, const char* state) {
        ASSERT_TRUE(strip && strip->isVisible()) << state;
        ASSERT_EQ(strip->tabButtons().size(), 3) << state;
        const QPalette before = QApplication::palette();
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? AppPalette::dark() : AppPalette::light());
            mvtest::processEvents();
            const QStringList faults = sheetStripFaults(strip);
            EXPECT_TRUE(faults.isEmpty()) << state << ", " << (dark ? "dark" : "light") << ", a strip " << strip->width()
                                          << " wide:\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
        }
        QApplication::setPalette(before);
        mvtest::processEvents();
        // The long name gives up its end, and only that.
        QToolButton* last = strip->tabButtons()[2];
        EXPECT_TRUE(last->text().endsWith(QChar(0x2026))) << state << ": " << last->text().toStdString();
        EXPECT_EQ(last->accessibleName(), longName) << state;
        // The tabs do not fit: the wheel turns them sideways, toward the end that has tabs out of
        // sight (a turn up goes back) and back again, then the arrows do; no tab is ever cut at its
        // start on the way.
        auto* scroll = strip->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        QScrollBar* bar = scroll->horizontalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << state << ": the tabs fit a strip " << strip->width() << " wide";
        const int notch = bar->value() > 0 ? 120 : -120;
        for (const int turn : {notch, -notch}) {
            const int was = bar->value();
            QWidget* viewport = scroll->viewport();
            const QPointF at = viewport->rect().center();
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, turn), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
            mvtest::processEvents();
            EXPECT_NE(bar->value(), was) << state << ": the wheel did not turn the tabs";
            const QStringList faults = sheetStripFaults(strip, false);
            EXPECT_TRUE(faults.isEmpty()) << state << ", turned:\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
        }
        auto* earlier = strip->findChild<QToolButton*>(QStringLiteral("earlierSheetTabs"));
        auto* later = strip->findChild<QToolButton*>(QStringLiteral("laterSheetTabs"));
        ASSERT_TRUE(earlier && later);
        for (QToolButton* arrow : {bar->value() > 0 ? earlier : later, bar->value() > 0 ? later : earlier}) {
            ASSERT_TRUE(arrow->isVisible() && arrow->isEnabled()) << state << ": " << arrow->objectName().toStdString();
            EXPECT_FALSE(arrow->accessibleName().isEmpty());
            const int was = bar->value();
            click(arrow);
            EXPECT_NE(bar->value(), was) << state << ": " << arrow->objectName().toStdString() << " did not turn the tabs";
            const QStringList faults = sheetStripFaults(strip, false);
            EXPECT_TRUE(faults.isEmpty()) << state << ", turned by an arrow:\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
        }
    };
    ASSERT_NO_FATAL_FAILURE(look(editor->tabBar(), "edited"));

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return detail() != nullptr; }, kHangBoundMs)) << logText();
    ASSERT_TRUE(mvtest::runUntil([&] { return detail()->tabBar() && detail()->tabBar()->tabButtons().size() == 3; }, kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(look(detail()->tabBar(), "read"));
}
