/*
 * Offers a GATT service, an LE advertisement and an L2CAP listener through BlueZ, and turns what
 * comes back into events for one handler. discover() must first find an adapter on the bus, since
 * publish() and startAdvertising() do nothing until its path is known. BlueZ then calls back into
 * the virtual object tree, where handleMessage() builds replies from interfacesOf() and from the
 * handler's answers. Notifications and L2CAP data bypass D-Bus and run over sockets watched by
 * notifiers. Sequence counters discard answers to superseded requests, and m_alive gates the
 * traffic once shutdown() has run.
 */
#include "Nearby/NearbyBleCoreAdapter.h"

#include "Platform/AppLogger.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QtEndian>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using NearbyDBusInterfaces = QMap<QString, QVariantMap>;
using NearbyDBusObjects = QMap<QDBusObjectPath, NearbyDBusInterfaces>;

namespace {

const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kGattManager = QStringLiteral("org.bluez.GattManager1");
const QString kAdvertisingManager = QStringLiteral("org.bluez.LEAdvertisingManager1");
const QString kGattService = QStringLiteral("org.bluez.GattService1");
const QString kGattCharacteristic = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kAdvertisement = QStringLiteral("org.bluez.LEAdvertisement1");
const QString kNotPermitted = QStringLiteral("org.bluez.Error.NotPermitted");
const QString kNotSupported = QStringLiteral("org.bluez.Error.NotSupported");
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// The kernel's Bluetooth socket interface (a stable ABI), written out here so that building
// needs no Bluetooth development headers.
constexpr int kAfBluetooth = 31;
constexpr int kBtProtoL2cap = 0;
constexpr int kSolBluetooth = 274;
constexpr int kBtSndMtu = 12;
constexpr unsigned char kBdaddrLePublic = 1;
// Must match the kernel's L2CAP socket address byte for byte, because it is cast to sockaddr and
// passed with its sizeof. The fields take 2 + 2 + 6 + 2 + 1 = 13 bytes, padded to 14. The defaults
// describe a listener on any local adapter, with the LE address type selecting LE rather than
// classic Bluetooth.
struct L2capAddress {
    sa_family_t family = kAfBluetooth;
    unsigned short psm = 0;  // little-endian; 0 asks for a dynamic PSM
    unsigned char bdaddr[6] = {};
    unsigned short cid = 0;
    unsigned char bdaddrType = kBdaddrLePublic;
};

// The namespace of the stable per-device peer identifiers.
const QUuid kPeerNamespace(QStringLiteral("{3b9d5c1e-7f2a-4e0b-9a61-2c8d4f7e1b05}"));

// The static initializer runs its lambda once per process, however many adapters are built.
// Without the registration QtDBus could not marshal the nested maps used by GetManagedObjects in
// either direction.
void registerTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<NearbyDBusInterfaces>();
        qDBusRegisterMetaType<NearbyDBusObjects>();
        return true;
    }();
    Q_UNUSED(done);
}

// The process id keeps two processes apart and the counter keeps two adapters in one process
// apart. In process 4242 the first path ends in nearby4242_1 and the next in nearby4242_2.
QString nextBasePath()
{
    static quint64 counter = 0;
    return QStringLiteral("/app/mirvanta/nearby%1_%2").arg(quint64(::getpid())).arg(++counter);
}

// Separates "nothing to read or no room right now" from a real socket failure. Callers retry later
// on the former and give up on the latter.
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

// Receives the D-Bus calls for the whole object tree and forwards them to the adapter. The back
// pointer is not owning: the adapter holds this object and unregisters it from the bus in
// shutdown().
class NearbyBluezObjects final : public QDBusVirtualObject {
public:
    explicit NearbyBluezObjects(NearbyBleCoreAdapter* adapter) : m_adapter(adapter) {}
    QString introspect(const QString& path) const override { return m_adapter->introspect(path); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        return m_adapter->handleMessage(message, connection);
    }

private:
    NearbyBleCoreAdapter* m_adapter;
};

// One open L2CAP connection, owning its descriptor. It is held by shared_ptr so that a method
// which has looked it up keeps it alive even if the handler closes the channel during an event.
struct NearbyBleCoreAdapter::Channel {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    QByteArray leftover;  // the rest of a packet longer than the reader's limit
    // Zero means the limit could not be learned, and write() then passes the bytes on uncapped.
    int sendMtu = 0;
    ~Channel()
    {
        // The notifiers go before the descriptor is closed. Members are destroyed only after this
        // body, so otherwise the event loop would briefly watch a number that is closed or already
        // reused.
        readable.reset();
        writable.reset();
        if (fd >= 0) ::close(fd);
    }
};

// One subscription to notifications, keyed by peer in m_centrals. It owns its socket end in the
// same way as Channel, so dropping the last reference is what tells BlueZ that notifying is over.
struct NearbyBleCoreAdapter::Central {
    int fd = -1;  // our end of the acquired-notify socket
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    ~Central()
    {
        readable.reset();
        writable.reset();
        if (fd >= 0) ::close(fd);
    }
};

