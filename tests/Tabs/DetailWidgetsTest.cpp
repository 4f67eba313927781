// The pane widgets on the offscreen platform: keys through the key map, tabs dragged between
// panes with QDrag and QMimeData events, viewport memory across tab switches, placeholders,
// the search bar, and the whole area rendered to an image.

#include "Core/AppServicesRecorder.h"
#include "Platform/NotificationHub.h"
#include "TabFakes.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailPaneVM.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/DetailSearchBar.h"
#include "Tabs/DetailSearchKeys.h"
#include "Tabs/DetailTabBarV.h"
#include "Tabs/DetailTabContentV.h"
#include "Tabs/DetailTabView.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/FocusMarks.h"
#include "Tabs/PlaceholderContentV.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabNotifications.h"
#include "Tabs/TabPlaceholders.h"
#include "Tabs/TabStripAccessible.h"
#include "LayoutChecks.h"
#include "TestSupport.h"
#include "WidgetChecks.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QDrag>
#include <QDragEnterEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QWheelEvent>
#include <QScrollArea>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tabtest;
using K = DetailTabType::Kind;

namespace {

QString longText(int lines)
{
    QStringList l;
    for (int i = 0; i < lines; ++i) l << QStringLiteral("line %1 of the note").arg(i);
    return l.join('\n');
}

// Passes the window's search keys to the search state, as the main window's key handling does.
class WindowSearchKeys : public QObject {
public:
    explicit WindowSearchKeys(DetailSearchState* s) : m_s(s) { qApp->installEventFilter(this); }
    ~WindowSearchKeys() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress && qobject_cast<QWidget*>(o)) {
            if (DetailSearchKeys::handle(*static_cast<QKeyEvent*>(e), *m_s)) return true;
        }
        return false;
    }

private:
    DetailSearchState* m_s;
};

struct AreaFixture {
    mvtest::VirtualClockScope clock;
    AppServicesRecorder app;
    FakeStores stores;
    DetailTabLists lists;
    DetailSearchState search;
    FakeNotesVM notes;
    FakePswdsVM pswds;
    FakeUnlock unlock;
    QList<ClosedDetailTab> closed;
    QWidget window;
    QLineEdit* listSearch;
    DetailAreaV* area;

    AreaFixture()
    {
        app.session.currSafeId = QStringLiteral("S1");
        DetailViewportStore::shared().reset();
        auto* col = new QVBoxLayout(&window);
        listSearch = new QLineEdit(&window);
        listSearch->setObjectName("listSearch");
        col->addWidget(listSearch);
        DetailAreaV::Inputs in;
        in.lists = &lists;
        in.search = &search;
        in.notesVM = &notes;
        in.pswdsVM = &pswds;
        in.unlock = &unlock;
        in.onTabClosed = [this](const ClosedDetailTab& c) { closed << c; };
        area = new DetailAreaV(in, &window);
        col->addWidget(area, 1);
        window.resize(1100, 700);
        window.show();
        QApplication::setActiveWindow(&window);
        settle();
    }
    ~AreaFixture() { DetailTabButtonV::setDragRunner({}); }

    DetailPanes& panes() { return *area->panes(); }
    DetailTabView* pane(PaneId p) { return area->pane(p); }
    QStringList tabIds(PaneId p) const { return ids(lists.tabs(p)); }

    void set(PaneId p, DetailTabList tabs, std::optional<QString> selected)
    {
        lists.setTabs(p, std::move(tabs));
        lists.setSelectedTabId(p, std::move(selected));
        settle();
    }

    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            clock->advance(0);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Sends a key to whatever has the keyboard focus (the pane when nothing does).
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : pane(panes().focusedPane());
        QTest::keyClick(target, Qt::Key(k), mods);
        settle();
    }

    TabCellV* cell(PaneId p, const QString& tabId)
    {
        for (TabCellV* c : pane(p)->tabBar()->cells()) {
            if (c->tabId() == tabId) return c;
        }
        return nullptr;
    }

    template <typename T>
    T* contentAs(PaneId p)
    {
        return qobject_cast<T*>(pane(p)->content());
    }
};

void startDragOn(DetailTabButtonV* button)
{
    const QPoint start = button->rect().center();
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, start);
    const QPoint far = start + QPoint(QApplication::startDragDistance() + 10, 0);
    QMouseEvent move(QEvent::MouseMove, far, button->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &move);
}

