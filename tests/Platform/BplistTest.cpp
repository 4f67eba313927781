/*
 * Checks the binary property list reader and writer from three sides: against each other, against
 * Python's plistlib in both directions, and against files assembled byte by byte. The hand-built
 * files pass through build(), which adds header, offset table and trailer around raw object bytes,
 * so a test can break one part and leave the rest well formed. Refused input must give no value
 * and an error text. The final test covers the limits on depth and on visited objects, which keep
 * small hostile-shaped inputs from costing unbounded work.
 */
#include "Platform/Bplist.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A small tree shaped as a version number plus a dictionary of byte entries. It includes non-ASCII
// bytes and an empty value, and the Python test checks each of these entries by name.
BplistValue sample()
{
    BplistDict entries;
    entries.emplace(QStringLiteral("mv.enc_sk"), BplistValue(QByteArray(32, '\x01')));
    entries.emplace(QStringLiteral("mv.app_name"), BplistValue(QByteArray("Mac 書房")));
    entries.emplace(QStringLiteral("mv.empty"), BplistValue(QByteArray()));
    return BplistDict{{QStringLiteral("version"), BplistValue(qint64(1))},
                      {QStringLiteral("entries"), BplistValue(entries)}};
}

// A hand-built file: header, objects, offset table and trailer.
QByteArray build(const QByteArray& objects, const QList<quint64>& offsets, int offsetSize, int refSize,
                 quint64 top = 0)
{
    // The header takes 8 bytes, so the first object sits at offset 8 and callers count their
    // offsets from there.
    QByteArray out("bplist00");
    out += objects;
    const quint64 table = quint64(out.size());
    // Offsets are written big-endian in offsetSize bytes: 0x0102 with size 2 becomes 01 02. Size 0
    // writes no table bytes at all, which one malformed case relies on.
    for (quint64 off : offsets)
        for (int i = offsetSize - 1; i >= 0; --i)
            out.append(char((off >> (8 * i)) & 0xFF));
    // The trailer is 32 bytes: six zeros, the two size bytes, then three 8-byte numbers. A reader
    // finds it by counting back from the end of the file.
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(refSize));
    auto be64 = [&](quint64 v) {
        for (int i = 7; i >= 0; --i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    // The order is fixed by the format: object count, index of the top object, position of the
    // offset table.
    be64(quint64(offsets.size()));
    be64(top);
    be64(table);
    return out;
}

// nested(0) is one empty array, and each further level wraps one more array around it, so
// nested(depth) holds depth + 1 arrays in a chain.
BplistValue nested(int depth)
{
    BplistArray inner;
    if (depth > 0)
        inner.push_back(nested(depth - 1));
    return BplistValue(inner);
}

}  // namespace

TEST(Bplist, RoundTripsEveryValueKind)
{
    // The integers sit on both sides of the 1, 2 and 4 byte limits (255/256, 65535/65536,
    // 4294967295/4294967296), where the encoded width has to change. The negative value and the
    // two 64-bit extremes check the sign.
    const BplistArray arr{BplistValue(true), BplistValue(false), BplistValue(2.5), BplistValue(QStringLiteral("ü ok")),
                          BplistValue(qint64(0)), BplistValue(qint64(1)), BplistValue(qint64(255)),
                          BplistValue(qint64(256)), BplistValue(qint64(65535)), BplistValue(qint64(65536)),
                          BplistValue(qint64(4294967295ll)), BplistValue(qint64(4294967296ll)), BplistValue(qint64(-1)),
                          BplistValue(std::numeric_limits<qint64>::min()),
                          BplistValue(std::numeric_limits<qint64>::max())};
    BplistDict root{{QStringLiteral("a"), BplistValue(arr)},
                    {QStringLiteral("long string key that needs an extended count"), BplistValue(QByteArray(300, 'x'))},
                    {QStringLiteral("nested"), sample()}};
    auto bytes = Bplist::write(BplistValue(root));
    ASSERT_TRUE(bytes);
    auto back = Bplist::read(*bytes);
    ASSERT_TRUE(back.value) << back.error.toStdString();
    EXPECT_EQ(*back.value, BplistValue(root));
}