NearbyBleCoreAdapter::NearbyBleCoreAdapter(NearbyBleToken token, Handler handler, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_token(token), m_handler(std::move(handler)), m_bus(std::move(bus)), m_basePath(nextBasePath())
{
    registerTypes();
    m_objects = std::make_unique<NearbyBluezObjects>(this);
    // SubPath routes the base path and everything below it to one object, so the service, its
    // characteristics and each new advertisement path need no registration of their own.
    m_objectsRegistered = m_bus.registerVirtualObject(m_basePath, m_objects.get(), QDBusConnection::SubPath);
    if (!m_objectsRegistered) logWarning(QStringLiteral("[Nearby] 無法登記藍牙服務物件"));
    m_daemonWatcher =
        std::make_unique<QDBusServiceWatcher>(bluezService, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_daemonWatcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { onDaemonOwnerChanged(newOwner); });
    // The signals are subscribed before discover() asks for the present state, so an adapter that
    // appears in between is not missed.
    m_bus.connect(bluezService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"), this,
                  SLOT(onInterfacesAdded(QDBusMessage)));
    m_bus.connect(bluezService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved(QDBusMessage)));
    discover();
}

NearbyBleCoreAdapter::~NearbyBleCoreAdapter()
{
    shutdown();
}

// A version 5 UUID is a hash of namespace and name, so the same device path gives the same peer in
// every call and every run, with no table to keep.
NearbyBlePeer NearbyBleCoreAdapter::peerOfDevice(const QString& devicePath)
{
    return NearbyBlePeer{QUuid::createUuidV5(kPeerNamespace, devicePath)};
}

QString NearbyBleCoreAdapter::attErrorName(NearbyBleAttError e)
{
    // BlueZ turns these names into ATT codes: InvalidOffset 0x07, NotPermitted the permission
    // error of the operation (0x02 for reads, 0x03 for writes), InvalidValueLength 0x0D.
    switch (e) {
    case NearbyBleAttError::invalidOffset: return QStringLiteral("org.bluez.Error.InvalidOffset");
    case NearbyBleAttError::readNotPermitted:
    case NearbyBleAttError::writeNotPermitted: return kNotPermitted;
    case NearbyBleAttError::invalidAttributeValueLength: return QStringLiteral("org.bluez.Error.InvalidValueLength");
    }
    // A value outside the cases above still ends as a refusal.
    return kNotPermitted;
}

// Calls the handler synchronously and hands back its answer, tagged with the token's generation
// and serial so that the receiver can tell which adapter spoke. After shutdown() the answer is a
// rejection without any call. The handler may call back into this object, even shut it down, so
// callers must look at their state again afterwards.
NearbyBleReply NearbyBleCoreAdapter::raise(const NearbyBleEvent& event)
{
    if (!m_alive || !m_handler) return NearbyBleReply::reject();
    return m_handler(m_token.generation, m_token.serial, event);
}

// Queues the event for the event loop, so that a handler calling publish() or read() is not
// re-entered before that call returns. The liveness check is made at delivery, because shutdown()
// may happen while the event waits.
void NearbyBleCoreAdapter::raiseLater(const NearbyBleEvent& event)
{
    QPointer<NearbyBleCoreAdapter> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, event] {
            if (self && self->m_alive) self->raise(event);
        },
        Qt::QueuedConnection);
}

// ---- the Bluetooth adapter and its power -----------------------------------------------------

void NearbyBleCoreAdapter::discover()
{
    if (!m_alive) return;
    // With looks 3 and 4 both under way, the answer to 3 finds m_discoverSeq at 4 and is ignored,
    // whichever arrives first.
    const quint64 seq = ++m_discoverSeq;  // only the latest look counts
    const QDBusMessage call =
        QDBusMessage::createMethodCall(bluezService, QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, seq](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (m_alive && seq == m_discoverSeq) onManagedObjects(w->reply());
    });
}

// An error reply means either that access was refused or, for any other error, that there is no
// usable Bluetooth. A good reply fixes the daemon's unique bus name, which handleMessage() later
// compares with each caller.
void NearbyBleCoreAdapter::onManagedObjects(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString name = reply.errorName();
        const bool denied = name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
                            name == QLatin1String("org.bluez.Error.NotAuthorized");
        reportPower(denied ? NearbyBlePower::unauthorized : NearbyBlePower::unsupported);
        return;
    }
    // The daemon that answered is the one whose calls we take from now on.
    m_daemonOwner = reply.service();
    const NearbyDBusObjects objects = qdbus_cast<NearbyDBusObjects>(reply.arguments().value(0));
    // The map is sorted by object path and the loop stops at the first adapter, so hci0 wins over
    // hci1 when both exist. Only that one is followed for power changes.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (!it->contains(kAdapter)) continue;
        m_hciPath = it.key().path();
        m_bus.connect(bluezService, m_hciPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        setPowerFromProperties(it->value(kAdapter));
        return;
    }
    reportPower(NearbyBlePower::unsupported);
}

