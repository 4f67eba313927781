// Where the keyboard is and where it can go in the real window, against the stand-in server and
// Safe, with keys sent to the window so that its focus decides where they land: every row of the
// sidebar by Tab, the detail pane the keyboard is in as the one the pane commands act on, Tab from
// the list into the pane that opened its item, and the keyboard placed in the shown tab's screen
// or on the list after pairing, a section switch and a new start.

#include "App/HoverButton.h"
#include "App/MenuItemRow.h"
#include "App/SidebarV.h"
#include "App/SidebarVM.h"
#include "History/NoteRevisionV.h"
#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteDetailFrameV.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NotesList.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Notes/Screens/NotesView.h"
#include "Passwords/Screens/PswdGroupList.h"
#include "Platform/KeyMap.h"
#include "Sharing/Views/SharePendingV.h"
#include "Sharing/Views/ShareViewParts.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailTabBarV.h"
#include "Tabs/DetailTabView.h"

#include "RemoteFixture.h"

#include <QApplication>
#include <QFrame>
#include <QListView>
#include <QTest>

#include <functional>

using namespace apptest;

namespace {

class KeyboardReachTest : public RemoteFixture {
protected:
    QWidget& window() const { return app->window(); }
    QWidget* focused() const { return window().focusWidget(); }
    std::string focusName() const
    {
        QWidget* f = focused();
        if (!f) return "nothing";
        return QStringLiteral("%1 %2 \"%3\"")
            .arg(QString::fromLatin1(f->metaObject()->className()), f->objectName(), f->accessibleName())
            .toStdString();
    }
    bool focusIn(const QWidget* w) const
    {
        QWidget* f = focused();
        return f && w && (f == w || w->isAncestorOf(f));
    }
    // Tab (Shift+Tab) until `target` has the keyboard; false when it is never reached.
    bool tabTo(const QWidget* target, bool backwards = false, int most = 120)
    {
        for (int i = 0; i < most && focused() != target; ++i) key(Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        return focused() == target;
    }
    bool tabInto(const QWidget* area, int most = 120)
    {
        for (int i = 0; i < most && !focusIn(area); ++i) key(Qt::Key_Tab);
        return focusIn(area);
    }
    DetailAreaV* notesArea() const { return main->notesScreen()->detailArea(); }
    DetailTabView* notesPane(PaneId pane) const { return notesArea()->pane(pane); }
    QStringList tabIds(PaneId pane) const
    {
        QStringList ids;
        for (const DetailTabType& t : main->notes().lists().tabs(pane)) ids << t.id();
        return ids;
    }
    // The view of a note or a sheet.
    NoteDetailFrameV* noteView(PaneId pane, const QString& id) const
    {
        auto* v = qobject_cast<NoteDetailFrameV*>(notesPane(pane)->content());
        return v && main->notes().lists().selectedTabId(pane) == QStringLiteral("note_") + id ? v : nullptr;
    }
    // Notes open in the left pane and in the right one, each shown with its text.
    void openSplit(const QString& left, const QString& right)
    {
        ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
        main->notesScreen()->screenVM()->openNote(left, false);
        main->notesScreen()->screenVM()->openNote(right, true);
        ASSERT_TRUE(mvtest::runUntil([&] { return noteView(PaneId::left, left) && noteView(PaneId::right, right); }, kHangBoundMs))
            << logText();
    }
    // The keyboard on the notes list, where Shift+Ctrl+F and Tab bring it.
    void keyboardToTheList()
    {
        key(Qt::Key_F, KeyMap::platformModifiers(KeyMap::Command | KeyMap::Shift));
        ASSERT_EQ(focused(), main->notesScreen()->searchField()) << focusName();
        ASSERT_TRUE(tabTo(main->notesScreen()->list())) << focusName();
    }
    // The list's keyboard row moved to the note's row.
    void listRowTo(const QString& id)
    {
        NotesList* list = main->notesScreen()->list();
        const int row = list->rowOf(id);
        ASSERT_GE(row, 0);
        key(Qt::Key_Home);
        for (int i = 0; i < row; ++i) key(Qt::Key_Down);
        ASSERT_EQ(list->currentIndex().row(), row);
    }
};

}  // namespace

// Every row of the sidebar is a stop of the window's Tab order and acts on Space or Return: the
// sections, the pending shares (whose share is then accepted from the keyboard too), the update
// entry and the sidebar's collapse switch, in both of its forms.
TEST_F(KeyboardReachTest, EverySidebarRowIsReachedByTabAndActsOnSpaceOrReturn)
{
    SidebarV* sidebar = main->sidebar();
    SidebarVM& vm = main->sidebarModel();
    ASSERT_TRUE(mvtest::runUntil([&] { return sidebar->inboxButton()->isVisible(); }, kHangBoundMs)) << "no pending share: " << logText();

    // The update entry.
    QList<bool> updates;
    vm.setUpdateStarter([&](bool ready) { updates << ready; });
    vm.setUpdateState({UpdateCheckStatus::readyToInstall, QStringLiteral("9.9"), {}});
    mvtest::processEvents();
    ASSERT_TRUE(sidebar->updateButton()->isVisible());
    ASSERT_TRUE(tabTo(sidebar->updateButton(), true)) << focusName();
    key(Qt::Key_Return);
    EXPECT_EQ(updates, QList<bool>{true});

    // The sections, each by its row, from wherever the last one left the keyboard.
    for (const MenuItem item : {MenuItem::passwords, MenuItem::tags, MenuItem::settings, MenuItem::notes}) {
        const Qt::Key press = item == MenuItem::tags ? Qt::Key_Space : Qt::Key_Return;
        ASSERT_TRUE(tabTo(sidebar->row(item), true)) << rawValue(item).toStdString() << ": keyboard on " << focusName();
        key(press);
        EXPECT_EQ(main->viewModel().selectedMenuItem(), item) << rawValue(item).toStdString();
    }

    // The collapse switch, and the collapsed rows.
    ASSERT_TRUE(tabTo(sidebar->collapseButton(), true)) << focusName();
    key(Qt::Key_Space);
    ASSERT_TRUE(vm.isCollapsed());
    ASSERT_TRUE(tabTo(sidebar->collapsedRow(MenuItem::passwords), true)) << "collapsed: " << focusName();
    key(Qt::Key_Space);
    EXPECT_EQ(main->viewModel().selectedMenuItem(), MenuItem::passwords);
    ASSERT_TRUE(tabTo(sidebar->collapseButton(), true)) << focusName();
    key(Qt::Key_Return);
    ASSERT_FALSE(vm.isCollapsed());

    // The pending shares: the inbox opens, and its share is accepted by Tab and Space.
    ShareInboxButton* inbox = sidebar->inboxButton();
    ASSERT_TRUE(inbox->isVisible());
    ASSERT_TRUE(tabTo(inbox, true)) << focusName();
    key(Qt::Key_Space);
    QFrame* popover = inbox->popover();
    ASSERT_TRUE(popover) << "the inbox did not open";
    SharePendingV* pending = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (pending = popover->findChild<SharePendingV*>()) != nullptr; }, kHangBoundMs));
    ASSERT_TRUE(mvtest::runUntil([&] { return QApplication::activePopupWidget() == popover; }, kHangBoundMs));
    const QString shareId = AppState::shared().pendingShares().value(0).shareId;
    ShareIconButton* accept = pending->acceptButton(shareId);
    ASSERT_TRUE(accept);
    for (int i = 0; i < 20 && popover->focusWidget() != accept; ++i) {
        QTest::keyClick(popover->windowHandle(), Qt::Key_Tab);
        mvtest::processEvents();
    }
    ASSERT_EQ(popover->focusWidget(), accept);
    QTest::keyClick(popover->windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(mvtest::runUntil([&] { return AppState::shared().pendingShares().isEmpty() && !inbox->isVisible(); }, kHangBoundMs))
        << logText();
}

