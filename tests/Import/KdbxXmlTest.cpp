/*
 * Checks how the XML of a KeePass database becomes a list of entries, and at which point a bad,
 * oversized or cancelled document is refused. The tests assemble documents as text with doc() and
 * str(), have a Protector encrypt the protected values, run the parser and compare entries, or the
 * text errorOf() makes of an exception, with the expected outcome. Protector and parser share one
 * key and must walk the same key stream, so values have to be encrypted in the order in which they
 * stand in the document. Several refusals are also checked by their log line, because different
 * causes end in the same message.
 */
#include "Import/KdbxCrypto.h"
#include "Import/KdbxXml.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The Protector encrypts with these 32 bytes and parse() hands the same ones to the parser by
// default. If the two differed, the protected values would not come out as expected.
const QByteArray salsaKey = KdbxHash::sha256("inner stream key");
// The parser is handed no nonce, so this has to be the one it uses itself for the Salsa20 stream.
const QByteArray salsaNonce = QByteArray::fromHex("E830094B97205D2A");

// Encrypts protected values the way a writer does: one key stream over all of them, in order.
class Protector {
public:
    // Returns the Base64 text for the next protected value of a document. Calls continue one key
    // stream: after "first secret" (12 bytes), "old one" is encrypted with stream bytes 12 to 18.
    // Calling out of document order, or sharing one Protector between two documents, gives values
    // the parser cannot restore.
    QString next(const QByteArray& plain)
    {
        // Added before the stream is made, so that the stream is long enough to cover this value
        // as well.
        m_plain += plain;
        // XOR with zero bytes yields the bare key stream. It is generated again from its start on
        // each call, as long as all the plaintext so far.
        const QByteArray stream = *salsa20Xor(QByteArray(m_plain.size(), '\0'), salsaKey, salsaNonce);
        QByteArray ct = plain;
        // The size difference is the number of stream bytes used by earlier values, which is where
        // this value's share begins.
        for (qsizetype i = 0; i < ct.size(); ++i) ct[i] = char(ct[i] ^ stream[m_plain.size() - plain.size() + i]);
        return QString::fromLatin1(ct.toBase64());
    }

private:
    QByteArray m_plain;
};

// The body goes in unescaped, so callers can pass broken markup on purpose. The two wrapper
// elements count towards the element and depth budgets.
QByteArray doc(const QString& body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><KeePassFile><Root>") + body +
            QStringLiteral("</Root></KeePassFile>"))
        .toUtf8();
}

// Key and value are not escaped: text with < or & would become markup. The three texts are filled
// in by one arg() call, so a %1 inside a value is not replaced in turn.
QString str(const QString& key, const QString& value, bool prot = false)
{
    return QStringLiteral("<String><Key>%1</Key><Value%3>%2</Value></String>")
        .arg(key, value, prot ? QStringLiteral(" Protected=\"True\"") : QString());
}

// Turns the outcome into text so that success, cancelling and a parser error can be compared in
// one way. An exception of another type passes through and fails the test.
QString errorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const KdbxErr& e) {
        return e.errorDescription();
    } catch (const ImportCancelled&) {
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("<no error>");
}

QList<KdbxEntry> parse(const QByteArray& xml, quint32 id = KdbxInnerStream::salsa20, const QByteArray& key = salsaKey)
{
    return parseKdbxXml(xml, id, key);
}