// Repeats are swallowed, while m_powerReported lets the very first state through even if it equals
// the initial value of m_power. The state is stored before the event is raised, so a handler that
// triggers another report compares against the new value.
void NearbyBleCoreAdapter::reportPower(NearbyBlePower power)
{
    if (m_powerReported && power == m_power) return;
    m_power = power;
    m_powerReported = true;
    raise(NearbyBleEvent::ofPower(power));
}

void NearbyBleCoreAdapter::setPowerFromProperties(const QVariantMap& props)
{
    // PropertiesChanged lists only what changed. A change that does not mention Powered must leave
    // the known state alone instead of reading as off.
    if (!props.contains(QStringLiteral("Powered"))) return;
    reportPower(props.value(QStringLiteral("Powered")).toBool() ? NearbyBlePower::poweredOn : NearbyBlePower::poweredOff);
}

void NearbyBleCoreAdapter::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    // Other interfaces live at the same object path and send the same signal, so the name has to
    // be checked.
    if (m_alive && interface == kAdapter) setPowerFromProperties(changed);
}

// Drops everything tied to the current adapter path without calling BlueZ, since the registrations
// are gone already. Raising both sequence numbers makes pending registration answers fail their
// comparison. Open channels and subscriptions are left alone here, as they end through their own
// sockets.
void NearbyBleCoreAdapter::forgetAdapter()
{
    if (!m_hciPath.isEmpty())
        m_bus.disconnect(bluezService, m_hciPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                         SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    m_hciPath.clear();
    // The application and the advertisement were registered there: they went with it, and
    // answers still on their way no longer count.
    m_appRequested = false;
    ++m_appSeq;
    ++m_advertSeq;
    m_advertPending = false;
    m_advertising = false;
}

void NearbyBleCoreAdapter::onDaemonOwnerChanged(const QString& newOwner)
{
    // The owner may already be known from a reply that overtook this signal, and then nothing has
    // changed.
    if (!m_alive || newOwner == m_daemonOwner) return;
    // A daemon we knew went away (or was replaced): what it held is lost until one answers again.
    const bool lost = !m_daemonOwner.isEmpty();
    // The new owner may be empty, when the daemon stopped, and then discovery waits for the next
    // change. Going from :1.5 to :1.9 reports resetting and looks again, while a first start from
    // empty to :1.9 only looks.
    m_daemonOwner = newOwner;
    forgetAdapter();
    ++m_discoverSeq;  // a look still on its way asked the old daemon
    if (lost) reportPower(NearbyBlePower::resetting);
    // m_alive is read a second time because the handler may have shut the adapter down while
    // taking the resetting event.
    if (m_alive && !newOwner.isEmpty()) discover();
}

void NearbyBleCoreAdapter::onInterfacesAdded(const QDBusMessage& message)
{
    // Only the first adapter found is used, so additions matter only while there is none. The
    // signal merely prompts a fresh look, which also reads the power state.
    if (!m_alive || !m_hciPath.isEmpty()) return;
    const NearbyDBusInterfaces interfaces = qdbus_cast<NearbyDBusInterfaces>(message.arguments().value(1));
    if (interfaces.contains(kAdapter)) discover();
}

void NearbyBleCoreAdapter::onInterfacesRemoved(const QDBusMessage& message)
{
    if (!m_alive || m_hciPath.isEmpty()) return;
    const QString path = qdbus_cast<QDBusObjectPath>(message.arguments().value(0)).path();
    const QStringList interfaces = qdbus_cast<QStringList>(message.arguments().value(1));
    if (path != m_hciPath || !interfaces.contains(kAdapter)) return;
    // Forgetting comes before reporting, so a handler that reacts to the event by publishing finds
    // no adapter path and is turned away. If discover() then finds a second adapter, its power
    // state follows as a new event.
    forgetAdapter();
    reportPower(NearbyBlePower::unsupported);
    discover();  // another adapter may still be there
}

// ---- publication and advertising -------------------------------------------------------------

void NearbyBleCoreAdapter::publish(const NearbyBleIdentifiers& identifiers)
{
    // Without an adapter, or with any label missing from the identifiers, the call returns
    // silently and no event follows. The characteristics could not be described with a gap in the
    // set.
    if (!m_alive || m_hciPath.isEmpty() || identifiers.isEmpty()) return;
    for (NearbyBleLabel l : nearbyBleAllLabels())
        if (!identifiers.contains(l)) return;
    m_identifiers = identifiers;
    // Must be set before the call goes out: BlueZ reads the object tree with GetManagedObjects
    // before it answers RegisterApplication, and interfacesOf() shows no service while this is
    // false.
    m_appRequested = true;
    const quint64 seq = ++m_appSeq;
    QDBusMessage call =
        QDBusMessage::createMethodCall(bluezService, m_hciPath, kGattManager, QStringLiteral("RegisterApplication"));
    call << QVariant::fromValue(QDBusObjectPath(m_basePath)) << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, seq](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!m_alive || seq != m_appSeq) return;
        raise(NearbyBleEvent::ofServiceAdded(!w->isError()));
    });
    // The listener does not wait for BlueZ's answer. The service and the L2CAP port are reported
    // by separate events, and either may succeed without the other.
    listenL2cap();
}

