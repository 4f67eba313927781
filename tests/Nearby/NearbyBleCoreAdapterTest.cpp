// The BlueZ adapter against a stand-in Bluetooth daemon (python3-dbusmock) on a private D-Bus
// bus: registration and what the daemon reads back, reads, writes and their ATT errors,
// subscriptions and notifications, advertising, power changes; and the L2CAP channel logic over
// a local socket pair. No Bluetooth hardware is involved.

#include "Nearby/NearbyBleCoreAdapter.h"

#include "NearbyLiveFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace nearbytest;

namespace {

// The central in whose name the daemon's requests are made. peerOfDevice() turns this path into
// the peer that the events carry.
const QString kDevice = QStringLiteral("/org/bluez/hci0/dev_11_22_33_44_55_66");

// A private bus with the stand-in daemon on it, shared by the tests of this binary's run. The
// daemon can be stopped and started again: each start is a new owner of its name.
class MockBluez {
public:
    // The first call starts the bus and the daemon. Both then live until the process exits, so
    // what one test leaves in the daemon is still there for the next.
    static MockBluez& shared()
    {
        static MockBluez m;
        return m;
    }
    // An empty address covers both a bus that did not start and a first daemon that did not. The
    // name is asked for afresh, since the daemon can be stopped in between.
    bool ready() const { return !m_address.isEmpty() && nameOwned(); }
    const QString& address() const { return m_address; }
    // The daemon goes away, and its bus name with it.
    bool stop()
    {
        // The end of the process and the loss of its name are two events: the bus drops the name
        // only after it sees the connection close, so both are awaited.
        m_mock.kill();
        m_mock.waitForFinished(5'000);
        return mvtest::runUntil([&] { return !nameOwned(); }, 10'000);
    }
    // A new daemon, which calls `client` back when an application or advertisement registers.
    bool start(const QString& client = {})
    {
        // The constructor starts the daemon before a client connection exists, and connectLinks()
        // names the client later with SetClient. A restart passes it here, because a waiting
        // adapter may register as soon as the name appears, before a control call could get
        // through.
        QStringList args{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                         QStringLiteral("--template"), QStringLiteral(MV_NEARBY_TEST_DIR "/bluez_peripheral_mock.py")};
        if (!client.isEmpty())
            args << QStringLiteral("-p")
                 << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("client"), client}}).toJson(QJsonDocument::Compact));
        m_mock.start(QStringLiteral(MV_ORACLE_PYTHON), args);
        if (!m_mock.waitForStarted(5'000)) return false;
        // A started process is not yet a usable daemon: Python still has to load the template and
        // claim org.bluez, so the name is what counts.
        return mvtest::runUntil([&] { return nameOwned(); }, 15'000);
    }
    ~MockBluez()
    {
        // The daemon goes before the bus it is connected to. The probe connection is dropped last,
        // as Qt keeps named connections until they are disconnected by name.
        for (QProcess* p : {&m_mock, &m_bus}) {
            p->kill();
            p->waitForFinished(3'000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("mock-probe"));
    }

private:
    MockBluez()
    {
        // --nofork keeps the bus a direct child, so that kill() reaches it, and --print-address=1
        // writes its address to standard output, which is read below.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(5'000)) return;
        // Output can arrive in pieces, so it is collected up to the newline. Five seconds without
        // any, or the end of the process, ends the loop with what there is.
        QByteArray line;
        while (!line.contains('\n') && m_bus.waitForReadyRead(5'000)) line += m_bus.readAllStandardOutput();
        const QString address = QString::fromUtf8(line).trimmed();
        if (address.isEmpty()) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The daemon is started with --session and connects to the bus named by this variable, so
        // the private bus takes the place of the desktop's own.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_mock.setProcessEnvironment(env);
        m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The address has to be set before start(), whose wait connects to it through nameOwned().
        // It is cleared again on failure, which makes ready() false.
        m_address = address;
        if (!start()) m_address.clear();
    }
    bool nameOwned() const
    {
        // Qt returns the connection already open under this name, so polling does not open a new
        // one each time. interface() is null if the connection failed, which counts as not owned.
        QDBusConnection probe = QDBusConnection::connectToBus(m_address, QStringLiteral("mock-probe"));
        return probe.interface() && probe.interface()->isServiceRegistered(QStringLiteral("org.bluez")).value();
    }
    QProcess m_bus;
    QProcess m_mock;
    QString m_address;
};

// Our connection and a phone's connection to the private bus, and the stand-in's controls.
class BluezLinks {
protected:
    void connectLinks()
    {
        // Qt's connection names are global to the process. Counting them up gives the first test
        // adapter-1 and phone-1, the next adapter-2 and phone-2, so no test is handed a connection
        // of an earlier one.
        static int n = 0;
        m_busName = QStringLiteral("adapter-%1").arg(++n);
        m_phoneName = QStringLiteral("phone-%1").arg(n);
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(MockBluez::shared().address(), m_busName));
        phone = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(MockBluez::shared().address(), m_phoneName));
        ASSERT_TRUE(bus->isConnected());
        // The daemon outlives the test, but our unique bus name is new, so it has to be told whom
        // to call back.
        ctl("SetClient", {bus->baseService()});
        // An earlier test may have left the shared adapter switched off, as AdvertisingAndPower
        // does at its end.
        ctl("SetPowered", {true});
    }
    void disconnectLinks()
    {
        // A connection closes only when its last QDBusConnection object is gone as well as its
        // name, so the objects are dropped first.
        bus.reset();
        phone.reset();
        QDBusConnection::disconnectFromBus(m_busName);
        QDBusConnection::disconnectFromBus(m_phoneName);
    }
    // Calls `member` from the phone's connection, serving our own objects meanwhile.
    QDBusMessage callFromPhone(QDBusMessage m)
    {
        // The adapter lives in this thread. To answer a Read, for example, the daemon calls
        // ReadValue on our object first; a blocking call here would keep that from being served,
        // and both sides would wait until the timeout.
        QDBusPendingCallWatcher w(phone->asyncCall(m, 10'000));
        mvtest::runUntil([&] { return w.isFinished(); }, 10'000);
        return w.reply();
    }
    // Calls a control method of the stand-in daemon.
    QVariant ctl(const QString& method, const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall("org.bluez", "/", "org.mirvanta.TestBluez", method);
        m.setArguments(args);
        const QDBusMessage reply = callFromPhone(m);
        // An error reply means that the control call itself failed. A control without a result
        // answers an empty list, for which value(0) gives an invalid QVariant.
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply.arguments().value(0);
    }
    QJsonObject ctlJson(const QString& method, const QVariantList& args = {})
    {
        // The outcome of a simulated request comes as JSON text, either under "value" or under
        // "error". An expected BlueZ error is thus ordinary data to compare and does not trip the
        // check in ctl().
        return QJsonDocument::fromJson(ctl(method, args).toString().toUtf8()).object();
    }

    std::unique_ptr<QDBusConnection> bus, phone;
    QString m_busName, m_phoneName;
};

// Runs one adapter against the shared daemon. Its handler first records an event and then asks the
// test's answer for the reply, so a test sets answer, triggers something through the daemon and
// reads events.
class NearbyBlueZ : public ::testing::Test, protected BluezLinks {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MockBluez::shared().ready()) << "the stand-in Bluetooth daemon did not start";
        connectLinks();
    }
    void TearDown() override
    {
        // The adapter uses the bus connection and its handler writes to this fixture, so it goes
        // first. What is still queued is then handled while the connections exist.
        adapter.reset();
        mvtest::processEvents();
        disconnectLinks();
    }

    void makeAdapter()
    {
        // The token's two numbers must come back unchanged with the events, which is how an owner
        // tells this adapter's reports from those of another.
        adapter = std::make_unique<NearbyBleCoreAdapter>(
            NearbyBleToken{3, 9},
            [this](quint64 generation, quint64 serial, const NearbyBleEvent& e) {
                EXPECT_EQ(generation, 3u);
                EXPECT_EQ(serial, 9u);
                events << e;
                return answer ? answer(e) : NearbyBleReply::none();
            },
            *bus);
        // The first power report is awaited before the adapter is used. A test that builds a
        // second adapter clears events beforehand, or the old report would satisfy this wait at
        // once.
        ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::power));
        EXPECT_EQ(events.last().power, NearbyBlePower::poweredOn);
    }
    // Counts the events of this kind since the last clear, not since the call. To await a second
    // advertisingStarted without clearing, a test passes 2; with 1 it would return at once on the
    // first.
    bool waitFor(NearbyBleEvent::Kind kind, int count = 1)
    {
        return mvtest::runUntil(
            [&] { return std::count_if(events.begin(), events.end(), [kind](const auto& e) { return e.kind == kind; }) >= count; },
            5'000);
    }
    // The number is the order in which the service lists its characteristics: 0 is psm, 1 is
    // gattA2s, which notifies, and 2 is gattS2a, which is written to.
    QString charPath(int i) const { return adapter->applicationPath() + QStringLiteral("/service0/char%1").arg(i); }
    void publish()
    {
        // Both reports are awaited, so that neither turns up later among events that a test
        // expects to be exactly one.
        adapter->publish(identifiers());
        ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::serviceAdded));
        ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::l2capPublished));
    }
    QList<NearbyBleEvent> ofKind(NearbyBleEvent::Kind k) const
    {
        QList<NearbyBleEvent> out;
        for (const auto& e : events)
            if (e.kind == k) out << e;
        return out;
    }

