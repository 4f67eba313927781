/*
 * Pins down how a failure turns into a text, a waiting time and a reaction. The first tests work
 * on plain values and compare only what comes back. The later ones run handleServerError on a
 * NetFixture and read its returned pair of delay and verdict together with the traces left
 * elsewhere: banners in app.danger, log lines, logouts, notifications and reconnect requests.
 * Those recorders keep what earlier calls put there, so a test clears them or allows for their
 * contents before it judges the next call.
 */
#include "Net/API.h"
#include "Net/KPS.h"

#include "NetFixture.h"

#include "Platform/NotificationHub.h"

using namespace nettest;

namespace {

TEST(APIErrTest, TextFormNamesTheCaseAndQuotesTextPayloads)
{
    // A number payload stands bare in the parentheses, a text payload stands in quotes, and a case
    // without a payload is just its name.
    EXPECT_EQ(APIErr::http(404).textForm(), "http(404)");
    EXPECT_EQ(APIErr::server("file_ver_conflict").textForm(), "server(\"file_ver_conflict\")");
    EXPECT_EQ(APIErr::network("cancelled").textForm(), "network(\"cancelled\")");
    EXPECT_EQ(APIErr::aborted().textForm(), "aborted");
    EXPECT_EQ(APIErr::handshake().textForm(), "handshake");
    // A quote inside the payload is escaped, so a search for a plain code still finds it.
    const QString t = APIErr::server("say \"file_access_deny\" \\ now").textForm();
    EXPECT_EQ(t, "server(\"say \\\"file_access_deny\\\" \\\\ now\")");
    EXPECT_TRUE(t.contains("file_access_deny"));
    // A line break becomes the two characters backslash and n, which keeps the text form on one
    // line.
    EXPECT_EQ(APIErr::server("a\nb").textForm(), "server(\"a\\nb\")");
}

// The form is a lower-case keyword, a number without a sign and a unit of seconds or milliseconds,
// singular or plural. Runs of spaces between the parts and at the end are accepted, a fourth word
// is not. The result is in milliseconds, so 5 seconds gives 5000.
TEST(TryLaterTest, ReadsOnlyTheExactThreePartForm)
{
    struct Case {
        const char* code;
        std::optional<std::pair<bool, qint64>> expected;
    };
    // Waits are capped at one day: 99999999 seconds would be 99,999,999,000 ms and comes out as
    // 86,400,000. The case with 9223372036854775807 is the largest qint64, so multiplying it by
    // 1000 before applying the cap would overflow. One with twenty nines does not fit a qint64 at
    // all and is refused instead of capped.
    const QList<Case> cases = {
        {"try_later 1500 milliseconds", std::make_pair(false, 1500)},
        {"try_later_auto 5 seconds", std::make_pair(true, 5000)},
        {"try_later  2   second ", std::make_pair(false, 2000)},
        {"try_later 1 millisecond", std::make_pair(false, 1)},
        {"try_later 0 seconds", std::make_pair(false, 0)},
        {"try_later 99999999 seconds", std::make_pair(false, 86'400'000)},
        {"try_later 90000000 milliseconds", std::make_pair(false, 86'400'000)},
        {"try_later 9223372036854775807 seconds", std::make_pair(false, 86'400'000)},
        {"try_later 5", std::nullopt},
        {"Try_later 5 seconds", std::nullopt},
        {"try_later -5 seconds", std::nullopt},
        {"try_later +5 seconds", std::nullopt},
        {"try_later 5 minutes", std::nullopt},
        {"try_later 99999999999999999999 seconds", std::nullopt},
        {"try_later 5 seconds now", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = KPS::parseTryLater(QString::fromUtf8(c.code));
        // Stops at the first disagreement. Once both sides agree, the check on got below also
        // covers reading c.expected, which is empty for the refused forms.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.code;
        if (got) {
            EXPECT_EQ(got->automatic, c.expected->first) << c.code;
            EXPECT_EQ(got->delayMs, c.expected->second) << c.code;
        }
    }
    EXPECT_FALSE(KPS::parseTryLater(std::nullopt));
}

TEST(TryLaterTest, WaitTextUsesOneDecimalBelowASecond)
{
    // From a second upwards the text shows whole seconds, so 1500 ms reads as 2. Below a second it
    // shows one decimal, and 999 ms, being 0.999 s, is rounded to 1.0 and not cut to 0.9.
    EXPECT_EQ(API::tryLaterMessage("try_later 1500 milliseconds"), "Please wait 2 seconds before trying again");
    EXPECT_EQ(API::tryLaterMessage("try_later 999 milliseconds"), "Please wait 1.0 seconds before trying again");
    EXPECT_EQ(API::tryLaterMessage("try_later 0 milliseconds"), "Please wait 0.0 seconds before trying again");
    // The one-day cap of the parser shows here as well: 86,400,000 ms is 86400 seconds.
    EXPECT_EQ(API::tryLaterMessage("try_later 99999999 seconds"), "Please wait 86400 seconds before trying again");
    EXPECT_FALSE(API::tryLaterMessage("server_error"));
}

TEST(HttpStatusTest, MessagesByStatus)
{
    // 401 and 403 have texts of their own. The pair 499 and 500 marks the border where the text
    // with the number gives way to the common server text, and 204 shows that a success code is
    // worded as a failed request too.
    EXPECT_EQ(API::httpStatusMessage(403), "Access denied by server.");
    EXPECT_EQ(API::httpStatusMessage(401), "Authentication failed. Please try again.");
    EXPECT_EQ(API::httpStatusMessage(204), "Request failed (HTTP 204). Please try again.");
    EXPECT_EQ(API::httpStatusMessage(499), "Request failed (HTTP 499). Please try again.");
    EXPECT_EQ(API::httpStatusMessage(500), "Server error. Please try again later.");
    EXPECT_EQ(API::httpStatusMessage(503), "Server error. Please try again later.");
}

TEST(ErrorMessageTest, TablesDifferWhereTheyShould)
{
    // The two tables must not be merged: the same code gives different advice in each, and a code
    // known to one may be unknown to the other. An unknown code falls back to the code in brackets
    // followed by the server's message, as file_ver_conflict does in KPS and ap_404 does in API.
    EXPECT_EQ(API::generalErrorMessage(QString("sign_invalid"), {}), "Failed to open signature");
    EXPECT_EQ(KPS::errorMessage(QString("sign_invalid"), {}), "Sign key invalid. Please log in again.");
    EXPECT_EQ(API::generalErrorMessage(QString("file_ver_conflict"), {}), "Version conflict, merging...");
    EXPECT_EQ(KPS::errorMessage(QString("file_ver_conflict"), QString("m")), "[file_ver_conflict] m");
    EXPECT_EQ(API::generalErrorMessage(QString("ap_404"), QString("gone")), "[ap_404] gone");
    EXPECT_EQ(KPS::errorMessage(QString("ap_404"), QString("gone")), "Access point does not exist");
    EXPECT_EQ(KPS::errorMessage(QString("fail to open data"), {}),
              "Server data unavailable. DEV server may not be initialized.");
    EXPECT_EQ(API::generalErrorMessage(QString("odd"), {}), "[odd]");
    EXPECT_EQ(API::generalErrorMessage(QString(""), QString("just text")), "just text");
    EXPECT_EQ(API::generalErrorMessage({}, {}), "Unknown server error");
}

// The judgement of one error map: its verdict, what it logs and shows, and what it sets off.
class HandleServerErrorTest : public NetFixture {};

// Builds an error map as the server would send it. A null argument leaves its key out altogether,
// so errMap(nullptr) is an error that has no code.
PlainMap errMap(const char* code, const char* msg = nullptr)
{
    PlainMap m{{"_res", "err"}};
    if (code) m["code"] = QString::fromUtf8(code);
    if (msg) m["msg"] = QString::fromUtf8(msg);
    return m;
}

TEST_F(HandleServerErrorTest, VerdictsBannersAndLogs)
{
    using K = API::ServerErrorKind;
    struct Case {
        PlainMap map;
        // The call below takes attempt between hint and verified, so the order of these fields is
        // not the order of the arguments.
        bool hint, verified, generic;
        // Number of tries already made. It drives the growing delay: app_credential_pending waits
        // 300, 600 and 1200 ms for attempts 0, 1 and 2.
        qint64 attempt;
        qint64 delay;
        K kind;
        QString banner;  // danger banner, empty: none
        QString log;     // one expected log line, empty: none checked
    };
    const QString sigFailed = "Server signature verification failed. Data may be compromised.";
    // A map counts as an error only through "_res", so the first two rows are notAnError although
    // they carry a code. No unverified row leads to a resend, whatever its code. A verified
    // try_later_auto is resent up to a wait of 30 seconds; at 31 seconds it is handled with a
    // delay of 0. With hint false, hash_mismatch loses the advice that follows its first words.
    const QList<Case> cases = {
        {PlainMap{{"_res", "ok"}, {"code", "server_error"}}, true, true, false, 0, 0, K::notAnError, {}, {}},
        {PlainMap{{"code", "server_error"}}, true, true, false, 0, 0, K::notAnError, {}, {}},
        {errMap("sign_invalid"), true, false, true, 0, 0, K::handled, sigFailed,
         "[API] 未驗證身份錯誤，拒絕清除配對或金鑰"},
        {errMap("app_404"), true, false, false, 0, 0, K::handled, sigFailed, {}},
        {errMap("try_later_auto 30 seconds"), true, true, false, 0, 30'000, K::resend, {},
         "[API] 收到 try_later_auto，將在 30000 ms 後重試"},
        {errMap("try_later_auto 31 seconds"), true, true, false, 0, 0, K::handled, {},
         "[API] try_later_auto 不自動重送：驗章 true，等待 31000 ms"},
        {errMap("try_later_auto 5 seconds"), true, false, true, 0, 0, K::handled, {},
         "[API] try_later_auto 不自動重送：驗章 false，等待 5000 ms"},
        {errMap("server_error"), true, false, true, 0, 0, K::handled, "Server error. Please try again later.",
         "[API] 未驗章的 server_error 不自動重送"},
        {errMap("app_credential_pending"), true, false, false, 0, 0, K::handled, {},
         "[API] 未驗章的 app_credential_pending 不自動重送"},
        {errMap("app_credential_pending"), true, true, false, 0, 300, K::resend, {},
         "[API] App credential 失效待排空，300 ms 後有限重試"},
        {errMap("app_credential_pending"), true, true, false, 1, 600, K::resend, {}, {}},
        {errMap("app_credential_pending"), true, true, false, 2, 1200, K::resend, {}, {}},
        {errMap("server_error"), true, true, false, 0, 500, K::resend, {},
         "[API] 暫時性伺服器錯誤，500 ms 後有限重試"},
        {errMap("hash_mismatch"), true, true, false, 0, 0, K::handled,
         "Hash not match. Please check your connection and try again.", {}},
        {errMap("hash_mismatch"), false, true, false, 0, 0, K::handled, "Hash not match", {}},
        {errMap("try_later 1500 milliseconds"), true, true, false, 0, 0, K::handled,
         "Please wait 2 seconds before trying again", "[API] try_later 錯誤：Please wait 2 seconds before trying again"},
        {errMap("file_ver_conflict"), true, false, true, 0, 0, K::handled, "Server error. Please try again later.",
         "[API] 未驗章的伺服器錯誤，只顯示通用提示"},
        {errMap("file_ver_conflict"), true, true, false, 0, 0, K::handled, "Version conflict, merging...", {}},
        {errMap("ap_404", "Gone"), true, true, false, 0, 0, K::handled, "[ap_404] Gone", {}},
        {errMap(nullptr), true, true, false, 0, 0, K::handled, "Unknown server error", {}},
    };
    for (const auto& c : cases) {
        // Banners and log lines would otherwise pile up over the rows and be charged to the wrong
        // case.
        app.danger.clear();
        logs.clear();
        const auto [delay, kind] = api->handleServerError(c.map, c.hint, c.attempt, c.verified, c.generic);
        const QString label = plainDebugText(PlainValue(c.map));
        EXPECT_EQ(kind, c.kind) << label.toStdString();
        EXPECT_EQ(delay, c.delay) << label.toStdString();
        // Comparing the whole list also catches a second banner, or one where none should appear.
        EXPECT_EQ(app.danger, c.banner.isEmpty() ? QStringList() : QStringList{c.banner}) << label.toStdString();
        if (!c.log.isEmpty()) {
            EXPECT_EQ(lines(c.log), 1) << label.toStdString() << " / " << c.log.toStdString();
        }
        // The sign_invalid and app_404 rows are unverified, so even they must leave the session
        // alone.
        EXPECT_TRUE(app.logouts.isEmpty());
    }
}

TEST_F(HandleServerErrorTest, VerifiedIdentityErrorsActPlainOnesNever)
{
    int appDeleted = 0;
    QObject ctx;
    // The handler counts through a reference to a local variable, so it must not be run after this
    // test has ended.
    NotificationHub::shared().observe("WsMgr.appDeleted", &ctx, [&](const Notification&) { ++appDeleted; });

    // Unverified: nothing happens to keys, pairing or the session.
    api->handleServerError(errMap("sign_invalid"), true, 0, false, true);
    api->handleServerError(errMap("app_404"), true, 0, false, true);
    EXPECT_TRUE(app.logouts.isEmpty());
    EXPECT_EQ(appDeleted, 0);

    auto r = api->handleServerError(errMap("app_404"), true, 0, true, false);
    EXPECT_EQ(r.second, API::ServerErrorKind::handled);
    // The unverified app_404 above left the counter at 0, so this single post comes from the
    // verified call.
    EXPECT_EQ(appDeleted, 1);
    EXPECT_EQ(lines("[API] app_404：Safe 已刪除 Access Point，傳送 .appDeleted 以完整登出"), 1);

    // The unverified calls have already shown signature banners; without clearing them the
    // comparison with one banner below would fail.
    app.danger.clear();
    r = api->handleServerError(errMap("sign_invalid"), true, 0, true, false);
    EXPECT_EQ(r.second, API::ServerErrorKind::handled);
    ASSERT_EQ(app.logouts.size(), 1);
    EXPECT_EQ(app.logouts[0], std::make_pair(1, true));  // new device keys, Safe data purged
    EXPECT_EQ(app.danger, QStringList{"Failed to open signature. Please use recovery to restore your account."});
    EXPECT_EQ(lines("[API] 簽章金鑰無效，正在刪除無效金鑰"), 1);

    // A stale credential is cured by a new connection: the caller is told to resend after 100 ms,
    // and one reconnect is requested meanwhile.
    r = api->handleServerError(errMap("app_credential_stale"), true, 0, true, false);
    EXPECT_EQ(r, std::make_pair(qint64(100), API::ServerErrorKind::resend));
    EXPECT_EQ(connection.credentialReconnects, QList<qint64>{0});
}

}  // namespace
