/*
 * Settles which support origin is in use: an override wins over the settings file, which wins over
 * the built-in value. origin() reads the file on its first call without an override and keeps the
 * answer until reload() drops it. File and built-in text pass through normalise(), while an
 * override is handed out exactly as given. One mutex guards the cached value and the override.
 */
#include "Support/SupportConfig.h"

#include "Core/ServerConfig.h"
#include "Platform/AppLogger.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <QUrl>

#include <mutex>

#ifndef MV_SUPPORT_ORIGIN
#define MV_SUPPORT_ORIGIN ""
#endif

namespace {
std::mutex g_mutex;
std::optional<QString> g_fromFile;  // cached read of the settings file
std::optional<QString> g_override;

// Compares text and resolves no name, so a loopback address literal passes but another host name
// that merely points at this machine does not.
bool isLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
}  // namespace

std::optional<QString> SupportConfig::normalise(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // The logs and the tickets never travel in the clear, except to a stand-in on this machine.
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopback(url.host())))
        return std::nullopt;
    // A lone "/" path is dropped here, so a client that appends "/tickets" gets one slash, not
    // two.
    return url.toString(QUrl::RemovePath | QUrl::FullyEncoded);
}

QString SupportConfig::builtIn()
{
    const QString text = QStringLiteral(MV_SUPPORT_ORIGIN);
    return normalise(text).value_or(QString());
}

QString SupportConfig::loadFile(const QString& path, const QString& base)
{
    if (!QFileInfo::exists(path)) return base;
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        logWarning(QStringLiteral("[SupportConfig] 設定檔無法讀取：") + path);
        return base;
    }
    const QString key = QStringLiteral("support/origin");
    if (!ini.contains(key)) return base;
    if (auto origin = normalise(ini.value(key).toString())) return *origin;
    logWarning(QStringLiteral("[SupportConfig] 忽略無效設定 support/origin"));
    return base;
}

QString SupportConfig::origin()
{
    // Held while the file is read, so two first callers cannot both load it.
    std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
    if (!g_fromFile) g_fromFile = loadFile(ServerConfig::filePath(), builtIn());
    return *g_fromFile;
}

void SupportConfig::reload()
{
    // An override stays in force; this drops the file's value only.
    std::lock_guard lock(g_mutex);
    g_fromFile.reset();
}

void SupportConfig::setOverride(std::optional<QString> origin)
{
    std::lock_guard lock(g_mutex);
    g_override = std::move(origin);
}