// In a split, a note opened from the list into the left pane: Tab from the list goes into that
// pane's screen, Space there acts in that pane (on its history button) and not in the other one,
// and Ctrl+W closes the tab the keyboard is in. Tabbing on into the right pane makes it the pane
// Ctrl+W acts on; when that closes the pane's last tab, the keyboard goes on in the left pane.
TEST_F(KeyboardReachTest, TabFromTheListGoesIntoThePaneThatOpenedItsItemAndCtrlWClosesWhereTheKeyboardIs)
{
    ASSERT_NO_FATAL_FAILURE(openSplit(QStringLiteral("101"), QStringLiteral("103")));
    // The left pane is the one the list opens into: the keyboard comes to it by a click.
    click(notesPane(PaneId::left)->content());
    ASSERT_EQ(notesArea()->panes()->focusedPane(), PaneId::left);
    ASSERT_NO_FATAL_FAILURE(keyboardToTheList());
    ASSERT_NO_FATAL_FAILURE(listRowTo(QStringLiteral("102")));
    key(Qt::Key_Return);
    ASSERT_TRUE(mvtest::runUntil([&] { return noteView(PaneId::left, QStringLiteral("102")) != nullptr; }, kHangBoundMs))
        << "Return on the list opened nothing in the left pane: " << tabIds(PaneId::left).join(u',').toStdString();

    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), noteView(PaneId::left, QStringLiteral("102"))->versionButton()) << "Tab from the list went to " << focusName();
    key(Qt::Key_Space);
    EXPECT_EQ(tabIds(PaneId::left), (QStringList{"note_101", "note_102", "revision_note_102"}));
    EXPECT_EQ(tabIds(PaneId::right), QStringList{"note_103"});
    const int closeKey = KeyMap::sequence("detail.closeTab")[0].key();
    const Qt::KeyboardModifiers closeMods = KeyMap::sequence("detail.closeTab")[0].keyboardModifiers();
    ASSERT_TRUE(mvtest::runUntil([&] { return focusIn(notesPane(PaneId::left)); }, kHangBoundMs)) << focusName();
    key(Qt::Key(closeKey), closeMods);
    EXPECT_EQ(tabIds(PaneId::left), (QStringList{"note_101", "note_102"}));
    EXPECT_EQ(tabIds(PaneId::right), QStringList{"note_103"});

    // The keyboard goes on into the right pane by Tab: Ctrl+W closes its tab there.
    ASSERT_TRUE(mvtest::runUntil([&] { return notesPane(PaneId::left)->content() != nullptr; }, kHangBoundMs));
    ASSERT_TRUE(tabInto(notesPane(PaneId::right)->content())) << focusName();
    EXPECT_EQ(notesArea()->panes()->focusedPane(), PaneId::right);
    key(Qt::Key(closeKey), closeMods);
    EXPECT_EQ(tabIds(PaneId::left), (QStringList{"note_101", "note_102"}));
    EXPECT_TRUE(tabIds(PaneId::right).isEmpty());
    // The right pane goes with its last tab: the keyboard goes on in the left one, not to
    // whatever the toolkit finds next.
    EXPECT_TRUE(focusIn(notesPane(PaneId::left))) << focusName();
}