void NearbyBleCoreAdapter::startAdvertising(const QString& serviceUuid)
{
    if (!m_alive || m_hciPath.isEmpty()) return;
    // The number serves twice, to recognise the answer and to give each attempt its own path, such
    // as advert3. A late Release for advert2 then cannot end the advertisement at advert3.
    const quint64 seq = ++m_advertSeq;
    // Path and UUID are stored before the call because BlueZ reads the advertisement's properties
    // from this path while registering it.
    m_advertPath = m_basePath + QStringLiteral("/advert%1").arg(seq);
    m_advertUuid = serviceUuid;
    m_advertPending = true;
    m_advertising = false;
    QDBusMessage call = QDBusMessage::createMethodCall(bluezService, m_hciPath, kAdvertisingManager,
                                                      QStringLiteral("RegisterAdvertisement"));
    call << QVariant::fromValue(QDBusObjectPath(m_advertPath)) << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, seq](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!m_alive || seq != m_advertSeq) return;
        m_advertPending = false;
        m_advertising = !w->isError();
        raise(NearbyBleEvent::ofAdvertisingStarted(!w->isError()));
    });
}

void NearbyBleCoreAdapter::stopAdvertising()
{
    if (!m_alive) return;
    // A pending start is withdrawn too, as it may still succeed on the daemon's side.
    // forgetAdapter() clears both flags together with the path, so this never calls on an empty
    // adapter path.
    if (m_advertPending || m_advertising) {
        QDBusMessage call = QDBusMessage::createMethodCall(bluezService, m_hciPath, kAdvertisingManager,
                                                          QStringLiteral("UnregisterAdvertisement"));
        call << QVariant::fromValue(QDBusObjectPath(m_advertPath));
        m_bus.asyncCall(call);
    }
    ++m_advertSeq;  // a late answer to the start no longer counts
    m_advertPending = false;
    m_advertising = false;
}

bool NearbyBleCoreAdapter::isAdvertising() const
{
    // True only once BlueZ has confirmed the start; a pending request still counts as not
    // advertising.
    return m_alive && m_advertising;
}

void NearbyBleCoreAdapter::shutdown()
{
    // Makes a second call harmless, which matters because the destructor calls this again after an
    // explicit shutdown.
    if (!m_alive) return;
    // Has to run while m_alive is still true, since stopAdvertising() returns at once otherwise
    // and the advertisement would stay registered.
    stopAdvertising();
    if (m_appRequested) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(bluezService, m_hciPath, kGattManager, QStringLiteral("UnregisterApplication"));
        call << QVariant::fromValue(QDBusObjectPath(m_basePath));
        m_bus.asyncCall(call);
    }
    withdrawL2cap();
    // Cleared before the sockets are dropped, so raise() rejects from here on and the handler sees
    // no end or unsubscribe events for them.
    m_alive = false;
    m_channels.clear();
    m_centrals.clear();
    if (m_objectsRegistered) m_bus.unregisterObject(m_basePath, QDBusConnection::UnregisterTree);
    m_objectsRegistered = false;
    // Not deleted here: shutting down may come from within the watcher's own signal.
    QObject::disconnect(m_daemonWatcher.get(), nullptr, this, nullptr);
    m_bus.disconnect(bluezService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"), this,
                     SLOT(onInterfacesAdded(QDBusMessage)));
    m_bus.disconnect(bluezService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                     SLOT(onInterfacesRemoved(QDBusMessage)));
    if (!m_hciPath.isEmpty())
        m_bus.disconnect(bluezService, m_hciPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                         SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

// ---- our objects, as BlueZ calls them ---------------------------------------------------------

QMap<QString, QVariantMap> NearbyBleCoreAdapter::interfacesOf(const QString& path) const
{
    // The single description of our objects, used for introspection, Get, GetAll and
    // GetManagedObjects alike, so they cannot disagree. An empty result means that no object
    // exists at the path. The advertisement is checked first because it does not depend on a
    // published application.
    QMap<QString, QVariantMap> out;
    if (!m_advertPath.isEmpty() && path == m_advertPath) {
        out.insert(kAdvertisement, QVariantMap{{QStringLiteral("Type"), QStringLiteral("peripheral")},
                                               {QStringLiteral("ServiceUUIDs"), QStringList{m_advertUuid}}});
        return out;
    }
    if (!m_appRequested) return out;
    const QString service = m_basePath + QStringLiteral("/service0");
    const auto characteristic = [&](NearbyBleLabel label, const char* flag) {
        return QVariantMap{{QStringLiteral("UUID"), m_identifiers.value(label)},
                           {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(service))},
                           {QStringLiteral("Flags"), QStringList{QString::fromLatin1(flag)}}};
    };
    if (path == service) {
        out.insert(kGattService, QVariantMap{{QStringLiteral("UUID"), m_identifiers.value(NearbyBleLabel::service)},
                                             {QStringLiteral("Primary"), true}});
    } else if (path == service + QStringLiteral("/char0")) {
        out.insert(kGattCharacteristic, characteristic(NearbyBleLabel::psm, "read"));
    } else if (path == service + QStringLiteral("/char1")) {
        QVariantMap props = characteristic(NearbyBleLabel::gattA2s, "notify");
        // Present so that BlueZ hands notifications over through a socket per subscription.
        props.insert(QStringLiteral("NotifyAcquired"), !m_centrals.isEmpty());
        out.insert(kGattCharacteristic, props);
    } else if (path == service + QStringLiteral("/char2")) {
        out.insert(kGattCharacteristic, characteristic(NearbyBleLabel::gattS2a, "write-without-response"));
    }
    return out;
}

