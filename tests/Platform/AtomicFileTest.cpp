// The client's own files and folders are the user's alone, whatever the umask says and whatever
// mode an earlier version left on a file.

#include "Platform/AtomicFile.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The permission bits of a path, or -1 when it is not there.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// A usual desktop umask for the test's length.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(PrivateFiles, FilesAreOwnerOnlyWhenMadeAndWhenRewritten)
{
    const UmaskScope umask(022);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dec_cache.enc"));
    ASSERT_FALSE(writeFileAtomically(path, "sealed"));
    EXPECT_EQ(modeOf(path), 0600);

    // An earlier version's file readable by everyone: the next write makes it the user's alone.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
    ASSERT_EQ(modeOf(path), 0644);
    ASSERT_FALSE(writeFileAtomically(path, "sealed again"));
    EXPECT_EQ(modeOf(path), 0600);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("sealed again"));
}

TEST(PrivateFiles, FoldersAreMadeOwnerOnlyAndExistingOnesAreLeftAlone)
{
    const UmaskScope umask(022);
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    const QString deep = dir.filePath(QStringLiteral("share/Mirvanta"));
    ASSERT_TRUE(makePrivateFolder(deep));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("share"))), 0700);
    EXPECT_EQ(modeOf(deep), 0700);
    EXPECT_EQ(modeOf(dir.path()), 0705) << "a folder that was there is not ours to change";
    EXPECT_TRUE(makePrivateFolder(deep)) << "there already";
    ASSERT_FALSE(writeFileAtomically(dir.filePath(QStringLiteral("file")), "x"));
    EXPECT_FALSE(makePrivateFolder(dir.filePath(QStringLiteral("file")))) << "a file is in the way";
}

TEST(PrivateFiles, TheDefaultsFileAndItsFolder)
{
    const UmaskScope umask(022);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/Mirvanta/defaults.json"));
    {
        UserDefaults d(path);
        d.set(QStringLiteral("tabs"), QStringLiteral("open tab state"));
        ASSERT_TRUE(d.sync());
    }
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(path + QStringLiteral(".lock")), 0600);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("config/Mirvanta"))), 0700);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("config"))), 0700);
}

}  // namespace
