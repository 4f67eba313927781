#pragma once

// The user-defaults store: typed values under string keys (any text, "/" included), kept in
// memory and written to one JSON file in the XDG config folder (format in DefaultsFile.h).
//
// Crash safety: every write replaces the whole file atomically (temporary file, then rename),
// so a reader, in this process or another, sees the old file or the new one, never a part of
// one. A process killed at any moment leaves either state behind, and the next start reads and
// writes it at once: nothing waits for a lock file to grow stale. Writers of two processes (a
// second start that hands its link over and exits) are kept apart by an advisory lock (flock on
// "<file>.lock") held only for the read-merge-write of a sync; the kernel drops it with its
// holder, so a killed writer never leaves a lock behind, and the lock file's content and age
// mean nothing. A sync merges: it re-reads the file and applies only the keys this store
// changed, so another process's keys survive.
//
// Changes are written by sync(), by a sync posted to the event loop after the first unwritten
// change, and on destruction. Values that must survive a crash call sync() at once.
//
// Earlier versions kept the values in an INI file through QSettings; when that file is given
// and exists, its values are moved into the store when it is opened, and the INI file is
// removed once the store holding them is on disk.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class UserDefaults {
public:
    explicit UserDefaults(const QString& path, const QString& legacyIniPath = QString());
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's store; tests install their own with setShared (caller keeps ownership,
    // nullptr restores the default).
    static UserDefaults& shared();
    static void setShared(UserDefaults* defaults);
    static QString defaultPath();

    bool contains(const QString& key) const;
    // Numbers come back as qint64, quint64 or double, whatever integer type was stored.
    QVariant object(const QString& key) const;
    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 integer(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0) const;
    // Text only: a stored byte array is not text.
    std::optional<QString> string(const QString& key) const;
    // Bytes only: stored text is not bytes.
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const;

    // An invalid value removes the key. Types without a stored form are kept as their text
    // (see DefaultsFile::normalized).
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    QStringList keys() const;
    void clear();
    // Writes pending changes to disk now (for values that must survive a crash) and takes in
    // what other processes wrote. False when the file could not be read or written.
    bool sync();

    QString path() const;

private:
    struct Store;
    std::shared_ptr<Store> d;
};
