// Reading tag lists out of record bodies, ranking tag-config records by file id, and the
// three-way merge of tag lists, as tables of cases.

#include "Core/MsgPack.h"
#include "Packages/Tervin/Tervin.h"
#include "Tags/TagsMgr.h"

#include "TagsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tagstest::show;
using tagstest::t;

// A tag needs an id and a name to be read; a colour or order of the wrong type falls back to
// #888888 or 0. A bad entry costs only itself, unlike in a saved tab state, where it refuses
// everything.
TEST(TagsMergeTest, ParseTagListIsLenientPerEntry)
{
    struct Case {
        const char* name;
        PlainMap body;
        QList<Tag> expected;
    };
    const PlainMap good{{"id", "t_a"}, {"name", "Work"}, {"color", "#E5484D"}, {"order", 2}};
    // Orders are not converted: "7", 1.0 and true all read as 0. Nor is anything tidied: the two
    // entries with id "d" both stay, with -5 and 9 as they were, since sorting, renumbering and
    // dropping duplicates are left to mergeTags.
    const QList<Case> cases = {
        {"no tags", {{"_sys", "tags"}}, {}},
        {"tags as a map", {{"tags", PlainMap{{"id", "t_a"}}}}, {}},
        {"tags as text", {{"tags", "t_a"}}, {}},
        {"entry without name skipped",
         {{"tags", PlainArray{good, PlainMap{{"id", "t_b"}}, PlainMap{{"id", "t_c"}, {"name", "Home"}}}}},
         {t("t_a", "Work", 2, "#E5484D"), t("t_c", "Home", 0, "#888888")}},
        {"entries that are not maps skipped", {{"tags", PlainArray{"t_a", 3, good}}}, {t("t_a", "Work", 2, "#E5484D")}},
        {"numeric colour and text order",
         {{"tags", PlainArray{PlainMap{{"id", "t_a"}, {"name", "A"}, {"color", 255}, {"order", "7"}}}}},
         {t("t_a", "A", 0, "#888888")}},
        {"float and bool orders",
         {{"tags", PlainArray{PlainMap{{"id", "x"}, {"name", "A"}, {"order", 1.0}}, PlainMap{{"id", "y"}, {"name", "B"}, {"order", true}}}}},
         {t("x", "A", 0, "#888888"), t("y", "B", 0, "#888888")}},
        {"kept as read: duplicates, gaps, negative orders, untrimmed texts",
         {{"tags", PlainArray{PlainMap{{"id", "d"}, {"name", " x "}, {"order", -5}, {"extra", 1}}, PlainMap{{"id", "d"}, {"name", "y"}, {"order", 9}}}}},
         {t("d", " x ", -5, "#888888"), t("d", "y", 9, "#888888")}},
    };
    for (const Case& c : cases) EXPECT_EQ(TagsMgr::parseTagList(c.body), c.expected) << c.name << ": " << show(TagsMgr::parseTagList(c.body));

    // Through the wire: an unsigned order as the decoder keeps it.
    const QByteArray packed = *Tervin::pack(PlainMap{{"tags", PlainArray{PlainMap{{"id", "u"}, {"name", "U"}, {"order", quint64(3)}}}}});
    // Packing and unpacking may change the integer type that holds the order, and the reader has
    // to accept the unsigned one too.
    EXPECT_EQ(TagsMgr::parseTagList(*MsgPack::unpack(packed)), QList<Tag>({t("u", "U", 3, "#888888")}));
}

TEST(TagsMergeTest, FileIdsRankNumbersFirst)
{
    // Mixes signed numbers, plain text, the empty string, a leading space and 2^63, which is one
    // more than a signed 64-bit integer can hold.
    QStringList ids{"12", "abc", "9", "", "-1", "+3", "a7", "10", "9223372036854775808", " 5", "Z"};
    std::stable_sort(ids.begin(), ids.end(), TagsMgr::fileIdLess);
    // Numbers come first, by value, so "9" stands before "10". The rest is text: the empty string
    // first, then " 5", whose space keeps it from being a number, and then 2^63, which overflows
    // and is sorted by its characters.
    EXPECT_EQ(ids, (QStringList{"-1", "+3", "9", "10", "12", "", " 5", "9223372036854775808", "Z", "a7", "abc"}));

    // Different spellings of one number are ties, so neither ranks before the other and a stable
    // sort keeps their order.
    EXPECT_FALSE(TagsMgr::fileIdLess("7", "007"));
    EXPECT_FALSE(TagsMgr::fileIdLess("007", "+7"));
    // A comparison for sorting must be strict: nothing may rank before itself, or std::stable_sort
    // has undefined behaviour.
    EXPECT_FALSE(TagsMgr::fileIdLess("abc", "abc"));
    EXPECT_FALSE(TagsMgr::fileIdLess("-", "+")) << "a lone sign is text: '+' (0x2B) comes before '-' (0x2D)";
    // Code point order, not UTF-16 order: U+FF5E sorts before U+1F600.
    EXPECT_TRUE(TagsMgr::fileIdLess(QString(QChar(0xFF5E)), QString::fromUcs4(U"\U0001F600")));
}