// Returns only the interface elements; handleMessage() adds the enclosing node element for
// explicit Introspect calls. The base path has no entry in interfacesOf(), so its object manager
// is added separately.
QString NearbyBleCoreAdapter::introspect(const QString& path) const
{
    static const QMap<QString, QString> methods = {
        {kGattService, QString()},
        {kGattCharacteristic,
         QStringLiteral("<method name=\"ReadValue\"><arg name=\"options\" type=\"a{sv}\" direction=\"in\"/>"
                        "<arg name=\"value\" type=\"ay\" direction=\"out\"/></method>"
                        "<method name=\"WriteValue\"><arg name=\"value\" type=\"ay\" direction=\"in\"/>"
                        "<arg name=\"options\" type=\"a{sv}\" direction=\"in\"/></method>"
                        "<method name=\"AcquireNotify\"><arg name=\"options\" type=\"a{sv}\" direction=\"in\"/>"
                        "<arg name=\"fd\" type=\"h\" direction=\"out\"/><arg name=\"mtu\" type=\"q\" "
                        "direction=\"out\"/></method>")},
        {kAdvertisement, QStringLiteral("<method name=\"Release\"/>")},
    };
    QString xml;
    const auto interfaces = interfacesOf(path);
    for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it)
        xml += QStringLiteral("<interface name=\"%1\">%2</interface>").arg(it.key(), methods.value(it.key()));
    if (path == m_basePath)
        xml += QStringLiteral("<interface name=\"%1\"><method name=\"GetManagedObjects\"><arg name=\"objects\" "
                              "type=\"a{oa{sa{sv}}}\" direction=\"out\"/></method></interface>")
                   .arg(kObjectManager);
    return xml;
}

// Returning true tells QtDBus that the message was dealt with and a reply was sent from here, and
// false leaves it to Qt. Reads, writes and subscriptions call the handler before the reply is
// sent, so a slow handler delays BlueZ.
bool NearbyBleCoreAdapter::handleMessage(const QDBusMessage& m, const QDBusConnection& connection)
{
    if (!m_alive || m.type() != QDBusMessage::MethodCallMessage) return false;
    // m.service() is the caller's unique bus name, such as :1.7. While no daemon is known, every
    // caller is refused.
    if (m_daemonOwner.isEmpty() || m.service() != m_daemonOwner) {
        // Our objects answer the Bluetooth daemon only, not whoever else is on the bus.
        connection.send(m.createErrorReply(kAccessDenied, QStringLiteral("not the Bluetooth daemon")));
        return true;
    }
    const QString iface = m.interface();
    const QString member = m.member();
    const QString path = m.path();
    const QString service = m_basePath + QStringLiteral("/service0");
    QDBusMessage reply;
    if (iface == QLatin1String("org.freedesktop.DBus.Introspectable") && member == QLatin1String("Introspect")) {
        reply = m.createReply(QStringLiteral("<node>") + introspect(path) + QStringLiteral("</node>"));
    } else if (iface == kObjectManager && member == QLatin1String("GetManagedObjects")) {
        NearbyDBusObjects objects;
        // On the base path this lists the service and its three characteristics, and on any other
        // path just that path. Before publish() the interfaces come back empty, so the reply is an
        // empty map, not an error.
        const QStringList paths = path == m_basePath
                                      ? QStringList{service, service + QStringLiteral("/char0"),
                                                    service + QStringLiteral("/char1"), service + QStringLiteral("/char2")}
                                      : QStringList{path};
        for (const QString& p : paths) {
            const auto interfaces = interfacesOf(p);
            if (!interfaces.isEmpty()) objects.insert(QDBusObjectPath(p), interfaces);
        }
        reply = m.createReply(QVariant::fromValue(objects));
    } else if (iface == kProperties && member == QLatin1String("GetAll")) {
        // An unknown path or interface yields an empty map, unlike Get below, which answers a
        // missing property with an error.
        reply = m.createReply(QVariant::fromValue(interfacesOf(path).value(m.arguments().value(0).toString())));
    } else if (iface == kProperties && member == QLatin1String("Get")) {
        const QVariantMap props = interfacesOf(path).value(m.arguments().value(0).toString());
        const QString name = m.arguments().value(1).toString();
        reply = props.contains(name) ? m.createReply(QVariant::fromValue(QDBusVariant(props.value(name))))
                                     : m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), name);
    } else if (iface == kGattCharacteristic && member == QLatin1String("ReadValue")) {
        reply = answerRead(m, path);
    } else if (iface == kGattCharacteristic && member == QLatin1String("WriteValue")) {
        reply = answerWrite(m, path);
    } else if (iface == kGattCharacteristic && member == QLatin1String("AcquireNotify") &&
               path == service + QStringLiteral("/char1")) {
        reply = answerAcquireNotify(m);
    } else if (iface == kAdvertisement && member == QLatin1String("Release")) {
        // Only the current advertisement counts; a release of an earlier path is acknowledged
        // without touching the flags.
        if (path == m_advertPath) {
            m_advertising = false;
            m_advertPending = false;
        }
        reply = m.createReply();
    } else {
        reply = m.createErrorReply(kNotSupported, member);
    }
    connection.send(reply);
    return true;
}

