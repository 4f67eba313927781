// The Bluetooth road of the pipeline, with a fake Nearby manager.

#include "NetFixture.h"

#include "NearbyProtocol/NearbyMessages.h"
#include "NearbyProtocol/NearbyValue.h"

using namespace nettest;

namespace {

using Kind = NearbyRequestResult::Kind;

// A reply of the phone: {"header": {"from", "ts"}, "body": body}, as the session delivers it.
NearbyRequestResult phoneReply(const QString& action, const NearbyValue& body)
{
    std::vector<std::pair<QString, NearbyValue>> header{{"from", NearbyValue::str(action)}, {"ts", NearbyValue::integer(5)}};
    // The encoded bytes serve twice, as the payload of the message and as the source of the
    // decoded form, so both halves of the result describe the same reply.
    const QByteArray inner = NearbyValue::mapOf({{"header", NearbyValue::mapOf(header)}, {"body", body}}).encode();
    const NearbyAppMessage msg = NearbyAppMessage::resp(QByteArray(16, 'r'), inner, {});
    return NearbyRequestResult::response(msg, NearbyInner::decode(inner, NearbyDirection::s2a));
}

// Steers the fake manager through two settings: decide says whether a request takes the Bluetooth
// road, and result says how the exchange ends. The requests themselves go through the ordinary API
// pipeline.
class NearbyRoadTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        pair();
        // A default-constructed SendResult means "not taken", which sends the request on to the
        // server. Only a first attempt is taken, and the generation is noted at that moment so
        // that a change during the wait can be noticed. takeIt is read at each call, so a test can
        // flip it after SetUp.
        nearby.decide = [this](const QString&, bool, bool first) {
            NetNearby::SendResult r;
            if (!takeIt || !first) return r;
            r.kind = NetNearby::SendResult::Kind::pending;
            r.handle = 1;
            r.generation = nearby.generation;
            return r;
        };
    }
    API::RequestOutcome sendNearby(const QString& action, bool quiet)
    {
        API::RequestOptions o;
        o.action = action;
        o.quiet = quiet;
        return *run(api->sendLocked(o));
    }
    bool takeIt = true;
};

TEST_F(NearbyRoadTest, OutcomesOfTheBluetoothExchange)
{
    const QString unreachable = "Unable to reach server. Please check your internet connection.";
    const QString notOverBt = "Not available over Bluetooth while the server is unreachable";
    // error is the text form of the expected error; when it is empty, the request must succeed and
    // deliver ver 3. The two lists are the exact banners expected.
    struct Case {
        const char* what;
        NearbyRequestResult result;
        bool quiet;
        QString error;
        QStringList danger, warning;
    };
    // Quiet hides the banner of a lost or timed-out exchange, but not the notice that the action
    // is unavailable over Bluetooth. A cancellation shows nothing even when not quiet. A body
    // without _res counts as success. In an error body, msg is preferred to code as the error
    // text, so "Later" replaces nearby_unavailable, and with neither the text is "Unknown error".
    // The auto form of try_later gives a warning and drops the delay from the error, while the
    // plain form gives a danger banner and keeps it.
    const QList<Case> cases = {
        {"ok body", phoneReply("app_get_data", NearbyValue::mapOf({{"_res", NearbyValue::str("ok")}, {"ver", NearbyValue::integer(3)}})),
         false, "", {}, {}},
        {"no _res", phoneReply("app_get_data", NearbyValue::mapOf({{"ver", NearbyValue::integer(3)}})), false, "", {}, {}},
        {"timed out, quiet", NearbyRequestResult::timedOut(std::nullopt), true,
         "network(\"The request timed out.\")", {}, {}},
        {"timed out", NearbyRequestResult::timedOut(std::nullopt), false, "network(\"The request timed out.\")",
         {unreachable}, {}},
        {"failed", NearbyRequestResult::failed(NearbyFailure::recordAuth), false,
         "network(\"The network connection was lost.\")", {unreachable}, {}},
        {"session ended", NearbyRequestResult::of(Kind::sessionEnded), false,
         "network(\"The network connection was lost.\")", {unreachable}, {}},
        {"cancelled", NearbyRequestResult::of(Kind::cancelled), false, "network(\"cancelled\")", {}, {}},
        {"turned off, quiet", NearbyRequestResult::of(Kind::turnedOff), true, "server(\"nearby_unavailable\")",
         {notOverBt}, {}},
        {"phone says unavailable", phoneReply("app_get_data", NearbyValue::mapOf({{"_res", NearbyValue::str("err")}, {"code", NearbyValue::str("nearby_unavailable")}, {"msg", NearbyValue::str("Later")}})),
         true, "server(\"Later\")", {notOverBt}, {}},
        {"auto try later", phoneReply("app_get_data", NearbyValue::mapOf({{"_res", NearbyValue::str("err")}, {"code", NearbyValue::str("try_later_auto 5 seconds")}})),
         false, "server(\"try_later\")", {}, {"Server is busy. Please try again later."}},
        {"plain try later", phoneReply("app_get_data", NearbyValue::mapOf({{"_res", NearbyValue::str("err")}, {"code", NearbyValue::str("try_later 3 seconds")}})),
         false, "server(\"try_later 3 seconds\")", {"Please wait 3 seconds before trying again"}, {}},
        {"unknown error", phoneReply("app_get_data", NearbyValue::mapOf({{"_res", NearbyValue::str("err")}})), false,
         "server(\"Unknown error\")", {"Unknown server error"}, {}},
        {"app_404 from the phone", phoneReply("app_get_data", NearbyValue::mapOf({{"_res", NearbyValue::str("err")}, {"code", NearbyValue::str("app_404")}})),
         false, "server(\"app_404\")", {"Server signature verification failed. Data may be compromised."}, {}},
    };
    for (const auto& c : cases) {
        // Only the banner lists are emptied per row; requests, resets and logouts keep adding up,
        // so the checks after the loop speak for the whole table.
        app.danger.clear();
        app.warning.clear();
        nearby.result = c.result;
        const auto out = sendNearby("app_get_data", c.quiet);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(out.ok()) << c.what << " " << out.error().textForm().toStdString();
            EXPECT_EQ(plainInt(out.value(), "ver"), 3) << c.what;
        } else {
            EXPECT_EQ(out.error().textForm(), c.error) << c.what;
        }
        EXPECT_EQ(app.danger, c.danger) << c.what;
        EXPECT_EQ(app.warning, c.warning) << c.what;
    }
    // Nothing went to the server, nothing was counted, nobody was logged out.
    EXPECT_TRUE(peer().requests().isEmpty());
    // Even app_404 and the signature banner it raises must leave this at zero when they come from
    // the phone.
    EXPECT_EQ(nearby.resets, 0);
    EXPECT_TRUE(app.logouts.isEmpty());
}

