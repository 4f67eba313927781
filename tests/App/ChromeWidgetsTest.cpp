/*
 * Drives the chrome's widgets, from single buttons up to the whole window, with simulated keys,
 * clicks, palettes and time, then reads back their state, pixels and accessibility tree. Window
 * tests go through makeWindow(), which installs the session hooks and the list before the window
 * is built, and then run event turns so that lists, layouts and banners settle before anything is
 * checked. Timed behaviour is moved on by advancing the test clock. The application palette, the
 * banner centre, the notification hub and the stored defaults are shared by the whole process, so
 * a test has to mind what earlier steps left in them.
 */
#include "App/AppDelegate.h"
#include "App/ChromeLook.h"
#include "App/ClipboardMgr.h"
#include "App/ColorHelpers.h"
#include "App/ConnectionIndicator.h"
#include "App/CopyControls.h"
#include "App/HoverButton.h"
#include "App/MenuItemRow.h"
#include "App/MirvantaApp.h"
#include "App/MsgBannerView.h"
#include "App/NetworkStatusBar.h"
#include "App/SectionScreenV.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdGroupList.h"
#include "Passwords/Screens/PswdsV.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Notes/Screens/NotesList.h"
#include "Notes/Screens/NotesView.h"
#include "App/SidebarV.h"
#include "App/SidebarVM.h"
#include "Tabs/DetailTabBarV.h"
#include "Tabs/TabLook.h"
#include "WidgetChecks.h"
#include "App/ToolbarButtons.h"
#include "App/UnconfirmedDraftBannerV.h"
#include "App/WelcomeView.h"
#include "App/WindowFrame.h"
#include "Import/Screens/ImportVM.h"
#include "Sheets/Screens/SheetFormVM.h"

#include "ChromeFixture.h"
#include "Platform/KeyMap.h"
#include "Platform/MsgBannerCenter.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace apptest;

namespace {

// Averages the HSL lightness, from 0 for black to 1 for white, over every fourth pixel in both
// directions. A 1200 by 800 image gives 300 * 200 = 60,000 samples. An image without pixels gives
// 0 instead of a division by zero.
double meanLightness(const QImage& img)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4, ++n) sum += img.pixelColor(x, y).lightnessF();
    return n ? sum / n : 0;
}

// The roles of controls: each needs a name for assistive technology to read.
bool isControl(QAccessible::Role role)
{
    // A role that is not listed counts as no control and may go without a name. When the chrome
    // starts to use another interactive role, it has to be added here or its missing names go
    // unreported.
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::Link:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::MenuItem:
    case QAccessible::AlertMessage:
        return true;
    default:
        return false;
    }
}

QString describe(QAccessibleInterface* node)
{
    // Nodes that stand for an item inside a widget, such as a list row, may have no QObject. They
    // are described by their accessible name, the others by class and object name. The node itself
    // must not be null.
    QObject* o = node->object();
    return QStringLiteral("%1 '%2' (role %3)")
        .arg(o ? QString::fromLatin1(o->metaObject()->className()) : QStringLiteral("item"),
             o ? o->objectName() : node->text(QAccessible::Name))
        .arg(int(node->role()));
}

// What assistive technology reads from the window's chrome (the tabs' own content, the item
// screens, left out): every shown control with a name, every child owned by the node that lists
// it, and everything that shows the pointing hand reached as a control rather than a bare panel.
QStringList accessibilityProblems(QWidget& window)
{
    // Works in two passes. The first walks the accessibility tree from the window down and
    // remembers the objects it met; the second goes over the widgets and compares those that look
    // clickable with that set. A widget missing from the tree can be found only by the second.
    QStringList problems;
    QSet<QObject*> reached;
    // A std::function, because the lambda calls itself by name through the captured reference.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (QObject* o = node->object()) reached.insert(o);
        if (isControl(node->role()) && node->text(QAccessible::Name).trimmed().isEmpty())
            problems << QStringLiteral("no name: ") + describe(node);
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            // A child that is announced by childCount() but not delivered is reported against its
            // parent, since there is no node to describe, and the walk goes on with the next one.
            if (!child) {
                problems << QStringLiteral("a missing child of ") + describe(node);
                continue;
            }
            // Skips the whole branch below, so the hidden form of the sidebar and closed parts
            // need no names until they are shown.
            if (child->state().invisible) continue;
            if (child->object() && child->object()->objectName() == QLatin1String("contentArea")) continue;
            // The child is still walked after this report, so one wrong link does not hide
            // problems further down.
            if (child->parent() != node) problems << QStringLiteral("wrong parent: ") + describe(child);
            walk(child);
        }
    };
    walk(QAccessible::queryAccessibleInterface(&window));
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // The pointing hand shows only in the active window, so for an inactive window this pass
        // finds nothing to check. Callers have to activate the window first.
        if (!w->isVisible() || !HoverCursor::showsPointingHand(w)) continue;
        bool inContent = false;
        // Climbs from the widget through its parents, because the content area may lie several
        // levels up. This leaves out the same part that the walk above does not enter.
        for (QWidget* p = w; p; p = p->parentWidget()) inContent |= p->objectName() == QLatin1String("contentArea");
        if (inContent) continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        // Client is the role Qt gives a plain QWidget. A widget that reacts to clicks but keeps it
        // tells a screen reader nothing about what it does.
        if (!reached.contains(w)) problems << QStringLiteral("not in the tree: ") + describe(iface);
        else if (iface->role() == QAccessible::Client) problems << QStringLiteral("a clickable panel: ") + describe(iface);
    }
    return problems;
}

