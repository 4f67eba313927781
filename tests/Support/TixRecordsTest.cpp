/*
 * Checks how reply bodies decode into the ticket records, without a host or client. Small builders
 * make a valid row, comment and ticket, with() bends one field at a time, and bytes() turns the
 * result into the body handed to decode(). Since the starting point is valid, a refusal can be
 * traced to the one changed field. Bodies whose exact number text matters are written out by hand.
 */
#include "SupportFixture.h"

#include "Support/SupportJson.h"
#include "Support/TixRecords.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>

using namespace supporttest;

namespace {

QByteArray bytes(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject item(const QString& uuid = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"))
{
    return {{"uuid", uuid}, {"category", "bug"}, {"title", "Crash"}, {"status", "pending"},
            {"ts_a", 86400},  {"ts_m", 90000}};
}

QJsonObject comment()
{
    return {{"id", "c1"}, {"author_type", "admin"}, {"author_id", "s1"}, {"content", "Hi"}, {"ts_a", 86401}};
}

QJsonObject ticket()
{
    QJsonObject t = item();
    t.insert("content", "It crashed");
    t.insert("comments", QJsonArray{comment()});
    return t;
}

// Works on a copy, so the builders' values stay valid. An undefined value removes the key while a
// null one stays in the object, which lets tests tell an absent field from a null one.
QJsonObject with(QJsonObject o, const QString& key, const QJsonValue& v)
{
    if (v.isUndefined()) o.remove(key);
    else o.insert(key, v);
    return o;
}

QJsonObject list(const QJsonArray& rows)
{
    return {{"_res", "ok"}, {"results", rows}};
}

}  // namespace

TEST(TixRecords, ListRepliesDecodeWholeOrNotAtAll)
{
    const QJsonValue absent = QJsonValue::Undefined;
    // The optional count keeps an empty list (0 rows) apart from a body that does not decode
    // (nothing). One bad row refuses the whole reply, so no list is shown with rows silently
    // missing. The uuid is plain text at this level: "b" decodes. The number 9223372036854775808
    // is 2^63, one more than a signed 64-bit integer holds.
    struct Row {
        const char* name;
        QByteArray body;
        std::optional<qsizetype> rows;  // nothing: undecodable
    } rows[] = {
        {"two rows", bytes(list({item(), item("b")})), 2},
        {"empty results", bytes(list({})), 0},
        {"extra keys ignored", bytes(with(list({with(item(), "extra", 1)}), "more", "x")), 1},
        {"no results", bytes({{"_res", "ok"}}), std::nullopt},
        {"results null", bytes({{"_res", "ok"}, {"results", QJsonValue::Null}}), std::nullopt},
        {"results not an array", bytes({{"_res", "ok"}, {"results", QJsonObject{}}}), std::nullopt},
        {"one row without ts_m", bytes(list({item(), with(item(), "ts_m", absent)})), std::nullopt},
        {"a null title", bytes(list({with(item(), "title", QJsonValue::Null)})), std::nullopt},
        {"ts_a as text", bytes(list({with(item(), "ts_a", "86400")})), std::nullopt},
        {"ts_a with a fraction", "{\"_res\":\"ok\",\"results\":[{\"uuid\":\"u\",\"category\":\"bug\",\"title\":\"t\","
                                 "\"status\":\"s\",\"ts_a\":86400.5,\"ts_m\":1}]}",
         std::nullopt},
        {"ts_a beyond 64 bits", "{\"_res\":\"ok\",\"results\":[{\"uuid\":\"u\",\"category\":\"bug\",\"title\":\"t\","
                                "\"status\":\"s\",\"ts_a\":9223372036854775808,\"ts_m\":1}]}",
         std::nullopt},
        {"a row that is not an object", bytes(list({item(), 5})), std::nullopt},
        {"title as a number", bytes(list({with(item(), "title", 7)})), std::nullopt},
        {"marker missing", bytes({{"results", QJsonArray{}}}), std::nullopt},
        {"top level array", "[]", std::nullopt},
        {"not JSON", "{\"_res\":", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto out = TixListResp::decode(r.body);
        // Must stop the test on a mismatch, because the row count is read below whenever the body
        // decoded.
        ASSERT_EQ(out.has_value(), r.rows.has_value());
        if (out) {
            EXPECT_EQ(out->results.size(), *r.rows);
        }
    }
}

TEST(TixRecords, TimesAreExactWholeSecondsOfTheFullRange)
{
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; read through one
    // it would come out as 9007199254740992.
    const QByteArray body = "{\"_res\":\"ok\",\"results\":[{\"uuid\":\"u\",\"category\":\"bug\",\"title\":\"t\","
                            "\"status\":\"s\",\"ts_a\":86400,\"ts_m\":9007199254740993}]}";
    const auto out = TixListResp::decode(body);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->results[0].tsA, 86400);
    // 86400 seconds are exactly one day, so the time is midnight UTC on 2 January 1970. Reading it
    // as milliseconds would give a moment on 1 January.
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(out->results[0].tsA, QTimeZone::utc()),
              QDateTime(QDate(1970, 1, 2), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(out->results[0].tsM, 9007199254740993LL) << "integers are not read through a double";
}

TEST(TixRecords, DetailCreateAndEnvelopeReplies)
{
    const auto detail = TixDetailResp::decode(bytes({{"_res", "ok"}, {"ticket", ticket()}}));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->ticket.content, QStringLiteral("It crashed"));
    ASSERT_EQ(detail->ticket.comments.size(), 1);
    EXPECT_EQ(detail->ticket.comments[0],
              (TixComment{"c1", "admin", "s1", "Hi", 86401}));

    // An empty comment list is a valid ticket, but a missing one is not.
    EXPECT_TRUE(TixDetailResp::decode(bytes({{"_res", "ok"}, {"ticket", with(ticket(), "comments", QJsonArray{})}})));
    const QJsonValue absent = QJsonValue::Undefined;
    // The last two break a field inside a comment: a fault one level down still refuses the whole
    // ticket.
    for (const QJsonObject& bad : {with(ticket(), "comments", absent), with(ticket(), "content", absent),
                                   with(ticket(), "comments", QJsonArray{with(comment(), "author_id", absent)}),
                                   with(ticket(), "comments", QJsonArray{with(comment(), "ts_a", 1.5)})})
        EXPECT_FALSE(TixDetailResp::decode(bytes({{"_res", "ok"}, {"ticket", bad}})));
    EXPECT_FALSE(TixDetailResp::decode(bytes({{"_res", "ok"}})));

    // The uuid "x" passes because decoding asks only for text; whether it is a real uuid is for
    // the client to check.
    EXPECT_TRUE(TixResp::decode(bytes({{"_res", "ok"}, {"message", "created"}, {"uuid", "x"}})));
    EXPECT_FALSE(TixResp::decode(bytes({{"_res", "ok"}, {"uuid", "x"}}))) << "no message";

    // The envelope is more lenient than the rows: code and msg may be absent or null, whereas a
    // null title refuses a list. A value of the wrong type is refused in both.
    const auto env = TixEnvelope::decode(bytes({{"_res", "err"}, {"code", "c"}, {"msg", QJsonValue::Null}}));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->code, QStringLiteral("c"));
    EXPECT_FALSE(env->msg) << "null counts as absent";
    EXPECT_FALSE(TixEnvelope::decode(bytes({{"_res", "err"}, {"msg", 5}}))) << "msg must be text when present";
    EXPECT_FALSE(TixEnvelope::decode(bytes({{"_res", "err"}, {"code", 5}})));
    EXPECT_FALSE(TixEnvelope::decode(bytes({{"res", "ok"}})));
}
