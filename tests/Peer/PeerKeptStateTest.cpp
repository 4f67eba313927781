// The stand-in with a state folder keeps everything it holds across a restart: the records and
// their bodies (a demo item the user changed is not seeded afresh), the AppData record with the
// unlock key that opens with the same Safe's AppData key, the other accounts and their shares.

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One stand-in process on the state folder, with the demo vault.
class KeptStandIn {
public:
    explicit KeptStandIn(const QString& stateDir)
    {
        m_process.start(QStringLiteral(MV_PEER_PATH), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-config"),
                                                       QStringLiteral("--demo-vault"), QStringLiteral("--state-dir"), stateDir});
        if (!m_process.waitForStarted(5000)) return;
        QElapsedTimer t;
        t.start();
        while (!m_process.canReadLine() && t.elapsed() < 10'000) m_process.waitForReadyRead(200);
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("listening 127.0.0.1:")) m_port = quint16(line.mid(20).toUInt());
    }
    ~KeptStandIn() { stop(); }
    // Killed, as the try-out's stand-in is when its client quits: nothing is written on the way out.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ok() const { return m_port != 0; }
    QJsonObject control(const QJsonObject& cmd)
    {
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/v3/_control").arg(m_port)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = nam.post(req, QJsonDocument(cmd).toJson());
        mvtest::runUntil([&] { return reply->isFinished(); }, 5000);
        const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return out;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

QString title(KeptStandIn& s, const char* id)
{
    return s.control({{"cmd", "writes_state"}, {"id", id}}).value("meta").toObject().value("title").toString();
}

TEST(PeerKeptState, ARestartServesWhatTheStandInHeld)
{
    QTemporaryDir dir;
    const QString unlockKey = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());
    QString robinKey;
    {
        KeptStandIn first(dir.path());
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(title(first, "101"), QStringLiteral("Welcome to Mirvanta"));
        // The user's own changes: a demo note retitled, a note of their own, the unlock key.
        first.control({{"cmd", "records_put"},
                       {"records", QJsonArray{QJsonObject{{"id", "101"}, {"title", "Renamed"}, {"body", QJsonObject{{"note", "mine"}}}},
                                              QJsonObject{{"id", "n-own"}, {"title", "Own note"}, {"body", QJsonObject{{"note", "x"}}}}}}});
        first.control({{"cmd", "appdata_set"}, {"ver", 3}, {"unlock_key", unlockKey}});
        robinKey = first.control({{"cmd", "account_put"}, {"safe_id", "20002"}}).value("enc_pk").toString();
        ASSERT_TRUE(mvtest::runUntil([&] { return QFile::exists(dir.filePath(QStringLiteral("peer-data.json"))); }, 5000));
        mvtest::runUntil([] { return false; }, 300);  // the last change is written
        first.stop();
    }
    EXPECT_EQ(QFile::permissions(dir.filePath(QStringLiteral("peer-data.json"))) & 0x0077, 0) << "readable by others";

    KeptStandIn second(dir.path());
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

}  // namespace