    std::unique_ptr<NearbyBleCoreAdapter> adapter;
    QList<NearbyBleEvent> events;
    // Chooses the reply to an event already recorded. While it is empty, the reply is none().
    std::function<NearbyBleReply(const NearbyBleEvent&)> answer;
};

TEST_F(NearbyBlueZ, RegistersTheServiceTheDaemonReadsBack)
{
    makeAdapter();
    publish();
    EXPECT_TRUE(ofKind(NearbyBleEvent::Kind::serviceAdded).front().ok);
    const QJsonObject state = ctlJson("State");
    const QJsonObject app = state.value("app").toObject();
    EXPECT_EQ(app.value("path").toString(), adapter->applicationPath());
    EXPECT_EQ(app.value("options").toObject(), QJsonObject());
    const QJsonObject objects = app.value("objects").toObject();
    // One service and three characteristics make four objects.
    ASSERT_EQ(objects.size(), 4);
    const NearbyBleIdentifiers ids = identifiers();
    const QString service = adapter->applicationPath() + "/service0";
    const QJsonObject svc = objects.value(service).toObject().value("org.bluez.GattService1").toObject();
    EXPECT_EQ(svc.value("UUID").toString(), ids.value(NearbyBleLabel::service));
    EXPECT_TRUE(svc.value("Primary").toBool());
    struct Expect {
        NearbyBleLabel label;
        QString flag;
    };
    // In the order of the paths char0 to char2. The flags are compared as whole arrays, so an
    // additional way to access a characteristic would fail here too.
    const QList<Expect> chars = {{NearbyBleLabel::psm, "read"},
                                 {NearbyBleLabel::gattA2s, "notify"},
                                 {NearbyBleLabel::gattS2a, "write-without-response"}};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject c = objects.value(charPath(i)).toObject().value("org.bluez.GattCharacteristic1").toObject();
        EXPECT_EQ(c.value("UUID").toString(), ids.value(chars[i].label)) << i;
        EXPECT_EQ(c.value("Service").toString(), service) << i;
        EXPECT_EQ(c.value("Flags").toArray(), QJsonArray{chars[i].flag}) << i;
    }
    // BlueZ takes the presence of this property, whatever its value, as the sign that the
    // characteristic supports AcquireNotify, on which the subscriptions rely.
    EXPECT_TRUE(objects.value(charPath(1)).toObject().value("org.bluez.GattCharacteristic1").toObject().contains("NotifyAcquired"));
    // Without Bluetooth sockets here the channel is unpublished and the service runs on GATT.
    const auto psm = ofKind(NearbyBleEvent::Kind::l2capPublished).front().psm;
    // The event is compared with the adapter's own value and not with a fixed number, so the check
    // does not depend on whether the machine has Bluetooth sockets.
    EXPECT_EQ(psm, adapter->publishedPsm());

    // A refused registration is reported as a failed service.
    events.clear();
    adapter.reset();
    // The refusal has to be armed before publish() makes the call it is meant for.
    ctl("FailNext", {"RegisterApplication", "org.bluez.Error.Failed"});
    makeAdapter();
    adapter->publish(identifiers());
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::serviceAdded));
    EXPECT_FALSE(ofKind(NearbyBleEvent::Kind::serviceAdded).front().ok);
    // Nothing is published without all four identifiers.
    NearbyBleIdentifiers three = identifiers();
    three.remove(NearbyBleLabel::psm);
    // The length of the daemon's call log is the measure: a registration attempt would add an
    // entry to it.
    const int before = int(ctlJson("State").value("calls").toArray().size());
    adapter->publish(three);
    EXPECT_EQ(ctlJson("State").value("calls").toArray().size(), before);
}