// The fixture for tests of real widgets. Windows are locals of the test body, so they are
// destroyed before TearDown() takes the service hooks and the cached list away and before the
// members they refer to go.
class ChromeWidgetsTest : public SignedInTest {
protected:
    void TearDown() override
    {
        // The palette belongs to the application, so a dark one would leak into the next test.
        // Resetting it here also covers a test that a failed ASSERT ends early.
        QApplication::setPalette(AppPalette::light());
        SignedInTest::TearDown();
    }
    // The application's window over the scripted list (the server client answers its list).
    std::unique_ptr<MirvantaWindow> makeWindow()
    {
        MainWindowView::Options o;
        o.listFetch = list.fetch();
        // Has to come before the window is built, since its view models read the session through
        // these hooks. It also sets the flag that makes TearDown() undo them. A test may call
        // makeWindow() repeatedly; each call installs the hooks anew with a fresh session id.
        serveWindowList();
        return std::make_unique<MirvantaWindow>(state, delegate, indicator, o);
    }
    // A window of the default size, shown, with its lists loaded.
    std::unique_ptr<MirvantaWindow> loadedWindow()
    {
        // This local hides the fixture's member of the same name, which is a MainWindowVM. The
        // same happens in the tests below: the model of the window on screen is reached through
        // its MainWindowView, not through the member.
        auto window = makeWindow();
        window->resize(1200, 800);
        window->show();
        // This loads the two sections held by the fixture. The window has sections of its own,
        // which load during the event turns run here and on the next line.
        loadLists();
        mvtest::processEvents();
        return window;
    }
    // Focus, shortcuts and the pointing hand depend on the window being active, so tests of these
    // call this first.
    void activate(QWidget& w)
    {
        w.show();
        QApplication::setActiveWindow(&w);
        // A failed ASSERT leaves this helper but not the calling test: the test is marked as
        // failed and runs on, so later failures may merely follow from this one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    // The order of these members matters: the clipboard manager is built over the board, and the
    // delegate over the clipboard manager and the base class's state. Destruction runs the other
    // way round.
    FakeBoard board;
    ClipboardMgr clipboard{board};
    AppDelegate delegate{state, clipboard};
    ConnectionIndicator indicator;
};

// Follows one window through the ways to change section, then through hover and collapse; each
// block relies on the section the one before it selected.
TEST_F(ChromeWidgetsTest, SidebarRowsChooseSectionsByKeyAndClick)
{
    auto window = makeWindow();
    activate(*window);
    MainWindowView* main = window->contentView()->mainWindowView();
    SidebarV* sidebar = main->sidebar();
    EXPECT_TRUE(sidebar->row(MenuItem::notes)->isSelected());

    // Control+Command+2 through the key map (Ctrl+Alt+2 here), while a text field has focus.
    main->notesScreen()->searchField()->setFocus();
    // The key goes to the focused search field, not to the window, so this fails if the field
    // keeps the chord for itself. KeyMap turns the designed modifiers into those of the platform.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, KeyMap::platformModifiers(KeyMap::Control | KeyMap::Command));
    EXPECT_EQ(main->viewModel().selectedMenuItem(), MenuItem::passwords);
    EXPECT_TRUE(sidebar->row(MenuItem::passwords)->isSelected());
    EXPECT_FALSE(sidebar->row(MenuItem::notes)->isSelected());
    EXPECT_EQ(main->currentScreen(), main->passwordsScreen());

    QTest::mouseClick(sidebar->row(MenuItem::settings), Qt::LeftButton);
    // Sections other than notes and passwords are looked up by their ContentScreen value. The
    // screen is compared as a pointer, so it must be the same object on each request.
    EXPECT_EQ(main->currentScreen(), main->screen(ContentScreen::settings));
    EXPECT_TRUE(main->viewModel().hasSelectedMenuItem());

    // Hovering a row: the pointing hand while the window is active, the hover fill.
    MenuItemRow* tags = sidebar->row(MenuItem::tags);
    QTest::mouseMove(tags);
    EXPECT_TRUE(tags->isHovered());
    EXPECT_TRUE(HoverCursor::showsPointingHand(tags));
    EXPECT_TRUE(tags->backgroundFill().has_value());
    // A selected row keeps its selection fill while hovered.
    QTest::mouseMove(sidebar->row(MenuItem::settings));
    // The expected colour is the accent at 12 % alpha. The pointer is on the row at this moment,
    // so a hover fill that replaced the selection would show up here.
    EXPECT_EQ(*sidebar->row(MenuItem::settings)->backgroundFill(),
              ChromeLook::withAlpha(ChromeLook::accent(sidebar->palette()), 0.12));

    // Collapsed: icon rows with tooltips, no version or badge.
    QTest::mouseClick(sidebar->collapseButton(), Qt::LeftButton);
    EXPECT_EQ(sidebar->width(), SidebarV::collapsedWidth);
    // A section has two row widgets, one for each form of the sidebar. Collapsing swaps which of
    // them is visible, so code that looks for a row has to ask for the right one.
    EXPECT_TRUE(sidebar->collapsedRow(MenuItem::notes)->isVisible());
    EXPECT_FALSE(sidebar->row(MenuItem::notes)->isVisible());
    EXPECT_EQ(sidebar->collapsedRow(MenuItem::notes)->toolTip(), menuItemToolTip(MenuItem::notes));
    EXPECT_FALSE(sidebar->versionLabel()->isVisible());
    EXPECT_EQ(sidebar->collapseButton()->toolTip(), QStringLiteral("Expand Sidebar"));
}

// The cursor rule has three conditions: a clickable control, enabled, in the active window. The
// test takes away one at a time and leaves the others in place.
TEST_F(ChromeWidgetsTest, PointingHandOnlyOverEnabledControlsOfTheActiveWindow)
{
    QWidget host;
    auto* button = new HoverButton(HoverStyle::plain, &host);
    button->setText(QStringLiteral("Go"));
    // The button is in no layout, so it needs a size of its own before simulated mouse events can
    // hit it. The host owns it and deletes it.
    button->resize(button->sizeHint());
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    activate(host);
    EXPECT_TRUE(HoverCursor::showsPointingHand(button));
    button->setEnabled(false);
    EXPECT_FALSE(HoverCursor::showsPointingHand(button));
    button->setEnabled(true);
    EXPECT_TRUE(HoverCursor::showsPointingHand(button));

    // Hovered 0.8, pressed 0.6 even while hovered; the click reaches the button.
    QTest::mouseMove(button);
    EXPECT_DOUBLE_EQ(button->currentLook().opacity, 0.8);
    QTest::mousePress(button, Qt::LeftButton);
    // The pointer has not left the button, so hover and press hold together and the lower opacity
    // has to win, as hoverLook() rules.
    EXPECT_DOUBLE_EQ(button->currentLook().opacity, 0.6);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // Another window becomes active: no pointing hand here.
    QWidget other;
    activate(other);
    // The button is still enabled and the pointer was last moved onto it; the loss of the active
    // window alone removes the hand.
    EXPECT_FALSE(HoverCursor::showsPointingHand(button));
}

TEST_F(ChromeWidgetsTest, ExpandedRowsDropTheHintForATooltipWhenNarrow)
{
    MenuItemRow row(MenuItem::notes, false, {});
    row.show();
    // widthWithHint() is the limit itself: at exactly this width the hint must still fit. With the
    // hint visible a tooltip would repeat it, so the tooltip is empty.
    row.resize(row.widthWithHint(), row.sizeHint().height());
    EXPECT_TRUE(row.showsHint());
    EXPECT_TRUE(row.toolTip().isEmpty());
    // At its minimum width the row gives up the hint, and the tooltip takes over the title
    // together with the shortcut. The information is in one place or the other.
    row.resize(row.minimumSizeHint().width(), row.sizeHint().height());
    EXPECT_FALSE(row.showsHint());
    EXPECT_EQ(row.toolTip(), QStringLiteral("Notes %1").arg(menuItemHint(MenuItem::notes)));

    // In the expanded sidebar every section shows its hint, the long titles too, all in one face
    // of an unsqueezed width.
    std::optional<QFont> shared;
    for (MenuItem m : allMenuItems) {
        MenuItemRow r(m, false, {});
        r.show();
        // The room a row gets in the expanded sidebar: its width less 12 at either side. Changing
        // that margin in the sidebar means changing it here, or the test measures the wrong width.
        r.resize(SidebarV::expandedWidth - 2 * 12, r.sizeHint().height());
        EXPECT_TRUE(r.showsHint()) << rawValue(m).toStdString() << " needs " << r.widthWithHint();
        const std::optional<QFont> face = r.hintFont();
        ASSERT_TRUE(face) << rawValue(m).toStdString();
        // AnyStretch means that no stretch was set, so it counts as unstretched. A font condensed
        // to make a long title fit has another value and fails.
        EXPECT_EQ(face->stretch() == QFont::AnyStretch ? int(QFont::Unstretched) : face->stretch(), int(QFont::Unstretched))
            << rawValue(m).toStdString();
        // The first section's font is the reference, so the sizes are compared between rows and no
        // particular point size is demanded.
        if (!shared) shared = face;
        EXPECT_EQ(face->pointSizeF(), shared->pointSizeF()) << rawValue(m).toStdString();
    }
}

TEST_F(ChromeWidgetsTest, SidebarTellsWhoThisComputerIsAndWhatWaits)
{
    // Built over the fixture's state and its MainWindowVM, with no window at all. The three lines
    // below come from what signIn() paired: Safe 55, nickname Ada, and access point Desk with app
    // id 7.
    SidebarVM vm(state, window);
    // The provider replaces the machine's own host name, so the outcome does not depend on where
    // the test runs.
    vm.setHostNameProvider([] { return QStringLiteral("studio"); });
    EXPECT_EQ(vm.safeIdLine(), QStringLiteral("55"));
    EXPECT_EQ(vm.nicknameLine(), QStringLiteral("Ada"));
    EXPECT_EQ(vm.accessPointLine(), QStringLiteral("Desk (7)"));

    signOut();
    EXPECT_FALSE(vm.isAuthenticated());
    EXPECT_EQ(vm.accessPointLine(), QStringLiteral("Desk"));  // the stored name stays, no app id
    auto* bar = new NetworkStatusBar(false, indicator);
    SidebarV sidebar(vm, bar);
    EXPECT_EQ(sidebar.identityTitle()->text(), QStringLiteral("Mirvanta"));
    EXPECT_EQ(sidebar.identitySubtitle()->text(), QStringLiteral("Not connected"));
    // The sidebar is not shown in this test, so isVisible() would be false for its children.
    // isVisibleTo() asks whether a row would be visible once the sidebar is. All sections stay
    // listed after signing out.
    for (MenuItem m : allMenuItems) EXPECT_TRUE(sidebar.row(m)->isVisibleTo(&sidebar));

    // The update entry shows for an offered or a ready update only.
    const struct {
        // The label is compared for the shown states alone; for the hidden ones it is a
        // placeholder.
        UpdateCheckStatus status;
        bool shown;
        const char* label;
    } updates[] = {
        {UpdateCheckStatus::idle, false, ""},
        {UpdateCheckStatus::checking, false, ""},
        {UpdateCheckStatus::upToDate, false, ""},
        {UpdateCheckStatus::downloading, false, ""},
        {UpdateCheckStatus::error, false, ""},
        {UpdateCheckStatus::updateAvailable, true, "v2.1.0 available"},
        {UpdateCheckStatus::readyToInstall, true, "Update & Relaunch"},
    };
    QList<bool> started;
    // The callback receives whether the update is ready to install: false starts an offered
    // update, true relaunches into a downloaded one. The list keeps the order of the calls.
    vm.setUpdateStarter([&](bool ready) { started << ready; });
    for (const auto& u : updates) {
        vm.setUpdateState({u.status, QStringLiteral("2.1.0")});
        EXPECT_EQ(sidebar.updateButton()->isVisibleTo(&sidebar), u.shown) << int(u.status);
        if (u.shown) {
            EXPECT_EQ(sidebar.updateButton()->text(), QString::fromUtf8(u.label));
        }
    }
    // The loop ended with a ready update, so the offered state has to be set again before its help
    // text can be read.
    vm.setUpdateState({UpdateCheckStatus::updateAvailable, QStringLiteral("2.1.0")});
    EXPECT_EQ(vm.updateHelp(), QStringLiteral("Version 2.1.0 available — click to update"));
    // Offered again after it did not take effect: the entry says so first.
    const QString notice = QStringLiteral("The update to 2.1.0 did not take effect: build 7 is still running.");
    // The third field is a notice about an earlier attempt. It goes before the usual line,
    // separated by a line break, and the button's tooltip has to carry it as well.
    vm.setUpdateState({UpdateCheckStatus::updateAvailable, QStringLiteral("2.1.0"), notice});
    EXPECT_EQ(vm.updateHelp(), notice + QStringLiteral("\nVersion 2.1.0 available — click to update"));
    EXPECT_TRUE(sidebar.updateButton()->toolTip().contains(QStringLiteral("did not take effect")));
    sidebar.updateButton()->click();
    // An update that is ready needs no version number for its entry, so the version is left empty.
    vm.setUpdateState({UpdateCheckStatus::readyToInstall, {}});
    sidebar.updateButton()->click();
    EXPECT_EQ(started, (QList<bool>{false, true}));

    // The DEV badge follows the server choice, and the collapsed form hides it.
    bool dev = true;
    // Setting the provider is enough to refresh the badge; the sidebar is not told separately.
    vm.setDevServerProvider([&] { return dev; });
    EXPECT_TRUE(sidebar.devBadge()->isVisibleTo(&sidebar));
    window.setSidebarCollapsed(true);
    EXPECT_FALSE(sidebar.devBadge()->isVisibleTo(&sidebar));
    // The state is still the ready one set above. With the label gone in the collapsed form, the
    // tooltip is what tells the user about the relaunch.
    EXPECT_TRUE(sidebar.updateButton()->toolTip().contains(QStringLiteral("relaunch")));
}

// The button lives and dies with the list of pending shares, which arrives as messages on the hub.
// The test sends the full list first and then the removal of its one entry.
TEST_F(ChromeWidgetsTest, InboxShowsThePendingSharesAndGoesWithTheLast)
{
    AppState s;
    // init() makes this state follow the hub's messages about shares. It has to run before the
    // post below, or the message finds no listener.
    s.init();
    MainWindowVM w(s);
    SidebarVM vm(s, w);
    SidebarV sidebar(vm, new NetworkStatusBar(false, indicator));
    sidebar.show();
    EXPECT_FALSE(sidebar.inboxButton()->isVisible());
    const PlainRows one{{{QStringLiteral("share_id"), QStringLiteral("s1")},
                         {QStringLiteral("file_id"), QStringLiteral("101")},
                         {QStringLiteral("owner_safe_id"), QStringLiteral("77")},
                         {QStringLiteral("owner_nickname"), QStringLiteral("Bo")}}};
    // The button is checked directly after the post, with no event turn between, so the change has
    // to reach the sidebar within this call.
    NotificationHub::shared().post(QStringLiteral("API.pendingSharesUpdated"), QVariant::fromValue(one));
    EXPECT_TRUE(sidebar.inboxButton()->isVisible());
    EXPECT_EQ(vm.pendingShareCount(), 1);
    EXPECT_EQ(sidebar.inboxButton()->toolTip(), QStringLiteral("Pending Shares"));
    QTest::mouseClick(sidebar.inboxButton(), Qt::LeftButton);
    ASSERT_TRUE(sidebar.inboxButton()->popover());
    EXPECT_TRUE(sidebar.inboxButton()->popover()->isVisible());
    // Beside its button: just past its right edge, centred on it, and on the screen.
    {
        QWidget* button = sidebar.inboxButton();
        const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QRect box = sidebar.inboxButton()->popover()->frameGeometry();
        // QRect::right() is the last pixel inside, so a greater left edge means no overlap. For a
        // button from x = 10 with width 28, right() is 37 and the popover may start from 38 to 49.
        EXPECT_GT(box.left(), anchor.right());
        EXPECT_LE(box.left(), anchor.right() + 12);
        // Halving an odd height rounds, so the two centres may differ by one pixel.
        EXPECT_NEAR(box.center().y(), anchor.center().y(), 1);
        EXPECT_TRUE(button->screen()->availableGeometry().contains(box)) << box.top() << ' ' << box.height();
    }

    // Answered on another device: the button and its popover go.
    NotificationHub::shared().post(QStringLiteral("WsMgr.sharePendingUpdated"), QStringList{QStringLiteral("s1")});
    // The message names s1, the one share listed, so the count drops to zero. The button hides at
    // once, while the popover is checked after an event turn.
    EXPECT_FALSE(sidebar.inboxButton()->isVisible());
    mvtest::processEvents();
    EXPECT_FALSE(sidebar.inboxButton()->popover());
}

// Covers two things with separate times: the confirmation on the control and the expiry of a
// sensitive copy on the clipboard. The steps share one clock and one board, so their order
// matters.
TEST_F(ChromeWidgetsTest, CopyControlsCopyThroughTheClipboardManagerAndConfirm)
{
    CopyButton plain(QStringLiteral("https://example.com"), false);
    plain.setClipboard(&clipboard);
    CopyButton secret(QStringLiteral("hunter2"), true);
    secret.setClipboard(&clipboard);

    plain.click();
    // The flag passed to the button decides this: a copy that is not sensitive gets neither the
    // concealed marker nor a deadline and stays on the clipboard.
    EXPECT_FALSE(board.items.count(ClipboardMgr::concealedType));
    EXPECT_FALSE(clipboard.deadline());
    secret.click();
    EXPECT_EQ(board.items[QStringLiteral("text/plain")], QByteArray("hunter2"));
    EXPECT_TRUE(board.items.count(ClipboardMgr::concealedType));
    EXPECT_TRUE(secret.isCopied());
    EXPECT_EQ(secret.symbol(), QStringLiteral("checkmark"));

    // A second copy 1 s later: the confirmation still ends 1.5 s after the first.
    clock->advance(1000);
    // The second click copies again but does not restart the confirmation: 1000 + 500 ms after the
    // first click it is over, though the second is just 500 ms old.
    secret.click();
    clock->advance(500);
    EXPECT_FALSE(secret.isCopied());
    EXPECT_EQ(secret.symbol(), QStringLiteral("doc.on.doc"));
    // The last copy was made at 1 s and the clock stood at 1.5 s, so this step ends half a second
    // past the deadline of that copy too.
    clock->advance(ClipboardMgr::expirySeconds * 1000);
    EXPECT_TRUE(board.items.empty());  // the concealed copy expired

    // Field rows: every copy is sensitive; a hidden password shows bullets, copies the secret.
    bool shown = false;
    // No separate secret is given, so the row copies the text it shows and has no reveal toggle.
    // An empty binding is enough for such a row.
    CopyFieldRow user(QStringLiteral("person"), QStringLiteral("ada"), std::nullopt, false, {});
    user.setClipboard(&clipboard);
    // The row is not shown in a layout, so it gets its size by hand; otherwise the simulated click
    // could miss its button.
    user.resize(300, 40);
    EXPECT_FALSE(user.revealToggle());
    QTest::mouseClick(user.rowButton(), Qt::LeftButton);
    // The board was empty after the expiry above, so the marker found here must come from this
    // click, although the row was not created as a secret.
    EXPECT_TRUE(board.items.count(ClipboardMgr::concealedType));
    EXPECT_TRUE(user.showsCopiedLabel());

    // The text shown and the text copied are separate arguments: seven bullets against the
    // password. The last argument is a getter and a setter through which the row reads and changes
    // the caller's flag, so the caller owns the state.
    CopyFieldRow pass(QStringLiteral("key"), QString(7, QChar(0x2022)), QStringLiteral("s3cr3t!"), true,
                      {[&] { return shown; }, [&](bool v) { shown = v; }});
    pass.setClipboard(&clipboard);
    pass.resize(300, 40);
    ASSERT_TRUE(pass.revealToggle());
    EXPECT_EQ(pass.revealToggle()->toolTip(), QStringLiteral("Show"));
    EXPECT_EQ(pass.revealToggle()->symbol(), QStringLiteral("eye"));
    // The toggle lies within the row, so its click must not reach the row's copy action. An
    // unchanged change count proves that nothing was written, even the same text again.
    const qint64 before = board.changes;
    QTest::mouseClick(pass.revealToggle(), Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_EQ(pass.revealToggle()->toolTip(), QStringLiteral("Hide"));
    EXPECT_EQ(pass.revealToggle()->symbol(), QStringLiteral("eye.slash"));
    EXPECT_EQ(board.changes, before);  // the toggle does not copy
    // The empty space at the right end of the row copies too.
    QTest::mouseClick(pass.rowButton(), Qt::LeftButton, {}, QPoint(pass.rowButton()->width() - 3, 5));
    EXPECT_EQ(board.items[QStringLiteral("text/plain")], QByteArray("s3cr3t!"));
    clock->advance(CopyButton::confirmMs);
    EXPECT_FALSE(pass.isCopied());
}

// Runs both buttons through the states of an editor in turn: invalid, valid, saving and closed.
// The counters show which clicks came through.
TEST_F(ChromeWidgetsTest, SaveAndBackFollowTheEditorState)
{
    SaveButton save;
    BackButton back;
    int saves = 0, backs = 0;
    QObject::connect(&save, &QAbstractButton::clicked, [&] { ++saves; });
    QObject::connect(&back, &QAbstractButton::clicked, [&] { ++backs; });
    save.resize(save.sizeHint());
    back.resize(back.sizeHint());

    save.setState({true, false, false, true});  // changes, but the form is not valid
    // The click lands on a disabled button and must be ignored. The same click after the form
    // becomes valid is counted, so the size and position of the click are not to blame.
    QTest::mouseClick(&save, Qt::LeftButton);
    EXPECT_EQ(saves, 0);
    save.setState({true, true, false, true});
    QTest::mouseClick(&save, Qt::LeftButton);
    EXPECT_EQ(saves, 1);
    // The hint was asked for in this state. On the save button it is part of the look and not a
    // tooltip.
    EXPECT_TRUE(save.toolTip().isEmpty());

    back.setState({true, false, true});
    EXPECT_EQ(back.toolTip(), QStringLiteral("Back (%1)").arg(KeyMap::hint("editor.close")));
    QTest::mouseClick(&back, Qt::LeftButton);
    EXPECT_EQ(backs, 1);

    // Saving: both disabled, the spinner in place of the check mark; the Back look stays.
    save.setState({true, true, true, true});
    // The editing flag stays set while saving, which keeps the chevron. If it were dropped during
    // a save, the button would turn into Close for a moment.
    back.setState({true, true, true});
    EXPECT_FALSE(save.isEnabled());
    EXPECT_FALSE(back.isEnabled());
    EXPECT_TRUE(save.look().spinner);
    EXPECT_EQ(back.look().symbol, QStringLiteral("chevron.left"));
    // This click must leave the count at 1: going back in the middle of a save is ruled out by the
    // disabled state alone.
    QTest::mouseClick(&back, Qt::LeftButton);
    EXPECT_EQ(backs, 1);
    back.setState({false, false, true});
    EXPECT_EQ(back.toolTip(), QStringLiteral("Close"));
    EXPECT_FALSE(back.look().hint);
    EXPECT_TRUE(draws(save.grab().toImage()));
}

TEST_F(ChromeWidgetsTest, UnconfirmedDraftBannerWrapsAndConfirmsPerPress)
{
    int confirms = 0;
    UnconfirmedDraftBannerV banner([&] { ++confirms; });
    // Narrow, the message wraps and the strip grows; "Confirm" stays at the trailing edge.
    const int narrow = banner.layout()->heightForWidth(320);
    const int wide = banner.layout()->heightForWidth(1200);
    EXPECT_GT(narrow, wide);
    banner.resize(320, narrow);
    banner.show();
    QApplication::processEvents();
    // geometry().right() is one less than the edge, hence the -1. At a width of 320 with a margin
    // of 20 the button must end at pixel 299.
    EXPECT_EQ(banner.confirmButton()->geometry().right(), banner.width() - 20 - 1);
    EXPECT_TRUE(draws(banner.grab().toImage()));
    banner.confirmButton()->click();
    banner.confirmButton()->click();
    EXPECT_EQ(confirms, 2);
    // Pressing the button reports the confirmation and does not hide the banner. Taking it away is
    // left to the owner, who may get the callback more than once.
    EXPECT_TRUE(banner.isVisible());
}

// Passes through three windows in a row, with the stored frame as the link between them: the first
// writes it, the second reads it back, and the third gets one placed in the defaults by hand.
TEST_F(ChromeWidgetsTest, WindowFrameComesBackOntoAScreen)
{
    QList<QRect> screens;
    for (QScreen* sc : QGuiApplication::screens()) screens << sc->availableGeometry();
    const QRect screen = screens.first();
    {
        // The inner block ends the life of the window, so the stored frame is read after it has
        // been closed and destroyed.
        auto window = makeWindow();
        window->show();
        window->move(screen.topLeft() + QPoint(20, 10));
        window->close();
    }
    const auto written = WindowFrame::decode(*UserDefaults::shared().string(WindowFrame::defaultsKey));
    ASSERT_TRUE(written);
    // Only the position is compared: the test moved the window but left its size as it came.
    EXPECT_EQ(written->topLeft(), screen.topLeft() + QPoint(20, 10));

    // The next window takes it back; one saved on a screen that is gone lands on this one.
    auto again = makeWindow();
    ASSERT_TRUE(again->frameKeeper()->restored());
    EXPECT_EQ(again->pos(), again->frameKeeper()->restored()->topLeft());
    // This window has to be gone before the stored frame is replaced. A frame it wrote afterwards
    // would overwrite the one the test is about to set.
    again.reset();
    // Starts 3000 pixels beyond the first screen, as a frame saved on a monitor that has since
    // been unplugged would.
    const QRect gone(screen.right() + 3000, 200, 1000, 700);
    UserDefaults::shared().set(WindowFrame::defaultsKey, WindowFrame::encode(gone));
    auto moved = makeWindow();
    ASSERT_TRUE(moved->frameKeeper()->restored());
    EXPECT_TRUE(screen.contains(*moved->frameKeeper()->restored()));
    // The fit depends on the saved frame, the screens and the minimum size alone, so the test can
    // work out the same answer and compare it with what the window did.
    EXPECT_EQ(*moved->frameKeeper()->restored(), WindowFrame::fit(gone, screens, moved->minimumSize()));
}

TEST(WindowFrameFit, AFrameThatFitsNoScreenIsMovedOntoOne)
{
    // The two screens lie side by side and touch at x = 1440: that column is the first of the
    // monitor, not the last of the laptop.
    const QRect laptop(0, 0, 1440, 900);
    const QRect monitor(1440, 0, 2560, 1440);
    const QSize min(900, 700);
    // The size is limited to the screen first, then the frame is moved inside. "Hangs over the
    // edge" would end at 2200 by 1400, so it moves to 1440 - 1200 = 240 and 900 - 800 = 100. The
    // straddling frame has 140 columns on the laptop and 1060 on the monitor, so it goes to the
    // monitor and starts at 1440. The tiny one grows to the minimum and still ends at 910 by 710.
    const struct {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QRect fitted;
    } cases[] = {
        {"fits as it is", {100, 50, 1200, 800}, {laptop}, {100, 50, 1200, 800}},
        {"on the second monitor", {2000, 100, 1600, 1000}, {laptop, monitor}, {2000, 100, 1600, 1000}},
        {"monitor unplugged", {2000, 100, 1600, 1000}, {laptop}, {0, 0, 1440, 900}},
        {"hangs over the edge", {1000, 600, 1200, 800}, {laptop}, {240, 100, 1200, 800}},
        {"straddles: goes where most of it is", {1300, 100, 1200, 800}, {laptop, monitor}, {1440, 100, 1200, 800}},
        {"bigger than the screen", {-50, -50, 3000, 2000}, {laptop}, {0, 0, 1440, 900}},
        {"below the minimum grows where it can", {10, 10, 400, 300}, {laptop}, {10, 10, 900, 700}},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowFrame::fit(c.saved, c.screens, min), c.fitted) << c.what;

    // A window left of the main screen has a negative position, so the sign has to survive the
    // text form.
    EXPECT_EQ(WindowFrame::decode(WindowFrame::encode({-5, 7, 100, 200})), QRect(-5, 7, 100, 200));
    // Stored text may be damaged, so decode() refuses a wrong number of parts, parts that are not
    // numbers, a width or height below 1, and an absurdly large size. The caller then gets no
    // frame instead of an unusable one.
    for (const char* bad : {"", "1,2,3", "a,b,c,d", "0,0,0,100", "0,0,-1,10", "0,0,999999,10"})
        EXPECT_FALSE(WindowFrame::decode(QString::fromLatin1(bad))) << bad;
}

TEST_F(ChromeWidgetsTest, MainWindowDrawsInLightAndDark)
{
    auto window = loadedWindow();
    MainWindowView* main = window->contentView()->mainWindowView();
    // The section is chosen and loaded before a row is activated, since row 0 does not exist until
    // the list has arrived.
    main->viewModel().selectSection(MenuItem::passwords);
    main->pswdsSection().initialLoadIfNeeded();
    mvtest::processEvents();
    main->passwordsScreen()->list()->activateRow(0, false);

    QApplication::setPalette(AppPalette::light());
    // The new palette reaches the widgets through events. Grabbing before this turn could still
    // picture the old colours.
    mvtest::processEvents();
    const QImage light = window->grab().toImage();
    QApplication::setPalette(AppPalette::dark());
    mvtest::processEvents();
    const QImage dark = window->grab().toImage();
    ASSERT_TRUE(draws(light));
    ASSERT_TRUE(draws(dark));
    EXPECT_EQ(light.size(), dark.size());
    // The grab is measured in device pixels: a window of 1200 by 800 gives an image of 2400 by
    // 1600 at a pixel ratio of 2.
    EXPECT_EQ(light.size(), window->size() * light.devicePixelRatio());
    // On the scale from 0 to 1 the light picture must lead by more than 0.3. A window that changes
    // only some of its surfaces would likely fall short, while small design changes do not matter.
    EXPECT_GT(meanLightness(light), meanLightness(dark) + 0.3);
}

TEST_F(ChromeWidgetsTest, EveryScreenKeepsItsTextReadableAcrossAppearanceSwitches)
{
    auto window = loadedWindow();
    MainWindowView* main = window->contentView()->mainWindowView();
    // Light, dark, then light again: a switch repaints everything at once, both ways.
    const struct {
        const char* name;
        QPalette palette;
    } looks[] = {{"light", AppPalette::light()}, {"dark", AppPalette::dark()}, {"light again", AppPalette::light()}};
    // The palette is the outer loop, so the window goes through all sections after each switch.
    // Returning to light catches colours that were computed once and kept from the dark pass.
    for (const auto& look : looks) {
        QApplication::setPalette(look.palette);
        for (MenuItem m : allMenuItems) {
            main->viewModel().selectSection(m);
            // A passing banner lies over whatever is below it; banners are checked on their own.
            const QList<MsgBannerPayload> banners = MsgBannerCenter::shared().messages();
            // Goes over a copy of the messages, because dismissing changes the list held by the
            // centre. The event turn after it lets the cards disappear before the texts are
            // measured.
            for (const MsgBannerPayload& b : banners) MsgBannerCenter::shared().dismiss(b.id);
            mvtest::processEvents();
            // The texts that are too faint are joined and compared with an empty string, so a
            // failure prints the offending texts and not just their number.
            EXPECT_EQ(mvtest::lowContrastTexts(window.get(), 3.0).join(u'\n').toStdString(), "")
                << look.name << " / " << rawValue(m).toStdString();
        }
    }
    QApplication::setPalette(AppPalette::light());
}

TEST_F(ChromeWidgetsTest, AnAppearanceSwitchRepaintsTheWindowAtOnceBothWays)
{
    auto window = loadedWindow();
    MainWindowView* main = window->contentView()->mainWindowView();
    for (MenuItem m : allMenuItems) {
        main->viewModel().selectSection(m);
        mvtest::processEvents();
        // Starts the section from light, so that the first step of the loop below is a real
        // change. Setting a palette that is already in force would prove nothing about repainting.
        QApplication::setPalette(AppPalette::light());
        mvtest::processEvents();
        for (const QPalette& look : {AppPalette::dark(), AppPalette::light()}) {
            QApplication::setPalette(look);
            mvtest::processEvents();
            // What the screen shows now, against what the window draws when asked afresh.
            const QImage shown = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Has to stop the test on a mismatch, since the loop reads both images at the same
            // coordinates.
            ASSERT_EQ(shown.size(), fresh.size());
            // Collects the differing pixels in one bounding box; uniting with the empty start
            // rectangle gives the pixel itself. Pixels at (3, 4) and (10, 6) make a box at 3,4 of
            // 8 by 3, which points to the widget that was left behind.
            QRect stale;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (shown.pixel(x, y) != fresh.pixel(x, y)) stale |= QRect(x, y, 1, 1);
            EXPECT_TRUE(stale.isEmpty()) << rawValue(m).toStdString() << (isDarkPalette(look) ? " dark" : " light")
                                         << ": stale pixels in " << stale.x() << "," << stale.y() << " " << stale.width()
                                         << "x" << stale.height();
        }
    }
    QApplication::setPalette(AppPalette::light());
}

TEST_F(ChromeWidgetsTest, TheSharedWithMePopoverReadsAcrossAppearanceSwitches)
{
    auto window = loadedWindow();
    // Builds one pending share in the form the server client posts. The file id is derived from
    // the share id, "a" giving "fa", so two shares do not point at the same file.
    const auto share = [](const char* id, const char* nick) {
        PlainMap m;
        m[QStringLiteral("share_id")] = PlainValue(QString::fromLatin1(id));
        m[QStringLiteral("file_id")] = PlainValue(QStringLiteral("f") + QString::fromLatin1(id));
        m[QStringLiteral("owner_safe_id")] = PlainValue(QStringLiteral("66"));
        m[QStringLiteral("owner_nickname")] = PlainValue(QString::fromLatin1(nick));
        m[QStringLiteral("file_type")] = PlainValue(QStringLiteral("note"));
        m[QStringLiteral("perm")] = PlainValue(QStringLiteral("r"));
        return m;
    };
    NotificationHub::shared().post(QStringLiteral("API.pendingSharesUpdated"),
                                   QVariant::fromValue(PlainRows{share("a", "Robin"), share("b", "Ada")}));
    mvtest::processEvents();
    auto* inbox = window->findChild<ShareInboxButton*>();
    ASSERT_TRUE(inbox);
    inbox->click();
    mvtest::processEvents();
    // The popover is looked up by its object name below the window, so renaming it breaks this
    // test. The check after it tests the pointer before asking for visibility.
    auto* popover = window->findChild<QFrame*>(QStringLiteral("shareInboxPopover"));
    ASSERT_TRUE(popover && popover->isVisible());
    // The popover stays open through all three looks, so what is tested is an open popover taking
    // on a new palette and not one built afresh in it.
    for (const QPalette& look : {AppPalette::light(), AppPalette::dark(), AppPalette::light()}) {
        QApplication::setPalette(look);
        mvtest::processEvents();
        EXPECT_EQ(mvtest::lowContrastTexts(popover, 3.0).join(u'\n').toStdString(), "")
            << (isDarkPalette(look) ? "dark" : "light");
    }
    popover->close();
}

TEST_F(ChromeWidgetsTest, BannersKeepClearOfTheTabStripAndEndALongMessageInAnEllipsis)
{
    auto window = makeWindow();
    activate(*window);
    MainWindowView* main = window->contentView()->mainWindowView();
    mvtest::processEvents();
    main->viewModel().selectSection(MenuItem::passwords);
    mvtest::processEvents();
    // Opens an item in a tab, as the test is about the strip of tabs above the detail area.
    main->pswdsSection().openItem(QStringLiteral("7"));
    mvtest::processEvents();
    const QString longText = QStringLiteral("Drafts can't be saved securely right now because the keys of this device are not "
                                            "ready; your edits stay in this window until you save them.");
    MsgBannerCenter::shared().show(longText, MsgBannerStyle::warning);
    mvtest::processEvents();
    mvtest::processEvents();
    ContentView* content = window->contentView();
    const QList<ToastCard*> cards = content->bannerView()->cards();
    ASSERT_FALSE(cards.isEmpty());
    // Both rectangles are mapped into the content view's coordinates. The banner view and the
    // strips have different parents, so their own geometries could not be compared.
    const QRect banners(content->bannerView()->mapTo(content, QPoint(0, 0)), content->bannerView()->size());
    for (const DetailTabBarV* strip : main->findChildren<DetailTabBarV*>()) {
        // A strip that is not shown may have a stale position, so it is left out.
        if (!strip->isVisible()) continue;
        const QRect r(strip->mapTo(content, QPoint(0, 0)), strip->size());
        EXPECT_FALSE(banners.intersects(r)) << "the banner covers the tab strip";
    }
    auto* text = cards.last()->findChild<QLabel*>(QStringLiteral("toastMessage"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().endsWith(QChar(0x2026))) << text->text().toStdString();
    // Measures how tall the shown text would be when wrapped at the label's width, with 10,000 as
    // a height it cannot reach. If that is more than the label has, a line is cut off; one pixel
    // is allowed for rounding.
    const QRect need = text->fontMetrics().boundingRect(QRect(0, 0, text->contentsRect().width(), 10'000),
                                                         Qt::TextWordWrap, text->text());
    EXPECT_LE(need.height(), text->contentsRect().height() + 1) << "nothing is cut off";
    // The ellipsis affects the drawing alone. Assistive technology still gets the full message, so
    // shortening must not touch the accessible name.
    EXPECT_EQ(cards.last()->accessibleName(), longText);
    // A text that fits comes back unchanged, with no ellipsis added.
    EXPECT_EQ(ToastCard::twoLines(QStringLiteral("Link copied"), text->font(), 200), QStringLiteral("Link copied"));
}

// A message of a few words more than a line holds shows whole: the card takes the width its
// two lines need instead of wrapping the text into more lines than it has room for.
TEST_F(ChromeWidgetsTest, ABannerOfTwoLinesShowsEveryWord)
{
    // The longest forms of the banners that report what a paste or an import left out: the
    // counts at their widest.
    ImportReport stopped;
    // The figures are chosen for their width, not as real counts: five nines take more room than
    // the usual import would.
    stopped.importedCount = 99'999;
    stopped.failedItems = {ImportReport::FailedItem{}};
    stopped.stopped = true;
    QStringList messages{QStringLiteral("Conflict detected, please resolve manually"),
                         QStringLiteral("Version conflict: please refresh and try again"), QStringLiteral("Link copied"),
                         ImportVM::stoppedBannerText(stopped)};
    messages << SheetFormVM::pasteCutTexts(SheetData::maxRows, 9'999'999, SheetData::maxCols, 99'999);
    // Four messages are listed above and the paste report adds two. If the report returned fewer,
    // the loop would quietly check less, so the number is fixed here.
    ASSERT_EQ(messages.size(), 6);
    for (const QString& message : std::as_const(messages)) {
        SCOPED_TRACE(message.toStdString());
        ToastCard card(MsgBannerPayload{QUuid::createUuid(), message, MsgBannerStyle::warning, {}});
        // The card gets the size it asks for, which is the thing under test: its width must suit
        // the message before any layout gives it more.
        card.resize(card.sizeHint());
        card.show();
        mvtest::processEvents();
        auto* text = card.findChild<QLabel*>(QStringLiteral("toastMessage"));
        ASSERT_TRUE(text);
        // The text is compared whole, so a message shortened with an ellipsis fails here even
        // though it would pass the height check below.
        EXPECT_EQ(text->text(), message);
        const QRect need = text->fontMetrics().boundingRect(QRect(0, 0, text->contentsRect().width(), 10'000),
                                                             Qt::TextWordWrap, text->text());
        EXPECT_LE(need.height(), text->contentsRect().height() + 1) << "the last line is cut off";
        // Sets the upper bound: a card may not make room for a long message by growing past the
        // maximum width.
        EXPECT_LE(card.width(), ToastCard::maxWidth);
    }
}

// Each banner style draws its symbol in white on the card, with no glyph a font may lack.
TEST_F(ChromeWidgetsTest, BannersDrawTheirSymbolsInWhite)
{
    const QList<std::pair<MsgBannerStyle, QString>> styles{{MsgBannerStyle::danger, QStringLiteral("xmark")},
                                                           {MsgBannerStyle::warning, QStringLiteral("exclamationmark.triangle")},
                                                           {MsgBannerStyle::info, QStringLiteral("info.circle")},
                                                           {MsgBannerStyle::success, QStringLiteral("checkmark")}};
    for (const auto& [style, symbol] : styles) {
        SCOPED_TRACE(symbol.toStdString());
        ToastCard card(MsgBannerPayload{QUuid::createUuid(), QStringLiteral("Saved"), style, {}});
        card.resize(card.sizeHint());
        // The symbol is a view of its own, found by object name, and paints itself. That is why
        // the labels checked below must hold no glyph characters.
        auto* view = card.findChild<SymbolView*>(QStringLiteral("toastSymbol"));
        ASSERT_TRUE(view);
        EXPECT_EQ(view->symbol(), symbol);
        for (QLabel* l : card.findChildren<QLabel*>()) EXPECT_FALSE(mvtest::holdsGlyph(l->text())) << l->text().toStdString();
        const QImage image = card.grab().toImage();
        const QRect area(view->mapTo(&card, QPoint(0, 0)), view->size());
        // One pixel lighter than 240 of 255 is enough. The limit is a little below pure white
        // because smoothed edges blend with the card, and both loops stop at the first hit.
        bool white = false;
        for (int y = area.top(); y <= area.bottom() && !white; ++y)
            for (int x = area.left(); x <= area.right() && !white; ++x) white = QColor(image.pixel(x, y)).lightness() > 240;
        EXPECT_TRUE(white) << "no white ink where the symbol is";
        // The card announces just its message; neither the style nor the symbol is part of the
        // name.
        EXPECT_EQ(card.accessibleName(), QStringLiteral("Saved"));
    }
}

TEST_F(ChromeWidgetsTest, TheListFindsAndHighlightsAndOpensItems)
{
    auto window = makeWindow();
    window->show();
    MainWindowView* main = window->contentView()->mainWindowView();
    main->viewModel().selectSection(MenuItem::passwords);
    mvtest::processEvents();  // the list loads on the turn after the screen shows
    PswdsV* screen = main->passwordsScreen();
    // Sorted, so the checks speak about which items are left and not about the order of the list.
    const auto shownIds = [main] {
        QStringList ids;
        for (const PswdItem& p : main->pswds().filteredPswds()) ids << p.id;
        ids.sort();
        return ids;
    };
    EXPECT_EQ(shownIds(), (QStringList{"7", "8", "9"}));

    // The letters have to occur in order but not side by side: "bnk" finds "Bank" by skipping the
    // a. Neither Mail nor Webmail contains a k.
    QTest::keyClicks(screen->searchField(), QStringLiteral("bnk"));
    EXPECT_EQ(shownIds().size(), 3);  // not before the pause
    // The filter runs 150 ms after the last keystroke. The time comes from the test clock, so the
    // pause is passed without waiting.
    clock->advance(150);
    EXPECT_EQ(shownIds(), QStringList{"9"});
    EXPECT_EQ(screen->screenVM()->searchTokens(), QStringList{"bnk"});
    // The prefix turns the search to the id, which leaves record 8 and ignores titles.
    screen->searchField()->setText(QStringLiteral("id:8"));
    clock->advance(150);
    EXPECT_EQ(shownIds(), QStringList{"8"});
    screen->searchField()->clear();
    EXPECT_EQ(shownIds().size(), 3);  // clearing shows everything at once

    PswdGroupList* rows = screen->list();
    // Rows stand for groups, so a row number cannot be taken from the order of the records. The
    // check after it stops the test before an invalid row is clicked.
    const int bank = rows->rowOf(QStringLiteral("9"));
    ASSERT_GE(bank, 0);
    // Item views receive mouse events on their viewport, and visualRect() is given in its
    // coordinates, so the click goes there and not to the list itself.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(bank, 0)).center());
    // A tab id is made of the kind of item and the record id, so records of different kinds with
    // the same number cannot collide.
    EXPECT_EQ(main->pswds().lists().selectedTabId(PaneId::left), QStringLiteral("password_9"));
}

// Checks the same window in four situations one after another, since other controls are visible in
// each. The window has to stay active throughout for the check of clickable widgets to see
// anything.
TEST_F(ChromeWidgetsTest, EveryControlOfTheChromeHasANameAndARole)
{
    state.init();  // follows the pending shares
    auto window = makeWindow();
    activate(*window);
    MainWindowView* main = window->contentView()->mainWindowView();
    mvtest::processEvents();  // the list loads on the turn after the screen shows
    // Two tabs, one of them in the split; a pending share, an offered update and a banner.
    main->viewModel().selectSection(MenuItem::passwords);
    mvtest::processEvents();
    main->pswdsSection().openItem(QStringLiteral("7"));
    main->pswdsSection().openItem(QStringLiteral("9"));
    main->pswds().lists().setTabs(PaneId::right, {main->pswds().lists().tabs(PaneId::left).first()});
    const PlainRows share{{{QStringLiteral("share_id"), QStringLiteral("s1")},
                           {QStringLiteral("file_id"), QStringLiteral("101")},
                           {QStringLiteral("owner_safe_id"), QStringLiteral("77")}}};
    NotificationHub::shared().post(QStringLiteral("API.pendingSharesUpdated"), QVariant::fromValue(share));
    main->sidebarModel().setUpdateState({UpdateCheckStatus::updateAvailable, QStringLiteral("2.1.0")});
    MsgBannerCenter::shared().show(QStringLiteral("Link copied"), MsgBannerStyle::success);
    mvtest::processEvents();
    // Hidden widgets are skipped by the check, so it would pass without ever seeing these two
    // buttons. Making sure they are visible first gives the result its meaning.
    ASSERT_TRUE(main->sidebar()->inboxButton()->isVisible());
    ASSERT_TRUE(main->sidebar()->updateButton()->isVisible());
    // Comparing with an empty list makes a failure print each problem found.
    EXPECT_EQ(accessibilityProblems(*window), QStringList()) << "signed in, sidebar expanded";

    main->viewModel().setSidebarCollapsed(true);
    mvtest::processEvents();
    EXPECT_EQ(accessibilityProblems(*window), QStringList()) << "sidebar collapsed";

    // Brings the expanded form back, so the screens without a session are checked with the full
    // rows as well.
    main->viewModel().setSidebarCollapsed(false);
    signOut();
    mvtest::processEvents();
    EXPECT_EQ(accessibilityProblems(*window), QStringList()) << "welcome screen";
    main->welcomeView()->pairButton()->click();
    mvtest::processEvents();
    EXPECT_EQ(accessibilityProblems(*window), QStringList()) << "pairing screen";
}

TEST_F(ChromeWidgetsTest, ListsSectionsAndBannersReadAsTheyShow)
{
    auto window = makeWindow();
    activate(*window);
    MainWindowView* main = window->contentView()->mainWindowView();
    mvtest::processEvents();
    const auto iface = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w); };

    // The list is named by its section; its rows by their titles, with the site as description.
    NotesView* notesScreen = main->notesScreen();
    EXPECT_EQ(iface(notesScreen->searchField())->role(), QAccessible::EditableText);
    EXPECT_EQ(iface(notesScreen->searchField())->text(QAccessible::Name), QStringLiteral("Search"));
    QAccessibleInterface* rows = iface(notesScreen->list());
    EXPECT_EQ(rows->role(), QAccessible::List);
    EXPECT_EQ(rows->text(QAccessible::Name), QStringLiteral("Notes"));
    main->viewModel().selectSection(MenuItem::passwords);
    main->pswdsSection().initialLoadIfNeeded();
    mvtest::processEvents();
    QAccessibleInterface* pswdRows = iface(main->passwordsScreen()->list());
    EXPECT_EQ(pswdRows->text(QAccessible::Name), QStringLiteral("Passwords"));
    // The row is read through child(0) below, so the test must stop here if the list is empty.
    ASSERT_GE(pswdRows->childCount(), 1);
    // Rows are the groups of the list: a site of several passwords, or the one password's title.
    const PswdGroup& first = main->pswds().groupedPswds().first();
    // Records 7 and 8 both lie under example.com, while record 9 has a site of its own. The
    // expected name depends on the size of whichever group comes first, so the sort order is not
    // fixed here.
    EXPECT_EQ(pswdRows->child(0)->text(QAccessible::Name),
              first.items.size() == 1 ? first.items.first().title : first.rootDomain);
    EXPECT_FALSE(pswdRows->child(0)->text(QAccessible::Description).isEmpty());

    // Section rows: named by the title, the shortcut in the description, checked while shown,
    // and Press chooses the section, in both forms of the sidebar.
    SidebarV* sidebar = main->sidebar();
    for (bool collapsed : {false, true}) {
        main->viewModel().setSidebarCollapsed(collapsed);
        mvtest::processEvents();
        for (MenuItem m : allMenuItems) {
            // The two forms have different row types, and a conditional expression needs one type,
            // hence the casts to the common base.
            SidebarRowBase* row = collapsed ? static_cast<SidebarRowBase*>(sidebar->collapsedRow(m))
                                            : static_cast<SidebarRowBase*>(sidebar->row(m));
            QAccessibleInterface* r = iface(row);
            EXPECT_EQ(r->role(), QAccessible::Button);
            EXPECT_EQ(r->text(QAccessible::Name), menuItemTitle(m));
            EXPECT_EQ(r->text(QAccessible::Description), menuItemToolTip(m));
            // Compared for all sections, so it also fails when a row stays checked after another
            // one was chosen.
            EXPECT_EQ(r->state().checked, m == main->viewModel().selectedMenuItem()) << int(m);
        }
        QAccessibleInterface* tags = iface(collapsed ? static_cast<QWidget*>(sidebar->collapsedRow(MenuItem::tags))
                                                     : static_cast<QWidget*>(sidebar->row(MenuItem::tags)));
        // Presses the row the way a screen reader does, through the action interface and without a
        // mouse event.
        tags->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(main->viewModel().selectedMenuItem(), MenuItem::tags);
        EXPECT_TRUE(tags->state().checked);
        // Goes back to another section. Otherwise the second round would begin with tags selected
        // and its press would prove nothing.
        main->viewModel().selectSection(MenuItem::notes);
    }
    // The last round left the sidebar collapsed, so the button is named after what it will do
    // next.
    EXPECT_EQ(iface(sidebar->collapseButton())->text(QAccessible::Name), QStringLiteral("Expand Sidebar"));

    // A banner is an alert reading its message; Press dismisses it. (The banners of the list
    // loads go first.)
    for (const MsgBannerPayload& m : QList<MsgBannerPayload>(MsgBannerCenter::shared().messages()))
        MsgBannerCenter::shared().dismiss(m.id);
    mvtest::processEvents();
    MsgBannerCenter::shared().show(QStringLiteral("Link copied"), MsgBannerStyle::success);
    mvtest::processEvents();
    const QList<ToastCard*> cards = window->contentView()->bannerView()->cards();
    // Exactly one card may be left, since the code below takes the first one as the banner just
    // shown.
    ASSERT_EQ(cards.size(), 1);
    QAccessibleInterface* banner = iface(cards.first());
    EXPECT_EQ(banner->role(), QAccessible::AlertMessage);
    EXPECT_EQ(banner->text(QAccessible::Name), QStringLiteral("Link copied"));
    banner->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    mvtest::processEvents();
    // Looks at the centre's messages and not at the cards: the press has to remove the message
    // itself, or it could come back with the next update.
    EXPECT_TRUE(MsgBannerCenter::shared().messages().isEmpty());
}

TEST_F(ChromeWidgetsTest, EditorAndCopyControlsAreNamedForAssistiveTechnology)
{
    const auto name = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    SaveButton save;
    BackButton back;
    EXPECT_EQ(name(&save), QStringLiteral("Save"));
    // A button that was given no state yet counts as not editing and is named Close. The name
    // follows the state, as the tooltip does.
    EXPECT_EQ(name(&back), QStringLiteral("Close"));
    back.setState({true, false, true});
    EXPECT_EQ(name(&back), QStringLiteral("Back"));

    CopyButton copy(QStringLiteral("hunter2"), true);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&copy)->role(), QAccessible::Button);
    EXPECT_EQ(name(&copy), QStringLiteral("Copy"));

    // A field row reads what it shows: the mask of a hidden password, never the secret.
    bool shown = false;
    const QString mask(7, QChar(0x2022));
    CopyFieldRow pass(QStringLiteral("key"), mask, QStringLiteral("s3cr3t!"), true,
                      {[&] { return shown; }, [&](bool v) { shown = v; }});
    // The name comes from the text on display and not from the text to copy. Taking it from the
    // latter would let a screen reader speak a hidden password.
    EXPECT_EQ(name(pass.rowButton()), mask);
    EXPECT_EQ(name(pass.revealToggle()), QStringLiteral("Show"));
    pass.revealToggle()->click();
    // The toggle just flips the caller's flag and its own look. The row's text, and with it the
    // name, changes when the caller passes in the new value.
    pass.setValue(QStringLiteral("s3cr3t!"));  // the caller shows the password
    EXPECT_EQ(name(pass.revealToggle()), QStringLiteral("Hide"));
    EXPECT_EQ(name(pass.rowButton()), QStringLiteral("s3cr3t!"));
}

}  // namespace