// Passes the read to the handler and translates its answer. A missing offset becomes 0. Long
// values arrive in pieces: with an MTU of 23 the first read carries 22 bytes, so the next asks for
// offset 22. Any answer other than a value or an ATT error, including the rejection after
// shutdown, becomes NotPermitted.
QDBusMessage NearbyBleCoreAdapter::answerRead(const QDBusMessage& m, const QString& path)
{
    const QVariantMap options = qdbus_cast<QVariantMap>(m.arguments().value(0));
    const bool isPsm = path == m_basePath + QStringLiteral("/service0/char0");
    const NearbyBleReply r = raise(NearbyBleEvent::ofRead(isPsm, options.value(QStringLiteral("offset")).toInt()));
    if (r.kind == NearbyBleReply::Kind::value) return m.createReply(QVariant::fromValue(r.bytes));
    if (r.kind == NearbyBleReply::Kind::attError) return m.createErrorReply(attErrorName(r.error), QString());
    return m.createErrorReply(kNotPermitted, QString());
}

// Wraps the single write in a list, as the event takes a batch. The peer comes from the device
// path in the options, so it equals the identifier the same device gets when it subscribes. Only
// an explicit accept gives a success reply.
QDBusMessage NearbyBleCoreAdapter::answerWrite(const QDBusMessage& m, const QString& path)
{
    const QVariantMap options = qdbus_cast<QVariantMap>(m.arguments().value(1));
    NearbyBleWrite w;
    w.peer = peerOfDevice(options.value(QStringLiteral("device")).value<QDBusObjectPath>().path());
    w.toS2a = path == m_basePath + QStringLiteral("/service0/char2");
    w.offset = options.value(QStringLiteral("offset")).toInt();
    w.value = m.arguments().value(0).toByteArray();
    const NearbyBleReply r = raise(NearbyBleEvent::ofWrites({w}));
    if (r.kind == NearbyBleReply::Kind::accept) return m.createReply();
    if (r.kind == NearbyBleReply::Kind::attError) return m.createErrorReply(attErrorName(r.error), QString());
    return m.createErrorReply(kNotPermitted, QString());
}

QDBusMessage NearbyBleCoreAdapter::answerAcquireNotify(const QDBusMessage& m)
{
    const QVariantMap options = qdbus_cast<QVariantMap>(m.arguments().value(0));
    const QString device = options.value(QStringLiteral("device")).value<QDBusObjectPath>().path();
    // 23 is the default ATT MTU, assumed when BlueZ names none.
    const int mtu = options.contains(QStringLiteral("mtu")) ? options.value(QStringLiteral("mtu")).toInt() : 23;
    const NearbyBlePeer peer = peerOfDevice(device);
    int fds[2];
    // Created before the old subscription is dropped, so a failure here leaves the existing one
    // working. SOCK_SEQPACKET keeps packet boundaries, so each send() becomes one notification.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return m.createErrorReply(QStringLiteral("org.bluez.Error.Failed"), QStringLiteral("socket"));
    dropCentral(peer);
    auto central = std::make_shared<Central>();
    central->fd = fds[0];
    central->readable = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    central->writable = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Write);
    // An idle socket is nearly always writable, so an enabled notifier would fire constantly. It
    // is switched on only after a send had no room.
    central->writable->setEnabled(false);
    connect(central->readable.get(), &QSocketNotifier::activated, this, [this, peer] { onCentralReadable(peer); });
    connect(central->writable.get(), &QSocketNotifier::activated, this, [this, peer] { onCentralWritable(peer); });
    // Inserted before the event so that the handler can call notify() straight away; the bytes
    // wait in the socket pair until BlueZ receives its end.
    m_centrals.insert(peer, central);
    // A notification spends 3 bytes on opcode and attribute handle, so an MTU of 185 leaves 182
    // for data and the default 23 leaves 20. The lower bound keeps a tiny MTU from going negative.
    const NearbyBleReply r = raise(NearbyBleEvent::ofSubscribed(peer, std::max(mtu - 3, 0)));
    if (r.kind != NearbyBleReply::Kind::accept) {
        dropCentral(peer);
        ::close(fds[1]);
        return m.createErrorReply(kNotPermitted, QString());
    }
    // Our copy of the far end must be closed once the duplicate exists. If it stayed open,
    // onCentralReadable() would never see the end of the stream when BlueZ closes its own.
    const QDBusUnixFileDescriptor theirs(fds[1]);  // holds its own duplicate
    ::close(fds[1]);
    return m.createReply(QVariantList{QVariant::fromValue(theirs), QVariant::fromValue(quint16(mtu))});
}

