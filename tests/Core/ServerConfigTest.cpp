/*
 * Checks how ServerConfig puts together the prod and dev endpoints: a valid value in server.ini
 * replaces the built-in one, an invalid or absent one leaves it in place. The fixture writes the
 * file into a temporary folder and parses it once for each environment, and the tests compare the
 * two results with the built-in values. One test then passes them on as overrides and switches
 * between them through UserDefaults. The overrides belong to ServerConfig and not to the fixture,
 * so they have to be cleared after each test.
 */
#include "Core/ServerConfig.h"

#include "KeysFixture.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

using namespace keystest;

namespace {

class ServerConfigTest : public ::testing::Test {
protected:
    void TearDown() override { ServerConfig::clearOverrides(); }
    // Writes a server.ini and reads both environments from it over the built-in values.
    void load(const QByteArray& text)
    {
        const QString path = m_dir.path() + QStringLiteral("/server.ini");
        QFile f(path);
        // A failed assertion returns from load() alone; the calling test goes on with prod and dev
        // as they were.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        prod = ServerConfig::loadFile(path, ServerConfig::Env::prod, ServerConfig::builtIn(ServerConfig::Env::prod));
        dev = ServerConfig::loadFile(path, ServerConfig::Env::dev, ServerConfig::builtIn(ServerConfig::Env::dev));
    }

    QTemporaryDir m_dir;
    mvtest::DefaultsScope m_defaults;
    ServerEndpoint prod, dev;
};

const QString keyA = QString::fromLatin1(QByteArray(32, 'a').toBase64());
const QString keyB = QString::fromLatin1(QByteArray(32, 'b').toBase64());

}  // namespace

TEST_F(ServerConfigTest, TheFileInTheConfigFolderReplacesBuiltInValues)
{
    EXPECT_TRUE(ServerConfig::filePath().endsWith(QStringLiteral("/Mirvanta/server.ini")));
    EXPECT_TRUE(ServerConfig::builtIn(ServerConfig::Env::prod).baseUrl.endsWith(QStringLiteral("/v3")));
    EXPECT_TRUE(ServerConfig::builtIn(ServerConfig::Env::dev).wsUrl.endsWith(QStringLiteral("/v3/ws")));

    // The [dev] section names only base_url, so dev shows that a missing value falls back by
    // itself and not with its whole section.
    load("[prod]\nbase_url=http://127.0.0.1:8123/v3\nws_url=ws://127.0.0.1:8123/v3/ws\nsign_pk=" + keyA.toLatin1()
             + "\nenc_pk=" + keyB.toLatin1() + "\n[dev]\nbase_url=https://dev.example.net/v3\n");
    EXPECT_EQ(prod, (ServerEndpoint{QStringLiteral("http://127.0.0.1:8123/v3"), QStringLiteral("ws://127.0.0.1:8123/v3/ws"),
                                    keyA, keyB}));
    EXPECT_EQ(dev.baseUrl, QStringLiteral("https://dev.example.net/v3"));
    EXPECT_EQ(dev.wsUrl, ServerConfig::builtIn(ServerConfig::Env::dev).wsUrl);

    // The choice follows "useDevServer" at each call; overrides replace an environment.
    ServerConfig::setOverride(ServerConfig::Env::prod, prod);
    ServerConfig::setOverride(ServerConfig::Env::dev, dev);
    EXPECT_EQ(ServerConfig::current(), prod);
    UserDefaults::shared().set(ServerConfig::useDevServerKey, true);
    EXPECT_EQ(ServerConfig::current(), dev);
    UserDefaults::shared().set(ServerConfig::useDevServerKey, false);
    EXPECT_EQ(ServerConfig::current(), prod);
}

TEST_F(ServerConfigTest, InvalidValuesAreIgnoredWithAWarningThatOmitsThem)
{
    const QString secretLooking = QStringLiteral("c2BqmeU5PNWeWQLznINyfd72NHBke9C8");
    mvtest::LogCapture cap;
    load("[prod]\n"
             "base_url=https://api.example.net/v2\n"  // wrong path
             "ws_url=https://api.example.net/v3/ws\n"  // wrong scheme
             "sign_pk=" + secretLooking.toLatin1() + "\n"  // not 32 bytes
             "enc_pk=" + QByteArray(31, 'x').toBase64() + "\n");
    EXPECT_EQ(prod, ServerConfig::builtIn(ServerConfig::Env::prod));
    // Each of the four bad values must be reported under its own key, so one warning for the whole
    // section would not pass.
    for (const char* key : {"base_url", "ws_url", "sign_pk", "enc_pk"})
        EXPECT_TRUE(logged(cap, QStringLiteral("[ServerConfig] 忽略無效設定 prod/") + QString::fromLatin1(key))) << key;
    for (const QString& line : cap.lines())
        EXPECT_FALSE(line.contains(secretLooking));
}

TEST(ServerConfigKeys, OnlyBase64Of32BytesIsAKey)
{
    EXPECT_TRUE(ServerConfig::isValidKey(keyA));
    EXPECT_FALSE(ServerConfig::isValidKey(QString()));
    // 33 bytes also encode to 44 characters, as 32 bytes do with their padding, so the length of
    // the text cannot tell them apart; the decoded size has to be checked.
    EXPECT_FALSE(ServerConfig::isValidKey(QString::fromLatin1(QByteArray(33, 'a').toBase64())));
    // The first 43 characters leave out the closing "=", and "!" takes its place: the length is
    // right, but the character is outside the base64 alphabet.
    EXPECT_FALSE(ServerConfig::isValidKey(keyA.left(43) + QLatin1Char('!')));
}
