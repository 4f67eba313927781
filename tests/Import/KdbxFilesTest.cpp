/*
 * Reads whole KDBX files from disk and checks the result against independent readers. The entries
 * of an accepted file are compared in order with those of oracleEntries, or by count with
 * keepassxc-cli where the password is empty; refused files are judged by the description of their
 * outcome. Further checks spell out values held in the files, so they do not lean on the oracle.
 * The shared files may be absent, which skips their tests, while the own fixtures have no such
 * guard.
 */
#include "KdbxTestUtil.h"

#include <QDir>
#include <QProcess>

namespace {

using namespace kdbxtest;
using K = KdbxErr::Kind;

// Joins six fields into one line, so a mismatch prints readable text for the whole entry instead
// of one failure per field. A null and an empty QString look the same here.
QString printable(const KdbxEntry& e)
{
    return QStringList{e.title, e.username, e.password, e.url, e.notes, e.group}.join(QStringLiteral(" | "));
}

// The number of entries keepassxc-cli lists (recursively, history left out) with an empty password.
qsizetype keepassxcEntryCount(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("keepassxc-cli"), {QStringLiteral("ls"), QStringLiteral("-R"), QStringLiteral("-f"), path});
    // The line break is the empty password typed at the prompt; closing the channel then gives the
    // tool end of input, so it cannot wait for more.
    p.write("\n");
    p.closeWriteChannel();
    // A tool that does not start, runs over 60 seconds or exits with an error gives -1, which no
    // list size can equal, so the caller's comparison fails instead of passing by accident.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
    qsizetype n = 0;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        // Group lines end in a slash, empty groups show as [empty], and the split leaves an empty
        // piece after the last line break; what remains is counted as entries.
        if (!line.isEmpty() && !line.endsWith('/') && !line.endsWith("[empty]")) ++n;
    }
    return n;
}

// The size check comes first because the loop indexes both lists by i. ASSERT_EQ returns from this
// helper only, so the calling test goes on with its next check.
void expectSameEntries(const QList<KdbxEntry>& ours, const QList<KdbxEntry>& oracle, const QString& file)
{
    ASSERT_EQ(ours.size(), oracle.size()) << file.toStdString();
    for (qsizetype i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(printable(ours[i]), printable(oracle[i])) << file.toStdString() << " entry " << i;
    }
}

class SharedKdbxFixtures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!QDir(sharedFixtures()).exists()) GTEST_SKIP() << "shared KDBX fixtures not found beside the checkout";
    }
    QByteArray file(const char* name) { return readAll(sharedFixtures() + u'/' + QLatin1String(name)); }
};

TEST_F(SharedKdbxFixtures, ReadableFilesMatchTheOracle)
{
    struct Case {
        const char* name;
        QString password;
        const char* mustContainTitle;
    };
    const Case cases[] = {
        {"Format300.kdbx", QStringLiteral("a"), "Sample Entry"},
        {"NonAscii.kdbx", QString::fromUtf8("\xCE\x94\xC3\xB6\xD8\xB6"), "秘密"},
        {"Compressed.kdbx", QString(), nullptr},
        {"ProtectedStrings.kdbx", QStringLiteral("masterpw"), nullptr},
        {"NewDatabase.kdbx", QStringLiteral("a"), nullptr},
        {"RecycleBinWithData.kdbx", QStringLiteral("123"), "Personal Gmail"},
        {"Format400.kdbx", QStringLiteral("t"), "Format400"},
        {"NewDatabaseBrowser.kdbx", QStringLiteral("a"), nullptr},
    };
    for (const auto& c : cases) {
        const QString path = sharedFixtures() + u'/' + QLatin1String(c.name);
        const auto out = readKdbx(readAll(path), c.password);
        ASSERT_FALSE(out.error) << c.name << ": " << describe(out).toStdString();
        // pykeepass takes an empty password for "no password"; keepassxc-cli checks that file.
        if (!c.password.isEmpty()) {
            expectSameEntries(out.entries, oracleEntries(path, c.password), QLatin1String(c.name));
        } else {
            EXPECT_EQ(out.entries.size(), keepassxcEntryCount(path)) << c.name;
        }
        // nullptr marks a file with no title to look for.
        if (c.mustContainTitle) {
            const bool found = std::any_of(out.entries.begin(), out.entries.end(), [&](const KdbxEntry& e) {
                return e.title == QString::fromUtf8(c.mustContainTitle);
            });
            EXPECT_TRUE(found) << c.name;
        }
    }
}

