#include "Packages/Tamsel/TamselFileOps.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// fsync() of what `path` names, opened read-only (enough for fsync, and a folder cannot be
// opened any other way). On macOS fsync() only hands the data to the drive, which may keep it in
// its cache: F_FULLFSYNC asks the drive to write it, and fsync() is the fallback where a file
// system does not support that.
bool syncPath(const QString& path, int extraFlags)
{
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    int rc;
#ifdef F_FULLFSYNC
    rc = ::fcntl(fd, F_FULLFSYNC);
    if (rc != 0)
#endif
        do {
            rc = ::fsync(fd);
        } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

}  // namespace

bool TamselFileOps::flushFileToDisk(const QString& path)
{
    return syncPath(path, 0);
}

bool TamselFileOps::renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool TamselFileOps::flushFolderToDisk(const QString& folder)
{
    return syncPath(folder, O_DIRECTORY);
}
