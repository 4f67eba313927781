/*
 * Replaces files through QSaveFile and creates folders with mkdir, one path level at a time. Both
 * functions report failure through their return value.
 */
#include "Platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return f.errorString();
    // The temporary file takes the umask's mode (or the old file's): owner-only before any byte.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // The text is copied before cancelling, so it describes the failure that led here.
        const QString e = f.errorString();
        f.cancelWriting();
        return e;
    }
    if (f.write(bytes) != bytes.size()) {
        const QString e = f.errorString();
        f.cancelWriting();
        return e;
    }
    if (!f.commit()) return f.errorString();
    return std::nullopt;
}

bool makePrivateFolder(const QString& path)
{
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString built;
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        built += QLatin1Char('/') + part;
        // For "/a/b" this makes "/a", then "/a/b". EEXIST passes over levels already there,
        // including one another process has just made. A plain file also gives EEXIST, which the
        // final isDir() check turns into false.
        if (::mkdir(QFile::encodeName(built).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    return QFileInfo(target).isDir();
}