TEST(KdbxXml, EntriesGroupsAndValues)
{
    // The five values are encrypted in document order, including those of the history and the
    // custom field, which appear in no result. The parser must still use up their stream bytes:
    // pw2 begins at 12 + 7 + 9 = 28 and is only right if both history passwords were counted.
    Protector p;
    const QString pw1 = p.next("first secret");
    const QString h1 = p.next("old one");
    const QString h2 = p.next("older ✓");
    const QString pw2 = p.next(" exact  ");
    const QString other = p.next("custom field");
    const QByteArray xml = doc(
        QStringLiteral("<Group><Name>Root</Name>") +
        QStringLiteral("<Entry>") + str("Title", "At root") + str("Password", pw1, true) +
        QStringLiteral("<History><Entry>") + str("Title", "Old title") + str("Password", h1, true) +
        QStringLiteral("</Entry><Entry>") + str("Password", h2, true) + QStringLiteral("</Entry></History></Entry>") +
        QStringLiteral("<Group><Name>\n  Sub group \t</Name><Entry>") + str("Title", "In sub") +
        str("UserName", "  padded  ") + str("Password", pw2, true) + str("Custom", other, true) +
        str("URL", "https://x.example") + str("Notes", "a\nb") + str("Title", "Later title wins") +
        QStringLiteral("</Entry><Group><Entry>") + str("Title", "Unnamed group") +
        QStringLiteral("</Entry></Group></Group></Group>") +
        QStringLiteral("<Entry>") + str("Title", "Outside every group") + QStringLiteral("</Entry>"));
    const auto entries = parse(xml);
    // Neither the two history entries nor the entry that stands outside every group is returned.
    ASSERT_EQ(entries.size(), 3);
    // The name of the top group is not reported: the last field, the group, is empty for an entry
    // directly in it.
    EXPECT_EQ(entries[0], (KdbxEntry{"At root", "", "first secret", "", "", ""}));
    // The group name is trimmed, but user name and password keep their blanks. Of two titles the
    // later one counts.
    EXPECT_EQ(entries[1], (KdbxEntry{"Later title wins", "  padded  ", " exact  ", "https://x.example", "a\nb", "Sub group"}));
    EXPECT_EQ(entries[2], (KdbxEntry{"Unnamed group", "", "", "", "", ""}));  // innermost name only
}

TEST(KdbxXml, RevealedValuesAreExactlyTheDecryptedText)
{
    // A leading U+FEFF is part of a secret, protected or not.
    Protector p;
    const QString bomFirst = p.next("\xEF\xBB\xBFsecret");
    // This goes into a custom field that no result shows. What checks it is the value after it:
    // "plain" begins at stream byte 9 + 7 = 16 and would be garbled if a mark were not counted.
    const QString bomTwice = p.next("\xEF\xBB\xBF\xEF\xBB\xBFx");
    const QByteArray xml = doc(QStringLiteral("<Group><Name>R</Name><Entry>") + str("Password", bomFirst, true) +
                               str("UserName", QStringLiteral("\uFEFFname")) + str("Custom", bomTwice, true) +
                               QStringLiteral("</Entry><Entry>") + str("Password", p.next("plain"), true) +
                               QStringLiteral("</Entry></Group>"));
    const auto entries = parse(xml);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].password, QStringLiteral("\uFEFFsecret"));
    EXPECT_EQ(entries[0].username, QStringLiteral("\uFEFFname"));
    EXPECT_EQ(entries[1].password, QStringLiteral("plain"));
}

TEST(KdbxXml, XmlTestAndParserErrors)
{
    // A byte order mark in front of the first element is accepted.
    EXPECT_EQ(parse("\xEF\xBB\xBF<KeePassFile><Root><Group><Name>R</Name><Entry>" + str("Title", "bom").toUtf8() +
                    "</Entry></Group></Root></KeePassFile>")
                  .value(0)
                  .title,
              QStringLiteral("bom"));

    mvtest::LogCapture logs;
    // One blank before the root element is enough to be refused ahead of the actual parse, with a
    // message of its own. The logged size, 15, is the blank plus the 14 bytes of the element.
    EXPECT_EQ(errorOf([] { parse(" <KeePassFile/>"); }), QStringLiteral("Corrupted data: decompressed data is not valid XML"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxParser] 解壓資料非 XML（15 位元組）")));

    struct Case {
        const char* name;
        QByteArray xml;
    };
    // All of these get past that first test, even the empty document, and are reported as parse
    // errors. Base64 is taken strictly, so a line break inside it fails too. Entities are refused
    // whether declared in the document, pointing to a file or not declared at all.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"unclosed", "<KeePassFile><Root>"},
        {"mismatched", "<a></b>"},
        {"protected value not base64", doc("<Group><Name>R</Name><Entry>" + str("Password", "not*base64", true) + "</Entry></Group>")},
        {"protected value with a line break", doc("<Group><Name>R</Name><Entry>" + str("Password", "QUJD\nREVG", true) + "</Entry></Group>")},
        {"DTD", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">]><r>&a;</r>"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
        {"undeclared entity", "<r>&nope;</r>"},
    };
    for (const auto& c : cases) {
        // Without this, the line logged for an earlier case would satisfy the check for a later
        // one.
        logs.clear();
        EXPECT_TRUE(errorOf([&] { parse(c.xml); }).startsWith(QStringLiteral("XML parse failed: "))) << c.name;
        EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxParser] XML 解析錯誤 code="))) << c.name;
    }
}