// After pairing the keyboard is on the notes list, where Return opens the row it is on; a section
// switch puts it on that section's list, and back in a section with a tab open, in the tab's screen.
TEST_F(KeyboardReachTest, AfterPairingAndASectionSwitchTheKeyboardIsOnTheListOrInTheShownTab)
{
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    NotesList* notes = main->notesScreen()->list();
    ASSERT_TRUE(mvtest::runUntil([&] { return focused() == notes; }, kHangBoundMs)) << "after pairing: " << focusName();
    key(Qt::Key_Return);
    ASSERT_TRUE(mvtest::runUntil([&] { return noteView(PaneId::left, QStringLiteral("101")) != nullptr; }, kHangBoundMs))
        << "Return on the list opened " << tabIds(PaneId::left).join(u',').toStdString();
    EXPECT_EQ(focused(), notes) << focusName();

    const Qt::KeyboardModifiers section = KeyMap::platformModifiers(KeyMap::Control | KeyMap::Command);
    key(Qt::Key_2, section);
    ASSERT_EQ(main->viewModel().selectedMenuItem(), MenuItem::passwords);
    EXPECT_TRUE(mvtest::runUntil([&] { return focused() == main->passwordsScreen()->list(); }, kHangBoundMs)) << focusName();

    key(Qt::Key_1, section);
    ASSERT_EQ(main->viewModel().selectedMenuItem(), MenuItem::notes);
    EXPECT_TRUE(mvtest::runUntil([&] { return focusIn(noteView(PaneId::left, QStringLiteral("101"))); }, kHangBoundMs))
        << focusName();
    key(Qt::Key_E, KeyMap::platformModifiers(KeyMap::Command));
    EXPECT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteFormView*>(notesPane(PaneId::left)->content()) != nullptr; },
                                 kHangBoundMs))
        << "Ctrl+E did not edit the shown note; keyboard on " << focusName();
}