TEST_F(NearbyBlueZ, ReadsAndWritesAreAnsweredPerRequest)
{
    makeAdapter();
    publish();
    // The branches match the rows of the two tables below. Besides a value, an acceptance and a
    // chosen ATT error, they give replies that do not fit the request: none() to a read and a
    // value to a write. The adapter has to turn both into NotPermitted.
    answer = [](const NearbyBleEvent& e) {
        if (e.kind == NearbyBleEvent::Kind::read)
            return e.offset == 0 ? NearbyBleReply::ofValue(QByteArray("\x81\x00", 2))
                   : e.offset == 5 ? NearbyBleReply::ofError(NearbyBleAttError::invalidOffset)
                                   : NearbyBleReply::none();
        if (e.kind == NearbyBleEvent::Kind::writes) {
            const QByteArray v = e.writes.front().value;
            if (v == "long") return NearbyBleReply::ofError(NearbyBleAttError::invalidAttributeValueLength);
            if (v == "odd") return NearbyBleReply::ofValue("x");
            return NearbyBleReply::accept();
        }
        return NearbyBleReply::none();
    };
    struct ReadCase {
        int offset;
        QJsonObject result;
    };
    // The two bytes 81 00 come back as the hex text "8100". The explicit length in the handler
    // keeps the zero byte, at which a plain C string would end.
    const QList<ReadCase> reads = {{0, {{"value", "8100"}}},
                                   {5, {{"error", "org.bluez.Error.InvalidOffset"}}},
                                   {1, {{"error", "org.bluez.Error.NotPermitted"}}}};
    for (const auto& c : reads) {
        events.clear();
        EXPECT_EQ(ctlJson("Read", {QVariant::fromValue(QDBusObjectPath(charPath(0))), QVariant::fromValue(quint16(c.offset)), kDevice}),
                  c.result)
            << c.offset;
        // Exactly one event per request: the handler is asked once, also when the answer is an
        // error.
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0], NearbyBleEvent::ofRead(true, c.offset));
    }
    struct WriteCase {
        int ch;
        QByteArray value;
        int offset;
        QJsonObject result;
    };
    // A write has no result, so success shows as a null value. The last row writes to char0 at
    // offset 3: the adapter does not judge this itself but passes the characteristic and the
    // offset on, and the handler's acceptance stands.
    const QList<WriteCase> writes = {{2, "hello", 0, {{"value", QJsonValue()}}},
                                     {2, "long", 0, {{"error", "org.bluez.Error.InvalidValueLength"}}},
                                     {2, "odd", 0, {{"error", "org.bluez.Error.NotPermitted"}}},
                                     {0, "psm", 3, {{"value", QJsonValue()}}}};
    for (const auto& c : writes) {
        events.clear();
        EXPECT_EQ(ctlJson("Write", {QVariant::fromValue(QDBusObjectPath(charPath(c.ch))), c.value,
                                    QVariant::fromValue(quint16(c.offset)), kDevice}),
                  c.result)
            << c.value.constData();
        ASSERT_EQ(events.size(), 1);
        // The second field is true only for char2, so the handler can tell its data from a write
        // to another characteristic.
        const NearbyBleWrite expected{NearbyBleCoreAdapter::peerOfDevice(kDevice), c.ch == 2, c.offset, c.value};
        EXPECT_EQ(events[0], NearbyBleEvent::ofWrites({expected}));
    }
}