// Delivers a drag of `mime` to `target` at `pos`: enter, a move, then a drop.
Qt::DropAction deliverDrop(QWidget* target, QPoint pos, const QMimeData* mime)
{
    QDragEnterEvent enter(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDragMoveEvent move(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

}  // namespace

TEST(DetailWidgets, KeyboardCommandsOfTheFocusedPaneGoThroughTheKeyMap)
{
    AreaFixture f;
    f.set(PaneId::left, {noteTab("a"), noteTab("b"), noteTab("c")}, "note_a");
    f.set(PaneId::right, {pswdTab("x"), pswdTab("y")}, "password_x");
    f.panes().setFocusedPane(PaneId::left);
    f.settle();

    f.key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_b");
    f.key(Qt::Key_5, Qt::ControlModifier);  // only three tabs: nothing
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_b");
    f.key(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_c");
    f.key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_b");
    f.key(Qt::Key_Tab, Qt::ControlModifier);
    f.key(Qt::Key_Tab, Qt::ControlModifier);  // past the last tab: the right pane's first
    EXPECT_EQ(f.panes().focusedPane(), PaneId::right);
    EXPECT_EQ(f.lists.selectedTabId(PaneId::right), "password_x");

    // Ctrl+W closes the selected tab of the focused pane only, and records it for reopening.
    f.key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(f.tabIds(PaneId::right), QStringList{"password_y"});
    EXPECT_EQ(f.tabIds(PaneId::left).size(), 3);
    ASSERT_EQ(f.closed.size(), 1);
    EXPECT_EQ(f.closed.first().target.tabId(), "password_x");

    // The designed chords that fold onto workspace or unreachable chords on Linux do nothing.
    f.key(Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(f.lists.selectedTabId(PaneId::right), "password_y");
}

namespace {

// An editor's screen with a title and a body, named as the editors name their fields; it starts
// in its body.
struct FieldsScreen : DetailTabContentV {
    FieldsScreen()
    {
        auto* col = new QVBoxLayout(this);
        title = new QLineEdit(this);
        title->setObjectName(QStringLiteral("titleField"));
        col->addWidget(title);
        body = new QPlainTextEdit(this);
        body->setObjectName(QStringLiteral("bodyField"));
        col->addWidget(body);
    }
    void takeKeyboardFirst() override { body->setFocus(Qt::OtherFocusReason); }
    QLineEdit* title;
    QPlainTextEdit* body;
};

}  // namespace

// The pane the keyboard moves into (by Tab, by a command) is the focused one, whose commands then
// act there; the keyboard coming back with its window leaves the pane a click chose meanwhile. A
// field of a view tab's own screen keeps the keyboard the user brought to it.
TEST(DetailWidgets, ThePaneTheKeyboardMovesIntoIsTheOneItsCommandsActOn)
{
    AreaFixture f;
    // A view with a field of its own, as a search bar over a note is.
    struct ViewWithField : DetailTabContentV {
        ViewWithField()
        {
            auto* col = new QVBoxLayout(this);
            field = new QLineEdit(this);
            field->setObjectName(QStringLiteral("viewField"));
            col->addWidget(field);
        }
        QLineEdit* field;
    };
    DetailScreens::setFactory(K::note, [](const DetailContentContext&) { return new ViewWithField; });
    const auto restore = qScopeGuard([] { DetailScreens::setFactory(K::note, {}); });
    f.set(PaneId::left, {noteTab("a"), noteTab("b")}, "note_a");
    f.set(PaneId::right, {noteTab("x"), noteTab("y")}, "note_x");
    f.panes().setFocusedPane(PaneId::left);
    f.settle();
    const auto fieldIn = [&](PaneId p) { return dynamic_cast<ViewWithField*>(f.pane(p)->content())->field; };

    fieldIn(PaneId::right)->setFocus(Qt::TabFocusReason);
    f.settle();
    EXPECT_EQ(f.panes().focusedPane(), PaneId::right);
    EXPECT_EQ(QApplication::focusWidget(), fieldIn(PaneId::right)) << "the view's own field lost the keyboard";
    f.key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(f.tabIds(PaneId::right), QStringList{"note_y"});
    EXPECT_EQ(f.tabIds(PaneId::left), (QStringList{"note_a", "note_b"}));

    // A click on the left pane's strip chooses it and leaves the keyboard in the right pane; the
    // keyboard coming back there with the window does not choose the right pane again.
    fieldIn(PaneId::right)->setFocus(Qt::TabFocusReason);
    f.settle();
    QTest::mouseClick(f.cell(PaneId::left, "note_b")->button(), Qt::LeftButton);
    f.settle();
    ASSERT_EQ(f.panes().focusedPane(), PaneId::left);
    fieldIn(PaneId::right)->setFocus(Qt::TabFocusReason);
    f.panes().setFocusedPane(PaneId::left);
    f.settle();
    QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(fieldIn(PaneId::right), &back);
    f.settle();
    EXPECT_EQ(f.panes().focusedPane(), PaneId::left);

    // A field of the list (outside the panes) leaves the focused pane as it is.
    f.listSearch->setFocus(Qt::TabFocusReason);
    f.settle();
    EXPECT_EQ(f.panes().focusedPane(), PaneId::left);
}

// Selecting a tab by key or by click puts the keyboard into its screen, where it was when the tab
// was left, and a tab switch never leaves it on a button of the strip: a Space typed next goes
// into the field, never to "Split Right".
TEST(DetailWidgets, ASelectedTabTakesTheKeyboardIntoItsScreenWhereItWas)
{
    AreaFixture f;
    DetailScreens::setFactory(K::editNote, [](const DetailContentContext&) { return new FieldsScreen; });
    const auto restore = qScopeGuard([] { DetailScreens::setFactory(K::editNote, {}); });
    f.set(PaneId::left,
          {noteTab("a"), DetailTabType::editNote(noteData("e", "text")), DetailTabType::editNote(noteData("f", "text"))},
          "note_e");
    f.panes().setFocusedPane(PaneId::left);
    const auto windowKey = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(f.window.windowHandle(), k, mods);
        f.settle();
    };
    const auto keyboardInContent = [&](PaneId p) {
        QWidget* focus = QApplication::focusWidget();
        QWidget* content = f.pane(p)->content();
        return focus && content && (focus == content || content->isAncestorOf(focus));
    };
    const auto focusName = [] {
        QWidget* w = QApplication::focusWidget();
        return w ? (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
                 : QStringLiteral("nothing");
    };
    const auto editorIn = [&](PaneId p) { return dynamic_cast<FieldsScreen*>(f.pane(p)->content()); };
    editorIn(PaneId::left)->title->setFocus();
    f.settle();

    struct Step {
        const char* name;
        Qt::Key key;
        const char* selected;
        const char* field;  // the editor's field with the keyboard; empty: a view
    };
    const Step steps[] = {
        {"Ctrl+1: the view", Qt::Key_1, "note_a", ""},
        {"Ctrl+2: back in the title it was left in", Qt::Key_2, "note_e", "titleField"},
        {"Ctrl+3: a screen never shown starts in its body", Qt::Key_3, "note_f", "bodyField"},
        {"Ctrl+2 again", Qt::Key_2, "note_e", "titleField"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        windowKey(s.key, Qt::ControlModifier);
        ASSERT_EQ(f.lists.selectedTabId(PaneId::left), QString::fromLatin1(s.selected));
        EXPECT_TRUE(keyboardInContent(PaneId::left)) << "the keyboard is on " << focusName().toStdString();
        if (*s.field) {
            EXPECT_EQ(focusName(), QString::fromLatin1(s.field));
        }
    }
    windowKey(Qt::Key_A);
    windowKey(Qt::Key_Space);
    EXPECT_EQ(editorIn(PaneId::left)->title->text(), QStringLiteral("a "));
    EXPECT_TRUE(f.tabIds(PaneId::right).isEmpty()) << "a key reached Split Right";

    // A click on a tab of the strip: the keyboard goes into that tab's screen, not to the strip.
    QTest::mouseClick(f.cell(PaneId::left, "note_f")->button(), Qt::LeftButton);
    f.settle();
    EXPECT_EQ(focusName(), QStringLiteral("bodyField"));

    // Moved to the other pane, the tab's screen there takes the keyboard where it was.
    windowKey(Qt::Key_2, Qt::ControlModifier);
    windowKey(Qt::Key_Backslash, Qt::ControlModifier);
    ASSERT_EQ(f.tabIds(PaneId::right), QStringList{"note_e"});
    EXPECT_TRUE(keyboardInContent(PaneId::right)) << "the keyboard is on " << focusName().toStdString();
    EXPECT_EQ(focusName(), QStringLiteral("titleField"));
}

// A screen built in a pane that does not have the focus (the user works in the other one) learns
// so at once: its chords (Ctrl+E to edit, say) then act only in the focused pane.
TEST(DetailWidgets, AScreenBuiltInAPaneLearnsWhichPaneHasTheFocus)
{
    // A screen that takes itself for focused until told otherwise, as the item screens do.
    struct PaneAwareScreen : DetailTabContentV {
        explicit PaneAwareScreen(PaneId pane) : pane(pane)
        {
            NotificationHub::shared().observe(TabNotifications::paneFocusChanged, this, [this](const Notification& n) {
                if (n.object.metaType() == QMetaType::fromType<PaneId>()) focused = n.object.value<PaneId>() == this->pane;
            });
        }
        PaneId pane;
        bool focused = true;
    };
    AreaFixture f;
    DetailScreens::setFactory(K::note, [](const DetailContentContext& c) { return new PaneAwareScreen(c.paneId); });
    const auto restore = qScopeGuard([] { DetailScreens::setFactory(K::note, {}); });
    f.set(PaneId::left, {noteTab("a"), noteTab("b")}, "note_a");
    f.set(PaneId::right, {noteTab("x")}, "note_x");
    f.panes().setFocusedPane(PaneId::right);
    f.settle();
    const auto screenIn = [&](PaneId p) { return dynamic_cast<PaneAwareScreen*>(f.pane(p)->content()); };
    ASSERT_TRUE(screenIn(PaneId::left));
    EXPECT_FALSE(screenIn(PaneId::left)->focused);

    // The left pane shows another tab while the right pane keeps the focus.
    f.lists.setSelectedTabId(PaneId::left, "note_b");
    f.settle();
    ASSERT_TRUE(screenIn(PaneId::left));
    EXPECT_FALSE(screenIn(PaneId::left)->focused) << "a screen of the unfocused pane takes itself for focused";
    EXPECT_TRUE(screenIn(PaneId::right)->focused);
}

TEST(DetailWidgets, PageKeysScrollAViewTabUnlessATextFieldHasFocus)
{
    AreaFixture f;
    f.set(PaneId::left, {noteTab("long", longText(400)), DetailTabType::editNote(noteData("e", longText(400)))},
          "note_long");
    f.panes().setFocusedPane(PaneId::left);
    f.settle();
    auto* content = f.contentAs<PlaceholderContentV>(PaneId::left);
    ASSERT_TRUE(content);
    QScrollBar* bar = content->textView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    f.pane(PaneId::left)->setFocus();
    f.key(Qt::Key_Space);
    const int page = bar->value();
    EXPECT_GT(page, 0);
    EXPECT_EQ(page, qRound(bar->pageStep() * 0.85));
    f.key(Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(bar->value(), 0);
    f.key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    f.key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    f.key(Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);  // not a page key
    EXPECT_EQ(bar->value(), 0);

    // Typing in the list's search field keeps Space.
    f.listSearch->setFocus();
    f.key(Qt::Key_Space);
    EXPECT_EQ(f.listSearch->text(), " ");
    EXPECT_EQ(bar->value(), 0);

    // Bringing a view tab to front takes the focus from the field on the next turn.
    f.lists.setSelectedTabId(PaneId::left, "note_e");
    f.settle();
    f.listSearch->setFocus();
    f.lists.setSelectedTabId(PaneId::left, "note_long");
    EXPECT_TRUE(f.listSearch->hasFocus());
    f.settle();
    EXPECT_FALSE(f.listSearch->hasFocus());
}

TEST(DetailWidgets, ATabDraggedOntoTheOtherPaneMovesThereWithQDrag)
{
    AreaFixture f;
    f.set(PaneId::left, {noteTab("a"), noteTab("b"), noteTab("c")}, "note_a");
    f.set(PaneId::right, {noteTab("x"), noteTab("y")}, "note_x");
    int posts = 0;
    QObject ctx;
    NotificationHub::shared().observe(TabNotifications::tabStateChanged, &ctx, [&](const Notification&) { ++posts; });

    QString carried;
    bool overlayShown = false;
    DetailTabButtonV::setDragRunner([&](QDrag* drag) {
        carried = drag->mimeData()->text();
        overlayShown = f.pane(PaneId::right)->crossPaneOverlay()->isVisible();
        // Hover the right pane's second tab, then drop there.
        TabCellV* target = f.cell(PaneId::right, "note_y");
        return target ? deliverDrop(target, QPoint(4, target->height() / 2), drag->mimeData()) : Qt::IgnoreAction;
    });
    startDragOn(f.cell(PaneId::left, "note_b")->button());
    f.settle();

    EXPECT_EQ(carried, "note_b");
    EXPECT_TRUE(overlayShown);
    EXPECT_EQ(f.tabIds(PaneId::left), (QStringList{"note_a", "note_c"}));
    EXPECT_EQ(f.tabIds(PaneId::right), (QStringList{"note_x", "note_b", "note_y"}));
    EXPECT_EQ(f.lists.selectedTabId(PaneId::right), "note_b");
    EXPECT_EQ(f.panes().focusedPane(), PaneId::right);
    EXPECT_FALSE(f.panes().draggedTabId());
    EXPECT_FALSE(f.pane(PaneId::right)->crossPaneOverlay()->isVisible());
    EXPECT_GE(posts, 2);  // the move and the drop

    // Reordering within a pane: the first tab onto the trailing half of the last.
    DetailTabButtonV::setDragRunner([&](QDrag* drag) {
        TabCellV* target = f.cell(PaneId::right, "note_y");
        return deliverDrop(target, QPoint(target->width() - 4, target->height() / 2), drag->mimeData());
    });
    startDragOn(f.cell(PaneId::right, "note_x")->button());
    f.settle();
    EXPECT_EQ(f.tabIds(PaneId::right), (QStringList{"note_b", "note_y", "note_x"}));

    // Text dragged in from elsewhere is refused by the strip's end.
    QMimeData foreign;
    foreign.setText("hello");
    EXPECT_EQ(deliverDrop(f.pane(PaneId::right)->tabBar()->stripEnd(), QPoint(5, 5), &foreign), Qt::IgnoreAction);
}

TEST(DetailWidgets, DroppingOnTheSplitZoneOpensTheRightPane)
{
    AreaFixture f;
    f.set(PaneId::left, {noteTab("a"), pswdTab("b")}, "note_a");
    EXPECT_FALSE(f.pane(PaneId::right)->isVisible());
    DetailTabButtonV::setDragRunner([&](QDrag* drag) {
        PaneDropSurfaceV* zone = f.pane(PaneId::left)->splitZone();
        EXPECT_TRUE(zone->isVisible());
        return deliverDrop(zone, zone->rect().center(), drag->mimeData());
    });
    startDragOn(f.cell(PaneId::left, "password_b")->button());
    f.settle();
    EXPECT_EQ(f.tabIds(PaneId::right), QStringList{"password_b"});
    EXPECT_TRUE(f.pane(PaneId::right)->isVisible());
    EXPECT_FALSE(f.pane(PaneId::left)->splitZone()->isVisible());

    // A drag abandoned outside every target is cleared.
    DetailTabButtonV::setDragRunner([](QDrag*) { return Qt::IgnoreAction; });
    startDragOn(f.cell(PaneId::left, "note_a")->button());
    EXPECT_TRUE(f.panes().draggedTabId());
    f.settle();
    EXPECT_FALSE(f.panes().draggedTabId());
}

TEST(DetailWidgets, ScrollPositionsComeBackWhenATabIsShownAgain)
{
    AreaFixture f;
    f.set(PaneId::left, {noteTab("a", longText(300)), noteTab("b", longText(300))}, "note_a");
    auto scrollBar = [&] { return f.contentAs<PlaceholderContentV>(PaneId::left)->textView()->verticalScrollBar(); };
    scrollBar()->setValue(120);
    f.settle();

    f.lists.setSelectedTabId(PaneId::left, "note_b");
    f.settle();
    EXPECT_EQ(scrollBar()->value(), 0);
    scrollBar()->setValue(30);
    f.lists.setSelectedTabId(PaneId::left, "note_a");
    f.settle();
    EXPECT_EQ(scrollBar()->value(), 120);
    f.lists.setSelectedTabId(PaneId::left, "note_b");
    f.settle();
    EXPECT_EQ(scrollBar()->value(), 30);

    // A tab moved to the other pane comes up where it was; closing a tab forgets it.
    f.area->panes()->moveTab("note_a", -1, true);
    f.settle();
    EXPECT_EQ(f.contentAs<PlaceholderContentV>(PaneId::right)->textView()->verticalScrollBar()->value(), 120);
    f.pane(PaneId::left)->vm()->closeTab("note_b");
    f.set(PaneId::left, {noteTab("b", longText(300))}, "note_b");
    EXPECT_EQ(scrollBar()->value(), 0);
}

TEST(DetailWidgets, PlaceholdersFollowTheUnlockState)
{
    AreaFixture f;
    // No tabs: no strip, and the authorization card while the unlock key failed.
    f.unlock.set(UnlockState::failedWith(UnlockFailure::timeout));
    f.settle();
    EXPECT_FALSE(f.pane(PaneId::left)->tabBar()->isVisible());
    auto* empty = f.contentAs<EmptyTabsView>(PaneId::left);
    ASSERT_TRUE(empty && empty->waitingCard());
    EXPECT_EQ(empty->waitingCard()->statusLabel()->text(), "Timeout waiting for authorization");
    ASSERT_TRUE(empty->waitingCard()->retryButton());
    empty->waitingCard()->retryButton()->click();
    EXPECT_EQ(f.unlock.retries, 1);
    f.unlock.set(UnlockState::unlocked());
    f.settle();
    ASSERT_TRUE(f.contentAs<EmptyTabsView>(PaneId::left));
    EXPECT_FALSE(f.contentAs<EmptyTabsView>(PaneId::left)->waitingCard());

    // A loading tab: the card while waiting (with the tab's title), the loading card otherwise.
    f.set(PaneId::left, {DetailTabType::loadingNote(sheetItem("s", "Budget")), noteTab("n")}, "note_s");
    auto* loading = f.contentAs<TabLoadingView>(PaneId::left);
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->icon()->symbol(), "tablecells");
    f.unlock.set(UnlockState::failedWith(UnlockFailure::denied));
    f.settle();
    ASSERT_TRUE(f.contentAs<TabLoadingView>(PaneId::left));
    EXPECT_FALSE(f.contentAs<TabLoadingView>(PaneId::left)->waitingCard());
    f.unlock.set(UnlockState::waiting());
    f.settle();
    TabAuthWaitingCard* card = f.contentAs<TabLoadingView>(PaneId::left)->waitingCard();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->findChild<QLabel*>("waitingTitle"));
    EXPECT_EQ(card->findChild<QLabel*>("waitingTitle")->text(), "Budget");
    f.pane(PaneId::left)->setFocus();
    f.key(Qt::Key_Escape, Qt::ControlModifier);  // Cancel
    EXPECT_EQ(f.tabIds(PaneId::left), QStringList{"note_n"});
    EXPECT_TRUE(f.notes.calls.has("cancelDecrypt s"));

    // A failed load: Return tries again, Ctrl+Esc closes the tab.
    f.unlock.set(UnlockState::unlocked());
    f.set(PaneId::left, {DetailTabType::errorPswd(pswdItem("p", "Bank"), "Authorization denied"), noteTab("n")},
          "password_p");
    auto* err = f.contentAs<TabErrView>(PaneId::left);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->findChild<QLabel*>("errorMessage")->text(), "Authorization denied");
    f.pane(PaneId::left)->setFocus();
    f.key(Qt::Key_Return);
    EXPECT_TRUE(f.pswds.calls.has("retry p"));
    // Being reopened in edit mode while locked: the waiting card instead.
    f.pswds.restoringEdit = {"p"};
    f.unlock.set(UnlockState::waiting());
    f.settle();
    EXPECT_TRUE(f.contentAs<TabAuthWaitingCard>(PaneId::left));
    f.unlock.set(UnlockState::unlocked());
    f.settle();
    ASSERT_TRUE(f.contentAs<TabErrView>(PaneId::left));
    f.pane(PaneId::left)->setFocus();
    f.key(Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(f.tabIds(PaneId::left), QStringList{"note_n"});
    ASSERT_FALSE(f.closed.isEmpty());
    EXPECT_TRUE(f.closed.last().restoreAsEditing);
}

TEST(DetailWidgets, PlaceholderOffersEditOnlyOnceTheKindsEditorIsThere)
{
    // The placeholder's own text view cannot save: an Edit that led there would lose what is typed.
    DetailScreens::reset();
    AreaFixture f;
    f.set(PaneId::left, {noteTab("n"), pswdTab("p")}, "note_n");
    const auto offersEdit = [&](const QString& tabId) {
        f.lists.setSelectedTabId(PaneId::left, tabId);
        f.settle();
        auto* content = f.contentAs<PlaceholderContentV>(PaneId::left);
        EXPECT_TRUE(content && content->button("delete")) << tabId.toStdString();  // the other actions stay
        return content && content->button("edit") != nullptr;
    };
    EXPECT_FALSE(offersEdit("note_n"));
    EXPECT_FALSE(offersEdit("password_p"));

    // Once a kind's editor is registered, its items offer Edit; the other kind still does not.
    DetailScreens::setFactory(K::editNote, [](const DetailContentContext&) { return nullptr; });
    f.set(PaneId::left, {noteTab("n2"), pswdTab("p2")}, "note_n2");
    EXPECT_TRUE(offersEdit("note_n2"));
    EXPECT_FALSE(offersEdit("password_p2"));
    DetailScreens::reset();
}

// A note shared while its tab is open: the tab's screen is told of its new recipients at once
// (the header shows them as the list row does), though the note is otherwise the same.
TEST(DetailWidgets, ANoteSharedWhileItsTabIsOpenReachesTheTabsScreenAtOnce)
{
    struct SharingScreen : DetailTabContentV {
        explicit SharingScreen(const DetailContentContext& c, int* recipients) : m_recipients(recipients)
        {
            shown(c.tab);
        }
        bool updateTab(const DetailTabType& tab) override
        {
            shown(tab);
            return true;
        }
        void shown(const DetailTabType& tab)
        {
            const std::optional<QList<SharedToEntry>>& to = tab.noteItem()->sharedTo;
            *m_recipients = to ? int(to->size()) : 0;
        }
        int* m_recipients;
    };
    int recipients = -1;
    DetailScreens::setFactory(K::note, [&](const DetailContentContext& c) { return new SharingScreen(c, &recipients); });
    AreaFixture f;
    f.set(PaneId::left, {noteTab("n")}, "note_n");
    EXPECT_EQ(recipients, 0);
    NoteData shared = noteData("n", QStringLiteral("body"), QStringLiteral("Note n"));
    shared.item.sharedTo = QList<SharedToEntry>{{QStringLiteral("s1"), QStringLiteral("20002"), QStringLiteral("Robin"),
                                                 QStringLiteral("r"), QStringLiteral("active")}};
    f.set(PaneId::left, {DetailTabType::note(shared)}, "note_n");
    EXPECT_EQ(recipients, 1);
    DetailScreens::reset();
}

TEST(DetailWidgets, SearchBarOverTheTargetTabCountsMatchesAlsoAfterEdits)
{
    AreaFixture f;
    WindowSearchKeys windowKeys(&f.search);
    f.set(PaneId::left, {noteTab("n", "alpha beta ALPHA gamma alpha"), DetailTabType::editNote(noteData("e", "one"))},
          "note_n");
    f.pane(PaneId::left)->setFocus();
    f.settle();

    // The same note open in the split: only the targeted pane shows the bar.
    f.set(PaneId::right, {noteTab("n", "alpha beta ALPHA gamma alpha")}, "note_n");
    f.panes().setFocusedPane(PaneId::left);
    f.pane(PaneId::left)->setFocus();
    f.settle();
    f.key(Qt::Key_F, Qt::ControlModifier);
    DetailSearchBar* bar = f.pane(PaneId::left)->searchBar();
    ASSERT_TRUE(bar);
    EXPECT_FALSE(f.pane(PaneId::right)->searchBar());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->field()->hasFocus());
    // Every control of the bar is named for assistive tools: the field by its purpose, the symbol
    // buttons by their tooltips.
    for (QWidget* control : bar->findChildren<QWidget*>()) {
        if (!control->focusPolicy() && !qobject_cast<QAbstractButton*>(control)) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << control->metaObject()->className();
    }
    EXPECT_FALSE(f.pane(PaneId::left)->searchFeedback() && f.pane(PaneId::left)->searchFeedback()->isVisible());
    QTest::keyClicks(bar->field(), "alpha");
    f.settle();
    EXPECT_EQ(bar->counter()->text(), "1 / 3");
    ASSERT_TRUE(f.pane(PaneId::left)->searchFeedback());
    EXPECT_TRUE(f.pane(PaneId::left)->searchFeedback()->isVisible());
    EXPECT_EQ(f.pane(PaneId::left)->searchFeedback()->shownText(), "1 / 3");
    QTest::keyClick(bar->field(), Qt::Key_Return);
    f.settle();
    EXPECT_EQ(bar->counter()->text(), "2 / 3");
    EXPECT_EQ(f.contentAs<PlaceholderContentV>(PaneId::left)->currentMatch(), 1);
    f.clock->advance(DetailSearchState::feedbackMs);
    f.settle();
    EXPECT_FALSE(f.pane(PaneId::left)->searchFeedback()->isVisible());

    // Escape in the field ends the search and removes the bar.
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    f.settle();
    EXPECT_FALSE(f.pane(PaneId::left)->searchBar());

    // In an editor the count follows edits.
    f.lists.setSelectedTabId(PaneId::left, "note_e");
    f.settle();
    f.key(Qt::Key_G, Qt::ControlModifier);  // the last query again
    auto* editor = f.contentAs<PlaceholderContentV>(PaneId::left);
    ASSERT_TRUE(editor);
    EXPECT_EQ(f.search.result("note_e").count, 0);
    ASSERT_TRUE(f.pane(PaneId::left)->searchBar());
    EXPECT_EQ(f.pane(PaneId::left)->searchBar()->counter()->text(), "0 / 0");
    editor->textView()->setFocus();
    editor->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->textView(), " Alpha alpha");
    f.settle();
    EXPECT_EQ(f.search.result("note_e").count, 2);
    EXPECT_EQ(f.pane(PaneId::left)->searchBar()->counter()->text(), "1 / 2");
}

TEST(DetailWidgets, StripShowsPositionsTitlesAndMarkers)
{
    // Position labels stop at the eighth tab, tooltips at the ninth; titles narrow with the count.
    EXPECT_EQ(DetailTabButtonV::positionLabel(0), "Ctrl+1");
    EXPECT_TRUE(DetailTabButtonV::positionLabel(8).isEmpty());
    EXPECT_EQ(DetailTabButtonV::switchToolTip(8), "Switch to Tab (Ctrl+9)");
    EXPECT_EQ(DetailTabButtonV::switchToolTip(9), "Switch to Tab ()");
    EXPECT_EQ(DetailTabButtonV::titleMaxWidth(1), 200);
    EXPECT_EQ(DetailTabButtonV::titleMaxWidth(4), 150);
    EXPECT_EQ(DetailTabButtonV::titleMaxWidth(7), 100);

    AreaFixture f;
    NewTabState dirty = NewTabState::fresh();
    dirty.hasUnsavedChanges = true;
    f.pswds.changedFiles = {"e"};
    f.set(PaneId::left, {noteTab("a"), DetailTabType::newNote(dirty), DetailTabType::editPswd(pswdData("e"))}, "note_a");
    DetailTabBarV* strip = f.pane(PaneId::left)->tabBar();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_TRUE(strip->splitArea()->isVisible());
    EXPECT_FALSE(strip->showsFocusTint());  // not split
    const auto button = [&](const QString& id) { return f.cell(PaneId::left, id)->button(); };
    EXPECT_TRUE(button("note_a")->showsCloseButton());  // clean and selected
    EXPECT_TRUE(button("new_note_" + dirty.uuid)->showsDirtyDot());
    EXPECT_TRUE(button("password_e")->showsDirtyDot());
    EXPECT_EQ(strip->splitButton()->toolTip(), "Split Right (Ctrl+\\)");

    f.set(PaneId::right, {noteTab("r")}, "note_r");
    EXPECT_FALSE(f.pane(PaneId::right)->tabBar()->splitArea()->isVisible());
    f.panes().setFocusedPane(PaneId::right);
    f.settle();
    EXPECT_TRUE(f.pane(PaneId::right)->tabBar()->showsFocusTint());
    EXPECT_FALSE(strip->showsFocusTint());
    EXPECT_FALSE(button("note_a")->showsPositionLabel());
    // The split button moves the selected tab of the focused pane over.
    f.panes().setFocusedPane(PaneId::left);
    strip->splitButton()->click();
    EXPECT_EQ(f.tabIds(PaneId::right), (QStringList{"note_r", "note_a"}));
}

TEST(DetailWidgets, TheStripsSymbolsFollowAnAppearanceSwitchBothWays)
{
    AreaFixture f;
    f.set(PaneId::left, {noteTab("a")}, "note_a");
    DetailTabBarV* strip = f.pane(PaneId::left)->tabBar();
    auto* more = strip->findChild<QToolButton*>(QStringLiteral("moreTabsButton"));
    ASSERT_TRUE(more);
    const QPalette before = QApplication::palette();
    for (const bool dark : {true, false, true}) {
        QPalette look;
        look.setColor(QPalette::Window, dark ? QColor(0x24, 0x24, 0x26) : QColor(0xef, 0xef, 0xef));
        look.setColor(QPalette::WindowText, dark ? QColor(0xeb, 0xeb, 0xf0) : QColor(Qt::black));
        QApplication::setPalette(look);
        QApplication::processEvents();
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(strip->splitButton()), static_cast<QAbstractButton*>(more)})
            EXPECT_EQ(mvtest::iconInk(b).lightness() > 128, dark) << b->objectName().toStdString() << (dark ? " dark" : " light");
    }
    QApplication::setPalette(before);
}

