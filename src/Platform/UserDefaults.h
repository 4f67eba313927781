#pragma once

// The user-defaults store over QSettings (an INI file in the XDG config folder). Keys may contain
// "/" (item ids do); they are escaped so that QSettings does not read them as groups.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

class QSettings;

class UserDefaults {
public:
    explicit UserDefaults(const QString& iniPath);
    ~UserDefaults();

    // The application's store; tests install their own with setShared (caller keeps ownership,
    // nullptr restores the default).
    static UserDefaults& shared();
    static void setShared(UserDefaults* defaults);
    static QString defaultPath();

    bool contains(const QString& key) const;
    QVariant object(const QString& key) const;
    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 integer(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0) const;
    // Text only: a stored byte array is not text.
    std::optional<QString> string(const QString& key) const;
    // Bytes only: stored text is not bytes.
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const;

    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    QStringList keys() const;
    void clear();
    // Writes pending changes to disk now (for values that must survive a crash).
    bool sync();

    QString path() const;

private:
    static QString escapeKey(const QString& key);
    static QString unescapeKey(const QString& key);

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
