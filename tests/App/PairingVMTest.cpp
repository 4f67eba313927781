/*
 * Drives the pairing flow from start to its end states against fakes for the network, the clock
 * and the banners, and checks both what the view model reports and what is stored. An attempt
 * makes a handshake, opens a temporary channel, shows a QR code and waits for an answer, which
 * arrives as a posted notification. Notifications are delivered only when events are processed,
 * and time passes only when the test advances the clock, so each step has to be let through
 * explicitly. The crypto manager is shared by the attempts within a test, so an attempt that
 * commits comes after those that need an unpaired identity. The last test checks the QR image by
 * itself.
 */
#include "App/PairingVM.h"

#include "App/QRCodeGenerator.h"
#include "AppTestSupport.h"
#include "Platform/NotificationHub.h"

using namespace apptest;
using Kind = PairingVM::PairingStatus::Kind;

namespace {

class PairingVMTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        makeMgr();
        // The channel confirms as soon as it is opened, so one round of events takes an attempt to
        // the QR code. Tests of a slow channel change this.
        net.connectGoesTo = WsState::connected;
    }
    // Starts pairing and lets the flow reach the QR code.
    void startToQr(PairingVM& vm)
    {
        vm.startPairing();
        mvtest::processEvents();
        ASSERT_EQ(vm.pairingStatus().kind, Kind::waitingForScan);
    }
    // Delivers an answer the way the flow receives it. The events are processed here because
    // posting alone leaves the notification queued.
    void push(const PlainMap& m)
    {
        NotificationHub::shared().post(QStringLiteral("WsMgr.appAuthResult"), QVariant::fromValue(m));
        mvtest::processEvents();
    }
    // The other side of the pairing: builds a valid answer for a given device key and knows the
    // account key that must arrive.
    SafeSide safe;
};

