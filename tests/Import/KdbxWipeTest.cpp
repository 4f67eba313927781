// What a read of a database decrypts is overwritten before its memory goes: the decrypted payload
// (the whole payload, or its compressed form), the decompressed XML and the text the XML reader
// gathers, whether the read ends with the entries or with an error.

#include "Import/ImportWipe.h"
#include "Import/KdbxParser.h"

#include "KdbxTestWriter.h"
#include "KdbxTestUtil.h"

#include <QMutex>
#include <QScopeGuard>

namespace {

using namespace kdbxtest;

// Every byte buffer overwritten through the import's wipes, as it was just before.
class WipedBytes {
public:
    WipedBytes()
    {
        importwipe::setHook([this](QStringView text, QByteArrayView bytes) {
            QMutexLocker lock(&m_mutex);
            if (!bytes.isEmpty()) m_bytes << bytes.toByteArray();
            if (!text.isEmpty()) m_texts << text.toString();
        });
    }
    ~WipedBytes() { importwipe::setHook({}); }
    bool anyContains(const QByteArray& needle) const
    {
        return std::any_of(m_bytes.begin(), m_bytes.end(), [&](const QByteArray& b) { return b.contains(needle); });
    }
    bool anyStartsWith(const QByteArray& start) const
    {
        return std::any_of(m_bytes.begin(), m_bytes.end(), [&](const QByteArray& b) { return b.startsWith(start); });
    }
    bool anyTextContains(const QString& needle) const
    {
        return std::any_of(m_texts.begin(), m_texts.end(), [&](const QString& t) { return t.contains(needle); });
    }

private:
    QMutex m_mutex;
    QList<QByteArray> m_bytes;
    QStringList m_texts;
};

TEST(KdbxWipes, WhatTheReadDecryptedIsOverwritten)
{
    // A value in the clear (not protected), so that it sits in the XML as it is.
    const QString secret = QStringLiteral("unprotected-marker-4711");
    const QByteArray xml = simpleXml(QStringLiteral("Shop"), secret);
    const QByteArray brokenXml = QByteArray(xml).replace("</KeePassFile>", "<Unclosed>");
    const QByteArray innerStart = headerField4(1, le32(3));  // the writer's inner header begins so
    const QByteArray gzipMagic("\x1f\x8b");
    const QByteArray startBytes(32, 'b');
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray payloadStart;  // the decrypted payload begins with these bytes
        QByteArray document;      // the XML the read decompressed or decrypted
        bool readsEntries;
    };
    const auto v4 = [&](std::function<void(V4Spec&)> edit) {
        V4Spec s;
        s.xml = xml;
        edit(s);
        return writeV4(s);
    };
    const auto v3 = [&](std::function<void(V3Spec&)> edit) {
        V3Spec s;
        s.xml = xml;
        edit(s);
        return writeV3(s);
    };
    const Case cases[] = {
        {"KDBX 4, one compressed stream", v4([](V4Spec&) {}), gzipMagic, xml, true},
        {"KDBX 4, compressed XML", v4([](V4Spec& s) { s.wholeGzip = false; }), innerStart, xml, true},
        {"KDBX 4, uncompressed", v4([](V4Spec& s) { s.compression = 0; }), innerStart, xml, true},
        {"KDBX 4, XML that does not read", v4([&](V4Spec& s) { s.compression = 0, s.xml = brokenXml; }), innerStart,
         brokenXml, false},
        {"KDBX 3, compressed", v3([](V3Spec&) {}), startBytes, xml, true},
        {"KDBX 3, uncompressed", v3([](V3Spec& s) { s.compression = 0; }), startBytes, xml, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WipedBytes wiped;
        const ReadOutcome read = readKdbx(c.file, QStringLiteral("pw"));
        ASSERT_EQ(read.error == nullptr, c.readsEntries) << describe(read).toStdString();
        if (c.readsEntries) {
            ASSERT_EQ(read.entries.value(0).password, secret);
        }
        EXPECT_TRUE(wiped.anyStartsWith(c.payloadStart)) << "the decrypted payload";
        EXPECT_TRUE(wiped.anyContains(c.document)) << "the whole document";
        if (c.readsEntries) {
            EXPECT_TRUE(wiped.anyTextContains(secret)) << "the reader's text of the value";
        }
    }
}

// A read that fails after the payload was decrypted (the inflate, here) overwrites it too, and
// the decompressor's memory with what it had written.
TEST(KdbxWipes, AFailedInflateOverwritesThePayloadAndWhatWasInflated)
{
    const QByteArray xml = simpleXml(QStringLiteral("Shop"), QStringLiteral("inflated-marker-0815"));
    V4Spec spec;
    spec.wholeGzip = false;
    QByteArray compressed = gzip(xml);
    compressed.chop(12);  // the stream's end and its check are gone
    spec.compressedXml = compressed;
    WipedBytes wiped;
    EXPECT_EQ(describe(readKdbx(writeV4(spec), QStringLiteral("pw"))), QStringLiteral("Decompression failed"));
    EXPECT_TRUE(wiped.anyStartsWith(headerField4(1, le32(3))));
    EXPECT_TRUE(wiped.anyContains("inflated-marker-0815"));
}

}  // namespace
