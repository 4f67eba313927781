#pragma once

// The Bluetooth LE peripheral of this Mac on Linux: BlueZ over D-Bus (the GATT application with
// our service and three characteristics, the LE advertisement, the adapter's power) plus a
// BlueZ L2CAP socket with a dynamic PSM. Qt's own Bluetooth peripheral role cannot answer a read
// per request or choose the ATT error, so the GATT objects are ours: BlueZ calls them and we
// answer each call from the handler's reply.
//
// The a2s characteristic hands out its notifications through BlueZ's acquired-notify socket,
// which also tells us the subscribing central and its MTU. BlueZ sends notifications to every
// subscribed central and reports only the first subscriber to the application, so a second
// phone subscribing over GATT at the same time does not become a link of its own.
//
// Where the kernel has no Bluetooth sockets the channel is reported unpublished and the service
// runs on GATT alone. GUI thread only; every event goes synchronously to the one handler.
//
// The daemon and its adapter can go away under us: bluetoothd restarts (its bus name gets a new
// owner, or none for a while) and adapters are unplugged. Everything registered with the old
// daemon or adapter is gone then, so the power drops to `resetting` (daemon gone) or
// `unsupported` (no adapter) and the peripheral publishes afresh once the adapter is back.
// Only the current owner of the daemon's name may call our objects.

#include "Nearby/NearbyBleAdapter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class QDBusServiceWatcher;
class QSocketNotifier;
class NearbyBluezObjects;

class NearbyBleCoreAdapter final : public QObject, public NearbyBleAdapter {
    Q_OBJECT
public:
    static inline const QString bluezService = QStringLiteral("org.bluez");
    static constexpr int maxSduBytes = 65'535;

    // Starts looking for the Bluetooth adapter on `bus` at once; its power arrives as an event.
    NearbyBleCoreAdapter(NearbyBleToken token, Handler handler, QDBusConnection bus = QDBusConnection::systemBus(),
                         QObject* parent = nullptr);
    ~NearbyBleCoreAdapter() override;

    void publish(const NearbyBleIdentifiers& identifiers) override;
    void startAdvertising(const QString& serviceUuid) override;
    void stopAdvertising() override;
    bool isAdvertising() const override;
    bool notify(const QByteArray& bytes, const NearbyBlePeer& to) override;
    std::optional<QByteArray> read(int channel, int maxLength) override;
    std::optional<qint64> write(int channel, const QByteArray& bytes) override;
    void closeChannel(int channel) override;
    void forget(const NearbyBlePeer& peer) override;
    void withdrawL2cap() override;
    void shutdown() override;

    // Takes a connected channel socket (from the L2CAP listener) as the next channel number and
    // reports it; gives the number, or 0 when the handler refused it.
    int adoptChannel(int fd);

    // The central behind a BlueZ device object.
    static NearbyBlePeer peerOfDevice(const QString& devicePath);
    static QString attErrorName(NearbyBleAttError e);
    QString applicationPath() const { return m_basePath; }
    const QString& adapterPath() const { return m_hciPath; }
    std::optional<quint16> publishedPsm() const { return m_publishedPsm; }

private:
    friend class NearbyBluezObjects;
    struct Channel;
    struct Central;

    NearbyBleReply raise(const NearbyBleEvent& event);
    void raiseLater(const NearbyBleEvent& event);
    void discover();
    void onManagedObjects(const QDBusMessage& reply);
    void reportPower(NearbyBlePower power);
    void setPowerFromProperties(const QVariantMap& props);
    // Forgets the adapter object and whatever was registered on it.
    void forgetAdapter();
    void onDaemonOwnerChanged(const QString& newOwner);
    Q_SLOT void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    Q_SLOT void onInterfacesAdded(const QDBusMessage& message);
    Q_SLOT void onInterfacesRemoved(const QDBusMessage& message);

    // Calls BlueZ makes on our objects.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection);
    QString introspect(const QString& path) const;
    QDBusMessage answerRead(const QDBusMessage& m, const QString& path);
    QDBusMessage answerWrite(const QDBusMessage& m, const QString& path);
    QDBusMessage answerAcquireNotify(const QDBusMessage& m);
    QMap<QString, QVariantMap> interfacesOf(const QString& path) const;

    void listenL2cap();
    void onListenReadable();
    void onChannelReadable(int channel);
    void onChannelWritable(int channel);
    void onCentralReadable(const NearbyBlePeer& peer);
    void onCentralWritable(const NearbyBlePeer& peer);
    void dropCentral(const NearbyBlePeer& peer);

    NearbyBleToken m_token;
    Handler m_handler;
    QDBusConnection m_bus;
    bool m_alive = true;
    QString m_basePath;
    std::unique_ptr<NearbyBluezObjects> m_objects;
    bool m_objectsRegistered = false;
    std::unique_ptr<QDBusServiceWatcher> m_daemonWatcher;
    QString m_daemonOwner;  // the unique bus name of the daemon we talk to; empty while none
    QString m_hciPath;
    quint64 m_discoverSeq = 0;
    NearbyBlePower m_power = NearbyBlePower::unknown;
    bool m_powerReported = false;

    NearbyBleIdentifiers m_identifiers;
    bool m_appRequested = false;
    quint64 m_appSeq = 0;

    QString m_advertPath;
    QString m_advertUuid;
    quint64 m_advertSeq = 0;
    bool m_advertPending = false;
    bool m_advertising = false;

    int m_listenFd = -1;
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    std::optional<quint16> m_publishedPsm;
    QMap<int, std::shared_ptr<Channel>> m_channels;
    int m_nextChannel = 0;
    QHash<NearbyBlePeer, std::shared_ptr<Central>> m_centrals;
};