// A new start with a split whose right pane showed a note's history: each pane comes back with a
// tab shown (the right one with the note whose history it was), and the keyboard is in the left
// pane's restored note, so that Space opens nothing and Ctrl+E edits that note.
TEST_F(KeyboardReachTest, AfterANewStartEachPaneShowsATabAndTheKeyboardIsInTheRestoredTab)
{
    ASSERT_NO_FATAL_FAILURE(openSplit(QStringLiteral("101"), QStringLiteral("102")));
    click(noteView(PaneId::right, QStringLiteral("102"))->versionButton());
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteRevisionV*>(notesPane(PaneId::right)->content()) != nullptr; },
                                 kHangBoundMs))
        << logText();
    ASSERT_EQ(main->notes().lists().selectedTabId(PaneId::right), QStringLiteral("revision_note_102"));

    app.reset();
    ASSERT_TRUE(mvtest::runUntil([] { return !API::shared().requestLock().isLocked(); }, kHangBoundMs));
    mvtest::processEvents();
    ASSERT_NO_FATAL_FAILURE(startClient());
    ASSERT_TRUE(mvtest::runUntil([&] { return noteView(PaneId::left, QStringLiteral("101")) != nullptr; }, kHangBoundMs))
        << logText();
    EXPECT_TRUE(mvtest::runUntil([&] { return noteView(PaneId::right, QStringLiteral("102")) != nullptr; }, kHangBoundMs))
        << "the right pane lists " << tabIds(PaneId::right).join(u',').toStdString() << " and shows "
        << (notesPane(PaneId::right)->content() ? notesPane(PaneId::right)->content()->metaObject()->className() : "nothing");
    EXPECT_TRUE(mvtest::runUntil([&] { return focusIn(noteView(PaneId::left, QStringLiteral("101"))); }, kHangBoundMs))
        << focusName();

    for (const Qt::Key press : {Qt::Key_Space, Qt::Key_Return}) key(press);
    EXPECT_EQ(tabIds(PaneId::left), QStringList{"note_101"}) << "a key opened a tab";
    EXPECT_FALSE(QApplication::activePopupWidget()) << "a key opened a menu";
    key(Qt::Key_E, KeyMap::platformModifiers(KeyMap::Command));
    EXPECT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteFormView*>(notesPane(PaneId::left)->content()) != nullptr; },
                                 kHangBoundMs))
        << "Ctrl+E did not edit the restored note; keyboard on " << focusName();
}