// The strip is one background from its first tab to the split button, and the divider before the
// button is drawn like those between the tabs: no bar of another colour stands at its end.
TEST(DetailWidgets, TheStripsBackgroundRunsToItsEndAndItsDividersAreAlike)
{
    AreaFixture f;
    f.set(PaneId::left, {noteTab("a"), noteTab("b")}, "note_a");
    DetailTabBarV* strip = f.pane(PaneId::left)->tabBar();
    auto* divider = strip->splitArea()->findChild<QFrame*>(QStringLiteral("splitDivider"));
    ASSERT_TRUE(divider);
    const QPalette before = QApplication::palette();
    for (const bool dark : {false, true}) {
        QPalette look;
        look.setColor(QPalette::Window, dark ? QColor(0x24, 0x24, 0x26) : QColor(0xef, 0xef, 0xef));
        look.setColor(QPalette::Base, dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white));
        look.setColor(QPalette::WindowText, dark ? QColor(0xeb, 0xeb, 0xf0) : QColor(Qt::black));
        look.setColor(QPalette::Mid, dark ? QColor(0x55, 0x55, 0x58) : QColor(0xb8, 0xb8, 0xb8));
        QApplication::setPalette(look);
        f.settle();
        const QImage img = strip->grab().toImage();
        const double scale = img.width() / double(strip->width());
        const auto at = [&](QPoint p) { return img.pixelColor(int(p.x() * scale), int(p.y() * scale)); };
        const char* mode = dark ? "dark" : "light";

        // Above the divider's line, in the split area, and in the empty end of the tab row.
        const QPoint dividerAt = divider->mapTo(strip, divider->rect().center());
        const QPoint inSplitArea(dividerAt.x(), 2);
        const QPoint inEmptyEnd(strip->splitArea()->x() - 12, 2);
        EXPECT_EQ(at(inEmptyEnd), at(inSplitArea)) << mode;

        // The line before the split button in the colour of the line after the first tab.
        TabCellV* first = f.cell(PaneId::left, "note_a");
        ASSERT_TRUE(first);
        const QPoint tabLine = first->mapTo(strip, QPoint(first->width() - 3, first->height() / 2));
        QColor splitInk = at(QPoint(divider->mapTo(strip, QPoint(0, 0)).x(), dividerAt.y()));
        for (int x = 0; x < divider->width(); ++x) {
            const QColor c = at(divider->mapTo(strip, QPoint(x, divider->height() / 2)));
            if (c != at(inSplitArea)) splitInk = c;
        }
        EXPECT_EQ(splitInk, at(tabLine)) << mode;
    }
    QApplication::setPalette(before);
}

