/*
 * Resolves the update feed URL and public key from compiled-in defaults that the settings file may
 * replace, and caches them in one process-wide State. feedURL() and publicKey() load on demand;
 * once setOverride() has run, the file is no longer consulted. The running build and install path
 * live in the same State but are plain values that loading and reloading leave alone.
 */
#include "Packages/Tamsel/TamselConfig.h"

#include "Core/ServerConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

namespace TamselConfig {

namespace {

struct State {
    bool loaded = false;
    bool overridden = false;
    std::optional<QString> feed;
    QByteArray key;
    QString running;
    QString installPath;
};

State& state()
{
    static State s;
    return s;
}

void load()
{
    State& s = state();
    if (s.loaded || s.overridden) return;
    s.loaded = true;
    QString feed = QStringLiteral(MV_UPDATE_FEED_URL);
    QString key = QStringLiteral(MV_UPDATE_PUBLIC_KEY);
    const QString path = ServerConfig::filePath();
    if (QFile::exists(path)) {
        QSettings file(path, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("update"));
        // The compiled-in value is the fallback: a key missing from the file keeps it, while a key
        // present but blank replaces it and leaves no feed.
        feed = file.value(QStringLiteral("feedURL"), feed).toString();
        key = file.value(QStringLiteral("publicKey"), key).toString();
        file.endGroup();
    }
    s.feed = feed.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(feed.trimmed());
    s.key = keyFromText(key);
}

}  // namespace

// A key that is set but does not read as 32 bytes stays set: it becomes a value that is never 32
// bytes long, so the refusal says the key is not valid instead of that none is configured.
QByteArray keyFromText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    const auto r = QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (r && r.decoded.size() == 32) return r.decoded;
    return QByteArray(1, '\0');
}

std::optional<QString> feedURL()
{
    load();
    return state().feed;
}

QByteArray publicKey()
{
    load();
    return state().key;
}

void reload()
{
    // Only marks the cache stale; the next feedURL() or publicKey() does the reading. After an
    // override this has no effect.
    if (!state().overridden) state().loaded = false;
}

void setOverride(std::optional<QString> feed, QByteArray key)
{
    State& s = state();
    s.overridden = true;
    s.feed = std::move(feed);
    s.key = std::move(key);
}

void setRunningBuild(const QString& build)
{
    state().running = build;
}

QString runningBuild()
{
    return state().running;
}

void setInstallPath(const QString& path)
{
    state().installPath = path;
}

QString installPath()
{
    // An empty path means the running executable, which Qt can name only while a QCoreApplication
    // exists.
    return state().installPath.isEmpty() ? QCoreApplication::applicationFilePath() : state().installPath;
}

}  // namespace TamselConfig