TEST_F(PairingVMTest, ShowsTheQrCodeOfTheTemporaryIdAndCommitsAValidResult)
{
    PairingVM vm;
    // Set before the start, because the name goes out with the handshake.
    vm.setDeviceName(QStringLiteral("Desk"));
    startToQr(vm);
    EXPECT_EQ(vm.qrText(), QStringLiteral("mirvanta://sso?tmp_id=4821"));
    ASSERT_TRUE(vm.qrImage());
    EXPECT_EQ(vm.qrImage()->size(), QSize(400, 400));
    EXPECT_EQ(vm.remainingSeconds(), 120);
    EXPECT_EQ(net.handshakeNames, QStringList{QStringLiteral("Desk")});

    push(safe.result(CryptoMgr::shared().encPk()));
    EXPECT_EQ(vm.pairingStatus(), PairingVM::PairingStatus::success(QStringLiteral("77"), QStringLiteral("Ada")));
    EXPECT_EQ(banners.success, QStringList{QStringLiteral("Device paired successfully with Ada's account!")});
    CryptoMgr& c = CryptoMgr::shared();
    EXPECT_EQ(c.connectionToken(), QStringLiteral("app.77"));
    EXPECT_EQ(c.currSafeId(), QStringLiteral("123"));
    EXPECT_EQ(c.accountKey().toByteArray(), safe.accountKey);
    EXPECT_EQ(Keychain::shared().getString(QStringLiteral("mv.app_name")), QStringLiteral("Desk"));
    // The temporary channel was closed; the countdown stopped.
    EXPECT_EQ(net.state, WsState::disconnected);
    // 200 s is well past the 120 s limit, so a countdown still running would turn the success into
    // a failure.
    clock->advance(200'000);
    EXPECT_EQ(vm.pairingStatus().kind, Kind::success);
}

TEST_F(PairingVMTest, RefusesResultsThatFailAnyCheck)
{
    // Read once for all cases: starting an attempt keeps the device key, as the accepted answer at
    // the end shows.
    const QByteArray devicePk = CryptoMgr::shared().encPk();
    // Changes one field of an otherwise valid answer, so that a refusal can only come from that
    // field.
    const auto with = [&](const char* key, PlainValue v) {
        PlainMap m = safe.result(devicePk);
        m[QString::fromLatin1(key)] = std::move(v);
        return m;
    };
    const auto without = [&](const char* key) {
        PlainMap m = safe.result(devicePk);
        m.erase(QString::fromLatin1(key));
        return m;
    };
    const auto texts = [](std::initializer_list<const char*> l) {
        PlainArray a;
        for (const char* s : l) a.emplace_back(QString::fromLatin1(s));
        return PlainValue(a);
    };
    // Only full access with an empty scope list is accepted; the cases below break one half of
    // that each.
    const auto access = [](bool full, PlainArray scopes) {
        PlainMap a;
        a[QStringLiteral("full_access")] = PlainValue(full);
        a[QStringLiteral("scopes")] = PlainValue(scopes);
        return PlainValue(a);
    };
    SafeSide otherSafe;
    // The foreign account key is made for the same device key, so only its origin is wrong: it
    // doesn't match the Safe the rest of the answer names.
    PlainMap foreignBox = safe.result(devicePk);
    foreignBox[QStringLiteral("account_key_for_ap")] = otherSafe.result(devicePk)[QStringLiteral("account_key_for_ap")];
    // 31 and 33 bytes sit on both sides of the required 32. The duplicate case still holds all
    // three needed capabilities, so a check that merely looks for each of them would let it pass.
    const std::vector<std::pair<const char*, PlainMap>> cases{
        {"empty", PlainMap{}},
        {"denied", with("status", PlainValue(QStringLiteral("denied")))},
        {"no app id", without("app_id")},
        {"31-byte key", with("user_enc_pk", PlainValue(QByteArray(31, 'k')))},
        {"33-byte key", with("user_enc_pk", PlainValue(QByteArray(33, 'k')))},
        {"duplicate capability", with("capabilities", texts({"sso", "app_data", "ap", "ap"}))},
        {"missing capability", with("capabilities", texts({"sso", "app_data"}))},
        {"scoped access", with("ap_access", access(true, PlainArray{PlainValue(QStringLiteral("notes"))}))},
        {"limited access", with("ap_access", access(false, {}))},
        {"no account key", without("account_key_for_ap")},
        {"account key of another Safe", foreignBox},
        {"no safe id", without("safe_id")},
    };
    for (const auto& [name, result] : cases) {
        PairingVM vm;
        startToQr(vm);
        push(result);
        EXPECT_EQ(vm.pairingStatus(), PairingVM::PairingStatus::failed(QStringLiteral("Invalid server response"))) << name;
        EXPECT_EQ(vm.errMsg(), QStringLiteral("Server returned invalid data. Please try again.")) << name;
        EXPECT_EQ(CryptoMgr::shared().idType(), QStringLiteral("tmp")) << name;  // nothing committed
    }
    // Order of the capabilities does not matter; the Safe id may be text.
    PairingVM vm;
    // Comes after the refused cases because it commits, and a paired identity can't start pairing
    // again.
    startToQr(vm);
    PlainMap ok = with("capabilities", texts({"sso", "ap", "app_data"}));
    ok[QStringLiteral("safe_id")] = PlainValue(QStringLiteral("123"));
    push(ok);
    EXPECT_EQ(vm.pairingStatus().kind, Kind::success);
    EXPECT_EQ(CryptoMgr::shared().currSafeId(), QStringLiteral("123"));
}

TEST_F(PairingVMTest, TimesOutAfterTwoMinutes)
{
    PairingVM vm;
    startToQr(vm);
    clock->advance(30'000);
    EXPECT_EQ(vm.remainingSeconds(), 90);
    // 30 s + 89 s = 119 s, one second short of the limit; the next second reaches 120 s and ends
    // the attempt.
    clock->advance(89'000);
    EXPECT_EQ(vm.pairingStatus().kind, Kind::waitingForScan);
    clock->advance(1'000);
    EXPECT_EQ(vm.pairingStatus(), PairingVM::PairingStatus::failed(QStringLiteral("QR code expired")));
    EXPECT_EQ(vm.errMsg(), QStringLiteral("Pairing timed out. Please try again."));
    EXPECT_EQ(banners.warning, QStringList{QStringLiteral("Pairing timed out. Please scan the QR code within 2 minutes.")});
    EXPECT_TRUE(vm.qrImage());  // the expired code stays until a new one
    EXPECT_EQ(net.state, WsState::disconnected);
    // A late answer to the expired code changes nothing.
    push(safe.result(CryptoMgr::shared().encPk()));
    EXPECT_EQ(vm.pairingStatus().kind, Kind::failed);
}

TEST_F(PairingVMTest, ConnectionFailuresEndTheAttempt)
{
    {
        net.handshakeOk = false;
        PairingVM vm;
        vm.startPairing();
        mvtest::processEvents();
        EXPECT_EQ(vm.pairingStatus(), PairingVM::PairingStatus::failed(QStringLiteral("Failed to establish temporary connection")));
        EXPECT_EQ(vm.errMsg(), QStringLiteral("Unable to connect to server. Please check your internet connection."));
        net.handshakeOk = true;
    }
    {
        // Stays in force for the next block too, which relies on the channel not confirming by
        // itself.
        net.connectGoesTo = WsState::connecting;  // the channel never confirms
        PairingVM vm;
        vm.startPairing();
        mvtest::processEvents();
        EXPECT_EQ(vm.pairingStatus().kind, Kind::generatingQR);
        // One millisecond short of the 15 s allowed for the channel, so the next step lands
        // exactly on the limit.
        clock->advance(14'999);
        EXPECT_EQ(vm.pairingStatus().kind, Kind::generatingQR);
        clock->advance(1);
        EXPECT_EQ(vm.pairingStatus(), PairingVM::PairingStatus::failed(QStringLiteral("Failed to establish WebSocket connection")));
        EXPECT_EQ(net.state, WsState::disconnected);
    }
    {
        // Connected while waiting: the code appears without waiting for the time-out.
        PairingVM vm;
        vm.startPairing();
        mvtest::processEvents();
        net.setState(WsState::connected);
        mvtest::processEvents();
        EXPECT_EQ(vm.pairingStatus().kind, Kind::waitingForScan);
    }
}

TEST_F(PairingVMTest, RestartAbandonsTheOldCodeAndCancelReturnsToIdle)
{
    PairingVM vm;
    startToQr(vm);
    const PlainMap late = safe.result(CryptoMgr::shared().encPk());
    const QString oldText = vm.qrText();
    // Starts again without cancelling first; the second start itself replaces the running attempt.
    startToQr(vm);
    EXPECT_NE(vm.qrText(), oldText);  // a new temporary id
    EXPECT_EQ(net.handshakes, 2);
    // An answer still queued when the attempt is cancelled is dropped.
    NotificationHub::shared().post(QStringLiteral("WsMgr.appAuthResult"), QVariant::fromValue(late));
    // Cancelled before any events run; push() would have delivered the answer first.
    vm.cancelPairing();
    mvtest::processEvents();
    EXPECT_EQ(vm.pairingStatus().kind, Kind::idle);
    EXPECT_FALSE(vm.qrImage());
    EXPECT_EQ(CryptoMgr::shared().idType(), QStringLiteral("tmp"));
}

TEST_F(PairingVMTest, StorageProblemsAndAPairedIdentityAreReported)
{
    {
        // A paired identity after the handshake: the flow says so instead of waiting forever.
        CryptoMgr& c = CryptoMgr::shared();
        ASSERT_TRUE(c.commitPairing(QStringLiteral("5"), QStringLiteral("9"), QStringLiteral("Ada"), QStringLiteral("D"),
                                    QByteArray(32, 'p'), QByteArray(32, 'k')));
        PairingVM vm;
        vm.startPairing();
        mvtest::processEvents();
        EXPECT_EQ(vm.pairingStatus(), PairingVM::PairingStatus::failed(QStringLiteral("Device is already paired")));
        EXPECT_TRUE(vm.errMsg().has_value());
        // The attempt ends before the temporary channel is opened.
        EXPECT_EQ(net.connects, 0);
    }
    {
        UnusableStorage unusable;
        PairingVM vm;
        const qint64 g = vm.pairingGeneration();
        vm.startPairing();
        // Checked without processing events: the storage check fails inside startPairing() itself.
        // The unchanged generation shows that no new attempt was begun.
        EXPECT_EQ(vm.pairingStatus(), PairingVM::PairingStatus::failed(QStringLiteral("Secure storage unavailable")));
        EXPECT_EQ(vm.pairingGeneration(), g);
        EXPECT_EQ(banners.danger, QStringList{QStringLiteral("Encryption keys are not ready. Please restart the app.")});
    }
}

TEST_F(PairingVMTest, QrModulesMatchTheEncodedText)
{
    const QString text = QStringLiteral("mirvanta://sso?tmp_id=4821");
    const auto modules = QRCodeGenerator::modules(text);
    ASSERT_TRUE(modules);
    const int n = int(modules->size());
    const int quiet = 2;
    const int size = 400;
    const auto image = QRCodeGenerator::generate(text, size, quiet);
    ASSERT_TRUE(image);
    // Sample every module at its centre.
    const double step = double(size) / (n + 2 * quiet);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Modules are rarely a whole number of pixels wide, so sampling at the centre keeps
            // clear of their rounded edges. With n = 25, step is 400 / 29 ≈ 13.79 and module 0 is
            // read at pixel int(2.5 * 13.79) = 34.
            const QPoint c(int((x + quiet + 0.5) * step), int((y + quiet + 0.5) * step));
            const bool dark = qGray(image->pixel(c)) < 128;
            // The matrix is indexed by row first, then column.
            ASSERT_EQ(dark, (*modules)[std::size_t(y)][std::size_t(x)]) << x << "," << y;
        }
    EXPECT_EQ(qGray(image->pixel(1, 1)), 255);  // quiet zone
}

}  // namespace