TEST_F(NearbyBlueZ, SubscriptionsCarryNotificationsToTheCentral)
{
    makeAdapter();
    publish();
    const NearbyBlePeer who = NearbyBleCoreAdapter::peerOfDevice(kDevice);
    // The first subscription is refused and the same one is then accepted, which also shows that a
    // refusal leaves nothing behind that blocks a second try.
    answer = [](const NearbyBleEvent& e) {
        return e.kind == NearbyBleEvent::Kind::subscribed ? NearbyBleReply::reject() : NearbyBleReply::none();
    };
    const auto path = QVariant::fromValue(QDBusObjectPath(charPath(1)));
    EXPECT_EQ(ctlJson("Subscribe", {path, kDevice, QVariant::fromValue(quint16(185))}),
              QJsonObject({{"error", "org.bluez.Error.NotPermitted"}}));
    EXPECT_FALSE(adapter->notify("x", who)) << "a refused central is not kept";

    answer = [](const NearbyBleEvent& e) {
        return e.kind == NearbyBleEvent::Kind::subscribed ? NearbyBleReply::accept() : NearbyBleReply::none();
    };
    // Drops the event of the refused attempt, so that the one counted below belongs to the
    // accepted subscription.
    events.clear();
    EXPECT_EQ(ctlJson("Subscribe", {path, kDevice, QVariant::fromValue(quint16(185))}), QJsonObject({{"value", 185}}));
    ASSERT_EQ(events.size(), 1);
    // The daemon gets the MTU of 185 back, while the event carries what fits into one
    // notification: 185 less 3 bytes of ATT header (opcode and handle) is 182.
    EXPECT_EQ(events[0], NearbyBleEvent::ofSubscribed(who, 182));
    EXPECT_TRUE(adapter->notify("seg-1", who));
    EXPECT_TRUE(adapter->notify("seg-2", who));
    EXPECT_FALSE(adapter->notify("x", NearbyBleCoreAdapter::peerOfDevice("/org/bluez/hci0/dev_other")));
    // Two entries in sending order, and not one run of bytes, show that each notify() stays a
    // message of its own.
    EXPECT_EQ(QJsonDocument::fromJson(ctl("Notifications", {kDevice}).toString().toUtf8()).array(),
              (QJsonArray{QString::fromLatin1(QByteArray("seg-1").toHex()), QString::fromLatin1(QByteArray("seg-2").toHex())}));
    // The daemon closing its end is the central leaving.
    ctl("Unsubscribe", {kDevice});
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::unsubscribed));
    EXPECT_EQ(ofKind(NearbyBleEvent::Kind::unsubscribed).front().peer, who);
    EXPECT_FALSE(adapter->notify("late", who));
    // Subscriptions to another characteristic raise nothing.
    events.clear();
    // The handler still accepts subscriptions at this point, so the refusal comes from the adapter
    // itself, without asking.
    EXPECT_EQ(ctlJson("Subscribe", {QVariant::fromValue(QDBusObjectPath(charPath(2))), kDevice, QVariant::fromValue(quint16(185))}),
              QJsonObject({{"error", "org.bluez.Error.NotSupported"}}));
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(NearbyBlueZ, AdvertisingAndPower)
{
    makeAdapter();
    publish();
    const QString uuid = identifiers().value(NearbyBleLabel::service);
    adapter->startAdvertising(uuid);
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::advertisingStarted));
    EXPECT_TRUE(ofKind(NearbyBleEvent::Kind::advertisingStarted).front().ok);
    EXPECT_TRUE(adapter->isAdvertising());
    const QJsonObject adv = ctlJson("State").value("adv").toObject();
    // The properties are compared as a whole: anything more in the advertisement, such as a device
    // name, would fail the test.
    EXPECT_EQ(adv.value("props").toObject(), (QJsonObject{{"Type", "peripheral"}, {"ServiceUUIDs", QJsonArray{uuid}}}));
    // Released by the daemon: no longer advertising.
    ctl("ReleaseAdvertisement");
    // ctl() keeps the event loop running until it is answered, so the daemon's Release can be
    // served within the call and the flag is read without a further wait.
    EXPECT_FALSE(adapter->isAdvertising());
    // Stopping an advertisement that the daemon has already released must not get in the way of
    // the next start.
    adapter->stopAdvertising();
    adapter->startAdvertising(uuid);
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::advertisingStarted, 2));
    const QString second = ctlJson("State").value("adv").toObject().value("path").toString();
    EXPECT_NE(second, adv.value("path").toString()) << "each start registers an advertisement of its own";
    adapter->stopAdvertising();
    EXPECT_FALSE(adapter->isAdvertising());
    // stopAdvertising() clears the flag at once, while the daemon hears of it only through the
    // event loop, so its log is polled for the path of the second advertisement.
    EXPECT_TRUE(mvtest::runUntil(
        [&] { return ctlJson("State").value("calls").toArray().contains(QJsonValue("UnregisterAdvertisement " + second)); },
        3'000));
    // A refused start is reported as failed.
    ctl("FailNext", {"RegisterAdvertisement", "org.bluez.Error.Failed"});
    adapter->startAdvertising(uuid);
    // The refused start is the third report, after two successful ones, as events has not been
    // cleared in between.
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::advertisingStarted, 3));
    EXPECT_FALSE(ofKind(NearbyBleEvent::Kind::advertisingStarted).last().ok);
    EXPECT_FALSE(adapter->isAdvertising());

    ctl("SetPowered", {false});
    // makeAdapter() brought the first power report, so switching off is the second and switching
    // on the third.
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::power, 2));
    EXPECT_EQ(ofKind(NearbyBleEvent::Kind::power).last().power, NearbyBlePower::poweredOff);
    ctl("SetPowered", {true});
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::power, 3));
    EXPECT_EQ(ofKind(NearbyBleEvent::Kind::power).last().power, NearbyBlePower::poweredOn);

    // Shut down: the daemon is told, our objects go, and nothing more is reported.
    adapter->shutdown();
    // A second shutdown must do no harm.
    adapter->shutdown();
    EXPECT_FALSE(adapter->isAdvertising());
    EXPECT_TRUE(mvtest::runUntil(
        [&] {
            return ctlJson("State").value("calls").toArray().contains(
                QJsonValue("UnregisterApplication " + adapter->applicationPath()));
        },
        3'000));
    events.clear();
    // The daemon still tries to read, but the object is no longer there to answer. The power
    // change that follows would have raised an event in a running adapter.
    EXPECT_TRUE(ctlJson("Read", {QVariant::fromValue(QDBusObjectPath(charPath(0))), QVariant::fromValue(quint16(0)), kDevice})
                    .contains("error"));
    ctl("SetPowered", {false});
    mvtest::processEvents();
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(NearbyBlueZ, OnlyTheDaemonMayCallOurObjects)
{
    makeAdapter();
    publish();
    adapter->startAdvertising(identifiers().value(NearbyBleLabel::service));
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::advertisingStarted));
    ASSERT_TRUE(adapter->isAdvertising());
    const QString advert = ctlJson("State").value("adv").toObject().value("path").toString();
    // The handler would grant whatever reaches it, so an empty event list below proves that
    // strangers are turned away before it is asked.
    answer = [](const NearbyBleEvent& e) {
        if (e.kind == NearbyBleEvent::Kind::read) return NearbyBleReply::ofValue(QByteArray("\x81\x00", 2));
        return NearbyBleReply::accept();
    };
    // Proper options, as the daemon would send them, so that a denial is due to the sender and not
    // to a malformed call.
    const QVariantMap options{{"device", QVariant::fromValue(QDBusObjectPath(kDevice))}, {"mtu", quint16(185)}};
    struct Case {
        QString path, interface, member;
        QVariantList args;
    };
    const QString chr = "org.bluez.GattCharacteristic1";
    // One call or more for each kind of interface: characteristics, advertisement, object manager
    // and properties.
    const QList<Case> cases = {
        {charPath(0), chr, "ReadValue", {options}},
        {charPath(2), chr, "WriteValue", {QByteArray("hello"), options}},
        {charPath(1), chr, "AcquireNotify", {options}},
        {advert, "org.bluez.LEAdvertisement1", "Release", {}},
        {adapter->applicationPath(), "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", {}},
        {charPath(0), "org.freedesktop.DBus.Properties", "GetAll", {chr}},
    };
    events.clear();
    for (const auto& c : cases) {
        // Any client on a bus can address another by its unique name, so the phone's connection
        // reaches our objects directly and only a check of the sender can stop it.
        QDBusMessage m = QDBusMessage::createMethodCall(bus->baseService(), c.path, c.interface, c.member);
        m.setArguments(c.args);
        const QDBusMessage reply = callFromPhone(m);
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.AccessDenied") << c.member.toStdString();
    }
    EXPECT_TRUE(events.isEmpty()) << "nothing a stranger sends reaches the peripheral";
    EXPECT_TRUE(adapter->isAdvertising()) << "nor can it release our advertisement";
    // The daemon itself is answered as before.
    EXPECT_EQ(ctlJson("Read", {QVariant::fromValue(QDBusObjectPath(charPath(0))), QVariant::fromValue(quint16(0)), kDevice}),
              QJsonObject({{"value", "8100"}}));
}

