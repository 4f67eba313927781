#pragma once

// Shared set-up of the application-shell tests: device keys in an in-memory secret store,
// throw-away user defaults and data folder, virtual time, recorded banners, and a scripted
// server and push channel (AppNet) for the view-model tests.

#include "App/AppNet.h"
#include "App/ClipboardMgr.h"
#include "App/SessionStores.h"
#include "Core/AppServices.h"
#include "Core/CryptoMgr.h"
#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Platform/SecretStore.h"
#include "TestSupport.h"

#include <QImage>
#include <QMimeData>
#include <QWidget>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>

namespace apptest {

// True when an image holds anything besides one flat colour.
inline bool draws(const QImage& img)
{
    if (img.isNull()) return false;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (img.pixel(x, y) != first) return true;
    return false;
}

// Renders a widget and tells whether it drew something besides its background.
inline bool draws(QWidget& w)
{
    return draws(w.grab().toImage());
}

// Every banner, by style.
class Banners {
public:
    Banners()
    {
        AppServicesHooks h;
        h.dangerBanner = [this](const QString& m) { danger << m; };
        h.warningBanner = [this](const QString& m) { warning << m; };
        h.infoBanner = [this](const QString& m) { info << m; };
        h.successBanner = [this](const QString& m) { success << m; };
        AppServices::install(std::move(h));
    }
    ~Banners() { AppServices::reset(); }
    QStringList danger, warning, info, success;
};

// The system clipboard belongs to the desktop; this one records what the manager does to it.
class FakeBoard : public Pasteboard {
public:
    bool write(QMimeData* d) override
    {
        std::unique_ptr<QMimeData> owned(d);
        if (failWrites) return false;
        items.clear();
        for (const QString& f : d->formats()) items[f] = d->data(f);
        ++changes;
        return true;
    }
    void clear() override
    {
        items.clear();
        ++changes;
        ++clears;
    }
    std::optional<QByteArray> data(const QString& type) const override
    {
        auto it = items.find(type);
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    // Another program copies something.
    void foreignCopy(const QByteArray& text)
    {
        items = {{QStringLiteral("text/plain"), text}};
        ++changes;
    }
    std::map<QString, QByteArray> items;
    qint64 changes = 0;  // writes, clears and other programs' copies
    int clears = 0;
    bool failWrites = false;
};

// The server and push channel, scripted.
class FakeNet : public QObject, public AppNet {
    Q_OBJECT
public:
    QCoro::Task<bool> handshake(QString name) override
    {
        ++handshakes;
        handshakeNames << name;
        if (handshakeOk && CryptoMgr::shared().idType() == QLatin1String("tmp") && !CryptoMgr::shared().numericId())
            CryptoMgr::shared().setTmpConnId(QString::number(nextTmpId++));
        co_return handshakeOk;
    }
    void resetFileListState() override { ++listResets; }
    void dropCachedFullList() override { ++cacheDrops; }
    QCoro::Task<bool> appUpdate(QString name) override
    {
        updatedNames << name;
        if (appUpdateDelayMs > 0) co_await sleepFor(appUpdateDelayMs);
        co_return serverAccepts;
    }
    QCoro::Task<bool> acceptShares(QStringList ids) override
    {
        accepted << ids;
        co_return serverAccepts;
    }
    QCoro::Task<bool> rejectShare(QString id, bool block) override
    {
        rejected << id;
        co_return serverAccepts && !block;
    }
    WsState wsState() const override { return state; }
    void wsConnect(bool) override
    {
        ++connects;
        if (state == WsState::disconnected) setState(connectGoesTo);
    }
    void wsDisconnect() override
    {
        ++disconnects;
        setState(WsState::disconnected);
    }
    void wsReconnectOnForeground() override { ++foregroundReconnects; }
    QMetaObject::Connection onWsStateChanged(QObject* context, std::function<void(WsState)> fn) override
    {
        return connect(this, &FakeNet::stateChanged, context, [fn](int s) { fn(WsState(s)); });
    }
    void setState(WsState s)
    {
        if (state == s) return;
        state = s;
        Q_EMIT stateChanged(int(s));
    }

    bool handshakeOk = true;
    bool serverAccepts = true;
    qint64 appUpdateDelayMs = 0;  // the rename's answer comes after this long on the virtual clock
    int nextTmpId = 4821;
    WsState state = WsState::disconnected;
    WsState connectGoesTo = WsState::connecting;
    int handshakes = 0, listResets = 0, cacheDrops = 0, connects = 0, disconnects = 0, foregroundReconnects = 0;
    QStringList handshakeNames, updatedNames, accepted, rejected;

Q_SIGNALS:
    void stateChanged(int state);
};

// The ticket client keeps the device keys of its first use for the life of the process (the
// application has one set): this binds it, once, to an in-memory set that outlives every test,
// so that no test leaves it holding the keys of a fixture that is gone.
void bindTicketClient();

// Empties the window's banner queue (shared by the whole process), so that no case sees the
// banners of another.
void clearBannerQueue();

// Device keys over an in-memory store, installed as the shared ones; a scripted network; fresh
// user defaults, data folder and the default session stores.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bindTicketClient();
        clearBannerQueue();
        Keychain::setShared(&keychain);
        AppNet::setCurrent(&net);
        SessionStores::shared() = SessionStores::defaults();
        QStandardPaths::setTestModeEnabled(true);
    }
    void TearDown() override
    {
        mvtest::processEvents();
        // Banners of this case, and their timers on this case's clock, end with it.
        clearBannerQueue();
        CryptoMgr::setShared(nullptr);
        Keychain::setShared(nullptr);
        AppNet::setCurrent(nullptr);
        SessionStores::shared() = SessionStores::defaults();
    }
    CryptoMgr& makeMgr()
    {
        mgr = std::make_unique<CryptoMgr>(keychain);
        CryptoMgr::setShared(mgr.get());
        return *mgr;
    }
    SecureEntries storedEntries() const
    {
        auto blob = store.peek(SecureStorage::baseQuery(SecureStorage::blobAccount()));
        if (!blob) return {};
        return StorageBlob::decode(*blob).value_or(SecureEntries{});
    }

    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    MemorySecretStore store;
    SecureStorage storage{&store};
    Keychain keychain{storage};
    Banners banners;
    FakeNet net;
    std::unique_ptr<CryptoMgr> mgr;
};

// Device keys over a secret store that does not answer, installed as the shared ones while alive.
struct UnusableStorage {
    struct SilentStore : MemorySecretStore {
        SilentStore() { failOn(Op::read, SecretStatus::notAvailable); }
    };
    UnusableStorage() { CryptoMgr::setShared(&mgr); }
    ~UnusableStorage() { CryptoMgr::setShared(nullptr); }
    SilentStore store;
    SecureStorage storage{&store};
    Keychain keychain{storage};
    CryptoMgr mgr{keychain};
};

// The Safe's side of a pairing, with real keys: what a scanning phone sends.
struct SafeSide {
    SafeSide();
    QByteArray userPk, userSk, accountKey;
    // A valid "app_auth_result" body for the device whose encryption public key is given.
    PlainMap result(const QByteArray& devicePk, const QString& appId = QStringLiteral("77")) const;
};

}  // namespace apptest
