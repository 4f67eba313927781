/*
 * Resolves which server address and keys apply, in layers. An override set from code wins
 * outright; otherwise the compiled-in values are taken and the valid entries of the INI file are
 * laid over them field by field. The merged result is kept per environment from the first request
 * until a reload, while the choice of environment is looked up again at each call. One mutex
 * guards the cached results and the overrides, and callers get copies.
 */
#include "Core/ServerConfig.h"

#include "Platform/AppLogger.h"
#include "Platform/UserDefaults.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <mutex>

// Built-in values. The public keys have no default: a build for a deployment passes them as
// compile definitions, and otherwise they come from server.ini.
#ifndef MV_PROD_BASE_URL
#define MV_PROD_BASE_URL "https://api.mirvanta.app/v3"
#endif
#ifndef MV_PROD_WS_URL
#define MV_PROD_WS_URL "wss://api.mirvanta.app/v3/ws"
#endif
#ifndef MV_PROD_SIGN_PK
#define MV_PROD_SIGN_PK ""
#endif
#ifndef MV_PROD_ENC_PK
#define MV_PROD_ENC_PK ""
#endif
#ifndef MV_DEV_BASE_URL
#define MV_DEV_BASE_URL "https://dev-api.mirvanta.app/v3"
#endif
#ifndef MV_DEV_WS_URL
#define MV_DEV_WS_URL "wss://dev-api.mirvanta.app/v3/ws"
#endif
#ifndef MV_DEV_SIGN_PK
#define MV_DEV_SIGN_PK ""
#endif
#ifndef MV_DEV_ENC_PK
#define MV_DEV_ENC_PK ""
#endif

namespace {

// Held by endpoint() even while it reads the file, and not recursive: loadFile() must not call
// back into endpoint(), reload() or the override setters, or it would deadlock.
std::mutex g_configMutex;
// Each holds the merged endpoint, not just the file's part. A missing file is cached too, as the
// built-in values, so a file created later goes unseen until reload().
std::optional<ServerEndpoint> g_fileProd, g_fileDev;  // cached file reads
std::optional<ServerEndpoint> g_overrideProd, g_overrideDev;

QString groupName(ServerConfig::Env env)
{
    return env == ServerConfig::Env::dev ? QStringLiteral("dev") : QStringLiteral("prod");
}

bool validUrl(const QString& text, const QStringList& schemes, const QString& pathSuffix)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    if (!schemes.contains(url.scheme()))
        return false;
    return url.path() == pathSuffix || url.path().endsWith(pathSuffix);
}

}  // namespace

bool ServerConfig::isValidKey(const QString& text)
{
    // 32 bytes encode to 44 characters including one "=". 31 and 33 bytes also give 44, so the
    // decoded size is checked as well.
    if (text.size() != 44)
        return false;
    // Without the abort option, Qt skips illegal characters instead of reporting them.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok && decoded.decoded.size() == 32;
}

ServerConfig::Env ServerConfig::currentEnv()
{
    return UserDefaults::shared().boolValue(useDevServerKey, false) ? Env::dev : Env::prod;
}

ServerEndpoint ServerConfig::builtIn(Env env)
{
    if (env == Env::dev)
        return {QStringLiteral(MV_DEV_BASE_URL), QStringLiteral(MV_DEV_WS_URL), QStringLiteral(MV_DEV_SIGN_PK),
                QStringLiteral(MV_DEV_ENC_PK)};
    return {QStringLiteral(MV_PROD_BASE_URL), QStringLiteral(MV_PROD_WS_URL), QStringLiteral(MV_PROD_SIGN_PK),
            QStringLiteral(MV_PROD_ENC_PK)};
}

QString ServerConfig::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Mirvanta/server.ini");
}

ServerEndpoint ServerConfig::loadFile(const QString& path, Env env, const ServerEndpoint& base)
{
    ServerEndpoint out = base;
    // The file is optional, so its absence is not worth a warning.
    if (!QFileInfo::exists(path))
        return out;
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        logWarning(QStringLiteral("[ServerConfig] 設定檔無法讀取：") + path);
        return out;
    }
    const QString group = groupName(env);
    ini.beginGroup(group);
    // An absent key keeps the base value silently; a present but invalid one keeps it with a
    // warning. An empty "sign_pk=" counts as invalid, so it cannot blank a built-in key.
    auto take = [&](const char* key, QString& field, const std::function<bool(const QString&)>& valid) {
        const QString k = QString::fromLatin1(key);
        if (!ini.contains(k))
            return;
        const QString value = ini.value(k).toString().trimmed();
        if (!valid(value)) {
            // The value itself is not logged: a misplaced secret must not reach the log.
            logWarning(QStringLiteral("[ServerConfig] 忽略無效設定 %1/%2").arg(group, k));
            return;
        }
        field = value;
    };
    const QStringList http{QStringLiteral("https"), QStringLiteral("http")};
    const QStringList ws{QStringLiteral("wss"), QStringLiteral("ws")};
    take("base_url", out.baseUrl, [&](const QString& v) { return validUrl(v, http, QStringLiteral("/v3")); });
    take("ws_url", out.wsUrl, [&](const QString& v) { return validUrl(v, ws, QStringLiteral("/v3/ws")); });
    take("sign_pk", out.signPk, &ServerConfig::isValidKey);
    take("enc_pk", out.encPk, &ServerConfig::isValidKey);
    ini.endGroup();
    return out;
}

ServerEndpoint ServerConfig::endpoint(Env env)
{
    std::lock_guard lock(g_configMutex);
    auto& override = env == Env::dev ? g_overrideDev : g_overrideProd;
    // Returned whole: neither the file nor the built-in values fill in its empty fields.
    if (override)
        return *override;
    auto& cached = env == Env::dev ? g_fileDev : g_fileProd;
    if (!cached)
        cached = loadFile(filePath(), env, builtIn(env));
    return *cached;
}

void ServerConfig::reload()
{
    // Overrides stay in force; only the file results are dropped.
    std::lock_guard lock(g_configMutex);
    g_fileProd.reset();
    g_fileDev.reset();
}

void ServerConfig::setOverride(Env env, std::optional<ServerEndpoint> endpoint)
{
    std::lock_guard lock(g_configMutex);
    (env == Env::dev ? g_overrideDev : g_overrideProd) = std::move(endpoint);
}

void ServerConfig::clearOverrides()
{
    std::lock_guard lock(g_configMutex);
    g_overrideProd.reset();
    g_overrideDev.reset();
}
