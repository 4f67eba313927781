/*
 * Exercises the user-defaults store over real files in temporary folders. Most tests change one
 * instance, sync it or let it go, and open another on the same path, so that what is checked came
 * from disk and not from memory. Further tests cover taking over an earlier QSettings INI file,
 * two instances sharing one file, damaged content, and the moment at which a change is written
 * without an explicit sync.
 */
#include "Platform/UserDefaults.h"

#include "DefaultsLockSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

TEST(UserDefaults, TypedValuesSurviveAReopenAndKeepBytesApartFromText)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/d.ini");
    {
        UserDefaults d(path);
        d.set(QStringLiteral("flag"), true);
        d.set(QStringLiteral("count"), qint64(9'000'000'000));
        d.set(QStringLiteral("ratio"), 0.25);
        // A leading "@" and a comma have a meaning in the INI format of QSettings; here they are
        // plain text and must come back unchanged.
        d.set(QStringLiteral("name"), QStringLiteral("@at sign, comma"));
        // The explicit length is needed because the value starts with a zero byte, and 0xff is not
        // valid UTF-8, so a detour through text would damage it.
        d.set(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3));
        d.set(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        // Holds both a real slash and a literal "%2F": neither may be turned into the other, or
        // the key would no longer be found under its own name.
        d.set(QStringLiteral("sheetCellPos_abc/def%2F"), 3);
        ASSERT_TRUE(d.sync());
    }
    UserDefaults d(path);
    EXPECT_TRUE(d.boolValue(QStringLiteral("flag")));
    EXPECT_EQ(d.integer(QStringLiteral("count")), 9'000'000'000);
    EXPECT_DOUBLE_EQ(d.doubleValue(QStringLiteral("ratio")), 0.25);
    EXPECT_EQ(d.string(QStringLiteral("name")), QStringLiteral("@at sign, comma"));
    EXPECT_EQ(d.data(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
    // Bytes and text are not converted into each other: a read as the wrong one of the two gives
    // nullopt, not an empty or garbled value.
    EXPECT_EQ(d.string(QStringLiteral("blob")), std::nullopt);
    EXPECT_EQ(d.data(QStringLiteral("name")), std::nullopt);
    EXPECT_EQ(d.stringArray(QStringLiteral("list")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(d.integer(QStringLiteral("sheetCellPos_abc/def%2F")), 3);
    EXPECT_TRUE(d.keys().contains(QStringLiteral("sheetCellPos_abc/def%2F")));
    EXPECT_FALSE(d.contains(QStringLiteral("missing")));
    EXPECT_EQ(d.integer(QStringLiteral("missing"), -1), -1);
    d.remove(QStringLiteral("sheetCellPos_abc/def%2F"));
    EXPECT_FALSE(d.contains(QStringLiteral("sheetCellPos_abc/def%2F")));
}

namespace {

QString storeIn(const QTemporaryDir& dir)
{
    return dir.path() + QStringLiteral("/defaults.json");
}

}  // namespace

// Compares each value's type as well as its content after a reopen.
TEST(UserDefaults, NumbersFlagsListsAndMapsKeepTheirTypeAcrossAReopen)
{
    struct Case {
        const char* key;
        QVariant stored;
        // Differs from the stored value where the integer width changes: the int 2 comes back as
        // qint64(2), and so does the 1 inside the mixed list.
        QVariant readBack;
    };
    const QVariantMap stub{{"savedAt", 20.5}, {"isSheet", true}, {"baseVersion", qint64(3)}};
    // The edge cases are deliberate: the largest quint64 does not fit into a qint64, infinity has
    // no JSON number, the text "2" must not become a number, and an empty list must not vanish or
    // become empty text.
    const std::vector<Case> cases{
        {"flag", true, true},
        {"int", 2, qint64(2)},
        {"big", qint64(9'000'000'000), qint64(9'000'000'000)},
        {"negative", qint64(-7), qint64(-7)},
        {"unsigned", std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max()},
        {"ratio", 0.1, 0.1},
        {"infinite", std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
        {"digitsAsText", QStringLiteral("2"), QStringLiteral("2")},
        {"emptyText", QString(""), QString("")},
        {"bytes", QByteArray("\x00\x01\xff", 3), QByteArray("\x00\x01\xff", 3)},
        {"oneElement", QStringList{QStringLiteral("x")}, QStringList{QStringLiteral("x")}},
        {"noElement", QStringList{}, QStringList{}},
        {"stub", stub, stub},
        {"mixed", QVariantList{1, QStringLiteral("a"), QByteArray("b")}, QVariantList{qint64(1), QStringLiteral("a"), QByteArray("b")}},
        {"id/with\\slashes%2F and ünïcödé", QStringLiteral("v"), QStringLiteral("v")},
    };
    QTemporaryDir dir;
    {
        UserDefaults d(storeIn(dir));
        for (const Case& c : cases) d.set(QString::fromUtf8(c.key), c.stored);
        ASSERT_TRUE(d.sync());
    }
    UserDefaults d(storeIn(dir));
    // An equal count shows that no key was split at a slash, merged with another or dropped.
    EXPECT_EQ(d.keys().size(), qsizetype(cases.size()));
    for (const Case& c : cases) {
        const QVariant back = d.object(QString::fromUtf8(c.key));
        // Checked apart from the value, since QVariant can call an int and a qint64 of the same
        // number equal.
        EXPECT_EQ(back.typeId(), c.readBack.typeId()) << c.key << " came back as " << back.typeName();
        EXPECT_EQ(back, c.readBack) << c.key;
    }
    // What callers of the typed reads rely on.
    EXPECT_EQ(d.stringArray(QStringLiteral("oneElement")), QStringList{QStringLiteral("x")});
    // A list of one element is still a list and is not handed out as its only text.
    EXPECT_EQ(d.string(QStringLiteral("oneElement")), std::nullopt);
    EXPECT_EQ(d.string(QStringLiteral("digitsAsText")), QStringLiteral("2"));
    // Reading as an integer accepts digits held as text, whereas the read as bytes on the next
    // line does not accept text.
    EXPECT_EQ(d.integer(QStringLiteral("digitsAsText")), 2);
    EXPECT_EQ(d.data(QStringLiteral("digitsAsText")), std::nullopt);
    EXPECT_EQ(d.string(QStringLiteral("bytes")), std::nullopt);
}

// A writer killed between creating its lock file and writing its owner into it leaves an empty
// lock file; the next start must neither wait for it nor fail on it.
TEST(UserDefaults, ALockFileLeftByAKilledWriterNeverHoldsUpTheNextWrite)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/defaults.ini");
    {
        UserDefaults d(path);
        d.set(QStringLiteral("before"), 1);
        ASSERT_TRUE(d.sync());
    }
    bool synced = false;
    // Opening and writing both happen inside the callback, so a wait in either of them counts.
    EXPECT_TRUE(defaultstest::finishesBesideAFreshDeadLock(path, [&] {
        UserDefaults d(path);
        d.set(QStringLiteral("after"), 2);
        synced = d.sync();
    })) << "the write waited on the lock file";
    EXPECT_TRUE(synced);
    UserDefaults back(path);
    // The earlier key must still be there: the write beside the lock file adds to the stored state
    // and does not start a new one.
    EXPECT_EQ(back.integer(QStringLiteral("before")), 1);
    EXPECT_EQ(back.integer(QStringLiteral("after")), 2);
}

TEST(UserDefaults, ValuesTheQSettingsStoreWroteAreMovedOverOnce)
{
    QTemporaryDir dir;
    const QString ini = dir.path() + QStringLiteral("/defaults.ini");
    const QVariantMap stub{{"savedAt", 1.5}, {"isSheet", true}};
    {
        // As the earlier store wrote them: "%", "/" and "\" in keys escaped for QSettings.
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("flag"), true);
        s.setValue(QStringLiteral("count"), qint64(9'000'000'000));
        s.setValue(QStringLiteral("ratio"), 0.25);
        s.setValue(QStringLiteral("name"), QStringLiteral("@at sign, comma"));
        s.setValue(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3));
        s.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        s.setValue(QStringLiteral("one"), QStringList{QStringLiteral("x")});
        s.setValue(QStringLiteral("draft_note_safe-1_tab%2F1"), stub);
        // Unescaping has to happen exactly once. "%25" becomes "%" and "%5C" becomes a backslash,
        // so the key turns into "pos_a%2Fb\c"; a second pass would make a slash of the remaining
        // "%2F".
        s.setValue(QStringLiteral("pos_a%252Fb%5Cc"), 3);
        s.sync();
        ASSERT_EQ(s.status(), QSettings::NoError);
    }

    // A lock file that a QSettings writer killed mid-write left beside the INI file: reading
    // the INI file never waits on it.
    std::unique_ptr<UserDefaults> moved;
    // The store is built inside the callback but owned outside it, because the checks below go on
    // using the same instance.
    ASSERT_TRUE(defaultstest::finishesBesideAFreshDeadLock(
        ini, [&] { moved = std::make_unique<UserDefaults>(storeIn(dir), ini); }));
    const UserDefaults& d = *moved;
    EXPECT_TRUE(d.boolValue(QStringLiteral("flag")));
    EXPECT_EQ(d.integer(QStringLiteral("count")), 9'000'000'000);
    EXPECT_DOUBLE_EQ(d.doubleValue(QStringLiteral("ratio")), 0.25);
    EXPECT_EQ(d.string(QStringLiteral("name")), QStringLiteral("@at sign, comma"));
    EXPECT_EQ(d.data(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.string(QStringLiteral("blob")), std::nullopt);
    EXPECT_EQ(d.stringArray(QStringLiteral("list")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(d.stringArray(QStringLiteral("one")), QStringList{QStringLiteral("x")});
    EXPECT_EQ(d.object(QStringLiteral("draft_note_safe-1_tab/1")).toMap(), stub);
    EXPECT_EQ(d.integer(QStringLiteral("pos_a%2Fb\\c")), 3);
    // Nine keys were written to the INI file above, so none was lost, doubled or split on the way.
    EXPECT_EQ(d.keys().size(), 9);
    // Moved, not copied: plaintext that was later removed from the store must not stay behind.
    EXPECT_FALSE(QFile::exists(ini));
    EXPECT_FALSE(QFile::exists(ini + QStringLiteral(".lock")));
    // Removing a moved key prepares the check at the end: if the INI values were taken over a
    // second time, "flag" would come back.
    moved->remove(QStringLiteral("flag"));
    ASSERT_TRUE(moved->sync());
    // Ends the first store before the next one opens, so that the reopened state comes from the
    // file alone.
    moved.reset();

    UserDefaults again(storeIn(dir), ini);
    EXPECT_FALSE(again.contains(QStringLiteral("flag")));
    EXPECT_EQ(again.integer(QStringLiteral("count")), 9'000'000'000);
}

TEST(UserDefaults, AnINIFileThatCannotBeMovedYetStaysAndIsStillRead)
{
    QTemporaryDir dir;
    const QString ini = dir.path() + QStringLiteral("/defaults.ini");
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("name"), QStringLiteral("kept"));
    }
    // The store's folder is a regular file: nothing can be written there.
    QFile blocker(dir.path() + QStringLiteral("/not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    mvtest::LogCapture logs;
    // The path leads through a regular file, so creating the store file must fail while the INI
    // file stays readable.
    UserDefaults d(dir.path() + QStringLiteral("/not-a-folder/defaults.json"), ini);
    // The value is served although it could not be written to its new place.
    EXPECT_EQ(d.string(QStringLiteral("name")), QStringLiteral("kept"));
    // With this write failing, the INI file may not be deleted: removal has to follow a successful
    // write, never precede it.
    EXPECT_FALSE(d.sync());
    EXPECT_TRUE(QFile::exists(ini)) << "the only copy on disk stays";
    EXPECT_TRUE(logs.contains(QStringLiteral("[UserDefaults] write failed")));
}

TEST(UserDefaults, AnINIFileThatCannotBeReadIsLeftAlone)
{
    QTemporaryDir dir;
    // Not a file QSettings can open: a folder under the INI file's name.
    const QString ini = dir.path() + QStringLiteral("/defaults.ini");
    ASSERT_TRUE(QDir().mkpath(ini));
    mvtest::LogCapture logs;
    {
        UserDefaults d(storeIn(dir), ini);
        // An unreadable earlier file leaves the store empty but usable: the new key below is still
        // written and read back.
        EXPECT_TRUE(d.keys().isEmpty());
        EXPECT_TRUE(logs.contains(QStringLiteral("[UserDefaults] the earlier settings file cannot be read")));
        d.set(QStringLiteral("new"), 1);
        EXPECT_TRUE(d.sync());
    }
    // The folder under the INI name is neither removed nor replaced, even after a sync that
    // succeeded.
    EXPECT_TRUE(QFileInfo(ini).isDir());
    EXPECT_EQ(UserDefaults(storeIn(dir)).integer(QStringLiteral("new")), 1);
}

// Two processes of the client may run for a moment; neither loses the keys the other wrote.
TEST(UserDefaults, TwoStoresOverOneFileKeepEachOthersKeys)
{
    QTemporaryDir dir;
    UserDefaults a(storeIn(dir));
    // Opened before either one writes, so neither instance has seen the other's key when it syncs.
    UserDefaults b(storeIn(dir));
    a.set(QStringLiteral("first"), 1);
    b.set(QStringLiteral("second"), 2);
    ASSERT_TRUE(a.sync());
    ASSERT_TRUE(b.sync());
    EXPECT_EQ(b.integer(QStringLiteral("first")), 1) << "a sync takes in what the other wrote";
    // The harder half: b took in "first" with its last sync, and a now removes it. When b syncs
    // again it must write only its own change, "third", and not bring "first" back from its
    // memory. What remains is "second" and "third".
    a.remove(QStringLiteral("first"));
    ASSERT_TRUE(a.sync());
    b.set(QStringLiteral("third"), 3);
    ASSERT_TRUE(b.sync());
    UserDefaults c(storeIn(dir));
    EXPECT_EQ(c.keys(), (QStringList{QStringLiteral("second"), QStringLiteral("third")}));
}

TEST(UserDefaults, ADamagedFileKeepsWhatIsWholeAndIsRewrittenByTheNextSync)
{
    // A valid file with two entries; the "cut short" case uses its first half, which is no longer
    // complete JSON.
    const QByteArray good = R"({"version": 1, "values": {"a": {"int": "1"}, "b": {"text": "x"}}})";
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList keysRead;
        const char* logged;
    };
    // Two levels of damage are told apart. If the file as a whole is unusable, no key is read; if
    // single entries are malformed, only those are left out and counted. "1x" is not a whole
    // number, and an entry naming two types is ambiguous, hence 2 in that case. The last case has
    // no version and its good entry is still read.
    const std::vector<Case> cases{
        {"not a store file", "[General]\nkey=1\n", {}, "damaged"},
        {"cut short", good.left(good.size() / 2), {}, "damaged"},
        {"values not a map", R"({"version": 1, "values": []})", {}, "damaged"},
        {"one malformed entry",
         R"({"version": 1, "values": {"a": {"int": "1"}, "bad": {"int": "1x"}, "worse": {"int": 1, "text": "y"}}})",
         {"a"},
         "2 malformed entries left out"},
        {"bytes that are not base64", R"({"values": {"a": {"int": "1"}, "bad": {"data": "%%%"}}})", {"a"},
         "1 malformed entries left out"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        QFile f(storeIn(dir));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        // Must start before the store opens, since the damage is logged while the file is read.
        mvtest::LogCapture logs;
        {
            UserDefaults d(storeIn(dir));
            EXPECT_EQ(d.keys(), c.keysRead) << c.name;
            EXPECT_TRUE(logs.contains(QString::fromLatin1(c.logged))) << c.name << ": " << logs.lines().join('\n').toStdString();
            d.set(QStringLiteral("new"), true);
            EXPECT_TRUE(d.sync()) << c.name;
        }
        UserDefaults back(storeIn(dir));
        // The next sync writes the surviving keys plus the new one, for example "a" and "new"; the
        // malformed entries do not return.
        EXPECT_EQ(back.keys(), c.keysRead + QStringList{QStringLiteral("new")}) << c.name;
    }
}

// Covers the two ways a change reaches the file without sync().
TEST(UserDefaults, AChangeIsWrittenAtTheNextTurnOfTheEventLoopAndWhenTheStoreGoes)
{
    QTemporaryDir dir;
    UserDefaults d(storeIn(dir));
    d.set(QStringLiteral("posted"), 1);
    // Another instance reads the file only, so this shows that set() alone has not written yet.
    EXPECT_FALSE(UserDefaults(storeIn(dir)).contains(QStringLiteral("posted")));
    mvtest::processEvents();
    EXPECT_EQ(UserDefaults(storeIn(dir)).integer(QStringLiteral("posted")), 1);

    {
        UserDefaults gone(storeIn(dir));
        // No event loop turn follows before the store is destroyed, so its destruction has to
        // write the change.
        gone.set(QStringLiteral("atTheEnd"), 2);
    }
    mvtest::processEvents();  // the call posted by the store that is gone does nothing
    EXPECT_EQ(UserDefaults(storeIn(dir)).integer(QStringLiteral("atTheEnd")), 2);
}
