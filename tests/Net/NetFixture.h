#pragma once

#include "NetTestSupport.h"

#include "Platform/LoadingMgr.h"

#include <gtest/gtest.h>

namespace nettest {

// Counts log records whose message is exactly `msg` (the capture adds a time stamp before it).
inline int lineCount(const mvtest::LogCapture& logs, const QString& msg)
{
    int n = 0;
    for (const auto& r : logs.records()) {
        const QString& f = r.full;
        // The size check keeps the index from going below zero, and the space keeps a longer word
        // from matching: "ping" is found in "12:00 ping" but not in "12:00 xping".
        if (f == msg || (f.endsWith(msg) && f.size() > msg.size() && f.at(f.size() - msg.size() - 1) == u' ')) ++n;
    }
    return n;
}

// A fresh client against the shared stand-in server, with every neighbour faked.
class NetFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(Peer::shared().isRunning()) << "the stand-in server did not start";
        peer().control({{"cmd", "reset"}});
        peer().control({{"cmd", "forget_devices"}});
        // The clock is in milliseconds and clock_ts in seconds. With both taken from the same
        // instant, the clock check passes unless a test sets another value.
        peer().control({{"cmd", "set"},
                        {"clock_ts", clock->nowMs() / 1000},
                        {"records", QJsonArray()},
                        {"deleted", QJsonArray()},
                        {"share_pending", QJsonArray()},
                        {"list_ver", "1"},
                        {"revisions", QJsonObject()},
                        {"revision_data", QJsonObject()},
                        {"account_key", QJsonValue::Null},
                        {"filekey_status", "safe_auth_required"},
                        {"app_data", QJsonObject{{"ver", 0}, {"file_id", "appdata-1"}}}});
        NetServices::setDeviceKeys(&keys);
        NetServices::setNearby(&nearby);
        NetServices::setConnection(&connection);
        NetServices::setLightEnc(&light);
        LoadingMgr::shared().reset();
        api = std::make_unique<API>();
        logs.clear();
    }
    void TearDown() override
    {
        mvtest::processEvents();
        NetServices::resetAll();
    }

    static Peer& peer() { return Peer::shared(); }
    int lines(const QString& msg) const { return lineCount(logs, msg); }
    template <class T>
    std::optional<T> run(QCoro::Task<T> task)
    {
        return nettest::run(std::move(task), &clock.clock());
    }
    API::RequestOutcome send(const QString& action, bool quiet = false, PlainMap params = {},
                             CancelToken cancel = {})
    {
        API::RequestOptions o;
        o.action = action;
        o.params = std::move(params);
        o.quiet = quiet;
        o.cancel = cancel;
        auto out = run(api->sendLocked(std::move(o)));
        // A run without a result becomes a network error, so callers can read the outcome without
        // testing an optional.
        if (!out) return APIErr::network(QStringLiteral("test timed out"));
        return *out;
    }
    // Starts already paired: no handshake is needed.
    void pair() { peer().pairAsApp(keys, QStringLiteral("7")); }

    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    mvtest::LogCapture logs;
    FakeApp app;
    FakeDeviceKeys keys;
    FakeNearby nearby;
    FakeConnection connection;
    FakeLightEnc light;
    // Declared last, so it is destroyed first, while the clock, the log capture and the fakes
    // above still exist.
    std::unique_ptr<API> api;
};

}  // namespace nettest
