/*
 * Checks how long opened file key parameters stay in the process-wide cache, how its lifetime
 * setting is read and which lifetimes are offered. The cache is one shared object that outlives a
 * test, so the fixture empties it before and after each one. Tests store an entry, move the
 * virtual clock and look the entry up again, so expiry is exact to the millisecond.
 */
#include "Records/DecCache.h"

#include "Platform/UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

class DecCacheTest : public ::testing::Test {
protected:
    void SetUp() override { cache().clearAll(); }
    void TearDown() override { cache().clearAll(); }
    static DecCache& cache() { return DecCache::shared(); }
    // Two calls with different fill characters give unequal maps, which is how the tests tell a
    // replaced entry from the one before it.
    static PlainMap params(char fill)
    {
        return {{QStringLiteral("fk"), QByteArray(32, fill)}, {QStringLiteral("nd"), QByteArray(24, fill)}};
    }
    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    mvtest::LogCapture logs;
};

}  // namespace

TEST_F(DecCacheTest, EntriesLiveForTheLifetimeCountedFromStoring)
{
    ASSERT_FALSE(defaults.defaults().contains(DecCache::ttlKey));
    EXPECT_EQ(cache().ttlMinutes(), 5);
    cache().store(QStringLiteral("a"), params('a'));
    // This is 299'000 ms of the 300'000 that 5 minutes make; the next 1'000 land exactly on the
    // limit, which already counts as expired.
    clock->advance(4 * 60'000 + 59'000);
    EXPECT_EQ(cache().fileKey(QStringLiteral("a")), params('a')) << "4:59: a hit";
    clock->advance(1'000);
    EXPECT_FALSE(cache().fileKey(QStringLiteral("a"))) << "5:00: a miss";
    EXPECT_EQ(cache().count(), 0) << "the expired entry is removed";

    // A hit does not extend the lifetime; a second store replaces the entry and its time.
    cache().store(QStringLiteral("b"), params('1'));
    clock->advance(4 * 60'000);
    ASSERT_TRUE(cache().fileKey(QStringLiteral("b")));
    cache().store(QStringLiteral("b"), params('2'));
    // Six minutes after the first store but two after the second: a hit here proves that the
    // second store restarted the time.
    clock->advance(2 * 60'000);
    EXPECT_EQ(cache().fileKey(QStringLiteral("b")), params('2'));
    clock->advance(3 * 60'000);
    EXPECT_FALSE(cache().fileKey(QStringLiteral("b")));
}

TEST_F(DecCacheTest, LifetimeSetting)
{
    struct Row {
        const char* name;
        QVariant stored;
        qint64 minutes;
    };
    // Text holding a whole number counts as a number. What can't be read as an integer falls back
    // to 5, while -3 is a readable integer and comes back unchanged.
    for (const Row& r : {Row{"missing", QVariant(), 5}, Row{"an integer", QVariant(qint64(30)), 30},
                         Row{"as the settings file keeps it", QVariant(QStringLiteral("480")), 480},
                         Row{"a word", QVariant(QStringLiteral("lots")), 5}, Row{"a fraction", QVariant(QStringLiteral("2.5")), 5},
                         Row{"negative", QVariant(qint64(-3)), -3}, Row{"a list", QVariant(QStringList{QStringLiteral("1")}), 5}}) {
        defaults.defaults().set(DecCache::ttlKey, r.stored);
        EXPECT_EQ(cache().ttlMinutes(), r.minutes) << r.name;
    }
    // Zero or less is off: nothing is kept, nothing is returned.
    defaults.defaults().set(DecCache::ttlKey, qint64(-3));
    cache().store(QStringLiteral("a"), params('a'));
    EXPECT_EQ(cache().count(), 0);
    cache().setTtl(5);
    cache().store(QStringLiteral("a"), params('a'));
    // Written straight to the settings, because setTtl would empty the cache and the lookup's own
    // check would go untested.
    defaults.defaults().set(DecCache::ttlKey, qint64(0));
    EXPECT_FALSE(cache().fileKey(QStringLiteral("a"))) << "entries stored before it went off are never returned";

    // Setting the lifetime, even to the value it has, empties the cache.
    cache().setTtl(30);
    cache().store(QStringLiteral("a"), params('a'));
    cache().setTtl(30);
    EXPECT_EQ(cache().count(), 0);
    EXPECT_EQ(defaults.defaults().integer(DecCache::ttlKey), 30);
    EXPECT_TRUE(logs.contains(QStringLiteral("[DecCache] 已清除 1 個快取項目")));
}

TEST_F(DecCacheTest, TheSevenOptions)
{
    QStringList labels;
    QList<int> minutes;
    // The enumerators' values are the minutes themselves, so 7 days is 7 * 1440 = 10080.
    for (DecCacheTtlOption o : DecCacheTtl::all()) {
        labels << DecCacheTtl::label(o);
        minutes << int(o);
    }
    EXPECT_EQ(labels, (QStringList{"Off", "5 min", "30 min", "1 hour", "8 hours", "1 day", "7 days"}));
    EXPECT_EQ(minutes, (QList<int>{0, 5, 30, 60, 480, 1440, 10080}));
    EXPECT_EQ(DecCacheTtl::fromMinutes(60), DecCacheTtlOption::hour1);
    // Only exact matches map to an option: 45 is not rounded to 30 or 60, and a negative lifetime
    // is not Off.
    EXPECT_FALSE(DecCacheTtl::fromMinutes(45));
    EXPECT_FALSE(DecCacheTtl::fromMinutes(-1));
}