// Base is the state both sides started from; whether a side counts as changed is judged against
// it.
struct MergeCase {
    const char* name;
    QList<Tag> base, local, remote, expected;
};

// Name and colour are settled together and the order apart from them. A local edit beats a remote
// one, a remote edit applies when the local tag is unchanged, and the result is sorted and
// renumbered from 0.
TEST(TagsMergeTest, ThreeWayMerge)
{
    // In "order: remote when local kept the base", a is 1 in base and local but 4 remotely, so 4
    // counts; b stays at 2, sorts first and they become b 0, a 1. Moving a tag is no edit that
    // saves it from a remote deletion, while renaming or recolouring is. In the last row l and r
    // both have 2 and tie, so l keeps its place before r and they get 2 and 3.
    const QList<MergeCase> cases = {
        {"all empty", {}, {}, {}, {}},
        {"remote only", {}, {}, {t("r", "R", 5)}, {t("r", "R", 0)}},
        {"base only: deleted on both sides", {t("a", "A", 0)}, {}, {}, {}},
        {"deleted here wins over a remote rename", {t("a", "A", 0)}, {}, {t("a", "Renamed", 0)}, {}},
        {"deleted there, only moved here: gone", {t("a", "A", 0), t("b", "B", 1)}, {t("b", "B", 0), t("a", "A", 1)},
         {t("b", "B", 1)}, {t("b", "B", 0)}},
        {"deleted there, renamed here: kept", {t("a", "A", 0)}, {t("a", "A2", 0)}, {}, {t("a", "A2", 0)}},
        {"deleted there, recoloured here: kept", {t("a", "A", 0)}, {t("a", "A", 0, "#E5484D")}, {},
         {t("a", "A", 0, "#E5484D")}},
        {"new on both sides under one id: local", {}, {t("n", "Mine", 0)}, {t("n", "Theirs", 0)}, {t("n", "Mine", 0)}},
        {"local rename wins and takes its colour with it", {t("a", "N1", 0)}, {t("a", "N2", 0)},
         {t("a", "N1", 2, "#E5484D")}, {t("a", "N2", 0)}},
        {"remote recolour applies when local is unchanged", {t("a", "A", 0)}, {t("a", "A", 0)},
         {t("a", "A", 0, "#E5484D")}, {t("a", "A", 0, "#E5484D")}},
        {"order: remote when local kept the base", {t("a", "A", 1), t("b", "B", 2)}, {t("a", "A", 1), t("b", "B", 2)},
         {t("a", "A", 4), t("b", "B", 2)}, {t("b", "B", 0), t("a", "A", 1)}},
        {"order: local when it moved", {t("a", "A", 1), t("b", "B", 2)}, {t("a", "A", 3), t("b", "B", 2)},
         {t("a", "A", 4), t("b", "B", 2)}, {t("b", "B", 0), t("a", "A", 1)}},
        {"order: equal keys keep the merged id order", {}, {t("a", "A", 0), t("b", "B", 0)}, {t("c", "C", 0)},
         {t("a", "A", 0), t("b", "B", 1), t("c", "C", 2)}},
        {"negative orders first, then renumbered", {}, {t("a", "A", 3), t("b", "B", -2)}, {t("c", "C", 10)},
         {t("b", "B", 0), t("a", "A", 1), t("c", "C", 2)}},
        {"duplicate local ids: the first takes part once", {}, {t("d", "First", 1), t("d", "Second", 0)}, {},
         {t("d", "First", 0)}},
        {"canonically equivalent names are unchanged", {t("a", "Caf\u00e9", 0)},
         {Tag{"a", QString::fromUtf8("Cafe\xcc\x81"), "#0091FF", 0}}, {t("a", "Remote", 0)}, {t("a", "Remote", 0)}},
        {"both edited: local wins, remote-only tags join",
         {t("a", "A", 0), t("b", "B", 1)},
         {t("a", "A-local", 0), t("b", "B", 1), t("l", "L", 2)},
         {t("a", "A-remote", 0), t("b", "B", 1, "#30A46C"), t("r", "R", 2)},
         {t("a", "A-local", 0), t("b", "B", 1, "#30A46C"), t("l", "L", 2), t("r", "R", 3)}},
    };
    for (const MergeCase& c : cases) {
        // The argument order matters: swapping local and remote would turn each conflict the other
        // way.
        const QList<Tag> merged = TagsMgr::mergeTags(c.base, c.local, c.remote);
        EXPECT_EQ(merged, c.expected) << c.name << "\n  got: " << show(merged) << "\n want: " << show(c.expected);
    }
}

