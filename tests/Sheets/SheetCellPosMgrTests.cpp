// Remembered cell positions: the cache, the delayed and coalesced writes on the injected clock,
// the stored form, and clearing per Safe.

#include "Sheets/SheetCellPosMgr.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Pos = SheetCellPosMgr::CellPos;

class SheetCellPos : public ::testing::Test {
protected:
    UserDefaults& store() { return defaults.defaults(); }
    // Gives an empty object both when nothing is stored as data and when the bytes are no JSON
    // object, so a comparison with real positions fails in either case.
    QJsonObject stored(const QString& safe, const QString& file)
    {
        const auto bytes = store().data(SheetCellPosMgr::storeKey(safe, file));
        return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
    }

    // Members are built in this order and destroyed in reverse, so the clock and the settings are
    // in place before the manager exists and outlast it.
    mvtest::VirtualClockScope vc;
    mvtest::DefaultsScope defaults;
    SheetCellPosMgr mgr;
};

}  // namespace

TEST_F(SheetCellPos, WritesAreDelayedAndCoalesced)
{
    const QString key = SheetCellPosMgr::storeKey(QStringLiteral("s"), QStringLiteral("f"));
    EXPECT_EQ(key, QStringLiteral("sheetCellPos_s_f"));
    mgr.remember(QStringLiteral("s"), QStringLiteral("f"), 0, {1, 1});
    vc->advance(200);
    mgr.remember(QStringLiteral("s"), QStringLiteral("f"), 0, {2, 2});
    // The first write was due at 400, but the second call, at 200, moved it to 600. The clock now
    // stands at 599, so nothing may be stored yet.
    vc->advance(399);
    mgr.remember(QStringLiteral("s"), QStringLiteral("f"), 1, {3, 4});
    EXPECT_FALSE(store().contains(key)) << "nothing written while the selection moves";
    // The answer comes from memory, as the store is still empty at this point.
    EXPECT_EQ(mgr.position(QStringLiteral("s"), QStringLiteral("f"), 0), (Pos{2, 2}));
    vc->advance(400);
    // One value holds all tabs of the file, keyed by the tab's index as text. Tab 0 has just its
    // last position; {1, 1} was never written.
    EXPECT_EQ(stored(QStringLiteral("s"), QStringLiteral("f")),
              (QJsonObject{{"0", QJsonObject{{"row", 2}, {"col", 2}}}, {"1", QJsonObject{{"row", 3}, {"col", 4}}}}));
    EXPECT_FALSE(store().string(key)) << "kept as data, not as text";

    // The same position again schedules nothing.
    mgr.remember(QStringLiteral("s"), QStringLiteral("f"), 1, {3, 4});
    EXPECT_FALSE(mgr.hasPendingWrite(key));

    // Another instance (a later run) reads what was stored.
    SheetCellPosMgr later;
    EXPECT_EQ(later.position(QStringLiteral("s"), QStringLiteral("f"), 1), (Pos{3, 4}));
    EXPECT_FALSE(later.position(QStringLiteral("s"), QStringLiteral("f"), 7));
}

TEST_F(SheetCellPos, UnreadableStoredValueCountsAsNoPositions)
{
    const QString key = SheetCellPosMgr::storeKey(QStringLiteral("s"), QStringLiteral("f"));
    // Three ways to be unreadable: bytes that are no JSON, a row that is not a whole number, and
    // well-formed JSON kept as text instead of bytes.
    const QVariant bad[] = {QByteArray("not json"), QByteArray(R"({"0":{"row":1.5,"col":0}})"),
                            QStringLiteral(R"({"0":{"row":1,"col":0}})")};
    for (const QVariant& value : bad) {
        // A new manager for each value has nothing remembered, so load has to read what was just
        // put into the store.
        SheetCellPosMgr fresh;
        store().set(key, value);
        EXPECT_TRUE(fresh.load(QStringLiteral("s"), QStringLiteral("f")).isEmpty());
        EXPECT_EQ(store().object(key), value) << "left alone until the next write";
        fresh.remember(QStringLiteral("s"), QStringLiteral("f"), 0, {1, 0});
        // Writes at once, without moving the clock; the good position replaces the whole
        // unreadable value.
        fresh.flushPendingWrites();
        EXPECT_EQ(stored(QStringLiteral("s"), QStringLiteral("f")), (QJsonObject{{"0", QJsonObject{{"row", 1}, {"col", 0}}}}));
    }
}

