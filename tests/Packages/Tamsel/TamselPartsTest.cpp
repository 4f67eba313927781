// Versions, the feed, the signature gate and the feed address: the pure parts of the update road.

#include "Packages/Tamsel/Tamsel.h"
#include "Packages/Tamsel/TamselConfig.h"
#include "Packages/Tamsel/TamselFeed.h"
#include "Packages/Tamsel/TamselSignature.h"
#include "Packages/Tamsel/TamselVersion.h"
#include "PeerUpdateFeed.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sodium.h>

namespace {

// Checks the update rules on plain values, with no window, feed server or installed program:
// mostly tables of inputs with the expected answer, each row named by SCOPED_TRACE so a failure
// tells which one broke. The feed tests nest three text helpers, enc inside item inside feed, and
// hand the XML to TamselFeed::parse. The signature tests make fresh libsodium key pairs, so
// sodium_init has to succeed first, then sign with PeerUpdateFeed and check with verifyUpdate or a
// piecewise TamselVerifier. One of them also runs a Python script, so that signer and verifier are
// not only tested against each other.
TEST(TamselVersion, ComparesNumericallyPartByPart)
{
    struct Case {
        const char* a;
        const char* b;
        // The sign of a against b: 1, 0 or -1. Empty means that the two have no order because one
        // of them cannot be read, which is not the same as 0.
        std::optional<int> want;
    };
    // Parts count as numbers, so 1.10.0 is above 1.9.9 because 10 > 9, and a missing part counts
    // as zero, so 1.4 equals 1.4.0. Blanks around the text are ignored, but a suffix, a sign or an
    // empty part makes the version unreadable. The 19-digit part would still fit in 64 bits and is
    // refused all the same.
    const Case cases[] = {
        {"1.4.2", "1.4.2", 0},      {"1.4", "1.4.0", 0},       {"1.10.0", "1.9.9", 1}, {"2", "10", -1},
        {"0.2.0", "0.1.9", 1},      {"1.4.2.1", "1.4.2", 1},   {" 1.2 ", "1.2", 0},    {"1.4.2-beta", "1.4.2", {}},
        {"", "1", {}},              {"1..2", "1.2", {}},       {"1.x", "1.0", {}},     {"+1.0", "1.0", {}},
        {"1234567890123456789", "1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(TamselVersion::compare(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.want);
    }
    // An unreadable version must not count as newer, even where its leading numbers, 1.4.2 against
    // 0.1, would win.
    EXPECT_FALSE(TamselVersion::isNewer(u"1.4.2-beta", u"0.1"));
}

// The enclosure argument is raw attribute text, so a caller can append more attributes to what enc
// returns. Child elements go in extra. Nothing is escaped.
QByteArray item(const QByteArray& enclosure, const QByteArray& extra = {})
{
    return "<item><title>T</title>" + extra + "<enclosure " + enclosure + "/></item>";
}

QByteArray feed(const QByteArray& items)
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>" + items + "</channel></rss>";
}

// 64 bytes is the size of an Ed25519 signature. No key made this one: the parser is expected to
// accept it, since it checks only the form and leaves the proof to the verifier.
const QByteArray kSig = QByteArray(64, 'S').toBase64();
// The length is text rather than a number so that cases can announce "0", "-5" or a value too
// large for 32 bits.
QByteArray enc(const char* version, const char* length = "10", const QByteArray& sig = kSig,
               const char* url = "https://h/f.bin")
{
    return QByteArray("url=\"") + url + "\" length=\"" + length + "\" version=\"" + version + "\" edSignature=\"" + sig + "\"";
}

// Two kinds of failure are kept apart: an unusable item is dropped without an error and its
// neighbours stay, while a document that is refused as a whole sets the error and yields no items.
TEST(TamselFeed, ReadsItemsAndDropsIncompleteOnes)
{
    struct Case {
        const char* name;
        QByteArray xml;
        int items;
        bool error;
    };
    // Each bad row spoils one thing in an otherwise good feed where it can, so the cause is clear.
    // Cutting at 60 bytes ends inside the first title's opening tag. The document type row holds a
    // good item, so only the DOCTYPE can refuse it. The deep row puts 20 nested elements below rss
    // and channel.
    const Case cases[] = {
        {"one release", feed(item(enc("2.0") + " displayVersion=\"2.0 beta\"", "<description>n</description>")), 1, false},
        {"no signature", feed(item("url=\"https://h/f\" length=\"10\" version=\"2.0\"")), 0, false},
        {"short signature", feed(item(enc("2.0", "10", QByteArray(63, 'S').toBase64()))), 0, false},
        {"signature not base64", feed(item(enc("2.0", "10", "!!!!"))), 0, false},
        {"zero length", feed(item(enc("2.0", "0"))), 0, false},
        {"negative length", feed(item(enc("2.0", "-5"))), 0, false},
        {"huge length", feed(item(enc("2.0", "99999999999"))), 0, false},
        {"unreadable version", feed(item(enc("2.0-rc1"))), 0, false},
        {"ftp link", feed(item(enc("2.0", "10", kSig, "ftp://h/f"))), 0, false},
        {"two of three good", feed(item(enc("2.0")) + item(enc("x")) + item(enc("3.0"))), 2, false},
        {"not rss", "<feed><item/></feed>", 0, true},
        {"empty", "", 0, true},
        {"broken xml", feed(item(enc("2.0"))).left(60), 0, true},
        {"document type", "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaa\">]><rss><channel>" +
                              item(enc("2.0")) + "</channel></rss>", 0, true},
        {"too deep", feed(QByteArray("<a>").repeated(20) + QByteArray("</a>").repeated(20)), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TamselFeed f = TamselFeed::parse(c.xml);
        EXPECT_EQ(f.items.size(), c.items);
        EXPECT_EQ(f.error.has_value(), c.error);
    }
    // Relies on the first row staying the release with a display version and a description. The
    // signature comes back as the 64 decoded bytes, not as base64.
    const TamselFeed one = TamselFeed::parse(cases[0].xml);
    ASSERT_EQ(one.items.size(), 1);
    EXPECT_EQ(one.items[0].displayVersion, QStringLiteral("2.0 beta"));
    EXPECT_EQ(one.items[0].notes, QStringLiteral("n"));
    EXPECT_EQ(one.items[0].length, 10);
    EXPECT_EQ(one.items[0].signature, QByteArray(64, 'S'));
}

TEST(TamselFeed, TooManyItemsIsAnError)
{
    QByteArray items;
    // The loop includes maxItems itself, so it builds one item more than the limit. Each item is
    // good, which leaves the count as the only reason for the error.
    for (int i = 0; i <= TamselFeed::maxItems; ++i) items += item(enc("1.0"));
    EXPECT_TRUE(TamselFeed::parse(feed(items)).error.has_value());
}

TEST(TamselFeed, BestUpdateIsTheNewestAboveTheRunningVersion)
{
    // The newest release stands in the middle, so taking the first or last item would fail, and so
    // would comparing as text, where "1.2" sorts above "1.10".
    const TamselFeed f = TamselFeed::parse(feed(item(enc("0.9")) + item(enc("1.10")) + item(enc("1.2"))));
    ASSERT_EQ(f.items.size(), 3);
    EXPECT_EQ(f.bestUpdate(QStringLiteral("1.0"))->version, QStringLiteral("1.10"));
    // A release equal to the running version is not an update.
    EXPECT_FALSE(f.bestUpdate(QStringLiteral("1.10")).has_value());
    EXPECT_FALSE(f.bestUpdate(QStringLiteral("2")).has_value());
}

TEST(TamselSignature, OnlyTheAnnouncedBytesSignedByTheConfiguredKeyPass)
{
    // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on
    // failure, so both 0 and 1 are fine.
    ASSERT_GE(sodium_init(), 0);
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    QByteArray otherPk(crypto_sign_PUBLICKEYBYTES, '\0'), otherSk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(otherPk.data()), reinterpret_cast<unsigned char*>(otherSk.data()));
    const QByteArray file = QByteArray("program bytes ").repeated(100);
    const QString version = QStringLiteral("2.1.0");
    const QByteArray sig = PeerUpdateFeed::sign(version, file.size(), file, sk);
    // The same file genuinely signed for an older release, or for another length.
    const QByteArray olderSig = PeerUpdateFeed::sign(QStringLiteral("1.0.0"), file.size(), file, sk);
    // A genuine signature by the right key, but over the file alone. It must fail because a
    // release signature also covers the version and the length.
    const QByteArray plainSig = [&] {
        QByteArray s(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(s.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(file.constData()), quint64(file.size()),
                             reinterpret_cast<const unsigned char*>(sk.constData()));
        return s;
    }();
    QByteArray altered = file;
    // The file is 14 * 100 = 1400 bytes, so this changes a letter's case halfway through. The size
    // stays the same, so the length check passes and the signature has to catch it.
    altered[700] = char(altered[700] ^ 0x20);
    QByteArray badSig = sig;
    badSig[5] = char(badSig[5] ^ 0x01);

    struct Case {
        const char* name;
        QByteArray bytes;
        QString version;
        qint64 announced;
        QByteArray sig;
        QByteArray key;
        TamselVerdict want;
    };
    // The length is compared with the announced one: 100 bytes against 1400 gives wrongLength. The
    // truncated file announces its own 1399 bytes, passes that check and fails on the signature,
    // which was made for 1400. A missing key and a key of the wrong size get different verdicts.
    const Case cases[] = {
        {"good", file, version, file.size(), sig, pk, TamselVerdict::ok},
        {"wrong key", file, version, file.size(), sig, otherPk, TamselVerdict::badSignature},
        {"altered byte", altered, version, file.size(), sig, pk, TamselVerdict::badSignature},
        {"altered signature", file, version, file.size(), badSig, pk, TamselVerdict::badSignature},
        {"older release relabelled", file, version, file.size(), olderSig, pk, TamselVerdict::badSignature},
        {"announced version changed", file, QStringLiteral("99.0.0"), file.size(), sig, pk, TamselVerdict::badSignature},
        {"signature over the bytes alone", file, version, file.size(), plainSig, pk, TamselVerdict::badSignature},
        {"truncated file", file.left(file.size() - 1), version, file.size() - 1, sig, pk, TamselVerdict::badSignature},
        {"truncated signature", file, version, file.size(), sig.left(63), pk, TamselVerdict::badSignature},
        {"shorter than announced", file.left(100), version, file.size(), sig, pk, TamselVerdict::wrongLength},
        {"longer than announced", file + "x", version, file.size(), sig, pk, TamselVerdict::wrongLength},
        {"no key", file, version, file.size(), sig, QByteArray(), TamselVerdict::noKey},
        {"key of the wrong size", file, version, file.size(), sig, pk.left(31), TamselVerdict::badKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verifyUpdate(c.bytes, c.version, c.announced, c.sig, c.key), c.want);
        // Each refusal needs a text to show; ok has none to check.
        if (c.want != TamselVerdict::ok) {
            EXPECT_FALSE(verdictMessage(c.want).isEmpty());
        }
    }
}

// keyFromText has to keep "nothing set" apart from "set but unusable" so that precheck can tell
// them apart. Blank text counts as not set.
TEST(TamselConfig, AKeyThatIsSetButUnreadableIsNotValidRatherThanMissing)
{
    const QByteArray key(32, 'k');
    struct Case {
        const char* name;
        QString text;
        TamselVerdict want;
    };
    const Case cases[] = {
        {"none", QString(), TamselVerdict::noKey},
        {"blank", QStringLiteral("  "), TamselVerdict::noKey},
        {"32 bytes", QString::fromLatin1(key.toBase64()), TamselVerdict::ok},
        {"31 bytes", QString::fromLatin1(key.left(31).toBase64()), TamselVerdict::badKey},
        {"33 bytes", QString::fromLatin1((key + "k").toBase64()), TamselVerdict::badKey},
        {"not base64", QStringLiteral("not a key!"), TamselVerdict::badKey},
        {"32 characters, not base64", QString(32, u'*'), TamselVerdict::badKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Version, length and signature size are plausible in each row, so the key alone decides.
        // precheck answers before any byte of the file is fed, so the invented signature does no
        // harm here.
        const TamselVerifier verifier(QStringLiteral("1.0"), 1, QByteArray(64, 's'), TamselConfig::keyFromText(c.text));
        EXPECT_EQ(verifier.precheck(), c.want);
    }
    EXPECT_NE(verdictMessage(TamselVerdict::badKey), verdictMessage(TamselVerdict::noKey));
}

// The release signature checked against an independent signer and verifier (python3-nacl's
// Ed25519ph), fed in pieces of every size on our side.
TEST(TamselSignature, MatchesAnIndependentEd25519phOracle)
{
    ASSERT_GE(sodium_init(), 0);
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    QByteArray file(70'001, '\0');
    randombytes_buf(file.data(), size_t(file.size()));
    const QString version = QStringLiteral("1.4.2");
    // The signed message is a short header followed by the file. For this test the header is
    // "mirvanta-update", "1.4.2" and "70001", each ended by a newline. A changed version or length
    // therefore changes the message, and our side must build the same header byte for byte.
    const QString script = QStringLiteral(R"PY(
import sys, nacl.bindings as b
mode, version, sk, pk, sig = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3]), bytes.fromhex(sys.argv[4]), bytes.fromhex(sys.argv[5])
data = sys.stdin.buffer.read()
st = b.crypto_sign_ed25519ph_state()
b.crypto_sign_ed25519ph_update(st, b"mirvanta-update\n" + version.encode() + b"\n" + str(len(data)).encode() + b"\n")
b.crypto_sign_ed25519ph_update(st, data)
if mode == "sign":
    sys.stdout.write(b.crypto_sign_ed25519ph_final_create(st, sk).hex())
else:
    sys.stdout.write("ok" if b.crypto_sign_ed25519ph_final_verify(st, sig, pk) else "bad")
)PY");
    const auto hex = [](const QByteArray& b) { return QString::fromLatin1(b.toHex()); };
    // Their signature verifies here, fed in uneven pieces.
    const QByteArray theirs = QByteArray::fromHex(
        mvtest::runPython(script, file, {QStringLiteral("sign"), version, hex(sk), hex(pk), QStringLiteral("00")}));
    ASSERT_EQ(theirs.size(), crypto_sign_BYTES);
    TamselVerifier verifier(version, file.size(), theirs, pk);
    // Steps grow as 1, 4, 13, 40 and so on up to 29524. After ten pieces 44281 bytes are fed, the
    // next step would be 88573, and std::min cuts it to the remaining 25720. The verdict must not
    // depend on where the pieces are split.
    for (qsizetype at = 0, step = 1; at < file.size(); at += step, step = step * 3 + 1)
        verifier.update(file.constData() + at, std::min(step, file.size() - at));
    EXPECT_EQ(verifier.finish(), TamselVerdict::ok);
    // Same bytes, key and signature with only the version changed, which shows that the version is
    // part of what is signed.
    EXPECT_EQ(verifyUpdate(file, QStringLiteral("1.4.3"), file.size(), theirs, pk), TamselVerdict::badSignature);
    // The stand-in's signature verifies there.
    const QByteArray ours = PeerUpdateFeed::sign(version, file.size(), file, sk);
    EXPECT_EQ(mvtest::runPython(script, file, {QStringLiteral("verify"), version, hex(sk), hex(pk), hex(ours)}), "ok");
}

TEST(TamselFeedUrl, TimeQueryJoinsAnExistingQueryWithAmpersandBeforeAnyFragment)
{
    // Single-digit month, day, hour and minute show the zero padding: 7 March 2024, 09:05 becomes
    // 240307.0905.
    const QDateTime now(QDate(2024, 3, 7), QTime(9, 5));
    struct Case {
        const char* url;
        const char* want;
    };
    // A query that is present but empty still gets the ampersand, giving "?&t=". In "#x?y" the
    // question mark belongs to the fragment, so the address has no query yet and the time starts
    // one before the "#".
    const Case cases[] = {
        {"https://h/appcast.xml", "https://h/appcast.xml?t=240307.0905"},
        {"https://h/appcast.xml?channel=beta", "https://h/appcast.xml?channel=beta&t=240307.0905"},
        {"https://h/appcast.xml?", "https://h/appcast.xml?&t=240307.0905"},
        {"https://h/appcast.xml#x", "https://h/appcast.xml?t=240307.0905#x"},
        {"https://h/appcast.xml?c=beta#x", "https://h/appcast.xml?c=beta&t=240307.0905#x"},
        {"https://h/appcast.xml#x?y", "https://h/appcast.xml?t=240307.0905#x?y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Tamsel::withTimeQuery(QString::fromLatin1(c.url), now), QString::fromLatin1(c.want));
    }
}

}  // namespace