TEST(DetailWidgets, TabsBeyondTheStripAreReachedThroughItsMenuAndTheWheel)
{
    AreaFixture f;
    f.set(PaneId::left, {noteTab("a"), noteTab("b")}, "note_a");
    DetailTabBarV* strip = f.pane(PaneId::left)->tabBar();
    EXPECT_FALSE(strip->moreTabsButton()->isVisible()) << "all tabs fit";

    DetailTabList many;
    for (int i = 0; i < 12; ++i) many << noteTab(QStringLiteral("t%1").arg(i));
    f.set(PaneId::left, many, "note_t0");
    ASSERT_TRUE(strip->moreTabsButton()->isVisible());
    EXPECT_FALSE(strip->moreTabsButton()->accessibleName().isEmpty());
    // The menu lists every tab; choosing one selects it and scrolls it into view.
    QMenu* menu = strip->moreTabsButton()->menu();
    ASSERT_TRUE(menu);
    Q_EMIT menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 12);
    menu->actions().last()->trigger();
    f.settle();
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_t11");
    TabCellV* last = f.cell(PaneId::left, QStringLiteral("note_t11"));
    const QRect shown(last->mapTo(strip, QPoint(0, 0)), last->size());
    EXPECT_LE(shown.right(), strip->moreTabsButton()->mapTo(strip, QPoint(0, 0)).x()) << "not behind the buttons";

    // The wheel scrolls the strip sideways, back to the first tab.
    QScrollArea* scroll = strip->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    const int before = scroll->horizontalScrollBar()->value();
    QWheelEvent wheel(QPointF(10, 5), strip->mapToGlobal(QPointF(10, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_LT(scroll->horizontalScrollBar()->value(), before);
}

TEST(DetailWidgets, TheStripShowsItsTabsToAssistiveTechnology)
{
    AreaFixture f;
    f.set(PaneId::left, {noteTab("a"), DetailTabType::loadingPswd(pswdItem("p", "Bank")), pswdTab("c")}, "note_a");
    DetailTabBarV* strip = f.pane(PaneId::left)->tabBar();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(strip);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    EXPECT_EQ(list->text(QAccessible::Name), "Tabs");

    // The tabs in order, each a page tab whose parent is the list; then the split-button area.
    const struct {
        const char* name;
        bool selected;
        bool busy;
    } expected[] = {{"Note a", true, false}, {"Bank", false, true}, {"Login c", false, false}};
    ASSERT_EQ(list->childCount(), 4);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* tab = list->child(i);
        ASSERT_TRUE(tab) << i;
        EXPECT_EQ(tab->role(), QAccessible::PageTab) << i;
        EXPECT_EQ(tab->text(QAccessible::Name), expected[i].name);
        EXPECT_EQ(tab->text(QAccessible::Description), DetailTabButtonV::switchToolTip(i));
        EXPECT_EQ(tab->state().selected, expected[i].selected) << i;
        EXPECT_EQ(tab->state().busy, expected[i].busy) << i;
        EXPECT_EQ(tab->parent(), list);
        EXPECT_EQ(list->indexOfChild(tab), i);
        const QRect r = tab->rect();
        EXPECT_EQ(list->childAt(r.center().x(), r.center().y()), tab) << i;
    }
    QAccessibleInterface* splitArea = list->child(3);
    ASSERT_TRUE(splitArea);
    EXPECT_EQ(splitArea->parent(), list);
    QAccessibleInterface* split = QAccessible::queryAccessibleInterface(strip->splitButton());
    EXPECT_EQ(split->role(), QAccessible::Button);
    EXPECT_EQ(split->text(QAccessible::Name), "Split Right");
    EXPECT_GE(splitArea->indexOfChild(split), 0);

    // Press selects a tab; the close action closes it.
    QAccessibleActionInterface* third = list->child(2)->actionInterface();
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->actionNames().contains(QAccessibleActionInterface::pressAction()));
    third->doAction(QAccessibleActionInterface::pressAction());
    f.settle();
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "password_c");
    EXPECT_TRUE(list->child(2)->state().selected);
    EXPECT_FALSE(list->child(0)->state().selected);
    list->child(0)->actionInterface()->doAction(TabStripAccessible::closeAction());
    f.settle();
    EXPECT_EQ(f.tabIds(PaneId::left), (QStringList{"password_p", "password_c"}));
    ASSERT_EQ(list->childCount(), 3);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "Bank");

    // The split pane's strip has its own name and no split button.
    f.set(PaneId::right, {noteTab("r")}, "note_r");
    QAccessibleInterface* right = QAccessible::queryAccessibleInterface(f.pane(PaneId::right)->tabBar());
    EXPECT_EQ(right->text(QAccessible::Name), "Split Tabs");
    ASSERT_EQ(right->childCount(), 1);
    EXPECT_EQ(right->child(0)->text(QAccessible::Name), "Note r");
}