TEST(Bplist, PythonReadsOurBlob)
{
    auto bytes = Bplist::write(sample());
    ASSERT_TRUE(bytes);
    const QByteArray out = mvtest::runPython(QStringLiteral(
        "import plistlib, sys\n"
        "d = plistlib.loads(sys.stdin.buffer.read(), fmt=plistlib.FMT_BINARY)\n"
        "e = d['entries']\n"
        "assert d['version'] == 1 and type(d['version']) is int\n"
        "assert e['mv.enc_sk'] == bytes([1]) * 32\n"
        "assert e['mv.app_name'] == 'Mac 書房'.encode()\n"
        "assert e['mv.empty'] == b''\n"
        "print('ok')\n"), *bytes);
    EXPECT_EQ(out.trimmed(), QByteArray("ok"));
}

TEST(Bplist, WeReadWhatPythonWrites)
{
    // Shared objects (plistlib writes equal values once), 2-byte references, UTF-16 strings,
    // 16-byte integers and large data.
    const QByteArray bytes = mvtest::runPython(QStringLiteral(
        "import plistlib, sys\n"
        "d = {'version': 1, 'entries': {'k%d' % i: b'same' for i in range(300)},\n"
        "     'text': 'Grüße 😀', 'big': 2**63 - 1, 'neg': -5, 'data': bytes(range(256)) * 300,\n"
        "     'list': [True, False, 1.5, 'x']}\n"
        "sys.stdout.buffer.write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n"));
    // The 300 distinct keys alone give more than 256 objects, so a one-byte reference could not
    // address them all.
    auto r = Bplist::read(bytes);
    ASSERT_TRUE(r.value) << r.error.toStdString();
    // This refers into the value held by r, so r has to outlive every use of d.
    const BplistDict& d = *r.value->dictPtr();
    EXPECT_EQ(*d.at(QStringLiteral("version")).intPtr(), 1);
    EXPECT_EQ(d.at(QStringLiteral("entries")).dictPtr()->size(), 300u);
    EXPECT_EQ(*d.at(QStringLiteral("entries")).dictPtr()->at(QStringLiteral("k299")).dataPtr(), QByteArray("same"));
    EXPECT_EQ(*d.at(QStringLiteral("text")).stringPtr(), QStringLiteral("Grüße 😀"));
    EXPECT_EQ(*d.at(QStringLiteral("big")).intPtr(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(*d.at(QStringLiteral("neg")).intPtr(), -5);
    EXPECT_EQ(d.at(QStringLiteral("data")).dataPtr()->size(), 256 * 300);
    EXPECT_EQ(d.at(QStringLiteral("list")).arrayPtr()->size(), 4u);

    // An integer beyond 64 signed bits is refused, not wrapped.
    const QByteArray huge = mvtest::runPython(QStringLiteral(
        "import plistlib, sys\n"
        "sys.stdout.buffer.write(plistlib.dumps({'version': 2**64 - 1}, fmt=plistlib.FMT_BINARY))\n"));
    EXPECT_FALSE(Bplist::read(huge).value);
}

TEST(Bplist, MalformedInputIsRefused)
{
    // Objects: 0 = dict {1: 2}, 1 = "k", 2 = data "v".
    const QByteArray dict = QByteArray("\xd1\x01\x02", 3);
    const QByteArray key = QByteArray("\x51k", 2);
    const QByteArray data = QByteArray("\x41v", 2);
    // The dictionary takes 3 bytes and the key 2, so the objects start at 8, 8 + 3 = 11 and 11 + 2
    // = 13. This file must be accepted first; otherwise the cases below could be refused for an
    // unrelated reason.
    const QByteArray good = build(dict + key + data, {8, 11, 13}, 1, 1);
    ASSERT_TRUE(Bplist::read(good).value) << Bplist::read(good).error.toStdString();

    QByteArray badMagic = good;
    // Index 7 is the last header byte, so the header now reads "bplist01".
    badMagic[7] = '1';
    QByteArray truncated = good.left(good.size() - 1);

    // Offsets follow the altered objects: the duplicate key case has a 5-byte dictionary, so its
    // key and data move to 13 and 15. In the count cases 0x4f announces that the length follows as
    // an integer, and 0x13 makes that integer 8 bytes wide. The last case turns the object count 3
    // into 2^60 + 3; at 8 bytes per offset the table would need 2^63 + 24 bytes, more than a
    // signed 64-bit size can hold.
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"bad header", badMagic},
        {"truncated trailer", truncated},
        {"offset size 0", build(dict + key + data, {8, 11, 13}, 0, 1)},
        {"reference size 9", build(dict + key + data, {8, 11, 13}, 1, 9)},
        {"top object out of range", build(dict + key + data, {8, 11, 13}, 1, 1, 3)},
        {"object offset past the objects", build(dict + key + data, {8, 11, 200}, 1, 1)},
        {"object offset inside the header", build(dict + key + data, {2, 11, 13}, 1, 1)},
        {"reference out of range", build(QByteArray("\xd1\x01\x05", 3) + key + data, {8, 11, 13}, 1, 1)},
        {"dict that contains itself", build(QByteArray("\xd1\x01\x00", 3) + key + data, {8, 11, 13}, 1, 1)},
        {"array that contains itself", build(QByteArray("\xa1\x00", 2), {8}, 1, 1)},
        {"key that is not a string", build(QByteArray("\xd1\x02\x02", 3) + key + data, {8, 11, 13}, 1, 1)},
        {"duplicate key", build(QByteArray("\xd2\x01\x01\x02\x02", 5) + key + data, {8, 13, 15}, 1, 1)},
        {"count larger than the input", build(QByteArray("\x4f\x13\x7f\xff\xff\xff\xff\xff\xff\xff", 10), {8}, 1, 1)},
        {"negative count", build(QByteArray("\x4f\x13\xff\xff\xff\xff\xff\xff\xff\xff", 10), {8}, 1, 1)},
        {"string past the end", build(QByteArray("\x5e" "abc", 4), {8}, 1, 1)},
        {"non-ASCII byte in ASCII string", build(QByteArray("\x51\xe9", 2), {8}, 1, 1)},
        {"lone UTF-16 surrogate", build(QByteArray("\x61\xd8\x00", 3), {8}, 1, 1)},
        {"unsupported object type (uid)", build(QByteArray("\x80\x01", 2), {8}, 1, 1)},
        {"unsupported object type (date)", build(QByteArray("\x33\0\0\0\0\0\0\0\0", 9), {8}, 1, 1)},
        {"integer of 32 bytes", build(QByteArray("\x15") + QByteArray(32, '\0'), {8}, 1, 1)},
        {"offset table larger than the input", build(dict + key + data, {8, 11, 13}, 8, 1).replace(
                                                     QByteArray("\0\0\0\0\0\0\0\x03", 8),
                                                     QByteArray("\x10\0\0\0\0\0\0\x03", 8))},
    };
    for (const auto& c : cases) {
        const Bplist::ReadResult r = Bplist::read(c.bytes);
        EXPECT_FALSE(r.value) << c.what;
        EXPECT_FALSE(r.error.isEmpty()) << c.what;
    }
}