// ---- subscribed centrals ---------------------------------------------------------------------

bool NearbyBleCoreAdapter::notify(const QByteArray& bytes, const NearbyBlePeer& to)
{
    if (!m_alive || !m_appRequested) return false;
    const auto central = m_centrals.value(to);
    if (!central) return false;
    // A packet socket takes the whole packet or nothing, so false means that none of it was sent
    // and the caller still has to keep it. MSG_NOSIGNAL turns a closed far end into an error
    // instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(central->fd, bytes.constData(), std::size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == bytes.size()) return true;
    // Only a full socket arms the notifier and so promises a later ready event. Other failures
    // return false without one.
    if (n < 0 && wouldBlock(errno)) central->writable->setEnabled(true);
    return false;
}

void NearbyBleCoreAdapter::onCentralReadable(const NearbyBlePeer& peer)
{
    const auto central = m_centrals.value(peer);
    if (!central) return;
    // Nothing is expected from this direction, so anything received is discarded; the read serves
    // only to notice the end.
    char buf[64];
    const ssize_t n = ::recv(central->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && wouldBlock(errno))) return;
    // BlueZ closed its end: the central unsubscribed or went away.
    raise(NearbyBleEvent::ofUnsubscribed(peer));
    dropCentral(peer);
}

void NearbyBleCoreAdapter::onCentralWritable(const NearbyBlePeer& peer)
{
    const auto central = m_centrals.value(peer);
    if (!central) return;
    // Fires once per blocked send. The event names no peer, so the receiver has to retry whatever
    // it still holds for any of them.
    central->writable->setEnabled(false);
    raise(NearbyBleEvent::readyToUpdateEvent());
}

void NearbyBleCoreAdapter::dropCentral(const NearbyBlePeer& peer)
{
    // Removing the entry raises no event. The socket closes when the last reference goes, which
    // may be a method still running on this subscription.
    m_centrals.remove(peer);
}

void NearbyBleCoreAdapter::forget(const NearbyBlePeer& peer)
{
    dropCentral(peer);
}

// ---- L2CAP -----------------------------------------------------------------------------------

void NearbyBleCoreAdapter::listenL2cap()
{
    // Shared exit for each failing step: closes what was opened and reports that there is no port.
    // The report is queued, so the handler never gets it from inside its own publish() call.
    const auto unavailable = [this](int fd) {
        if (fd >= 0) ::close(fd);
        raiseLater(NearbyBleEvent::ofL2capPublished(std::nullopt));
    };
    const int fd = ::socket(kAfBluetooth, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, kBtProtoL2cap);
    if (fd < 0) return unavailable(fd);  // no Bluetooth in this kernel: GATT alone
    L2capAddress address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 2) != 0)
        return unavailable(fd);
    // Binding to port 0 let the kernel choose, so the real number has to be read back.
    L2capAddress bound;
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return unavailable(fd);
    // The field is little-endian whatever the host: bytes 80 00 mean 0x0080, which is 128.
    const quint16 psm = qFromLittleEndian(bound.psm);
    m_listenFd = fd;
    m_listenNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_listenNotifier.get(), &QSocketNotifier::activated, this, [this] { onListenReadable(); });
    // Also marks the listener as active, since withdrawL2cap() closes nothing without it.
    m_publishedPsm = psm;
    raiseLater(NearbyBleEvent::ofL2capPublished(psm));
}

void NearbyBleCoreAdapter::onListenReadable()
{
    // Accepts until the queue is empty. The descriptor is tested each round because adoptChannel()
    // calls the handler, which may shut down and set it to -1.
    while (m_listenFd >= 0) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // a failed open is dropped silently
        adoptChannel(fd);
    }
}

void NearbyBleCoreAdapter::withdrawL2cap()
{
    if (!m_publishedPsm) return;
    m_publishedPsm.reset();
    // The notifier is removed before its descriptor is closed. Channels already accepted have
    // their own descriptors and stay open.
    m_listenNotifier.reset();
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = -1;
}

