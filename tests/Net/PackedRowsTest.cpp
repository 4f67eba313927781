// The packed form of a long-held row list gives back exactly the rows it was made from.

#include "Net/NetServices.h"
#include "Net/PackedRows.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Equal in kind as well as in value, all the way down (PlainValue's == already compares kinds;
// this also tells a null text from an empty one).
void expectSameValue(const PlainValue& a, const PlainValue& b, const std::string& where)
{
    // A fatal check leaves only this call, which is enough here: the pointers of b below are read
    // only once both kinds are known to be equal.
    ASSERT_EQ(int(a.kind()), int(b.kind())) << where;
    if (a.isText()) {
        // Qt's == treats a null and an empty QString as equal, so the comparison at the end cannot
        // tell them apart. QByteArray behaves the same way, hence the like check below.
        EXPECT_EQ(a.textPtr()->isNull(), b.textPtr()->isNull()) << where;
    }
    if (a.isBytes()) {
        EXPECT_EQ(a.bytesPtr()->isNull(), b.bytesPtr()->isNull()) << where;
    }
    if (const PlainArray* arr = a.arrayPtr()) {
        ASSERT_EQ(arr->size(), b.arrayPtr()->size()) << where;
        for (size_t i = 0; i < arr->size(); ++i) expectSameValue((*arr)[i], (*b.arrayPtr())[i], where + "[" + std::to_string(i) + "]");
    }
    if (const PlainMap* m = a.mapPtr()) {
        ASSERT_EQ(m->size(), b.mapPtr()->size()) << where;
        // The sizes already match, so finding each key of a in b also shows that b has no extra
        // key.
        for (const auto& [key, value] : *m) {
            const auto other = b.mapPtr()->find(key);
            ASSERT_NE(other, b.mapPtr()->end()) << where << "." << key.toStdString();
            expectSameValue(value, other->second, where + "." + key.toStdString());
        }
    }
    EXPECT_EQ(a, b) << where;
}

}  // namespace

TEST(PackedRows, GivesBackEveryKindExactly)
{
    // The values sit at the edges of their kinds: the smallest signed and the largest unsigned
    // number, null beside empty text, and bytes given with an explicit length because a leading
    // zero would otherwise end them. An empty row stands between two filled ones, so a lost row
    // boundary would show.
    const PlainRows rows{
        {{"id", "a"},
         {"null", PlainValue()},
         {"yes", true},
         {"no", false},
         {"int", qint64(-42)},
         {"int_min", std::numeric_limits<qint64>::min()},
         {"uint", quint64(7)},
         {"uint_max", std::numeric_limits<quint64>::max()},
         {"float", 1.5f},
         {"double", 0.1},
         {"text", QStringLiteral("Caf\u00e9 \U0001F511 \u5bc6\u78bc")},
         {"empty_text", QString(QLatin1String(""))},
         {"null_text", QString()},
         {"bytes", QByteArray("\x00\x01\xff", 3)},
         {"empty_bytes", QByteArray("")},
         {"opaque", PlainOpaque{QStringLiteral("QDate")}}},
        {},
        {{"id", "b"},
         {"data_plain", PlainMap{{"title", "Mail"}, {"tags", PlainArray{"t1", PlainArray{}, PlainMap{{"id", 1}}}}}},
         {"list", PlainArray{}},
         {"map", PlainMap{}}},
    };
    // Besides the mixed rows, this packs a list with no rows and a list with one row without
    // fields. Both hold no values, so only the row count, 0 against 1, tells them apart.
    for (const PlainRows& list : {rows, PlainRows{}, PlainRows{PlainMap{}}}) {
        const PackedRows packed(list);
        EXPECT_EQ(packed.rowCount(), qsizetype(list.size()));
        const PlainRows back = packed.unpack();
        ASSERT_EQ(back.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i)
            expectSameValue(PlainValue(list[i]), PlainValue(back[i]), "row " + std::to_string(i));
        // A second read gives the same again: unpacking leaves the block as it was.
        EXPECT_EQ(packed.unpack(), list);
    }
}

TEST(PackedRows, ManyRowsShareEachKeyText)
{
    PlainRows rows;
    for (int i = 0; i < 1000; ++i) {
        // The version repeats from 1 to 7 (row 6 has 7, row 7 has 1 again) and most other values
        // differ per row, so the rows share keys without being equal.
        rows.push_back({{"id", QString::number(i)},
                        {"type", "password"},
                        {"status", "active"},
                        {"ver", qint64(i % 7 + 1)},
                        {"updated_at", 1.7e12 + i},
                        {"data_plain", PlainMap{{"title", QStringLiteral("Site %1").arg(i)},
                                                {"url", QStringLiteral("https://s%1.example").arg(i)},
                                                {"tags", PlainArray{"work"}}}}});
    }
    const PlainRows back = PackedRows(rows).unpack();
    EXPECT_EQ(back, rows);
    // Equality would also hold with a thousand separate copies of the key. isSharedWith compares
    // the storage instead, and the first and last rows have the same first key because their key
    // sets are the same.
    EXPECT_TRUE(back[0].begin()->first.isSharedWith(back[999].begin()->first)) << "one key text for all rows";
}
