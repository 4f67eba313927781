#include "Tabs/DetailViewportStore.h"

#include <gtest/gtest.h>

TEST(DetailViewportStore, WritesNeedTheKeysCurrentToken)
{
    DetailViewportStore store;
    const DetailViewportKey left = DetailViewportKey::of(PaneId::left, "note_n");
    const DetailViewportKey right = DetailViewportKey::of(PaneId::right, "note_n");
    const QUuid t = store.activate(left);
    EXPECT_EQ(store.activate(left), t);
    store.storeOrigin({0, 120}, left, "primary", t);
    store.storeOrigin({0, 40}, left, "revision-list", t);
    store.storeAnchor({12, 0.5}, left, t);
    store.storeSelection({3, 9}, left, t);
    EXPECT_EQ(store.origin(left, "primary"), QPointF(0, 120));
    EXPECT_EQ(store.origin(left, "revision-list"), QPointF(0, 40));  // slots are separate
    EXPECT_EQ(store.anchor(left), (ScrollAnchor{12, 0.5}));
    EXPECT_EQ(store.selection(left), (DetailViewportStore::EditorSelection{3, 9}));

    // The same tab in the other pane is another key.
    const QUuid r = store.activate(right);
    store.storeOrigin({0, 7}, right, "primary", r);
    store.storeOrigin({0, 999}, right, "primary", t);  // a token of another key
    EXPECT_EQ(store.origin(right, "primary"), QPointF(0, 7));

    store.forget(left);
    EXPECT_FALSE(store.origin(left, "primary"));
    EXPECT_FALSE(store.anchor(left));
    EXPECT_EQ(store.origin(right, "primary"), QPointF(0, 7));

    // A writer that kept the old token is refused, also after the key got a new one.
    store.storeAnchor({1, 0}, left, t);
    EXPECT_FALSE(store.anchor(left));
    const QUuid fresh = store.activate(left);
    EXPECT_NE(fresh, t);
    store.storeSelection({1, 1}, left, t);
    EXPECT_FALSE(store.selection(left));

    store.reset();
    EXPECT_FALSE(store.origin(right, "primary"));
    EXPECT_NE(store.activate(right), r);
}

// A tab moved to the other pane takes its memory along, and the view it left, which still writes
// its last caret as it goes, writes it to the tab in its new pane; moved back, the memory comes
// back; closed there, nothing writes it again.
TEST(DetailViewportStore, AMovedTabTakesItsMemoryAndTheLeftViewsLastWrites)
{
    DetailViewportStore store;
    const DetailViewportKey left = DetailViewportKey::of(PaneId::left, "note_n");
    const DetailViewportKey right = DetailViewportKey::of(PaneId::right, "note_n");
    const QUuid leftView = store.activate(left);
    store.storeOrigin({0, 80}, left, "primary", leftView);
    store.storeAnchor({4, 0.25}, left, leftView);
    store.storeSelection({10, 10}, left, leftView);
    store.activate(right);
    store.storeSelection({99, 99}, right, store.activate(right));  // what the key held before

    store.carry(left, right);
    EXPECT_EQ(store.origin(right, "primary"), QPointF(0, 80));
    EXPECT_EQ(store.anchor(right), (ScrollAnchor{4, 0.25}));
    EXPECT_EQ(store.selection(right), (DetailViewportStore::EditorSelection{10, 10}));
    EXPECT_FALSE(store.selection(left));
    store.storeSelection({12, 12}, left, leftView);  // the left view's last word, late
    EXPECT_EQ(store.selection(right), (DetailViewportStore::EditorSelection{12, 12}));
    EXPECT_FALSE(store.selection(left));

    const QUuid rightView = store.activate(right);
    store.storeSelection({15, 15}, right, rightView);
    store.carry(right, left);
    EXPECT_EQ(store.selection(left), (DetailViewportStore::EditorSelection{15, 15}));
    const QUuid backView = store.activate(left);
    store.storeSelection({16, 16}, left, backView);
    store.storeSelection({17, 17}, right, rightView);  // the right view goes, late
    EXPECT_EQ(store.selection(left), (DetailViewportStore::EditorSelection{17, 17}));
    EXPECT_FALSE(store.selection(right));

    store.forget(left);
    store.storeSelection({18, 18}, right, rightView);
    EXPECT_FALSE(store.selection(left));
    EXPECT_FALSE(store.selection(right));
}