TEST(DetailWidgets, TheAreaRendersToAnImage)
{
    AreaFixture f;
    f.set(PaneId::left,
          {noteTab("a", longText(40)), DetailTabType::loadingPswd(pswdItem("p", "Bank")),
           DetailTabType::pswdGroup("example.com"), DetailTabType::newPswd(NewTabState::fresh())},
          "note_a");
    f.set(PaneId::right, {DetailTabType::errorNote(noteItem("n", "Broken"), "Failed to load note")}, "note_n");
    const QImage image = f.window.grab().toImage();
    if (qEnvironmentVariableIsSet("MV_TABS_RENDER_TO")) image.save(qEnvironmentVariable("MV_TABS_RENDER_TO"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), f.window.size() * f.window.devicePixelRatio());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 8);
    for (PaneId p : {PaneId::left, PaneId::right}) {
        const QImage pane = f.pane(p)->grab().toImage();
        EXPECT_FALSE(pane.isNull());
        EXPECT_GT(pane.width(), 200);
    }
}

TEST(DetailWidgets, EveryNamedSymbolIsDrawnByOurOwnCode)
{
    // Button faces come from here rather than from font glyphs, so each name must draw.
    const auto inkedPixels = [](const QString& name) {
        QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        TabLook::paintSymbol(p, QRectF(0, 0, 32, 32), name, Qt::black);
        p.end();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 0;
        return n;
    };
    const QStringList names{"rectangle.on.rectangle", "key.fill", "note.text", "tablecells",
                            "exclamationmark.triangle.fill", "arrow.clockwise", "rectangle.split.2x1",
                            "magnifyingglass", "chevron.up", "chevron.down", "xmark", "plus.circle.fill",
                            "iphone", "iphone.slash", "checkmark", "person", "trash",
                            "rectangle.portrait.and.arrow.right", "doc.on.doc", "eye", "eye.slash",
                            "person.badge.plus", "link", "pencil", "calendar", "clock", "timer", "minus", "plus",
                            "plus.circle", "plus.square", "checkmark.square", "line.3.horizontal", "number",
                            "textformat", "arrow.up.circle.fill"};
    for (const QString& name : names) {
        EXPECT_GT(inkedPixels(name), 20) << name.toStdString();
        EXPECT_FALSE(TabLook::symbolIcon(name, Qt::black, 16).isNull()) << name.toStdString();
    }
    // The slashed variants differ from the plain ones.
    EXPECT_GT(inkedPixels(QStringLiteral("eye.slash")), inkedPixels(QStringLiteral("eye")));
    EXPECT_EQ(inkedPixels(QStringLiteral("no.such.symbol")), 0);

    // Buttons get the drawn symbol for a glyph fonts may lack, and keep any other face as text.
    QToolButton b;
    b.setAccessibleName(QStringLiteral("Delete"));
    for (const QString& glyph : QStringList{"🗑", "📋", "✓", "✕", "👁", "🙈", "👤+", "🔗", "✎", "↻", "▦", "📅", "⇥", "🕒",
                                            "⏱", "⬆", "−", "+", "⊕", "⊞", "☑", "≡", "#", "Aa"}) {
        TabLook::setSymbolFace(&b, glyph);
        EXPECT_TRUE(b.text().isEmpty()) << glyph.toStdString();
        EXPECT_FALSE(b.icon().isNull()) << glyph.toStdString();
        EXPECT_EQ(b.accessibleName(), QStringLiteral("Delete"));
    }
    TabLook::setSymbolFace(&b, QStringLiteral("‹ Back"));
    EXPECT_EQ(b.text(), QStringLiteral("‹ Back"));
    EXPECT_TRUE(b.icon().isNull());
}

