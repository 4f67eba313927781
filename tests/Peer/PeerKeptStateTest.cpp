// The stand-in with a state folder keeps everything it holds across a restart: the records and
// their bodies (a demo item the user changed is not seeded afresh), the AppData record with the
// unlock key that opens with the same Safe's AppData key, the other accounts and their shares.

#include "NetTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sodium.h>

#include <signal.h>

namespace {

QString title(nettest::StandInProcess& s, const char* id)
{
    return s.control({{"cmd", "writes_state"}, {"id", id}}).value("meta").toObject().value("title").toString();
}

TEST(PeerKeptState, ARestartServesWhatTheStandInHeld)
{
    QTemporaryDir dir;
    const QString unlockKey = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());
    QString robinKey;
    {
        nettest::StandInProcess first({QStringLiteral("--no-config"), QStringLiteral("--demo-vault"),
                                       QStringLiteral("--state-dir"), dir.path()});
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(title(first, "101"), QStringLiteral("Welcome to Mirvanta"));
        // The user's own changes: a demo note retitled, a note of their own, the unlock key.
        first.control({{"cmd", "records_put"},
                       {"records", QJsonArray{QJsonObject{{"id", "101"}, {"title", "Renamed"}, {"body", QJsonObject{{"note", "mine"}}}},
                                              QJsonObject{{"id", "n-own"}, {"title", "Own note"}, {"body", QJsonObject{{"note", "x"}}}}}}});
        first.control({{"cmd", "appdata_set"}, {"ver", 3}, {"unlock_key", unlockKey}});
        robinKey = first.control({{"cmd", "account_put"}, {"safe_id", "20002"}}).value("enc_pk").toString();
        // The stand-in writes its state before it answers the request that changed it: the last
        // answer came, so the file holds every change.
        ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("peer-data.json"))));
        first.stop();
    }
    EXPECT_EQ(QFile::permissions(dir.filePath(QStringLiteral("peer-data.json"))) & 0x0077, 0) << "readable by others";

    nettest::StandInProcess second({QStringLiteral("--no-config"), QStringLiteral("--demo-vault"),
                                    QStringLiteral("--state-dir"), dir.path()});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(title(second, "101"), QStringLiteral("Renamed")) << "the demo vault was seeded over the user's items";
    EXPECT_EQ(title(second, "n-own"), QStringLiteral("Own note"));
    EXPECT_EQ(second.control({{"cmd", "writes_state"}, {"id", "n-own"}}).value("body").toObject().value("note").toString(), QStringLiteral("x"));
    const QJsonObject appData = second.control({{"cmd", "appdata_state"}});
    EXPECT_EQ(appData.value("ver").toInt(), 3);
    EXPECT_EQ(appData.value("unlock_key").toString(), unlockKey) << "the unlock key no longer opens";
    // The second account keeps its keys and its note; its share still waits for the user.
    EXPECT_EQ(second.control({{"cmd", "account_put"}, {"safe_id", "20002"}}).value("enc_pk").toString(), robinKey);
    const QJsonArray shares = second.control({{"cmd", "shares_state"}}).value("shares").toArray();
    ASSERT_EQ(shares.size(), 1);
    EXPECT_EQ(shares[0].toObject().value("status").toString(), QStringLiteral("pending"));
    EXPECT_EQ(second.control({{"cmd", "account_state"}, {"safe_id", "20002"}}).value("records").toArray().size(), 1);
}

// Every client the Safe paired stays its device after a restart, each with its own AppData record
// whose unlock key opens with that device's AppData key.
TEST(PeerKeptState, EveryPairedDeviceStaysPairedWithItsOwnAppData)
{
    QTemporaryDir dir;
    const QStringList args{QStringLiteral("--no-config"), QStringLiteral("--state-dir"), dir.path()};
    const QStringList tmps{QStringLiteral("tmp.91"), QStringLiteral("tmp.92")};
    QStringList paired;
    QStringList unlockKeys;
    {
        nettest::StandInProcess first(args);
        ASSERT_TRUE(first.ok());
        for (const QString& tmp : tmps) {
            // A client waiting on its QR screen, scanned by the Safe.
            QByteArray encPk(crypto_box_PUBLICKEYBYTES, '\0'), encSk(crypto_box_SECRETKEYBYTES, '\0');
            QByteArray signPk(crypto_sign_PUBLICKEYBYTES, '\0'), signSk(crypto_sign_SECRETKEYBYTES, '\0');
            crypto_box_keypair(reinterpret_cast<unsigned char*>(encPk.data()), reinterpret_cast<unsigned char*>(encSk.data()));
            crypto_sign_keypair(reinterpret_cast<unsigned char*>(signPk.data()), reinterpret_cast<unsigned char*>(signSk.data()));
            first.control({{"cmd", "add_device"}, {"id", tmp}, {"enc_pk", QString::fromLatin1(encPk.toBase64())},
                           {"sign_pk", QString::fromLatin1(signPk.toBase64())}});
            const QJsonObject scanned = first.control({{"cmd", "pairing_scan"}, {"tmp", tmp}});
            ASSERT_TRUE(scanned.value("ok").toBool()) << tmp.toStdString();
            paired << scanned.value("device").toString();
            unlockKeys << QString::fromLatin1(QByteArray(32, char('a' + paired.size())).toBase64());
            first.control({{"cmd", "appdata_set"}, {"device", paired.last()}, {"ver", int(paired.size())}, {"unlock_key", unlockKeys.last()}});
        }
        ASSERT_EQ(paired.size(), 2);
        EXPECT_NE(paired[0], paired[1]);
        first.stopWith(SIGTERM);
    }
    nettest::StandInProcess second(args);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.control({{"cmd", "safe_state"}}).value("devices").toArray(), QJsonArray::fromStringList(paired));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(paired[i].toStdString());
        const QJsonObject appData = second.control({{"cmd", "appdata_state"}, {"device", paired[i]}});
        EXPECT_EQ(appData.value("ver").toInt(), i + 1);
        EXPECT_EQ(appData.value("unlock_key").toString(), unlockKeys[i]) << "the unlock key no longer opens";
    }
}

// What the stand-in answered as done is kept when it is stopped right after the answer, by the
// signal the try-out stops it with or by one it cannot catch.
TEST(PeerKeptState, AnAnsweredWriteSurvivesAStopRightAfterIt)
{
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        QTemporaryDir dir;
        const QStringList args{QStringLiteral("--no-config"), QStringLiteral("--state-dir"), dir.path()};
        {
            nettest::StandInProcess first(args);
            ASSERT_TRUE(first.ok());
            const QJsonObject answer = first.control(
                {{"cmd", "records_put"},
                 {"records", QJsonArray{QJsonObject{{"id", "n-kept"}, {"title", "Kept"}, {"body", QJsonObject{{"note", "x"}}}}}}});
            ASSERT_TRUE(answer.value("ok").toBool());
            first.stopWith(signal);
        }
        nettest::StandInProcess second(args);
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(title(second, "n-kept"), QStringLiteral("Kept")) << "an answered write was lost";
        EXPECT_EQ(QFile::permissions(dir.filePath(QStringLiteral("peer-data.json"))) & 0x0077, 0) << "readable by others";
    }
}

}  // namespace