TEST(Bplist, DeepNestingAndSharedExpansionAreBounded)
{
    // 100 arrays, each holding the next: deeper than the limit.
    QByteArray objects;
    QList<quint64> offsets;
    for (int i = 0; i < 100; ++i) {
        // The offset is taken before the object is appended, so it marks the object's own start.
        // Each array is 2 bytes, giving 8, 10, 12 and so on up to 206, which still fits a one-byte
        // offset.
        offsets << quint64(8 + objects.size());
        if (i < 99)
            objects += QByteArray("\xa1", 1) + char(i + 1);
        else
            objects += QByteArray("\xa0", 1);
    }
    EXPECT_FALSE(Bplist::read(build(objects, offsets, 1, 1)).value);

    // 40 arrays, each referring twice to the next: 2^40 visits if followed naively.
    objects.clear();
    offsets.clear();
    for (int i = 0; i < 40; ++i) {
        // These arrays take 3 bytes each, so the last one starts at 8 + 39 * 3 = 125.
        offsets << quint64(8 + objects.size());
        if (i < 39)
            objects += QByteArray("\xa2", 1) + char(i + 1) + char(i + 1);
        else
            objects += QByteArray("\xa0", 1);
    }
    const Bplist::ReadResult r = Bplist::read(build(objects, offsets, 1, 1));
    EXPECT_FALSE(r.value);
    // The wording of the error shows that the count of visited objects stopped the read, and not
    // the depth limit tested above.
    EXPECT_TRUE(r.error.contains(QStringLiteral("visited")));

    // The writer refuses a tree deeper than the reader would accept.
    EXPECT_FALSE(Bplist::write(nested(Bplist::maxDepth + 1)));
    EXPECT_TRUE(Bplist::write(nested(Bplist::maxDepth)));
}
