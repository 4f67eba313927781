#include "Platform/UserDefaults.h"

#include "Platform/AppLogger.h"
#include "Platform/AtomicFile.h"
#include "Platform/DefaultsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

#include <atomic>
#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

std::atomic<UserDefaults*> g_defaultsOverride{nullptr};

const QString kTag = QStringLiteral("[UserDefaults] ");

// Keeps the writers of two processes apart for one read-merge-write. The lock belongs to the
// open file description: the kernel drops it when the holder closes the file or dies, so it
// is never left behind, and the lock file's content is never looked at. Where the lock cannot
// be had (no such folder, a file system without locks) the write goes ahead unguarded.
class WriterLock {
public:
    explicit WriterLock(const QString& path)
    {
#ifdef Q_OS_UNIX
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
#else
        Q_UNUSED(path);
#endif
    }
    ~WriterLock()
    {
#ifdef Q_OS_UNIX
        if (m_fd >= 0) ::close(m_fd);
#endif
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    int m_fd = -1;
};

struct Disk {
    enum class State { absent, read, damaged, unreadable } state = State::absent;
    QVariantMap values;
};

Disk readStoreFile(const QString& path)
{
    // Opened before anything else is asked: a name being renamed over always opens, while
    // QFile::exists() can miss it for a moment (it takes a replaced file for a deleted one).
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {QFileInfo::exists(path) ? Disk::State::unreadable : Disk::State::absent, {}};
    if (f.size() > DefaultsFile::maxFileBytes) return {Disk::State::damaged, {}};
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return {Disk::State::unreadable, {}};
    auto decoded = DefaultsFile::decode(bytes);
    if (!decoded) return {Disk::State::damaged, {}};
    if (decoded->skipped > 0) logWarning(kTag + QStringLiteral("%1 malformed entries left out").arg(decoded->skipped));
    return {Disk::State::read, std::move(decoded->values)};
}

// Keys as the QSettings store wrote them: "%", "/" and "\" escaped so that QSettings did not
// read them as groups.
QString unescapeLegacyKey(const QString& key)
{
    QString out = key;
    out.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    out.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    out.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return out;
}

// QSettings takes its lock file only to write; reading never waits on it. Nothing when the
// file cannot be read at all (lines it cannot parse are lost to it either way).
std::optional<QVariantMap> readLegacyIni(const QString& path)
{
    QVariantMap out;
    const QSettings ini(path, QSettings::IniFormat);
    if (ini.status() == QSettings::AccessError) return std::nullopt;
    for (const QString& k : ini.allKeys()) {
        const QVariant v = DefaultsFile::normalized(ini.value(k));
        if (v.isValid()) out.insert(unescapeLegacyKey(k), v);
    }
    return out;
}

}  // namespace

struct UserDefaults::Store {
    QString path;
    QString lockPath;
    QString legacyPath;
    mutable std::mutex mutex;
    QVariantMap values;
    // Keys set or removed here since the last write.
    QSet<QString> changed;
    // The legacy INI file's values are among `changed`; it goes once they are on disk.
    bool legacyPending = false;
    bool syncPosted = false;

    // All below with `mutex` held.
    void load();
    void migrateLegacy();
    bool sync();
    bool write(const QVariantMap& merged);
    void removeLegacy() const;
    void changedKey(const QString& key, const std::shared_ptr<Store>& self);
};

void UserDefaults::Store::load()
{
    Disk disk = readStoreFile(path);
    if (disk.state == Disk::State::damaged) logWarning(kTag + QStringLiteral("the store file is damaged; starting empty"));
    if (disk.state == Disk::State::unreadable) logWarning(kTag + QStringLiteral("the store file cannot be read"));
    values = std::move(disk.values);
}

void UserDefaults::Store::migrateLegacy()
{
    WriterLock lock(lockPath);
    if (QFileInfo::exists(path)) {
        // Moved over by an earlier start that ended before the INI file was removed.
        removeLegacy();
        load();
        return;
    }
    auto legacy = readLegacyIni(legacyPath);
    if (!legacy) {
        logWarning(kTag + QStringLiteral("the earlier settings file cannot be read; it stays where it is"));
        return;
    }
    values = std::move(*legacy);
    changed = QSet<QString>(values.keyBegin(), values.keyEnd());
    legacyPending = true;
    // On failure the values stay pending; the next sync tries again.
    if (write(values)) changed.clear();
}

bool UserDefaults::Store::write(const QVariantMap& merged)
{
    if (const auto error = writeFileAtomically(path, DefaultsFile::encode(merged))) {
        logWarning(kTag + QStringLiteral("write failed: ") + *error);
        return false;
    }
    if (legacyPending) {
        removeLegacy();
        legacyPending = false;
    }
    return true;
}

void UserDefaults::Store::removeLegacy() const
{
    QFile::remove(legacyPath);
    // QSettings' lock file, if a crash left one.
    QFile::remove(legacyPath + QStringLiteral(".lock"));
}

