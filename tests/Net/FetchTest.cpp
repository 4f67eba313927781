// The size-capped fetch against the stand-in server.

#include "NetFixture.h"

#include <QElapsedTimer>
#include <QNetworkRequest>

using namespace nettest;

namespace {

class FetchTest : public NetFixture {
protected:
    // Blocks until fetchData has finished and unwraps its result, for tests that need not step in
    // during the transfer. The default token is not cancelled by anyone.
    FetchResult get(const QString& path, FetchLimit limit = FetchLimit::standard,
                    FetchPolicy policy = FetchPolicy::normal, CancelToken cancel = {})
    {
        QNetworkRequest req(QUrl(peer().baseUrl() + path));
        // No automatic clock advance here: the 30-second bound of the control policy must not fire.
        return *nettest::run(fetchData(req, "GET", QByteArray(), limit, policy, 60'000, cancel));
    }
};

TEST_F(FetchTest, TheCapIsInclusive)
{
    struct Case {
        FetchLimit limit;
        int size;
        bool chunked;
        bool ok;
    };
    // The sizes straddle each cap: the last allowed byte count and one byte more. The unchunked
    // rows test a length known from the headers, the chunked ones a body that has to be counted as
    // it arrives.
    const QList<Case> cases = {
        {FetchLimit::standard, 1'048'576, false, true},
        {FetchLimit::standard, 1'048'577, false, false},
        {FetchLimit::standard, 1'048'576, true, true},
        {FetchLimit::standard, 1'048'577, true, false},  // no length announced: the crossing chunk
        {FetchLimit::large, 4'456'448, false, true},
        {FetchLimit::large, 4'456'449, false, false},
    };
    for (const auto& c : cases) {
        // At 65,536 bytes a chunk, 1,048,576 bytes fill exactly 16 chunks, so one byte more needs
        // a 17th and crosses the cap only at the very end.
        peer().queue("/clock", {{"size", c.size}, {"chunked", c.chunked}, {"chunk_size", 65'536}});
        const FetchResult r = get("/clock", c.limit);
        EXPECT_EQ(r.ok(), c.ok) << c.size << (c.chunked ? " chunked" : "");
        if (c.ok) {
            EXPECT_EQ(r.body.size(), c.size);
            EXPECT_EQ(r.response->status, 200);
        } else {
            EXPECT_EQ(r.error->kind, FetchError::Kind::tooLarge);
            EXPECT_TRUE(r.body.isEmpty());  // no partial body, ever
        }
    }
}

TEST_F(FetchTest, AnAnnouncedOversizeIsRefusedBeforeTheBody)
{
    // The body would take a minute of real time to arrive; the refusal does not wait for it.
    peer().queue("/clock", {{"announce", 1'048'577}, {"size", 100}, {"chunk_size", 10}, {"chunk_delay_ms", 60'000}});
    // QElapsedTimer measures real time and is independent of the injected clock. The 5-second
    // bound leaves room for a slow machine yet stays far below the 60-second delay between chunks,
    // so waiting for the body would fail the test.
    QElapsedTimer t;
    t.start();
    const FetchResult r = get("/clock");
    EXPECT_LT(t.elapsed(), 5'000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, FetchError::Kind::tooLarge);
}

TEST_F(FetchTest, ErrorStatusesAreAnswersNotFailures)
{
    // Here ok() means that a complete HTTP answer arrived, not that its status is 2xx. Callers
    // must therefore look at response->status themselves, and they still get the body of the
    // error.
    for (int status : {404, 500}) {
        peer().queue("/clock", {{"status", status}, {"text", "nope"}});
        const FetchResult r = get("/clock");
        ASSERT_TRUE(r.ok()) << status;
        EXPECT_EQ(r.response->status, status);
        EXPECT_EQ(r.body, "nope");
    }
}

// A plain TEST is enough, because the classification depends on the error code alone and needs
// neither server nor clock. NoError is in the table since the function must say false when there
// is no error at all.
TEST(FetchErrors, OnlyHttpStatusErrorsAreAnswers)
{
    // Once the headers are in, a status error is an answer with its body; a protocol failure
    // (a chunked body that cannot be decoded) or a failed resend means the body is incomplete.
    struct Case {
        QNetworkReply::NetworkError err;
        bool answer;
    };
    const Case cases[] = {
        {QNetworkReply::ContentAccessDenied, true},        // 403
        {QNetworkReply::ContentNotFoundError, true},       // 404
        {QNetworkReply::AuthenticationRequiredError, true}, // 401
        {QNetworkReply::ContentConflictError, true},       // 409
        {QNetworkReply::ContentGoneError, true},           // 410
        {QNetworkReply::UnknownContentError, true},        // other 4xx
        {QNetworkReply::InternalServerError, true},        // 500
        {QNetworkReply::ServiceUnavailableError, true},    // 503
        {QNetworkReply::UnknownServerError, true},         // other 5xx
        {QNetworkReply::ContentReSendError, false},
        {QNetworkReply::ProtocolUnknownError, false},
        {QNetworkReply::ProtocolInvalidOperationError, false},
        {QNetworkReply::ProtocolFailure, false},
        {QNetworkReply::RemoteHostClosedError, false},
        {QNetworkReply::OperationCanceledError, false},
        {QNetworkReply::NoError, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isHttpStatusError(c.err), c.answer) << int(c.err);
}

TEST_F(FetchTest, RedirectsAreFollowedOnlyUnderTheNormalPolicy)
{
    // The target answers "pong" and the redirect itself "moved", so the body as well as the status
    // shows which of the two responses came back.
    const QJsonObject redirect{{"status", 302},
                               {"text", "moved"},
                               {"headers", QJsonObject{{"Location", peer().baseUrl() + "/ping"}}}};
    peer().queue("/clock", redirect);
    FetchResult r = get("/clock", FetchLimit::standard, FetchPolicy::control);
    ASSERT_TRUE(r.ok()) << int(r.error->kind) << " " << r.error->description.toStdString();
    EXPECT_EQ(r.response->status, 302);
    EXPECT_EQ(r.body, "moved");

    // Queued anew so that the second request meets the same redirect, leaving the policy as the
    // only difference.
    peer().queue("/clock", redirect);
    r = get("/clock", FetchLimit::standard, FetchPolicy::normal);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.response->status, 200);
    EXPECT_EQ(r.body, "pong");
}

TEST_F(FetchTest, CancellationBeforeTheStartSendsNothingAndDuringItStopsTheTransfer)
{
    CancelToken early;
    early.cancel();
    FetchResult r = get("/clock", FetchLimit::standard, FetchPolicy::normal, early);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, FetchError::Kind::cancelled);
    EXPECT_EQ(r.error->description, "cancelled");
    // An empty request list proves that the token is checked before anything is sent, not merely
    // that the result is reported as cancelled.
    EXPECT_TRUE(peer().requests().isEmpty());

    peer().queue("/clock", {{"hold", true}});
    CancelToken late;
    std::optional<FetchResult> out;
    // Started without blocking, so the test can act in mid-transfer; the result appears in out
    // once the fetch ends. The token has to keep its link to the fetch after being handed over, as
    // cancel() is called on it only later.
    auto t = store(fetchData(QNetworkRequest(QUrl(peer().baseUrl() + "/clock")), "GET", QByteArray(),
                             FetchLimit::standard, FetchPolicy::normal, 60'000, late),
                   out);
    // Waiting for the server to see the request matters: cancelling sooner could hit the
    // not-yet-sent case already covered above.
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requests().size() == 1; }));
    late.cancel();
    ASSERT_TRUE(mvtest::runUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->error->kind, FetchError::Kind::cancelled);
}

TEST_F(FetchTest, TimeOutsRunOnTheInjectedClock)
{
    // The control policy bounds the whole transfer to 30 s, even while data keeps flowing.
    peer().queue("/clock", {{"size", 1000}, {"chunk_size", 10}, {"chunk_delay_ms", 50}});
    std::optional<FetchResult> out;
    // 1000 bytes in chunks of 10, 50 ms apart, take about 5 s of real time, so data is still
    // flowing when the injected clock reaches 30 s. The 60-second request time-out passed here
    // cannot be the one that fires.
    auto t = store(fetchData(QNetworkRequest(QUrl(peer().baseUrl() + "/clock")), "GET", QByteArray(),
                             FetchLimit::standard, FetchPolicy::control, 60'000, CancelToken()),
                   out);
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requests().size() == 1; }));
    clock->advance(29'999);
    // The predicate is never true, so this just runs the event loop for a while and gives a
    // time-out that fires too early the chance to show. The final 1 ms then pins the bound at
    // exactly 30,000 ms.
    mvtest::runUntil([] { return false; }, 100);
    EXPECT_FALSE(out.has_value());
    clock->advance(1);
    ASSERT_TRUE(mvtest::runUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->error->kind, FetchError::Kind::timedOut);

    // The request's own time-out is an idle bound: 60 s without data.
    peer().queue("/clock", {{"hold", true}});
    // Without the reset, the wait below would be satisfied at once by the result of the first
    // fetch.
    out.reset();
    auto t2 = store(fetchData(QNetworkRequest(QUrl(peer().baseUrl() + "/clock")), "GET", QByteArray(),
                              FetchLimit::standard, FetchPolicy::normal, 60'000, CancelToken()),
                    out);
    // The count is 2 because the first fetch's request is still on record. The clock may jump only
    // after this point: a bound that started after the jump would still have its full 60 s ahead.
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requests().size() == 2; }));
    clock->advance(60'000);
    ASSERT_TRUE(mvtest::runUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->error->kind, FetchError::Kind::timedOut);
    EXPECT_EQ(out->error->description, "The request timed out.");
}

}  // namespace
