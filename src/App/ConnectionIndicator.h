#pragma once

// The state behind the sidebar's status strip: the colour of the connection dot, whether it is
// dimmed because work or a keep-alive ping is in flight, and whether the loading bar shows. It
// follows the push channel, the server client, the reachability poller and the loading count.
// GUI thread only.

#include <QObject>

class API;
class HttpPollingMgr;
class LoadingMgr;
class WsMgr;

enum class StatusColor { gray, green, orange, blue };

struct ConnectionFacts {
    bool isOffline = false;      // the poller judged the server unreachable
    bool wsConnected = false;    // the push channel is connected
    bool pollerActive = false;   // the poller runs (the push channel is down)
    bool httpConnected = false;  // a handshake succeeded
};

// The first rule that holds: offline gray, connected green, polling orange, handshake blue, gray.
StatusColor statusColor(const ConnectionFacts& f);

class ConnectionIndicator : public QObject {
    Q_OBJECT
public:
    ConnectionIndicator(WsMgr& ws, API& api, HttpPollingMgr& polling, LoadingMgr& loading, QObject* parent = nullptr);
    // Over the shared instances.
    explicit ConnectionIndicator(QObject* parent = nullptr);

    StatusColor color() const;
    // The dot is dimmed while a push-channel ping or counted work is in flight.
    bool isBusy() const;
    bool isLoading() const;

Q_SIGNALS:
    void changed();

private:
    WsMgr& m_ws;
    API& m_api;
    HttpPollingMgr& m_polling;
    LoadingMgr& m_loading;
};