// A face put on a button while it is disabled (an editor's Save before its fields are loaded) is
// inked for the button as it stands enabled: once enabled it is drawn as enabled, not greyed.
TEST(DetailWidgets, ASymbolFacePutOnWhileItsButtonIsDisabledIsDrawnEnabledOnceItIs)
{
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(160, 160, 160));
    QPushButton save;
    save.setPalette(palette);
    save.setEnabled(false);
    TabLook::setSymbolFace(&save, QStringLiteral("✓ Save"));
    save.setEnabled(true);
    QPushButton enabled;
    enabled.setPalette(palette);
    TabLook::setSymbolFace(&enabled, QStringLiteral("✓ Save"));
    EXPECT_EQ(mvtest::iconInk(&save).name(), mvtest::iconInk(&enabled).name());
    EXPECT_EQ(save.icon().pixmap(16).toImage(), enabled.icon().pixmap(16).toImage());
}

TEST(DetailWidgets, ASymbolFaceWithWordsShowsTheDrawnSymbolBesideThemAndFollowsThePalette)
{
    struct Case {
        const char* face;
        const char* text;  // what the button shows as text
        bool icon;
    };
    const QList<Case> cases{
        {"✓ Save  Ctrl+S", "Save  Ctrl+S", true},  // a glyph, a space and words
        {"🗑 Delete Column", "Delete Column", true},
        {"+ Add Rule", "Add Rule", true},
        {"Saving…", "Saving…", false},              // words alone stay words
        {"Enable Validation", "Enable Validation", false},
        {"…", "…", false},                          // an ellipsis is in every font
        {"✓Save", "✓Save", false},                  // only a glyph standing apart is drawn
    };
    QToolButton b;
    for (const Case& c : cases) {
        TabLook::setSymbolFace(&b, QString::fromUtf8(c.face));
        EXPECT_EQ(b.text(), QString::fromUtf8(c.text)) << c.face;
        EXPECT_EQ(!b.icon().isNull(), c.icon) << c.face;
        // A tool button shows its words beside the symbol, not the symbol alone.
        if (c.icon) {
            EXPECT_EQ(b.toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << c.face;
        }
    }

    // The symbol is inked in the button's text colour, again when the palette changes (light to
    // dark); a fixed ink stays.
    // The colour of the most opaque pixel, to the nearest step of 16 (edges are antialiased).
    const auto ink = [](const QAbstractButton& button) {
        const QImage img = button.icon().pixmap(32).toImage();
        QRgb best = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > qAlpha(best)) best = img.pixel(x, y);
        const auto step = [](int v) { return std::min(255, (v + 8) / 16 * 16); };
        return QColor(step(qRed(best)), step(qGreen(best)), step(qBlue(best)));
    };
    QPalette light;
    light.setColor(QPalette::ButtonText, Qt::black);
    QPalette dark;
    dark.setColor(QPalette::ButtonText, Qt::white);
    QToolButton follows;
    follows.setPalette(light);
    TabLook::setSymbolFace(&follows, QStringLiteral("✎"), 16);
    QToolButton fixed;
    fixed.setPalette(light);
    TabLook::setSymbolFace(&fixed, QStringLiteral("−"), 16, QColor(Qt::red));
    EXPECT_EQ(ink(follows), QColor(0, 0, 0));
    follows.setPalette(dark);
    fixed.setPalette(dark);
    EXPECT_EQ(ink(follows), QColor(255, 255, 255));
    EXPECT_EQ(ink(fixed), QColor(255, 0, 0));
    // The role can be another than the button text (a send arrow in the accent colour).
    QPushButton send;
    QPalette accent;
    accent.setColor(QPalette::Highlight, QColor(0, 0x80, 0xff));
    send.setPalette(accent);
    TabLook::setSymbolFace(&send, QStringLiteral("⬆"), 16, QPalette::Highlight);
    EXPECT_EQ(ink(send), QColor(0, 0x80, 0xff));
}

