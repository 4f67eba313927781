#include "SupportFixture.h"

#include "Support/SupportConfig.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

TEST(SupportConfig, AcceptsOnlyOriginsThatKeepTheTrafficPrivate)
{
    // Plain http is accepted only for the loopback hosts; other hosts need https. Blanks around
    // the text and a lone final slash are removed and the host is put in lower case, but a path, a
    // query or credentials cause refusal.
    const struct {
        const char* text;
        const char* origin;  // nullptr: refused
    } rows[] = {
        {"https://support.example.net", "https://support.example.net"},
        {"https://Support.Example.NET/", "https://support.example.net"},
        {" https://support.example.net:8443 ", "https://support.example.net:8443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"http://support.example.net", nullptr},  // logs in the clear
        {"https://support.example.net/v1", nullptr},
        {"https://support.example.net?x=1", nullptr},
        {"https://user:pw@support.example.net", nullptr},
        {"ftp://support.example.net", nullptr},
        {"support.example.net", nullptr},
        {"", nullptr},
    };
    for (const auto& r : rows) {
        const auto out = SupportConfig::normalise(QString::fromLatin1(r.text));
        if (r.origin) {
            EXPECT_EQ(out, QString::fromLatin1(r.origin)) << r.text;
        } else {
            EXPECT_FALSE(out) << r.text;
        }
    }
}

TEST(SupportConfig, TheSettingsFileOverridesTheBuiltInOrigin)
{
    mvtest::LogCapture logs;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.ini"));
    const QString base = QStringLiteral("https://built-in.example.net");
    EXPECT_EQ(SupportConfig::loadFile(path, base), base) << "no file";
    {
        // The inner block matters: QSettings writes its changes to disk at the latest in its
        // destructor, so the file is complete before loadFile() reads it.
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("prod/base_url"), QStringLiteral("https://api.example.net/v3"));
    }
    EXPECT_EQ(SupportConfig::loadFile(path, base), base) << "no [support] group";
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("support/origin"), QStringLiteral("https://help.example.net"));
    }
    EXPECT_EQ(SupportConfig::loadFile(path, base), QStringLiteral("https://help.example.net"));
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("support/origin"), QStringLiteral("http://help.example.net"));
    }
    EXPECT_EQ(SupportConfig::loadFile(path, base), base) << "an invalid value keeps the built-in one";
    // One line for four loads: a missing file or a missing group is not reported as an invalid
    // setting.
    EXPECT_EQ(logs.lines().filter(QStringLiteral("[SupportConfig] 忽略無效設定 support/origin")).size(), 1);

    SupportConfig::setOverride(QStringLiteral("https://override.example.net"));
    EXPECT_EQ(SupportConfig::origin(), QStringLiteral("https://override.example.net"));
    // The override outlives this test unless it is cleared, and would change origin() for later
    // tests in the same process.
    SupportConfig::setOverride(std::nullopt);
}

TEST(SupportConfig, TheStandInPointsTheSettingsFileAtItself)
{
    QTemporaryDir dir;
    QProcess peer;
    peer.start(QStringLiteral(MV_SUPPORT_PEER_PATH), {QStringLiteral("--config-dir"), dir.path()});
    ASSERT_TRUE(peer.waitForStarted(10'000));
    // The output may arrive in pieces, so it is gathered up to the first newline. The 10 seconds
    // bound each wait, not the whole loop.
    QByteArray line;
    while (!line.contains('\n') && peer.waitForReadyRead(10'000)) line += peer.readAllStandardOutput();
    // The settings file must be on disk before the port is announced, because the process is
    // killed right after that line.
    peer.kill();
    peer.waitForFinished(5000);
    const QByteArray prefix = "listening 127.0.0.1:";
    ASSERT_TRUE(line.startsWith(prefix));
    EXPECT_EQ(SupportConfig::loadFile(dir.filePath(QStringLiteral("server.ini")), QString()),
              QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(line.mid(prefix.size()).trimmed()));
}
