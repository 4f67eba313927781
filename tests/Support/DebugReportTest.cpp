#include "SupportFixture.h"

#include "Net/BoundedFetch.h"
#include "Platform/UserDefaults.h"
#include "Support/DebugReportAPI.h"

#include "Utf8TailOracle.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <limits>

using namespace supporttest;
using Case = DebugReportAPI::SendErr::Case;

namespace {

constexpr qint64 budget = DebugReportAPI::logBudgetBytes;
const QString note = DebugReportAPI::truncationNote;

// The budget counts UTF-8 bytes while QString::size() counts UTF-16 units: a euro sign is 1 there
// and 3 here.
qint64 utf8Size(const QString& s)
{
    return s.toUtf8().size();
}

}  // namespace

TEST(DebugReportTruncation, KeepsTheEndWithinTheByteBudget)
{
    const QString euro = QStringLiteral("€");  // three bytes
    struct Row {
        const char* name;
        QString text;
        QString expected;
    };
    const QString exact(budget, u'a');
    QString over = QString(budget, u'a') + u'b';
    // 10 + 3 * 100000 bytes: fewer characters than the budget, more bytes. The last 262,108
    // bytes begin with the final byte of a euro sign, which is dropped.
    const QString wide = QString(10, u'x') + euro.repeated(100'000);
    // The note takes 36 bytes, so a cut text keeps the last budget - 36 bytes: for one byte over,
    // budget - 37 of 'a' plus the 'b'. For the euro text, 262,108 / 3 gives 87,369 whole
    // characters and one byte left over. Text of exactly the budget gets no note.
    const Row rows[] = {
        {"exactly the budget", exact, exact},
        {"one byte over", over, note + QString(budget - 37, u'a') + u'b'},
        {"cut inside a character", wide, note + euro.repeated(87'369)},
        {"empty", QString(), QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString out = DebugReportAPI::truncateLogs(r.text, budget);
        EXPECT_EQ(out.size(), r.expected.size());
        EXPECT_TRUE(out == r.expected);
        EXPECT_LE(utf8Size(out), budget);
    }
    EXPECT_EQ(utf8Size(DebugReportAPI::truncateLogs(over, budget)), budget);
    // 36 + 3 * 87,369 is 262,143: the dropped partial character leaves the result one byte short,
    // and nothing fills the gap.
    EXPECT_EQ(utf8Size(DebugReportAPI::truncateLogs(wide, budget)), budget - 1);
    // A budget smaller than the note: only the end of the text.
    EXPECT_EQ(DebugReportAPI::truncateLogs(QStringLiteral("0123456789abcdef"), 10), QStringLiteral("6789abcdef"));
    EXPECT_EQ(DebugReportAPI::truncateLogs(QStringLiteral("0123456789abcdef"), 0), QString());
}

TEST(DebugReportTruncation, TailDropsOnlyTheSplitCharacter)
{
    const QByteArray euros = QStringLiteral("€€").toUtf8();      // 6 bytes
    const QByteArray face = QStringLiteral("a😀").toUtf8();      // 1 + 4 bytes
    // With max 5, the last 5 bytes of the two euro signs start with two stray bytes of the first,
    // so only the second remains. With max 3, the 4-byte face is lost and the result is empty. A
    // limit beyond the input returns it whole, and a negative one returns nothing.
    struct Row {
        QByteArray bytes;
        qint64 max;
        QString expected;
    } rows[] = {
        {euros, 6, QStringLiteral("€€")}, {euros, 5, QStringLiteral("€")}, {euros, 4, QStringLiteral("€")},
        {euros, 3, QStringLiteral("€")},  {euros, 2, QString()},           {face, 4, QStringLiteral("😀")},
        {face, 3, QString()},             {face, 99, QStringLiteral("a😀")}, {face, -1, QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.max);
        EXPECT_TRUE(DebugReportAPI::utf8Tail(r.bytes, r.max) == r.expected);
    }
}

TEST(DebugReportTruncation, TailMatchesTheByteByByteCutOnAnyBytes)
{
    // Invalid input never arises from text, but the cut must still give the same answer as
    // dropping one byte at a time, and stay linear.
    QRandomGenerator rng(24);
    const char alphabet[] = {'a', '\x80', '\xBF', '\xC2', '\xE0', '\xE2', '\xED', '\xF0', '\xF4', '\xF5', '\xA0', '\x9F'};
    // The fixed seed makes a failing case come back on the next run. Lengths go from 0 to 11 and
    // limits from 0 to 13, so empty input and limits past the end can both occur.
    for (int i = 0; i < 4000; ++i) {
        QByteArray bytes;
        const int n = int(rng.bounded(12));
        for (int j = 0; j < n; ++j) bytes += alphabet[rng.bounded(int(sizeof alphabet))];
        const qint64 max = rng.bounded(14);
        ASSERT_TRUE(DebugReportAPI::utf8Tail(bytes, max) == utf8TailByteByByte(bytes, max))
            << bytes.toHex(' ').toStdString() << " max " << max;
    }
    // The limit equals the whole size, yet the bytes in front of "end" still go, since no
    // character starts at them. Decoding the rest again after each dropped byte would take some
    // 200,000 passes.
    QByteArray big(200'000, '\x80');
    big += "end";
    EXPECT_EQ(DebugReportAPI::utf8Tail(big, big.size()), QStringLiteral("end"));
}

class DebugReportCooldown : public SupportFixture {};

TEST_F(DebugReportCooldown, CountsDownAndNeverExceedsItsMinute)
{
    DebugReportAPI api(peer().origin());
    EXPECT_EQ(api.cooldownRemaining(), 0);
    const double now = clock->nowSeconds();
    // The stored value is the moment the cooldown ends, in clock seconds, and the answer is
    // rounded up: 29.5 seconds left gives 30 and 0.4 gives 1, so 0 means the moment has come. NaN
    // and text count as no cooldown.
    struct Row {
        const char* name;
        QVariant stored;
        qint64 expected;
    } rows[] = {
        {"just started", now + 60, 60},
        {"half a second gone", now + 59.5, 60},
        {"part gone", now + 29.5, 30},
        {"under a second", now + 0.4, 1},
        {"just now", now, 0},
        {"in the past", now - 5, 0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
        {"not a double", QStringLiteral("soon"), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        UserDefaults::shared().set(DebugReportAPI::cooldownKey, r.stored);
        EXPECT_EQ(api.cooldownRemaining(), r.expected);
    }

    // The clock was set back an hour after a report (or the stored time is unbounded): the
    // wait is one cooldown from now, and it does run out.
    for (const double ahead : {3600.0, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(ahead);
        // Taken from the clock again, not from now, because the first pass moves the clock on by
        // 60 seconds.
        UserDefaults::shared().set(DebugReportAPI::cooldownKey, clock->nowSeconds() + ahead);
        EXPECT_EQ(api.cooldownRemaining(), 60);
        clock->advance(30'000);
        // A cap on the answer alone would not do: of the 3600 seconds stored, 3570 would remain
        // here and be capped to 60 again. The first reading therefore has to settle a new end
        // time.
        EXPECT_EQ(api.cooldownRemaining(), 30);
        clock->advance(30'000);
        EXPECT_EQ(api.cooldownRemaining(), 0);
    }
}

class DebugReportSend : public SupportFixture {
public:
    // A send that does not end records a failure that is not fatal and yields a default result, so
    // callers check the outcome before reading a code or an error.
    DebugReportAPI::SendResult send(const QString& logs)
    {
        auto out = run(api.send(logs));
        EXPECT_TRUE(out.has_value()) << "the send did not end";
        return out.value_or(DebugReportAPI::SendResult{});
    }
    DebugReportAPI api{peer().origin()};
};

TEST_F(DebugReportSend, ReportsTheCodeAndStartsTheCooldown)
{
    const auto first = send(QStringLiteral("line one\nline two 中文"));
    ASSERT_TRUE(first.ok()) << DebugReportAPI::SendErr::caseName(first.error->kind).toStdString();
    EXPECT_GE(*first.code, 100000);
    EXPECT_LE(*first.code, 999999);

    const QJsonArray sent = peer().requestsFor(QStringLiteral("debug"));
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject req = sent[0].toObject();
    EXPECT_EQ(req.value("headers").toObject().value("content-type").toString(), QStringLiteral("application/json"));
    EXPECT_EQ(req.value("headers").toObject().value("accept").toString(), QStringLiteral("application/json"));
    const QJsonObject expected{{"app", "mirvanta"},         {"platform", "macos"},  {"app_version", "v1.4.2 build 87"},
                               {"safe_id", safe1},          {"nickname", "Ann"},    {"logs", "line one\nline two 中文"}};
    EXPECT_EQ(req.value("body").toObject(), expected);

    EXPECT_EQ(api.cooldownRemaining(), 60);
    clock->advance(20'000);
    // 20 of the 60 seconds have gone, so the refusal carries the 40 that remain. The third report
    // passing after 40 more shows that a refused attempt does not restart the wait.
    const auto second = send(QStringLiteral("again"));
    ASSERT_TRUE(second.error);
    EXPECT_EQ(*second.error, (DebugReportAPI::SendErr{Case::cooldown, 40, {}}));
    EXPECT_EQ(peer().requestsFor(QStringLiteral("debug")).size(), 1) << "a refused report sends nothing";
    clock->advance(40'000);
    EXPECT_TRUE(send(QStringLiteral("later")).ok());
}

TEST_F(DebugReportSend, SignedOutAndVersionlessStillSendsStrings)
{
    session = SupportSession{};
    version.reset();
    const QString logs = QString(budget, u'z') + QStringLiteral("ü");  // over the budget by two bytes
    ASSERT_TRUE(send(logs).ok());
    const QJsonObject body = peer().requestsFor(QStringLiteral("debug"))[0].toObject().value("body").toObject();
    // An absent key reads as undefined, which does not equal a JSON string, so these checks demand
    // that the fields are sent even with no user.
    EXPECT_EQ(body.value("safe_id"), QJsonValue(QString()));
    EXPECT_EQ(body.value("nickname"), QJsonValue(QString()));
    EXPECT_EQ(body.value("app_version"), QJsonValue(QStringLiteral("Unknown")));
    const QString sentLogs = body.value("logs").toString();
    EXPECT_TRUE(sentLogs.startsWith(note));
    // Making room for the 36-byte note costs the text 38 of its leading characters: 2 for the
    // excess and 36 for the note. The two-byte last character survives whole.
    EXPECT_TRUE(sentLogs.endsWith(QStringLiteral("zü")));
    EXPECT_EQ(utf8Size(sentLogs), budget);
}

TEST_F(DebugReportSend, EveryReplyMapsToItsOutcome)
{
    using E = DebugReportAPI::SendErr;
    struct Row {
        const char* name;
        QJsonObject spec;
        std::optional<int> code;
        std::optional<E> error;  // the text of `network` is only checked to be present
    };
    const auto ok = [](const QJsonValue& code) { return QJsonObject{{"_res", "ok"}, {"code", code}}; };
    // A code counts only as a whole number from 100000 to 999999 beside the exact marker "ok".
    // Text in the code field becomes the error text, even beside "ok"; without such text the error
    // is invalid_response. A reply with no textual marker is a network failure. A 201 fails by its
    // status although its body is valid.
    const Row rows[] = {
        {"ok", {{"json", ok(123456)}}, 123456, {}},
        {"lowest code", {{"json", ok(100000)}}, 100000, {}},
        {"code too small", {{"json", ok(99999)}}, {}, E{Case::server, 0, "invalid_response"}},
        {"code too large", {{"json", ok(1000000)}}, {}, E{Case::server, 0, "invalid_response"}},
        {"code with a fraction", {{"json", ok(123456.5)}}, {}, E{Case::server, 0, "invalid_response"}},
        {"no code", {{"json", QJsonObject{{"_res", "ok"}}}}, {}, E{Case::server, 0, "invalid_response"}},
        {"code as text", {{"json", ok("123456")}}, {}, E{Case::server, 0, "123456"}},
        {"marker in capitals", {{"json", QJsonObject{{"_res", "OK"}, {"code", 123456}}}}, {},
         E{Case::server, 0, "invalid_response"}},
        {"refused with a code", {{"json", QJsonObject{{"_res", "err"}, {"code", "rate_limited"}}}}, {},
         E{Case::server, 0, "rate_limited"}},
        {"refused without a code", {{"json", QJsonObject{{"_res", "err"}}}}, {}, E{Case::server, 0, "invalid_response"}},
        {"no marker", {{"json", QJsonObject{{"res", "ok"}, {"code", 123456}}}}, {}, E{Case::network, 0, {}}},
        {"marker not text", {{"json", QJsonObject{{"_res", 1}, {"code", 123456}}}}, {}, E{Case::network, 0, {}}},
        {"not JSON", {{"text", "<html>"}}, {}, E{Case::network, 0, {}}},
        {"server error", {{"status", 500}, {"text", "oops"}}, {}, E{Case::http, 500, {}}},
        {"created is not ok", {{"status", 201}, {"json", ok(123456)}}, {}, E{Case::http, 201, {}}},
        {"redirect", {{"status", 302}, {"headers", QJsonObject{{"Location", peer().origin() + "/elsewhere"}}}}, {},
         E{Case::http, 302, {}}},
        {"reply over the cap", {{"size", 1'048'577}}, {}, E{Case::malformed, 0, {}}},
        {"connection dropped", {{"close", true}}, {}, E{Case::network, 0, {}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A row that succeeds starts the cooldown, which would make the next row's send be refused
        // before it reached the peer.
        UserDefaults::shared().remove(DebugReportAPI::cooldownKey);
        // A dropped connection is tried again by the transport: drop every attempt.
        peer().queue(QStringLiteral("debug"), r.spec, r.spec.contains("close") ? 5 : 1);
        const auto out = send(QStringLiteral("log"));
        EXPECT_EQ(out.code, r.code);
        ASSERT_EQ(out.error.has_value(), r.error.has_value());
        if (!r.error) {
            EXPECT_EQ(api.cooldownRemaining(), 60);
            continue;
        }
        EXPECT_EQ(out.error->kind, r.error->kind);
        EXPECT_EQ(out.error->number, r.error->number);
        if (r.error->kind == Case::network) {
            EXPECT_FALSE(out.error->text.isEmpty());
        } else {
            EXPECT_EQ(out.error->text, r.error->text);
        }
        EXPECT_EQ(api.cooldownRemaining(), 0) << "a failure leaves the cooldown alone";
    }
    // The log text went to the report address only.
    EXPECT_EQ(peer().requestsFor(QString()).size(), 0);
}

TEST_F(DebugReportSend, RefusesWithoutSendingWhenThereIsNothingOrNowhereToSend)
{
    const auto empty = send(QString());
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->kind, Case::malformed);

    // An empty origin leaves no endpoint to post to, which is reported as a network error, while
    // the empty log above is malformed.
    DebugReportAPI unconfigured{QString()};
    const auto nowhere = run(unconfigured.send(QStringLiteral("log")));
    ASSERT_TRUE(nowhere && nowhere->error);
    EXPECT_EQ(nowhere->error->kind, Case::network);
    EXPECT_TRUE(unconfigured.endpoint().isEmpty());
    EXPECT_EQ(peer().requests().size(), 0);
}

TEST_F(DebugReportSend, GivesUpAfterThirtySecondsOnTheInjectedClock)
{
    peer().queue(QStringLiteral("debug"), {{"hold", "never"}});
    Pending<DebugReportAPI::SendResult> pending(api.send(QStringLiteral("log")));
    // The request must be at the peer before the clock moves, so that the 30 seconds are spent
    // waiting for a reply. Handling events at 29,999 ms gives an early timeout the chance to show.
    ASSERT_TRUE(peer().waitHeld(1));
    clock->advance(29'999);
    mvtest::processEvents();
    EXPECT_FALSE(pending.done());
    clock->advance(1);
    const auto out = pending.wait();
    ASSERT_TRUE(out && out->error);
    EXPECT_EQ(out->error->kind, Case::network);
    EXPECT_EQ(out->error->text, timedOutDescription());
}