TEST(DetailWidgets, ASymbolLabelDrawsItsSymbolBeforeWordsThatAreReadAlone)
{
    QWidget host;
    QPalette pal;
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    host.setPalette(pal);
    auto* label = new SymbolLabel(QStringLiteral("calendar"), 11, &host);
    label->setText(QStringLiteral("3 Mar 2025"));
    label->setAccessibleName(QStringLiteral("Created 3 Mar 2025"));
    label->adjustSize();
    host.resize(label->size());
    host.show();
    EXPECT_EQ(label->text(), QStringLiteral("3 Mar 2025"));
    EXPECT_EQ(mvtest::accessibleNameOf(label), QStringLiteral("Created 3 Mar 2025"));
    EXPECT_GE(label->width(), 11 + label->fontMetrics().horizontalAdvance(label->text()));
    // The symbol's strip, left of the text, carries ink.
    const QImage img = label->grab().toImage();
    const double dpr = img.width() / double(label->width());
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < int(11 * dpr); ++x) inked += qGray(img.pixel(x, y)) < 160;
    EXPECT_GT(inked, 8);
}

// After a split the left strip is half as wide: it shows the selected tab whole, scrolled no
// further than that needs, so the first tab stays in sight whenever the selected one fits with
// it (a first tab scrolled away reads as closed).
TEST(DetailWidgets, TheStripScrollsOnlyAsFarAsTheSelectedTabNeeds)
{
    struct Case {
        int tabs;
        int selected;  // index of the tab selected before the split moves it to the right pane
    };
    for (const Case c : {Case{3, 2}, Case{4, 3}, Case{4, 0}, Case{5, 4}, Case{6, 5}, Case{8, 7}, Case{8, 2}}) {
        AreaFixture f;
        DetailTabList tabs;
        for (int i = 0; i < c.tabs; ++i) tabs << noteTab(QStringLiteral("tab%1").arg(i));
        f.set(PaneId::left, tabs, QStringLiteral("note_tab%1").arg(c.selected));
        DetailTabBarV* strip = f.pane(PaneId::left)->tabBar();
        QScrollArea* scroll = strip->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        f.panes().setFocusedPane(PaneId::left);
        strip->splitButton()->click();
        f.settle();
        ASSERT_TRUE(f.pane(PaneId::right)->isVisible());
        const std::optional<QString> selected = f.lists.selectedTabId(PaneId::left);
        ASSERT_TRUE(selected);
        TabCellV* cell = f.cell(PaneId::left, *selected);
        ASSERT_TRUE(cell);
        const QWidget* viewport = scroll->viewport();
        const int left = cell->mapTo(viewport, QPoint(0, 0)).x();
        const std::string what = std::to_string(c.tabs) + " tabs, " + selected->toStdString() + " selected";
        EXPECT_GE(left, 0) << what;
        EXPECT_LE(left + cell->width(), viewport->width()) << what;
        // The least scroll that shows it.
        const int rightInRow = cell->x() + cell->width();
        EXPECT_EQ(scroll->horizontalScrollBar()->value(), std::max(0, rightInRow - viewport->width())) << what;
    }
}

