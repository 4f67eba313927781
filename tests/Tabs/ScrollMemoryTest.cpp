// The scroll-memory widgets on their own: restoring in two passes, slots, page commands, and
// the offset reader.

#include "Platform/NotificationHub.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/ScrollOffsetReader.h"
#include "Tabs/TabNotifications.h"
#include "TestSupport.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// A scroll area of 200 x 200 over content 200 x 2000.
struct Area {
    QScrollArea area;
    QWidget* content = new QWidget;
    Area()
    {
        content->setFixedSize(200, 2000);
        area.setWidget(content);
        area.setFrameShape(QFrame::NoFrame);
        area.resize(200, 200);
        area.show();
    }
    QScrollBar* v() { return area.verticalScrollBar(); }
};

void pageCommand(const QString& tab, const QVariant& command)
{
    NotificationHub::shared().post(TabNotifications::detailPageScrollRequested, tab, {{"command", command}});
}

}  // namespace

TEST(DetailScrollBridge, RestoresInTwoPassesAndRecordsOnlyAfterwards)
{
    mvtest::VirtualClockScope clock;
    DetailViewportStore& store = DetailViewportStore::shared();
    store.reset();
    const DetailViewportKey key = DetailViewportKey::of(PaneId::left, "revision_note_n");
    const QUuid token = store.activate(key);
    store.storeOrigin({0, 300}, key, "revision-list", token);
    store.storeOrigin({0, 50}, key, "diff", token);

    Area list, diff;
    auto* a = new DetailScrollBridge("revision_note_n", PaneId::left, "revision-list", true, list.content);
    new DetailScrollBridge("revision_note_n", PaneId::left, "diff", true, diff.content);
    // The user scrolls right after the first pass: not recorded, and undone by the second pass.
    bool userScrolled = false;
    QObject::connect(list.v(), &QScrollBar::valueChanged, &list.area, [&](int v) {
        if (v != 300 || userScrolled) return;
        userScrolled = true;
        EXPECT_TRUE(a->isRestoring());
        list.v()->setValue(10);
        EXPECT_EQ(store.origin(key, "revision-list"), QPointF(0, 300));
    });
    clock->advance(0);  // attach with the first pass, then the second pass
    EXPECT_TRUE(userScrolled);
    EXPECT_EQ(a->observedScrollArea(), &list.area);
    EXPECT_FALSE(a->isRestoring());
    EXPECT_EQ(list.v()->value(), 300);
    EXPECT_EQ(diff.v()->value(), 50);  // slots are independent
    list.v()->setValue(420);
    EXPECT_EQ(store.origin(key, "revision-list"), QPointF(0, 420));

    // Forgotten while the bridge lives: its old token writes nothing any more.
    store.forget(key);
    list.v()->setValue(100);
    EXPECT_FALSE(store.origin(key, "revision-list"));
}

TEST(DetailScrollBridge, PageCommandsOfItsTabAlsoWithoutMemory)
{
    mvtest::VirtualClockScope clock;
    DetailViewportStore::shared().reset();
    Area area;
    new DetailScrollBridge("password_p", PaneId::right, "detail", false, area.content);
    clock->advance(0);
    const int page = area.v()->pageStep();
    const int max = area.v()->maximum();
    ASSERT_GT(max, page);

    pageCommand("password_p", "pageDown");
    EXPECT_EQ(area.v()->value(), qRound(page * 0.85));
    pageCommand("password_p", "pageUp");
    EXPECT_EQ(area.v()->value(), 0);
    pageCommand("password_p", "pageUp");  // clamped at the top
    EXPECT_EQ(area.v()->value(), 0);
    pageCommand("password_p", "end");
    EXPECT_EQ(area.v()->value(), max);
    pageCommand("password_p", "home");
    EXPECT_EQ(area.v()->value(), 0);
    pageCommand("password_other", "end");  // another tab
    pageCommand("password_p", "sideways");
    pageCommand("password_p", 3);
    EXPECT_EQ(area.v()->value(), 0);
    EXPECT_FALSE(DetailViewportStore::shared().hasToken(DetailViewportKey::of(PaneId::right, "password_p")));

    // Content shorter than the area: every command stays at the top.
    QScrollArea shortArea;
    auto* small = new QWidget;
    small->setFixedSize(100, 50);
    shortArea.setWidget(small);
    shortArea.resize(200, 200);
    shortArea.show();
    new DetailScrollBridge("note_s", PaneId::left, "primary", true, small);
    clock->advance(0);
    for (const char* c : {"pageDown", "end"}) {
        pageCommand("note_s", c);
        EXPECT_EQ(shortArea.verticalScrollBar()->value(), 0);
    }
}

TEST(ScrollOffsetReader, ReportsOffsetsAndRemembersOriginsPastAQuarterPoint)
{
    mvtest::VirtualClockScope clock;
    DetailViewportStore& store = DetailViewportStore::shared();
    store.reset();
    const DetailViewportKey key = DetailViewportKey::of(PaneId::left, "note_sheet");
    double offset = 1;
    {
        Area area;
        new ScrollOffsetReader(ScrollOffsetReader::Axis::vertical, key, "grid-vertical",
                               [&](double o) { offset = o; }, area.content);
        clock->advance(0);
        EXPECT_EQ(offset, 0);
        area.v()->setValue(240);
        EXPECT_EQ(offset, -240);
        EXPECT_EQ(store.origin(key, "grid-vertical"), QPointF(0, 240));
    }
    // Shown again under the same key and slot it scrolls back.
    Area again;
    new ScrollOffsetReader(ScrollOffsetReader::Axis::vertical, key, "grid-vertical", [&](double o) { offset = o; },
                           again.content);
    clock->advance(0);
    clock->advance(0);
    EXPECT_EQ(again.v()->value(), 240);
    EXPECT_EQ(offset, -240);

    // Without a key nothing is remembered.
    Area plain;
    new ScrollOffsetReader(ScrollOffsetReader::Axis::vertical, std::nullopt, "x", {}, plain.content);
    clock->advance(0);
    plain.v()->setValue(30);
    EXPECT_FALSE(store.origin(key, "x"));
}