TEST(KdbxXml, CdataIsReadAsText)
{
    const auto entries = parse(doc("<Group><Name>R</Name><Entry><String><Key>Password</Key><Value><![CDATA[a<b&c]]></Value>"
                                   "</String></Entry></Group>"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].password, QStringLiteral("a<b&c"));
}

TEST(KdbxXml, ProtectedValueFailures)
{
    const QString one = Protector().next("x");
    const QByteArray withOne = doc("<Group><Name>R</Name><Entry>" + str("Password", one, true).toUtf8() + "</Entry></Group>");
    const QByteArray emptyOnly = doc("<Group><Name>R</Name><Entry>" + str("Password", "", true).toUtf8() + "</Entry></Group>");

    // Nothing protected (or only empty values): the stream id and key do not matter.
    EXPECT_EQ(parse(emptyOnly, 7, QByteArray()).size(), 1);
    EXPECT_EQ(parse(doc("<Group><Name>R</Name><Entry/></Group>"), 2, QByteArray()).size(), 1);

    mvtest::LogCapture logs;
    EXPECT_EQ(errorOf([&] { parse(withOne, 7); }), QStringLiteral("Corrupted data: 無法解密 Protected 欄位"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxParser] 未知內部流密碼 ID: 7")));
    EXPECT_EQ(errorOf([&] { parse(withOne, 3, QByteArray(32, 'k')); }),
              QStringLiteral("Corrupted data: 內部 ChaCha20 金鑰資料不足"));
    // Only the number of entries is compared, since the value was encrypted with Salsa20 and not
    // with this stream. The parse succeeds because the one byte that comes out is valid UTF-8,
    // which depends on this key: another key could leave a byte of 0x80 or more and fail.
    EXPECT_EQ(parse(withOne, 3, QByteArray(64, 'k')).size(), 1);  // 44 bytes or more will do

    // A wrong stream key reveals bytes that are not UTF-8 (0xFF never occurs in UTF-8).
    const QString bad = QString::fromLatin1(QByteArray(8, '\xFF').toBase64());
    const QByteArray xff = doc("<Group><Name>R</Name><Entry>" + str("Password", bad, true).toUtf8() + "</Entry></Group>");
    QByteArray zeroKey(32, '\0');
    // Find a key whose stream leaves 0xFF bytes invalid: XOR with the stream keeps them non-UTF-8
    // unless the stream byte is in a narrow band, so try a few keys.
    int failures = 0;
    for (char k = 'a'; k < 'k'; ++k) {
        if (errorOf([&] { parse(xff, 2, QByteArray(32, k)); }) == QStringLiteral("Corrupted data: Protected 欄位不是有效 UTF-8")) {
            ++failures;
        }
    }
    // A key passes by chance if all eight bytes come out as valid UTF-8: a stream byte of 0x80
    // turns 0xFF into 0x7F, which is ASCII, while 0x00 leaves 0xFF. So six failures among the ten
    // keys are enough.
    EXPECT_GT(failures, 5);
}

TEST(KdbxXml, BudgetsAtTheirBoundaries)
{
    auto repeat = [](const QString& s, int n) {
        QString out;
        out.reserve(s.size() * n);
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // ok stands exactly on a limit and over is one step past it. For the depth, 2 wrappers and 254
    // nested elements make 256, which passes, and 255 make 257, which does not.
    struct Case {
        const char* name;
        QByteArray ok;
        QByteArray over;
        const char* log;
    };
    // Counting the wrapper elements: KeePassFile, Root (2), plus what the body holds.
    const Case cases[] = {
        {"elements", doc(repeat("<a/>", 2'000'000 - 2)), doc(repeat("<a/>", 2'000'000 - 1)),
         "XML 元素數超過上限 2000000"},
        {"depth", doc(repeat("<a>", 254) + repeat("</a>", 254)), doc(repeat("<a>", 255) + repeat("</a>", 255)),
         "XML 巢狀深度超過上限 256"},
        {"groups", doc(repeat("<Group/>", 20'000)), doc(repeat("<Group/>", 20'001)), "Group 數超過上限 20000"},
        {"group depth", doc(repeat("<Group>", 64) + repeat("</Group>", 64)),
         doc(repeat("<Group>", 65) + repeat("</Group>", 65)), "Group 巢狀深度超過上限 64"},
        {"entries", doc("<Group>" + repeat("<Entry/>", 100'000) + "</Group>"),
         doc("<Group>" + repeat("<Entry/>", 100'001) + "</Group>"), "Entry 數超過上限 100000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { parse(c.ok); }), QStringLiteral("<no error>")) << c.name;
        mvtest::LogCapture logs;
        EXPECT_EQ(errorOf([&] { parse(c.over); }), QStringLiteral("This file exceeds the import size limits")) << c.name;
        EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxParser] XML 超過預算: ") + QString::fromUtf8(c.log))) << c.name;
    }

    // The byte budgets, with smaller limits so the documents stay small.
    KdbxXmlBudget::Limits small;
    small.textBytes = 100;
    small.protectedBytes = 6;
    const QString six = QString::fromLatin1(QByteArray("abcdef").toBase64());
    const QString seven = QString::fromLatin1(QByteArray("abcdefg").toBase64());
    // Stream id 7 is unknown and the key is empty, so nothing can be decrypted here. The limits
    // have to act without that.
    auto run = [&](const QByteArray& xml) {
        return errorOf([&] { parseKdbxXml(xml, 7, {}, {}, std::nullopt, small); });
    };
    EXPECT_EQ(run("<r>" + QByteArray(100, 'x') + "</r>"), QStringLiteral("<no error>"));
    mvtest::LogCapture logs;
    EXPECT_EQ(run("<r>" + QByteArray(101, 'x') + "</r>"), QStringLiteral("This file exceeds the import size limits"));
    EXPECT_TRUE(logs.contains(QStringLiteral("XML 文字累計超過上限 100 位元組")));
    const QByteArray prot = "<r><Group><Entry>" + str("P", seven, true).toUtf8() + "</Entry></Group></r>";
    // Seven bytes against a limit of six. The size error comes although id 7 would fail as well,
    // so the budget is checked before the cipher is needed.
    EXPECT_EQ(run(prot), QStringLiteral("This file exceeds the import size limits"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Protected 欄位累計超過上限 6 位元組")));
    (void)six;
}

// The reader takes a document a few KiB at a time: characters of every width, protected values
// and long fields that straddle those pieces anywhere come out whole, and the text budget counts
// each character once.
TEST(KdbxXml, LongDocumentsComeOutWhole)
{
    // 1 + 2 + 3 + 4 bytes: some character crosses every piece boundary at every offset.
    const QString unit = QStringLiteral("a\u00E9\u4E2D") + QString::fromUcs4(U"\U0001F511");
    const auto repeat = [](const QString& s, int n) {
        QString out;
        out.reserve(s.size() * n);
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const QString title = repeat(unit, 3'000);
    const QString secret = repeat(unit, 2'000);
    const QString group = QStringLiteral("\u7FA4\u7D44 ") + QString::fromUcs4(U"\U0001F511");
    // The unit is 10 bytes long, so ten paddings cover every alignment; an eleventh would repeat
    // the first.
    for (int pad = 0; pad < 10; ++pad) {
        // The key stream starts afresh with each parse, so each document needs its own Protector.
        Protector p;
        const QByteArray xml = doc(QStringLiteral("<Group><Name>%1</Name><Entry>").arg(group) +
                                   str("Notes", QString(pad, u'x')) + QStringLiteral("</Entry><Entry>") +
                                   str("Title", title) + str("Password", p.next(secret.toUtf8()), true) +
                                   str("UserName", unit) + QStringLiteral("</Entry></Group>"));
        const auto entries = parse(xml);
        ASSERT_EQ(entries.size(), 2) << pad;
        EXPECT_EQ(entries[0].notes, QString(pad, u'x')) << pad;
        EXPECT_EQ(entries[1], (KdbxEntry{title, unit, secret, "", "", ""})) << pad;

        // Exactly the text's UTF-8 size passes the text budget; one byte less does not.
        const QString text = QString(pad, u'x') + title;
        KdbxXmlBudget::Limits limits;
        // With pad 3 the text has 3 + 30,000 bytes: a limit of 30,003 passes and 30,002 fails.
        // Counting UTF-16 units, or a character twice at a piece boundary, would miss this mark.
        limits.textBytes = quint64(text.toUtf8().size());
        const QByteArray textDoc = "<r>" + text.toUtf8() + "</r>";
        EXPECT_EQ(errorOf([&] { parseKdbxXml(textDoc, 7, {}, {}, std::nullopt, limits); }), QStringLiteral("<no error>"))
            << pad;
        limits.textBytes -= 1;
        EXPECT_EQ(errorOf([&] { parseKdbxXml(textDoc, 7, {}, {}, std::nullopt, limits); }),
                  QStringLiteral("This file exceeds the import size limits"))
            << pad;
    }

    // One field of several MiB, protected and plain.
    const QString huge = repeat(unit, 300'000);
    Protector p;
    const auto entries = parse(doc(QStringLiteral("<Group><Name>R</Name><Entry>") + str("Notes", huge) +
                                   str("Password", p.next(huge.toUtf8()), true) + QStringLiteral("</Entry></Group>")));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].notes, huge);
    EXPECT_EQ(entries[0].password, huge);
}

// A document read in pieces gives what the whole document gave: a byte that is not UTF-8, however
// late, fails it before anything else is looked at, and a declared encoding holds throughout.
TEST(KdbxXml, EncodingRulesOfTheWholeDocument)
{
    // The 20,000 blanks make the document longer than one piece, as in the cases below, where they
    // push the deciding byte into a later piece.
    const QByteArray filler = doc(QStringLiteral("<Group><Name>R</Name>") + QString(20'000, u' ') +
                                  QStringLiteral("</Group>"));
    const QByteArray entries = "<Group><Name>R</Name><Entry/><Entry/></Group>";
    struct Case {
        const char* name;
        QByteArray xml;
        KdbxXmlBudget::Limits limits;
        QString outcome;
    };
    KdbxXmlBudget::Limits oneEntry;
    // The second of the two entries already exceeds this, long before the bad byte is reached. The
    // encoding error is still the one expected.
    oneEntry.entries = 1;
    const QByteArray badLate =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><KeePassFile><Root>" + entries + QByteArray(20'000, ' ') +
        "<Group><Name>\xFF</Name></Group></Root></KeePassFile>";
    // The byte 0xE9 followed by < is not valid UTF-8. It may only be read as é because of the
    // declared encoding, which must still hold 20,000 bytes later.
    const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><KeePassFile><Root>" +
                              QByteArray(20'000, ' ') + "<Group><Name>R</Name><Entry><String><Key>Title</Key>"
                              "<Value>caf\xE9</Value></String></Entry></Group></Root></KeePassFile>";
    const Case cases[] = {
        {"plain document", filler, {}, QStringLiteral("0 entries")},
        {"bad byte late, after a budget is exceeded", badLate, oneEntry,
         QStringLiteral("XML parse failed: Encountered incorrectly encoded content.")},
        {"bad byte late, nothing else wrong", badLate, {},
         QStringLiteral("XML parse failed: Encountered incorrectly encoded content.")},
        {"declared Latin-1", latin1, {}, QStringLiteral("1 entries: caf\u00E9")},
    };
    for (const auto& c : cases) {
        QString outcome;
        const QString error = errorOf([&] {
            const auto got = parseKdbxXml(c.xml, 7, {}, {}, std::nullopt, c.limits);
            outcome = QStringLiteral("%1 entries").arg(got.size());
            if (!got.isEmpty()) outcome += QStringLiteral(": ") + got[0].title;
        });
        // When the parse throws, outcome stays empty and the error text is compared instead.
        EXPECT_EQ(error == QStringLiteral("<no error>") ? outcome : error, c.outcome) << c.name;
    }
}

TEST(KdbxXml, CancelledAtTheThousandTwentyFourthElement)
{
    CancelFlag cancel;
    cancel.cancel();
    QString body;
    // With the two wrapper elements this makes 1023. The flag is set from the start, yet the parse
    // completes, because the flag is not acted on before the 1024th element; the one added below
    // reaches it.
    for (int i = 0; i < 1021; ++i) body += QStringLiteral("<a/>");
    EXPECT_EQ(errorOf([&] { parseKdbxXml(doc(body), 2, salsaKey, cancel); }), QStringLiteral("<no error>"));
    body += QStringLiteral("<a/>");
    EXPECT_EQ(errorOf([&] { parseKdbxXml(doc(body), 2, salsaKey, cancel); }), QStringLiteral("cancelled"));
}

}  // namespace