// A strip too narrow for its tabs marks each end beyond which tabs lie scrolled out of sight, so
// that a first tab scrolled away never reads as closed; an end with nothing beyond it has no mark.
TEST(DetailWidgets, EachEndOfAStripMarksTheTabsScrolledOutOfSightBeyondIt)
{
    struct Case {
        int width;     // the window's
        int tabs;
        int selected;
        bool earlier;  // tabs hidden before the first shown one
        bool later;    // and after the last
    };
    for (const Case c : {Case{1100, 2, 1, false, false}, Case{420, 5, 4, true, false}, Case{420, 5, 0, false, true},
                         Case{420, 5, 2, true, true}}) {
        AreaFixture f;
        DetailTabList tabs;
        for (int i = 0; i < c.tabs; ++i) tabs << noteTab(QStringLiteral("A rather long title %1").arg(i));
        f.set(PaneId::left, tabs, QStringLiteral("note_A rather long title %1").arg(c.selected));
        f.window.resize(c.width, 700);
        f.settle();
        DetailTabBarV* strip = f.pane(PaneId::left)->tabBar();
        const std::string what = std::to_string(c.width) + " wide, tab " + std::to_string(c.selected) + " selected";
        EXPECT_EQ(strip->earlierTabsMark()->isVisible(), c.earlier) << what;
        EXPECT_EQ(strip->laterTabsMark()->isVisible(), c.later) << what;
        // A mark lies over its end of the strip's tabs and leaves the selected tab readable.
        const QScrollArea* scroll = strip->findChild<QScrollArea*>();
        const QRect view = scroll->viewport()->geometry();
        if (c.earlier) {
            EXPECT_EQ(strip->earlierTabsMark()->geometry().left(), view.left()) << what;
        }
        if (c.later) {
            EXPECT_EQ(strip->laterTabsMark()->geometry().right(), view.right()) << what;
        }
        // It draws: the chevron's ink differs from the strip's background.
        if (c.earlier || c.later) {
            HiddenTabsEdgeV* mark = c.earlier ? strip->earlierTabsMark() : strip->laterTabsMark();
            const QImage img = mark->grab().toImage();
            const QColor bg = img.pixelColor(mark->isLeading() ? 1 : img.width() - 2, 1);
            int inked = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) inked += std::abs(qGray(img.pixel(x, y)) - qGray(bg.rgb())) > 40;
            EXPECT_GT(inked, 4) << what;
        }
    }
}

// What a pane shows in place of an item says it whole in every pane the window can have: alone,
// or one of a split at the smallest window. A wrapped message placed by its width hint got the
// height of fewer lines than it wraps to, and was cut above and below.
TEST(DetailWidgets, EveryPlaceholderShowsItsWordsWholeInANarrowPane)
{
    const QString title = QStringLiteral("The family's shared streaming account");
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    const QList<Case> cases{
        {"failed load", [] { return new TabErrView("Bank", {}, {}, "Failed to load password", {}, {}); }},
        {"failed load, long message", [] {
             return new TabErrView("Bank", {}, {}, "Authorization failed. Please ensure your Safe device is online.", {}, {});
         }},
        {"failed load, long title", [&] { return new TabErrView(title, {}, {}, "Failed to load note", {}, {}); }},
        {"waiting", [&] { return new TabAuthWaitingCard(UnlockState::waiting(), title, {}, [] {}); }},
        {"timed out", [&] {
             return new TabAuthWaitingCard(UnlockState::failedWith(UnlockFailure::timeout), title, [] {}, [] {});
         }},
        {"failed", [] { return new TabAuthWaitingCard(UnlockState::failedWith(UnlockFailure::other), {}, [] {}, {}); }},
        {"loading", [&] {
             return new TabLoadingView(title, "key.fill", Qt::blue, UnlockState::unlocked(), [] {});
         }},
    };
    for (const Case& c : cases) {
        for (const QSize size : {QSize(230, 560), QSize(330, 560), QSize(560, 600)}) {
            std::unique_ptr<QWidget> w(c.make());
            w->resize(size);
            w->show();
            QCoreApplication::processEvents();
            EXPECT_EQ(mvtest::layoutFaults(w.get()).join('\n').toStdString(), "")
                << c.name << " at " << size.width() << "x" << size.height();
        }
    }
}

// The keyboard lands on a control while what holds it is hidden (a page that changed behind
// another section); when it shows again, its ring moves to a closer holder. The ring it had
// belongs to the container being shown, whose list of children is being walked: the old ring
// goes once that walk is over, never from under it.
TEST(DetailWidgets, AFocusRingMovedWhileItsHolderIsShownGoesAfterTheShowing)
{
    QWidget scope;
    scope.resize(400, 300);
    auto* container = new QWidget(&scope);
    container->setGeometry(0, 0, 300, 200);
    auto* panel = new QWidget(container);
    panel->setGeometry(20, 20, 200, 100);
    auto* target = new QPushButton(QStringLiteral("Done"), panel);
    target->setGeometry(0, 0, 200, 100);  // fills its panel: the ring is the container's
    scope.show();
    QApplication::setActiveWindow(&scope);
    FocusMarks marks(&scope);
    target->setFocus();
    QCoreApplication::processEvents();
    QPointer<QWidget> oldRing = marks.ring();
    ASSERT_TRUE(oldRing);
    ASSERT_EQ(oldRing->parentWidget(), container);

    container->hide();
    target->setGeometry(50, 30, 100, 40);  // room around it now inside its panel
    target->setFocus();
    ASSERT_EQ(marks.marked(), target);
    ASSERT_TRUE(oldRing);
    ASSERT_EQ(oldRing->parentWidget(), container);
    bool showing = false;
    bool goneWhileShowing = false;
    QObject::connect(oldRing, &QObject::destroyed, [&] { goneWhileShowing = showing; });
    showing = true;
    container->show();
    showing = false;
    EXPECT_FALSE(goneWhileShowing) << "the old ring was deleted while its holder was being shown";
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(oldRing) << "the old ring stays behind";
    ASSERT_TRUE(marks.ring());
    EXPECT_EQ(marks.ring()->parentWidget(), panel);
    EXPECT_TRUE(marks.ring()->isVisible());
}
