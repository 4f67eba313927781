#pragma once

// The server client and the push channel as the session and the pairing flow use them. The
// application runs on AppNet::live() (API::shared() and WsMgr::shared()); view-model tests
// install their own to script the server's answers on virtual time.

#include "Net/WsMgr.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

class AppNet {
public:
    virtual ~AppNet() = default;

    // --- server client
    // True when a connection identity is held afterwards.
    virtual QCoro::Task<bool> handshake(QString deviceName) = 0;
    virtual void resetFileListState() = 0;
    virtual void dropCachedFullList() = 0;
    // The Access Point's new name was accepted by the server.
    virtual QCoro::Task<bool> appUpdate(QString name) = 0;
    virtual QCoro::Task<bool> acceptShares(QStringList shareIds) = 0;
    virtual QCoro::Task<bool> rejectShare(QString shareId, bool block) = 0;

    // --- push channel
    virtual WsState wsState() const = 0;
    virtual void wsConnect(bool shouldReconnect) = 0;
    virtual void wsDisconnect() = 0;
    virtual void wsReconnectOnForeground() = 0;
    // Calls `fn` on every state change while `context` lives; the connection can be dropped.
    virtual QMetaObject::Connection onWsStateChanged(QObject* context, std::function<void(WsState)> fn) = 0;

    static AppNet& live();
    // The network the shell uses now; tests install theirs (nullptr restores live()).
    static AppNet& current();
    static void setCurrent(AppNet* net);
};