TEST_F(SheetCellPos, WriteNowFlushAndForget)
{
    const QString key = SheetCellPosMgr::storeKey(QStringLiteral("s"), QStringLiteral("f"));
    // With nothing pending, a flush must not leave an empty entry behind.
    mgr.flushPendingWrites();
    EXPECT_TRUE(store().keys().isEmpty());

    mgr.remember(QStringLiteral("s"), QStringLiteral("f"), 0, {5, 1});
    mgr.writeNow(key);
    EXPECT_TRUE(store().contains(key));
    EXPECT_FALSE(mgr.hasPendingWrite(key));

    // Now there is both a stored value and a newer pending write, and forget has to remove the two
    // of them. If the write stayed scheduled, it would bring the key back.
    mgr.remember(QStringLiteral("s"), QStringLiteral("f"), 0, {6, 1});
    mgr.forget(QStringLiteral("s"), QStringLiteral("f"));
    EXPECT_FALSE(store().contains(key));
    vc->advance(1'000);
    EXPECT_FALSE(store().contains(key)) << "the pending write of a forgotten file never runs";
    EXPECT_FALSE(mgr.position(QStringLiteral("s"), QStringLiteral("f"), 0));
}

// Ids come from the server: one Safe's ids must never reach another's keys, whatever they hold.
TEST_F(SheetCellPos, ClearingOneSafeLeavesEveryOtherSafe)
{
    mvtest::LogCapture log;
    for (int i = 0; i < 5; ++i) mgr.remember(QStringLiteral("abc"), QStringLiteral("file%1").arg(i), 0, {i, 0});
    // Joined plainly with "_", this pair and the next would both end in abc_def_file and share one
    // key. The slashes and the percent sign below test ids with other special characters.
    mgr.remember(QStringLiteral("abc_def"), QStringLiteral("file"), 0, {1, 1});
    mgr.remember(QStringLiteral("abc"), QStringLiteral("def_file"), 0, {2, 2});
    mgr.remember(QStringLiteral("a/b%"), QStringLiteral("x/y"), 0, {3, 3});
    mgr.flushPendingWrites();
    EXPECT_NE(SheetCellPosMgr::storeKey(QStringLiteral("abc_def"), QStringLiteral("file")),
              SheetCellPosMgr::storeKey(QStringLiteral("abc"), QStringLiteral("def_file")));
    // Remembered after the flush, so it is still waiting when the Safe is cleared.
    mgr.remember(QStringLiteral("abc"), QStringLiteral("pending"), 0, {9, 9});

    mgr.clearAll(QStringLiteral("abc"));
    // Six stored entries: file0 to file4 and def_file. The one still pending is not counted, but
    // its write must not run later either.
    EXPECT_TRUE(log.contains(QStringLiteral("[SheetCellPosMgr] 已清除 6 個 sheet 位置條目")));
    vc->advance(1'000);
    EXPECT_FALSE(store().contains(SheetCellPosMgr::storeKey(QStringLiteral("abc"), QStringLiteral("pending"))));
    EXPECT_EQ(mgr.position(QStringLiteral("abc_def"), QStringLiteral("file"), 0), (Pos{1, 1}));
    EXPECT_EQ(mgr.position(QStringLiteral("a/b%"), QStringLiteral("x/y"), 0), (Pos{3, 3}));
    EXPECT_FALSE(mgr.position(QStringLiteral("abc"), QStringLiteral("def_file"), 0));
    // What remains is one key of abc_def and one of a/b%.
    EXPECT_EQ(store().keys().size(), 2);

    log.clear();
    // A Safe without entries is cleared silently, with no line about zero entries.
    mgr.clearAll(QStringLiteral("nobody"));
    EXPECT_TRUE(log.lines().isEmpty());
}