TEST(NearbyBlueZAlone, WithoutABluetoothDaemonThePowerIsUnsupported)
{
    // A bus of its own where nobody owns the daemon's name.
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5'000));
    QByteArray line;
    while (!line.contains('\n') && daemon.waitForReadyRead(5'000)) line += daemon.readAllStandardOutput();
    const QString name = QStringLiteral("empty-bus");
    QList<NearbyBleEvent> seen;
    {
        // The inner scope ends the adapter and the last connection object before the name is
        // disconnected and the bus killed.
        QDBusConnection empty = QDBusConnection::connectToBus(QString::fromUtf8(line).trimmed(), name);
        ASSERT_TRUE(empty.isConnected());
        NearbyBleCoreAdapter a(
            NearbyBleToken{1, 1},
            [&seen](quint64, quint64, const NearbyBleEvent& e) {
                seen << e;
                return NearbyBleReply::none();
            },
            empty);
        mvtest::runUntil([&] { return !seen.isEmpty(); }, 5'000);
        // With no daemon both calls must pass without a report. The count after the scope checks
        // this: the power event stays the only one.
        a.publish(identifiers());
        a.startAdvertising(identifiers().value(NearbyBleLabel::service));
        mvtest::processEvents();
        EXPECT_FALSE(a.isAdvertising());
    }
    QDBusConnection::disconnectFromBus(name);
    daemon.kill();
    daemon.waitForFinished(3'000);
    ASSERT_EQ(seen.size(), 1) << "no adapter: nothing is published or advertised";
    EXPECT_EQ(seen.front(), NearbyBleEvent::ofPower(NearbyBlePower::unsupported));
}

TEST_F(NearbyBlueZ, L2capChannelsOverASocketPair)
{
    makeAdapter();
    int refused[2], kept[2];
    // SOCK_SEQPACKET keeps packet boundaries, as an L2CAP channel does, so a local pair can take
    // its place.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, refused), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, kept), 0);
    // Channels are numbered from 1, so the first one adopted is refused and the second accepted.
    answer = [](const NearbyBleEvent& e) {
        return e.kind == NearbyBleEvent::Kind::l2capOpened && e.channel == 1 ? NearbyBleReply::reject()
                                                                             : NearbyBleReply::accept();
    };
    // Zero means refused. The number 1 is used up all the same, so the next channel gets 2.
    EXPECT_EQ(adapter->adoptChannel(refused[0]), 0);
    EXPECT_EQ(adapter->read(1, 10), std::nullopt) << "a refused channel is closed at once";
    EXPECT_EQ(adapter->adoptChannel(kept[0]), 2) << "numbers are not reused";
    // The adapter takes over the end it adopts, and the test keeps the other and closes it itself.
    const int phoneEnd = kept[1];
    // Three outcomes are kept apart: nullopt for a length of zero or a channel that is not open,
    // an empty array for an open channel with nothing to read, and otherwise data.
    EXPECT_EQ(adapter->read(2, 0), std::nullopt);
    EXPECT_EQ(adapter->read(2, 10), QByteArray()) << "nothing there yet";
    // A packet longer than the reader takes arrives in parts, each announced.
    ASSERT_EQ(::write(phoneEnd, "0123456789", 10), 10);
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::l2capReadable));
    // Reading 4 of the 10 bytes leaves 6. A packet socket discards what does not fit into the
    // reader's buffer, so the adapter must hold on to "456789" and announce it again.
    EXPECT_EQ(adapter->read(2, 4), QByteArray("0123"));
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::l2capReadable, 2));
    EXPECT_EQ(adapter->read(2, 100), QByteArray("456789"));
    EXPECT_EQ(adapter->write(2, "reply"), 5);
    EXPECT_EQ(adapter->write(2, ""), 0);
    char buf[16];
    EXPECT_EQ(::read(phoneEnd, buf, sizeof buf), 5);
    // Writing to an unknown channel gives nullopt, unlike the 0 for an empty write to an open one.
    EXPECT_EQ(adapter->write(7, "x"), std::nullopt);
    // The far end closes: the channel ends and is closed.
    ::close(phoneEnd);
    ::close(refused[1]);
    ASSERT_TRUE(waitFor(NearbyBleEvent::Kind::l2capEnded));
    EXPECT_EQ(ofKind(NearbyBleEvent::Kind::l2capEnded).front().channel, 2);
    EXPECT_EQ(adapter->read(2, 10), std::nullopt);
    EXPECT_EQ(adapter->write(2, "x"), std::nullopt);
}

