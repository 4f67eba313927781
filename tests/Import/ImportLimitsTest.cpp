/*
 * Pins the import limits from both sides: the largest accepted value passes and the next one is
 * refused with its exact text. The read tests write a scratch file, pass its path to
 * readFileCapped and compare either the returned bytes or the KdbxSizeError it throws; a file that
 * cannot be opened takes a separate path through ImportFileError. The remaining tests call the
 * message helpers and error factories directly, with no file involved.
 */
#include "Import/ImportErrors.h"
#include "Import/ImportLimits.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The file name is fixed, so a later call in the same directory replaces the earlier content.
// QFile closes when f goes out of scope, which flushes the bytes before the caller reads the path.
QString writeFile(QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

TEST(ReadFileCapped, ReadsUpToTheCapAndRefusesOneByteMore)
{
    QTemporaryDir dir;
    struct Case {
        qsizetype size;
        quint64 cap;
        bool ok;
    };
    // Sizes around the 1 MiB chunk too, so the last short request is exercised.
    const Case cases[] = {
        {0, 10, true},           {10, 10, true},          {11, 10, false},
        {1 << 20, 1 << 20, true}, {(1 << 20) + 1, 1 << 20, false}, {3 * (1 << 20) + 7, 4 * (1 << 20), true},
        {5, 0, false},           {0, 0, true},
    };
    for (const auto& c : cases) {
        QByteArray bytes(c.size, '\0');
        // 31 is odd, so the low byte of i * 31 takes 256 different values before it repeats (i = 9
        // gives 279, stored as 23); a dropped or shifted byte then shows in the comparison.
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31);
        const QString path = writeFile(dir, bytes);
        if (c.ok) {
            EXPECT_EQ(readFileCapped(path, c.cap), bytes) << c.size << " cap " << c.cap;
        } else {
            try {
                readFileCapped(path, c.cap);
                // ADD_FAILURE keeps the loop running, so the remaining sizes are still tried; FAIL
                // would return from the test.
                ADD_FAILURE() << "no error for " << c.size;
            } catch (const KdbxSizeError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("讀取超過上限 %1 位元組").arg(c.cap));
            }
        }
    }
}

TEST(ReadFileCapped, CsvCapNamesSixtyFourMebibytes)
{
    QTemporaryDir dir;
    // One byte above the cap: 64 * 1024 * 1024 is 67108864, the number the message below must
    // carry.
    const QString path = writeFile(dir, QByteArray(qsizetype(ImportLimits::csvFileCap) + 1, 'x'));
    try {
        readFileCapped(path, ImportLimits::csvFileCap);
        FAIL();
    } catch (const KdbxSizeError& e) {
        EXPECT_EQ(e, KdbxSizeError::tooLarge(QStringLiteral("讀取超過上限 67108864 位元組")));
    }
    // Unlimited reads the whole file.
    EXPECT_EQ(readFileCapped(path, std::numeric_limits<quint64>::max()).size(), qsizetype(ImportLimits::csvFileCap) + 1);
}

TEST(ReadFileCapped, MissingFileGivesTheFileSystemError)
{
    try {
        readFileCapped(QStringLiteral("/nonexistent/dir/file.csv"), 100);
        FAIL();
    } catch (const ImportFileError& e) {
        EXPECT_EQ(e.kind(), ImportFileError::Kind::openFailed);
        EXPECT_EQ(e.code(), QFileDevice::OpenError);
        EXPECT_FALSE(e.description().isEmpty());
    }
}

TEST(ImportLimitMessages, BoundariesAndTexts)
{
    // Both limits are inclusive and no message means accepted: 134217728 is 128 * 1024 * 1024, and
    // one more byte yields the text.
    EXPECT_FALSE(kdbxFileSizeMessage(134'217'728));
    EXPECT_EQ(kdbxFileSizeMessage(134'217'729), QStringLiteral("檔案 134217729 位元組超過上限 134217728"));
    EXPECT_FALSE(csvItemLimitMessage(200'000));
    EXPECT_FALSE(csvItemLimitMessage(0));
    EXPECT_EQ(csvItemLimitMessage(200'001), QStringLiteral("CSV 匯入項 200001 超過上限 200000"));
}

TEST(ImportErrors, SizeErrorEqualityFollowsTheMessage)
{
    EXPECT_EQ(KdbxSizeError::tooLarge(QStringLiteral("a")), KdbxSizeError::tooLarge(QStringLiteral("a")));
    EXPECT_FALSE(KdbxSizeError::tooLarge(QStringLiteral("a")) == KdbxSizeError::tooLarge(QStringLiteral("b")));
}

TEST(ImportErrors, KdbxErrDescriptions)
{
    // Detail strings follow the fixed English text after a colon, while kinds without a detail
    // give the text alone.
    const std::pair<KdbxErr, const char*> cases[] = {
        {KdbxErr::unsupportedVer(2, 1), "Unsupported KDBX version: 2.1"},
        {KdbxErr::unsupportedVer(5, 0), "Unsupported KDBX version: 5.0"},
        {KdbxErr::corruptedData(QStringLiteral("header 截斷")), "Corrupted data: header 截斷"},
        {KdbxErr::unsupportedCipher(QStringLiteral("AB")), "Unsupported cipher: AB"},
        {KdbxErr::unsupportedKdf(QStringLiteral("missing KDF UUID")), "Unsupported KDF: missing KDF UUID"},
        {KdbxErr::xmlParseFailed(QStringLiteral("x")), "XML parse failed: x"},
        {KdbxErr::invalidSignature(), "Not a valid KDBX file"},
        {KdbxErr::wrongPswd(), "Wrong master password"},
        {KdbxErr::kdfTooExpensive(),
         "This KDBX file uses key-derivation settings that are too demanding to import safely"},
        {KdbxErr::decompressionFailed(), "Decompression failed"},
        {KdbxErr::tooLarge(), "This file exceeds the import size limits"},
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(err.errorDescription(), QString::fromUtf8(text));
}

}  // namespace
