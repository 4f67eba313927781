/*
 * Builds a ready-to-use pair of panes for tests. Both pane view models share one set of lists, one
 * search state and the same fakes, so a change made through either pane shows in the common state.
 * The constructor prepares the session and the shared stores, then installs hooks that first
 * record a call and then, for closes and drops, carry it out on the panes. A test fills the lists,
 * acts on a pane, lets queued work run, and reads the counters and lists.
 */
#pragma once

// Two panes over one set of tab lists, wired as the detail area wires them, with fake view
// models and stores, virtual time and a recording of banners and "TabState.changed" posts.

#include "Core/AppServicesRecorder.h"
#include "Platform/NotificationHub.h"
#include "TabFakes.h"
#include "Tabs/DetailPaneVM.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailSearchState.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/TabNotifications.h"
#include "TestSupport.h"

#include <QObject>

namespace tabtest {

struct PaneFixture {
    mvtest::VirtualClockScope clock;
    AppServicesRecorder app;
    FakeStores stores;
    DetailTabLists lists;
    DetailPanes panes{&lists};
    DetailSearchState search;
    FakeNotesVM notes;
    FakePswdsVM pswds;
    FakeUnlock unlock;
    DetailPaneVM left{&panes, PaneId::left, &search};
    DetailPaneVM right{&panes, PaneId::right, &search};
    // Filled by both panes in the order of closing; an entry's pane is not recorded here.
    QList<ClosedDetailTab> closed;
    int leftOnClose = 0;
    int rightOnClose = 0;
    int tabStatePosts = 0;
    QStringList crossDrops;  // "<pane> <id> <index>"
    QStringList splitDrops;
    // Declared last, so it is destroyed first, before the counter that the observer registered
    // with it writes to.
    QObject context;

    explicit PaneFixture(bool withNotes = true, bool withPswds = true)
    {
        app.session.currSafeId = QStringLiteral("S1");
        app.session.isAuthenticated = true;
        // The store is shared by the whole process, so offsets left by an earlier test would
        // otherwise carry over.
        DetailViewportStore::shared().reset();
        for (DetailPaneVM* vm : {&left, &right}) {
            vm->setViewModels(withNotes ? &notes : nullptr, withPswds ? &pswds : nullptr);
            vm->setUnlockSource(&unlock);
        }
        // The hooks capture this, so the fixture must stay where it was constructed.
        DetailPaneVM::Hooks l;
        l.onClose = [this] {
            ++leftOnClose;
            panes.emptyPane(PaneId::left);
        };
        l.onTabClosed = [this](const ClosedDetailTab& c) { closed << c; };
        l.onSplitTab = [this] { panes.moveSelectedTabToOtherPane(); };
        l.onCrossPaneDrop = [this](const QString& id, int i) {
            crossDrops << QStringLiteral("left %1 %2").arg(id).arg(i);
            panes.moveTab(id, i, false);
        };
        l.onSplitDrop = [this](const QString& id) {
            splitDrops << id;
            // A split drop brings no index, so -1 goes in its place; true is the flag the right
            // pane's own drops pass.
            panes.moveTab(id, -1, true);
        };
        l.onOverflowNext = [this] {
            if (panes.hasSplit()) panes.focusRightPaneFirstTab();
        };
        left.setHooks(l);
        DetailPaneVM::Hooks r;
        r.onClose = [this] {
            ++rightOnClose;
            panes.emptyPane(PaneId::right);
        };
        r.onTabClosed = [this](const ClosedDetailTab& c) { closed << c; };
        r.onCrossPaneDrop = [this](const QString& id, int i) {
            crossDrops << QStringLiteral("right %1 %2").arg(id).arg(i);
            panes.moveTab(id, i, true);
        };
        r.onOverflowPrev = [this] { panes.focusLeftPaneLastTab(); };
        right.setHooks(r);
        NotificationHub::shared().observe(TabNotifications::tabStateChanged, &context,
                                          [this](const Notification&) { ++tabStatePosts; });
    }

    DetailPaneVM& pane(PaneId p) { return p == PaneId::left ? left : right; }

    // Writes straight to the lists, tabs before selection; leaving out the selection clears it.
    void set(PaneId p, DetailTabList tabs, std::optional<QString> selected = std::nullopt)
    {
        lists.setTabs(p, std::move(tabs));
        lists.setSelectedTabId(p, std::move(selected));
    }

    QStringList tabIds(PaneId p) const { return ids(lists.tabs(p)); }

    // Lets queued work (next-turn steps, fake requests) run.
    void settle(qint64 ms = 0)
    {
        // With settle(50), time moves 50 ms, then Qt events run, and the final advance by 0 runs
        // what those events queued for the current moment.
        clock->advance(ms);
        mvtest::processEvents();
        clock->advance(0);
    }
};

}  // namespace tabtest