// The live manager and its peripheral over the BlueZ adapter and the stand-in daemon; ticks on
// virtual time, D-Bus traffic on the event loop.
class NearbyBlueZLive : public LiveFixture, protected BluezLinks {
protected:
    void SetUp() override
    {
        // The links come before the live fixture and go after it, because the adapters its manager
        // builds use our bus connection.
        ASSERT_TRUE(MockBluez::shared().ready()) << "the stand-in Bluetooth daemon did not start";
        connectLinks();
        LiveFixture::SetUp();
    }
    void TearDown() override
    {
        LiveFixture::TearDown();
        disconnectLinks();
    }
    NearbyAdapterFactory adapterFactory() override
    {
        // The manager may build several adapters in one test. The wrapper notes the power reports
        // of all of them in powers and then passes the event and the reply through unchanged.
        return [this](quint64 generation, quint64 serial, NearbyBleAdapter::Handler handler) {
            auto recording = [this, handler](quint64 g, quint64 s, const NearbyBleEvent& e) {
                if (e.kind == NearbyBleEvent::Kind::power) powers << e.power;
                return handler(g, s, e);
            };
            return std::make_unique<NearbyBleCoreAdapter>(NearbyBleToken{generation, serial}, recording, *bus);
        };
    }
    static bool statusBecomes(NearbyStatus status)
    {
        return mvtest::runUntil([status] { return NearbyMgr::currentStatus() == status; }, 10'000);
    }
    // Applications registered with the daemon now running.
    int registrations()
    {
        int n = 0;
        // The trailing space ends the method's name, and UnregisterApplication does not match, as
        // it starts differently. A new daemon starts its log from nothing, so earlier
        // registrations do not count.
        for (const auto& call : ctlJson("State").value("calls").toArray())
            n += call.toString().startsWith("RegisterApplication ");
        return n;
    }

    QList<NearbyBlePower> powers;  // as the adapters report them, oldest first
};

TEST_F(NearbyBlueZLive, TheDaemonRestartingAndTheAdapterUnpluggedAreFollowed)
{
    // Paired, switched on and with the poller offline, the manager is serving, which the next
    // check confirms.
    pair();
    NearbyMgr::setModeEnabled(true);
    poller.setOffline(true);
    ASSERT_TRUE(NearbyMgr::shared().isServing());
    ASSERT_TRUE(statusBecomes(NearbyStatus::waitingForPhone));
    EXPECT_FALSE(ctlJson("State").value("app").isNull());

    // bluetoothd stops: the registration went with it, so the phone is no longer awaited.
    ASSERT_TRUE(MockBluez::shared().stop());
    ASSERT_TRUE(statusBecomes(NearbyStatus::starting));
    // The loss of a running daemon is first reported as resetting. Only the adapter built at the
    // next tick finds nobody there and reports unsupported.
    EXPECT_EQ(powers.last(), NearbyBlePower::resetting);
    clock->advance(1'000);  // the next tick builds a new adapter, which finds no daemon
    ASSERT_TRUE(statusBecomes(NearbyStatus::unsupported));
    // A minute of further ticks changes nothing: the status stays until the daemon's name is back
    // on the bus.
    clock->advance(60'000);
    EXPECT_EQ(NearbyMgr::currentStatus(), NearbyStatus::unsupported);
    // It comes back under a new owner: the service is registered with it again.
    ASSERT_TRUE(MockBluez::shared().start(bus->baseService()));
    ASSERT_TRUE(statusBecomes(NearbyStatus::waitingForPhone));
    // One entry in the new daemon's log: the return led to a single registration, despite the
    // adapters built meanwhile.
    EXPECT_EQ(registrations(), 1);
    EXPECT_FALSE(ctlJson("State").value("adv").isNull());

    // The adapter is unplugged and plugged in again.
    ctl("UnplugAdapter");
    ASSERT_TRUE(statusBecomes(NearbyStatus::starting));
    // Here the daemon keeps running and only its adapter is gone, so the report is unsupported and
    // not resetting.
    EXPECT_EQ(powers.last(), NearbyBlePower::unsupported);
    clock->advance(1'000);
    ASSERT_TRUE(statusBecomes(NearbyStatus::unsupported));
    ctl("PlugAdapter");
    // The clock is not advanced after plugging in: the daemon's signal alone brings the service
    // back.
    ASSERT_TRUE(statusBecomes(NearbyStatus::waitingForPhone));
    // The daemon was not restarted this time, so its log goes on from 1 to 2.
    EXPECT_EQ(registrations(), 2);
    EXPECT_EQ(powers.last(), NearbyBlePower::poweredOn);
}

}  // namespace
