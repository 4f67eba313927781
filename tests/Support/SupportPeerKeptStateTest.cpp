// The support stand-in with a state folder keeps its tickets across restarts of the try-out: a
// ticket filed and a reply of the staff are kept when it is stopped right after answering them.

#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

class SupportStandIn {
public:
    explicit SupportStandIn(const QString& stateDir)
    {
        // Port 0 lets the system choose a free port, so the real one is known only from the line
        // the process prints.
        m_process.start(QStringLiteral(MV_SUPPORT_PEER_PATH),
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state-dir"), stateDir});
        if (!m_process.waitForStarted(10'000)) return;
        // Output can arrive in pieces, so it is gathered until a newline is there. A wait of 10 s
        // without new data ends the loop, and a line without the expected prefix leaves the origin
        // empty.
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(10'000)) line += m_process.readAllStandardOutput();
        const QByteArray prefix = "listening 127.0.0.1:";
        if (line.startsWith(prefix)) m_origin = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(line.mid(prefix.size()).trimmed());
    }
    ~SupportStandIn() { stopWith(SIGKILL); }
    bool ok() const { return !m_origin.isEmpty(); }
    QJsonObject post(const QString& path, const QJsonObject& body) { return mvtest::postControl(m_origin + path, body); }
    void stopWith(int signal)
    {
        // This makes a second stop harmless: the destructor runs after an explicit stopWith() and
        // must not signal a process that has already ended.
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_process.processId()), signal);
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QString m_origin;
};

TEST(SupportPeerKeptState, TicketsAndRepliesSurviveAStopRightAfterTheAnswer)
{
    // SIGKILL cannot be caught, so that pass succeeds only if the data reached the folder before
    // the answer went out; SIGTERM covers the ordinary stop.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        QTemporaryDir dir;
        QString uuid;
        {
            SupportStandIn first(dir.path());
            ASSERT_TRUE(first.ok());
            const QJsonObject created = first.post(QStringLiteral("/ticket"),
                                                   {{"app", "mirvanta"}, {"device_id", "owner-1"}, {"platform", "Linux"},
                                                    {"category", "bug"}, {"title", "Kept ticket"}, {"content", "It broke"}});
            ASSERT_EQ(created.value("_res").toString(), QStringLiteral("ok"));
            uuid = created.value("uuid").toString();
            first.stopWith(signal);
        }
        {
            SupportStandIn second(dir.path());
            ASSERT_TRUE(second.ok());
            // Replying by uuid works only if the second run has loaded the ticket that the first
            // one stored.
            ASSERT_TRUE(second.post(QStringLiteral("/_control"), {{"cmd", "reply"}, {"uuid", uuid}, {"content", "Fixed"}})
                            .value("ok")
                            .toBool())
                << "the ticket was lost";
            second.stopWith(signal);
        }
        SupportStandIn third(dir.path());
        ASSERT_TRUE(third.ok());
        const QJsonArray tickets = third.post(QStringLiteral("/_control"), {{"cmd", "tickets"}}).value("tickets").toArray();
        ASSERT_EQ(tickets.size(), 1);
        const QJsonObject t = tickets[0].toObject();
        EXPECT_EQ(t.value("uuid").toString(), uuid);
        EXPECT_EQ(t.value("owner").toString(), QStringLiteral("owner-1"));
        EXPECT_EQ(t.value("title").toString(), QStringLiteral("Kept ticket"));
        EXPECT_EQ(t.value("status").toString(), QStringLiteral("replied"));
        ASSERT_EQ(t.value("comments").toArray().size(), 1);
        EXPECT_EQ(t.value("comments").toArray()[0].toObject().value("content").toString(), QStringLiteral("Fixed"));
        // The mask covers the read, write and execute bits of group and others, so the file may be
        // open to its owner alone.
        EXPECT_EQ(QFile::permissions(dir.filePath(QStringLiteral("support-data.json"))) & 0x0077, 0) << "readable by others";
    }
}

}  // namespace
