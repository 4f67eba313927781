#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <atomic>

namespace {
std::atomic<UserDefaults*> g_override{nullptr};
}

UserDefaults::UserDefaults(const QString& iniPath)
{
    QDir().mkpath(QFileInfo(iniPath).absolutePath());
    m_settings = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Mirvanta/defaults.ini");
}

UserDefaults& UserDefaults::shared()
{
    if (UserDefaults* d = g_override.load()) return *d;
    static UserDefaults defaults(defaultPath());
    return defaults;
}

void UserDefaults::setShared(UserDefaults* defaults)
{
    g_override.store(defaults);
}

QString UserDefaults::escapeKey(const QString& key)
{
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        if (c == QLatin1Char('%')) out += QStringLiteral("%25");
        else if (c == QLatin1Char('/')) out += QStringLiteral("%2F");
        else if (c == QLatin1Char('\\')) out += QStringLiteral("%5C");
        else out += c;
    }
    return out;
}

QString UserDefaults::unescapeKey(const QString& key)
{
    QString out = key;
    out.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    out.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    out.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return out;
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(escapeKey(key));
}

QVariant UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->value(escapeKey(key));
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const
{
    const QVariant v = object(key);
    if (!v.isValid()) return fallback;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes")) return true;
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok && d != 0;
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
    const double d = v.toDouble(&ok);
    return ok ? qint64(d) : fallback;
}

double UserDefaults::doubleValue(const QString& key, double fallback) const
{
    const QVariant v = object(key);
    if (!v.isValid()) return fallback;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : fallback;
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
    // INI keeps a one-element list as a plain value.
    if (v.typeId() == QMetaType::QString) return QStringList{v.toString()};
    return std::nullopt;
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    std::lock_guard lock(m_mutex);
    if (!value.isValid()) {
        m_settings->remove(escapeKey(key));
        return;
    }
    m_settings->setValue(escapeKey(key), value);
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_settings->remove(escapeKey(key));
}

QStringList UserDefaults::keys() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const QString& k : m_settings->allKeys()) out << unescapeKey(k);
    return out;
}

void UserDefaults::clear()
{
    std::lock_guard lock(m_mutex);
    m_settings->clear();
}

bool UserDefaults::sync()
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString UserDefaults::path() const
{
    return m_settings->fileName();
}