// Takes ownership of the descriptor in every case, closing it on refusal. Returns the channel's
// number, or 0 when the adapter is shut down or the handler does not accept.
int NearbyBleCoreAdapter::adoptChannel(int fd)
{
    if (!m_alive) {
        ::close(fd);
        return 0;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto channel = std::make_shared<Channel>();
    channel->fd = fd;
    int mtu = 0;
    socklen_t len = sizeof mtu;
    // If the socket does not know this option, sendMtu stays 0 and the channel is still usable.
    if (::getsockopt(fd, kSolBluetooth, kBtSndMtu, &mtu, &len) == 0 && mtu > 0) channel->sendMtu = mtu;
    const int number = ++m_nextChannel;  // never reused within one adapter
    channel->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    channel->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    channel->writable->setEnabled(false);
    connect(channel->readable.get(), &QSocketNotifier::activated, this, [this, number] { onChannelReadable(number); });
    connect(channel->writable.get(), &QSocketNotifier::activated, this, [this, number] { onChannelWritable(number); });
    // Registered before the opened event, so the handler can already read and write by number
    // while it is deciding. A refusal closes the channel without an ended event.
    m_channels.insert(number, channel);
    if (raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capOpened, number)).kind != NearbyBleReply::Kind::accept) {
        closeChannel(number);
        return 0;
    }
    return number;
}

void NearbyBleCoreAdapter::onChannelReadable(int number)
{
    const auto channel = m_channels.value(number);
    if (!channel) return;
    char probe;
    // Peeking tells data from the end of the stream without consuming anything. A plain one-byte
    // read would lose the rest of the packet, as a packet socket discards what does not fit.
    const ssize_t n = ::recv(channel->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) return;
    if (n <= 0) {
        // The number is still valid during this event, so the handler can collect leftover bytes
        // before the channel is closed.
        raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capEnded, number));
        closeChannel(number);
        return;
    }
    // Quiet while the handler reads; a packet it leaves unread raises the event again.
    channel->readable->setEnabled(false);
    raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capReadable, number));
    // The handler may have closed the channel, so it is re-enabled only if the map still holds
    // this same object.
    if (m_channels.value(number) == channel) channel->readable->setEnabled(true);
}

void NearbyBleCoreAdapter::onChannelWritable(int number)
{
    const auto channel = m_channels.value(number);
    if (!channel) return;
    channel->writable->setEnabled(false);
    raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capWritable, number));
}

// Nothing returned means an unknown channel, a length of zero or less, the end of the stream or a
// failure. An empty array means that no data is there yet, so callers must tell the two apart.
std::optional<QByteArray> NearbyBleCoreAdapter::read(int number, int maxLength)
{
    const auto channel = m_channels.value(number);
    if (!channel || maxLength <= 0) return std::nullopt;
    QByteArray out;
    // Older bytes go first to keep the order. A packet of 1000 bytes read 400 at a time gives 400,
    // 400 and 200, and the socket is touched only for the first.
    if (!channel->leftover.isEmpty()) {
        out = channel->leftover.left(maxLength);
        channel->leftover.remove(0, out.size());
    } else {
        QByteArray buf(maxSduBytes, Qt::Uninitialized);
        const ssize_t n = ::recv(channel->fd, buf.data(), std::size_t(buf.size()), MSG_DONTWAIT);
        if (n == 0) return std::nullopt;
        if (n < 0) return wouldBlock(errno) ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
        buf.truncate(qsizetype(n));
        out = buf.left(maxLength);
        // These bytes have left the socket, so its notifier will not fire for them. That is why a
        // readable event is queued below whenever something remains.
        channel->leftover = buf.mid(maxLength);
    }
    // A packet is read whole from the socket; what the reader could not take waits for it.
    if (!channel->leftover.isEmpty()) raiseLater(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capReadable, number));
    return out;
}

// Returns how many bytes were taken, which may be fewer than offered, and the caller must offer
// the rest again. Zero for non-empty input means wait for the writable event; no value means that
// the channel is unknown or failed.
std::optional<qint64> NearbyBleCoreAdapter::write(int number, const QByteArray& bytes)
{
    const auto channel = m_channels.value(number);
    if (!channel) return std::nullopt;
    if (bytes.isEmpty()) return 0;
    // A packet above the peer's limit would be refused, so the size is capped. With a limit of
    // 512, 1200 bytes go out as 512, 512 and 176 over three calls.
    const qsizetype size = channel->sendMtu > 0 ? std::min<qsizetype>(bytes.size(), channel->sendMtu) : bytes.size();
    const ssize_t n = ::send(channel->fd, bytes.constData(), std::size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return qint64(n);
    if (wouldBlock(errno)) {
        channel->writable->setEnabled(true);
        return 0;
    }
    return std::nullopt;
}

// Drops the channel together with any leftover bytes and raises no event; an unknown number is
// ignored. A readable event still queued for it does no harm, because read() finds no channel and
// numbers are not reused.
void NearbyBleCoreAdapter::closeChannel(int number)
{
    m_channels.remove(number);
}

#include "moc_NearbyBleCoreAdapter.cpp"