TEST_F(NearbyRoadTest, PackingFailureAndGenerationChange)
{
    // A packing failure is final: the caller gets a crypto error instead of a second try through
    // the server, and the banner appears although the request is quiet.
    nearby.decide = [](const QString&, bool, bool) {
        NetNearby::SendResult r;
        r.kind = NetNearby::SendResult::Kind::packingFailure;
        return r;
    };
    EXPECT_EQ(sendNearby("app_req_account_key", true).error().textForm(), "crypto");
    EXPECT_EQ(app.danger, QStringList{"Failed to pack message data."});

    SetUp();  // back to a road that takes requests
    app.danger.clear();
    nearby.result = phoneReply("app_get_data", NearbyValue::mapOf({{"ver", NearbyValue::integer(3)}}));
    // The reply itself is good, so the changed generation alone turns it into an error: an answer
    // that belongs to an earlier generation must not be used.
    nearby.generationAfterWait = nearby.generation + 1;
    EXPECT_EQ(sendNearby("app_get_data", true).error().textForm(), "server(\"nearby_unavailable\")");
    // Now a changed generation and a cancellation coincide. The cancellation wins, so the caller
    // sees its own cancel and not an unavailable road.
    nearby.generationAfterWait = nearby.generation + 1;
    nearby.result = NearbyRequestResult::of(Kind::cancelled);
    EXPECT_EQ(sendNearby("app_get_data", true).error().textForm(), "network(\"cancelled\")");
}

TEST_F(NearbyRoadTest, NotTakenOrResentRequestsGoToTheServer)
{
    // The manager is still asked first, which is why the action shows up in offeredActions
    // although the request ends up at the server.
    takeIt = false;
    EXPECT_TRUE(sendNearby("file_list", false).ok());
    EXPECT_EQ(peer().requestsFor("file_list").size(), 1);
    EXPECT_EQ(nearby.offeredActions, QStringList{"file_list"});

    // A resend is offered as a later attempt (which the manager never takes).
    QList<bool> firstFlags;
    // Other actions are left out of the flags, so the final comparison sees only the attempts of
    // this request.
    nearby.decide = [&firstFlags](const QString& action, bool, bool first) {
        if (action == QLatin1String("app_get_data")) firstFlags << first;
        return NetNearby::SendResult{};
    };
    // The sealed server_error spoils the first attempt and makes the client resend. The second
    // request succeeds, which gives two requests on the server and the flags true, then false.
    peer().queue("app_get_data", {{"sealed", QJsonObject{{"_res", "err"}, {"code", "server_error"}}}});
    EXPECT_TRUE(sendNearby("app_get_data", false).ok());
    EXPECT_EQ(peer().requestsFor("app_get_data").size(), 2);
    EXPECT_EQ(firstFlags, (QList<bool>{true, false}));

    // The offline mark of the poller reaches the manager.
    bool sawOffline = false;
    connection.offline = true;
    // Declines the request after noting the flag. The outcome of the ping is ignored, since only
    // what the manager was told matters here.
    nearby.decide = [&sawOffline](const QString&, bool offline, bool) {
        sawOffline = offline;
        return NetNearby::SendResult{};
    };
    sendNearby("ping", true);
    EXPECT_TRUE(sawOffline);

    // The road itself: a parameter that Nearby cannot carry fails to pack.
    EXPECT_THROW(API::makeNearbyInner("app_get_data", PlainMap{{"x", PlainValue(PlainOpaque{"Date"})}}, std::nullopt),
                 std::exception);
    // Raw parameters are returned beside the encoded message, not inside it, so they are compared
    // separately. Decoding uses a2s, the opposite direction to the phone's replies above.
    const auto enc = API::makeNearbyInner("app_set_data", PlainMap{{"ver", "4"}}, PlainArray{PlainValue(QByteArray("r"))});
    EXPECT_EQ(enc.raw, QList<QByteArray>{QByteArray("r")});
    const NearbyInner inner = NearbyInner::decode(enc.inner, NearbyDirection::a2s);
    EXPECT_EQ(inner.action, "app_set_data");
    // ts is in whole seconds, so the milliseconds are cut off: 1,999 ms would give 1. Exact
    // equality can be demanded because the time comes from the injected clock.
    EXPECT_EQ(inner.ts, NearbyValue::integer(clock->nowMs() / 1000));
}

}  // namespace