TEST_F(SharedKdbxFixtures, KnownValues)
{
    const auto prot = readKdbx(file("ProtectedStrings.kdbx"), QStringLiteral("masterpw"));
    ASSERT_FALSE(prot.error) << describe(prot).toStdString();
    ASSERT_FALSE(prot.entries.isEmpty());
    EXPECT_EQ(prot.entries[0].username, QStringLiteral("Protected User Name"));
    EXPECT_EQ(prot.entries[0].password, QStringLiteral("ProtectedPassword"));

    const auto f400 = readKdbx(file("Format400.kdbx"), QStringLiteral("t"));
    // A failed read shows up through the size here, with describe giving the reason.
    ASSERT_EQ(f400.entries.size(), 1) << describe(f400).toStdString();
    EXPECT_EQ(f400.entries[0].title, QStringLiteral("Format400"));
    EXPECT_EQ(f400.entries[0].username, QStringLiteral("Format400"));
    EXPECT_EQ(f400.entries[0].password, QStringLiteral("Format400"));

    const auto bin = readKdbx(file("RecycleBinWithData.kdbx"), QStringLiteral("123"));
    EXPECT_EQ(bin.entries.size(), 11);
}

TEST_F(SharedKdbxFixtures, RefusedFiles)
{
    struct Case {
        const char* name;
        QString password;
        QString description;
    };
    // KeyFileProtected.kdbx opened with a password alone gives the same text as a wrong password.
    // Passwords are case-sensitive: T is refused where t opens Format400.kdbx.
    const Case cases[] = {
        {"Format200.kdbx", QStringLiteral("a"), QStringLiteral("Unsupported KDBX version: 2.0")},
        {"KeyFileProtected.kdbx", QStringLiteral("a"), QStringLiteral("Wrong master password")},
        {"basic.kdb", QStringLiteral("a"), QStringLiteral("Not a valid KDBX file")},
        {"BrokenHeaderHash.kdbx", QString(), QStringLiteral("Corrupted data: HeaderHash 不匹配")},
        {"Compressed.kdbx", QStringLiteral("not it"), QStringLiteral("Wrong master password")},
        {"Format400.kdbx", QStringLiteral("T"), QStringLiteral("Wrong master password")},
    };
    for (const auto& c : cases) {
        const auto out = readKdbx(file(c.name), c.password);
        EXPECT_EQ(describe(out), c.description) << c.name;
    }
}

class OwnKdbxFixtures : public ::testing::Test {};

TEST_F(OwnKdbxFixtures, KdbxFourVariantsMatchTheOracle)
{
    const QString password = QStringLiteral("correct horse Δ");
    const char* names[] = {
        "kdbx4-argon2id-chacha20-gzip.kdbx",
        "kdbx4-argon2d-aes-plain.kdbx",
        "kdbx4-aeskdf-aes-gzip.kdbx",
        "kdbx4-argon2d-v10-chacha20-plain.kdbx",  // Argon2 version 0x10, as the file says
    };
    for (const char* name : names) {
        const QString path = ownFixtures() + u'/' + QLatin1String(name);
        const auto out = readKdbx(readAll(path), password);
        ASSERT_FALSE(out.error) << name << ": " << describe(out).toStdString();
        expectSameEntries(out.entries, oracleEntries(path, password), QLatin1String(name));
        // What the fixture holds, spelled out once: padded group names are trimmed, history is
        // left out, protected values come back exact.
        ASSERT_EQ(out.entries.size(), 4) << name;
        // An unknown title yields a default entry. The empty group expected of Root site would
        // match that too, so the url check after it is what proves the entry was found.
        auto byTitle = [&](const QString& t) {
            for (const auto& e : out.entries) {
                if (e.title == t) return e;
            }
            return KdbxEntry{};
        };
        const KdbxEntry root = byTitle(QStringLiteral("Root site"));
        EXPECT_EQ(root.group, QString()) << name;
        EXPECT_EQ(root.url, QStringLiteral("https://www.example.com/login")) << name;
        const KdbxEntry mail = byTitle(QStringLiteral("Webmail"));
        EXPECT_EQ(mail.group, QStringLiteral("Mail")) << name;
        EXPECT_EQ(mail.password, QStringLiteral(" new secret with spaces ")) << name;
        EXPECT_EQ(mail.notes, QStringLiteral("line one\nline two 秘密")) << name;
        const KdbxEntry work = byTitle(QStringLiteral("秘密 ✓"));
        EXPECT_EQ(work.group, QStringLiteral("Work")) << name;
        // The quote, angle brackets and ampersand are special in XML, so this fails if they come
        // back still escaped.
        EXPECT_EQ(work.password, QStringLiteral("päss\"<&>")) << name;
        EXPECT_EQ(byTitle(QStringLiteral("Empty password")).username, QStringLiteral("carol")) << name;
        EXPECT_EQ(describe(readKdbx(readAll(path), QStringLiteral("wrong"))), QStringLiteral("Wrong master password"));
    }
}

}  // namespace