bool UserDefaults::Store::sync()
{
    WriterLock lock(lockPath);
    Disk disk = readStoreFile(path);
    if (disk.state == Disk::State::unreadable) {
        logWarning(kTag + QStringLiteral("the store file cannot be read; nothing written"));
        return false;
    }
    QVariantMap merged;
    bool mustWrite = !changed.isEmpty();
    if (disk.state == Disk::State::damaged) {
        // What this process holds is the best there is: write it over the damaged file.
        logWarning(kTag + QStringLiteral("the store file is damaged; rewriting it from memory"));
        merged = values;
        mustWrite = true;
    } else {
        merged = std::move(disk.values);
        for (const QString& k : std::as_const(changed)) {
            const auto it = values.constFind(k);
            if (it != values.cend()) merged.insert(k, *it);
            else merged.remove(k);
        }
    }
    if (mustWrite && !write(merged)) return false;
    values = std::move(merged);
    changed.clear();
    return true;
}

// Like QSettings, a change is written at the next turn of the event loop even when nobody
// calls sync(). The posted call holds the store weakly: a store gone by then is not touched.
void UserDefaults::Store::changedKey(const QString& key, const std::shared_ptr<Store>& self)
{
    changed.insert(key);
    QCoreApplication* app = QCoreApplication::instance();
    if (syncPosted || !app) return;
    syncPosted = true;
    QMetaObject::invokeMethod(
        app,
        [weak = std::weak_ptr<Store>(self)] {
            const std::shared_ptr<Store> store = weak.lock();
            if (!store) return;
            std::lock_guard lock(store->mutex);
            store->syncPosted = false;
            if (!store->changed.isEmpty()) store->sync();
        },
        Qt::QueuedConnection);
}

UserDefaults::UserDefaults(const QString& path, const QString& legacyIniPath) : d(std::make_shared<Store>())
{
    d->path = path;
    d->lockPath = path + QStringLiteral(".lock");
    d->legacyPath = legacyIniPath;
    makePrivateFolder(QFileInfo(path).absolutePath());
    std::lock_guard lock(d->mutex);
    if (!legacyIniPath.isEmpty() && QFileInfo::exists(legacyIniPath)) d->migrateLegacy();
    else d->load();
}

UserDefaults::~UserDefaults()
{
    std::lock_guard lock(d->mutex);
    if (!d->changed.isEmpty()) d->sync();
}

QString UserDefaults::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Mirvanta/defaults.json");
}

UserDefaults& UserDefaults::shared()
{
    if (UserDefaults* installed = g_defaultsOverride.load()) return *installed;
    static UserDefaults defaults(defaultPath(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                                    + QStringLiteral("/Mirvanta/defaults.ini"));
    return defaults;
}

void UserDefaults::setShared(UserDefaults* defaults)
{
    g_defaultsOverride.store(defaults);
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(d->mutex);
    return d->values.contains(key);
}

QVariant UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(d->mutex);
    return d->values.value(key);
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const
{
    const QVariant v = object(key);
    if (!v.isValid()) return fallback;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes")) return true;
        bool ok = false;
        const double number = s.toDouble(&ok);
        return ok && number != 0;
    }
    return v.toBool();
}

qint64 UserDefaults::integer(const QString& key, qint64 fallback) const
{
    const QVariant v = object(key);
    if (!v.isValid()) return fallback;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok) return n;
    const double number = v.toDouble(&ok);
    return ok ? qint64(number) : fallback;
}

double UserDefaults::doubleValue(const QString& key, double fallback) const
{
    const QVariant v = object(key);
    if (!v.isValid()) return fallback;
    bool ok = false;
    const double number = v.toDouble(&ok);
    return ok ? number : fallback;
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = object(key);
    if (!v.isValid() || v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QStringList
        || v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return v.toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant& e : v.toList()) {
            if (e.typeId() != QMetaType::QString) return std::nullopt;
            out << e.toString();
        }
        return out;
    }
    // The INI file of earlier versions kept a one-element list as a plain value.
    if (v.typeId() == QMetaType::QString) return QStringList{v.toString()};
    return std::nullopt;
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    const QVariant stored = DefaultsFile::normalized(value);
    std::lock_guard lock(d->mutex);
    if (stored.isValid()) d->values.insert(key, stored);
    else d->values.remove(key);
    d->changedKey(key, d);
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(d->mutex);
    d->values.remove(key);
    d->changedKey(key, d);
}

QStringList UserDefaults::keys() const
{
    std::lock_guard lock(d->mutex);
    return d->values.keys();
}

void UserDefaults::clear()
{
    std::lock_guard lock(d->mutex);
    const QStringList all = d->values.keys();
    d->values.clear();
    for (const QString& k : all) d->changedKey(k, d);
}

bool UserDefaults::sync()
{
    std::lock_guard lock(d->mutex);
    return d->sync();
}

QString UserDefaults::path() const
{
    return d->path;
}