// Writer and reader have to agree, so the payload is checked both as raw keys and through
// parseTagList.
TEST(TagsMergeTest, PayloadRoundTripsThroughTheReader)
{
    const QList<Tag> tags{t("t_a", "Work", 0, "#E5484D"), t("t_b", "Caf\u00e9 \U0001F600", 1)};
    const auto payload = TagsMgr::configPayload(tags);
    // The payload is dereferenced next, so an empty one has to end the test here.
    ASSERT_TRUE(payload);
    const auto body = MsgPack::unpack(*payload, true);
    ASSERT_TRUE(body);
    EXPECT_EQ(plainText(*body, "_sys"), QStringLiteral("tags"));
    EXPECT_EQ(body->size(), 2u) << "no other keys";
    // Works as an exact comparison because the tags already have orders 0 and 1 and colours as
    // text, which the reader takes over unchanged.
    EXPECT_EQ(TagsMgr::parseTagList(*body), tags);
    const PlainMap& first = *plainArray(*body, "tags")->front().mapPtr();
    // The reader takes a float order as 0, so an order written as a float would lose the
    // arrangement.
    EXPECT_TRUE(plainFind(first, "order")->isInt()) << "order as an integer";
    // The id, name, colour and order, and nothing else.
    EXPECT_EQ(first.size(), 4u);
}

// Separates flaws that disqualify a record from those that only cost it its version, which then
// counts as 1.
TEST(TagsMergeTest, ConfigRecordChecks)
{
    // The body travels as packed bytes inside the record, not as a nested map, so the cases need
    // it in that form.
    const auto body = [](const PlainMap& m) { return PlainValue(*Tervin::pack(m)); };
    const PlainMap tagsBody{{"_sys", "tags"}, {"tags", PlainArray{PlainMap{{"id", "t_a"}, {"name", "A"}}}}};
    const PlainMap good{{"type", "config"}, {"id", "9"}, {"ver", "12"}, {"data_plain", body(tagsBody)}};
    // Copies the good record and changes one key, or removes it when given nothing, so each case
    // differs from a valid record in a single point.
    const auto with = [&](const QString& key, std::optional<PlainValue> v) {
        PlainMap m = good;
        if (v) m[key] = *v;
        else m.erase(key);
        return m;
    };
    struct Case {
        const char* name;
        PlainMap record;
        std::optional<qint64> ver;  // nothing: not a tag-config
    };
    // A version is read from an integer or from text made of digits; "12a", 12.0 and a missing one
    // all give 1. Id, type, status and marker are stricter: an integer id is refused, though a
    // status that is not text is let through. The byte 0xc1 is never used in MessagePack, so that
    // body cannot be unpacked.
    const QList<Case> cases = {
        {"text version", good, 12},
        {"integer version", with("ver", PlainValue(12)), 12},
        {"version with letters", with("ver", PlainValue("12a")), 1},
        {"no version", with("ver", std::nullopt), 1},
        {"float version", with("ver", PlainValue(12.0)), 1},
        {"active", with("status", PlainValue("active")), 12},
        {"status not text counts as active", with("status", PlainValue(3)), 12},
        {"trashed", with("status", PlainValue("trash")), std::nullopt},
        {"another type", with("type", PlainValue("note")), std::nullopt},
        {"no id", with("id", std::nullopt), std::nullopt},
        {"integer id", with("id", PlainValue(9)), std::nullopt},
        {"body not bytes", with("data_plain", PlainValue("x")), std::nullopt},
        {"body not MessagePack", with("data_plain", PlainValue(QByteArray("\xc1\xc1"))), std::nullopt},
        {"other marker", with("data_plain", body({{"_sys", "other"}, {"tags", PlainArray{}}})), std::nullopt},
        {"no marker", with("data_plain", body({{"tags", PlainArray{}}})), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto candidate = TagsMgr::parseConfigRecord(c.record);
        // Compares presence first, as the candidate and the expected version are both dereferenced
        // below.
        ASSERT_EQ(candidate.has_value(), c.ver.has_value()) << c.name;
        if (!candidate) continue;
        EXPECT_EQ(candidate->ver, *c.ver) << c.name;
        // The accepted cases share one body, whose tag has neither colour nor order, so the
        // reader's defaults are expected.
        EXPECT_EQ(candidate->tags, QList<Tag>({t("t_a", "A", 0, "#888888")})) << c.name;
    }
}

}  // namespace
