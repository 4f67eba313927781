#include "Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(UserDefaults, TypedValuesSurviveAReopenAndKeepBytesApartFromText)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/d.ini");
    {
        UserDefaults d(path);
        d.set(QStringLiteral("flag"), true);
        d.set(QStringLiteral("count"), qint64(9'000'000'000));
        d.set(QStringLiteral("ratio"), 0.25);
        d.set(QStringLiteral("name"), QStringLiteral("@at sign, comma"));
        d.set(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3));
        d.set(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        d.set(QStringLiteral("sheetCellPos_abc/def%2F"), 3);
        ASSERT_TRUE(d.sync());
    }
    UserDefaults d(path);
    EXPECT_TRUE(d.boolValue(QStringLiteral("flag")));
    EXPECT_EQ(d.integer(QStringLiteral("count")), 9'000'000'000);
    EXPECT_DOUBLE_EQ(d.doubleValue(QStringLiteral("ratio")), 0.25);
    EXPECT_EQ(d.string(QStringLiteral("name")), QStringLiteral("@at sign, comma"));
    EXPECT_EQ(d.data(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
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
