/*
 * Exercises the CSV import parser at two levels: parseCsvRows, which walks a whole text and hands
 * each data row to a callback, and csvTokenizerStep, the state machine that judges one character
 * at a time. Most cases collect the rows through rowsOf and compare them with literal tables; the
 * header record is not handed over, so it does not appear there. Tests about failures call
 * parseCsvRows directly with their own row list or counter, because what was delivered before the
 * exception is part of the contract.
 */
#include "Import/CsvReader.h"

#include <gtest/gtest.h>

namespace {

// An exception from the parser passes straight through, and the rows gathered so far are lost with
// it. Tests that need those rows keep their own list outside the call.
QList<QStringList> rowsOf(const QString& text)
{
    QList<QStringList> rows;
    parseCsvRows(text, [&](const QStringList& r) { rows.append(r); });
    return rows;
}

using Rows = QList<QStringList>;

TEST(CsvReader, RecordAndFieldRules)
{
    struct Case {
        const char* name;
        QString text;
        Rows rows;
    };
    // A one-column header to put in front of a record, since the first non-blank record is taken
    // as the header and would not reach the handler.
    const QString h = QStringLiteral("h\n");
    // Expected rows leave out the header, so a header-only text gives an empty list just as an
    // empty text does. In the case with other line breaks the literal is split after \x0b and \x0c
    // because a hex escape swallows every hex digit that follows: written in one piece, the 4 and
    // the 5 would become part of the escape.
    const Case cases[] = {
        {"empty text", QString(), {}},
        {"blank lines only", QStringLiteral("\n \t\n\r\n"), {}},
        {"header only", QStringLiteral("name,url\r\n"), {}},
        {"CR LF ends", QStringLiteral("a,b\r\n1,2\r\n"), {{"1", "2"}}},
        {"LF ends", QStringLiteral("a,b\n1,2\n3,4"), {{"1", "2"}, {"3", "4"}}},
        {"CR ends", QStringLiteral("a,b\r1,2\r3,4\r"), {{"1", "2"}, {"3", "4"}}},
        {"other line breaks", QStringLiteral("h\u20281\u20292\u00853\x0b" "4\x0c" "5"),
         {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
        {"first non-blank line is the header", QStringLiteral("\n  \nfirst,row\nsecond,row"), {{"second", "row"}}},
        {"whitespace-only lines are skipped", h + QStringLiteral("1\n \t\u3000\n2"), {{"1"}, {"2"}}},
        {"quoted line feed stays in the field", h + QStringLiteral("\"a\nb\",c\n"), {{"a\nb", "c"}}},
        {"quoted CR LF stays in the field", h + QStringLiteral("\"a\r\nb\",c\r\n"), {{"a\r\nb", "c"}}},
        {"doubled quote", h + QStringLiteral("\"say \"\"hi\"\"\",x"), {{"say \"hi\"", "x"}}},
        {"quote inside unquoted field", h + QStringLiteral("ab\"c,d"), {{"ab\"c", "d"}}},
        {"space before quote keeps both", h + QStringLiteral(" \"a\",b"), {{" \"a\"", "b"}}},
        {"text after closing quote joins", h + QStringLiteral("\"ab\"cd,e"), {{"abcd", "e"}}},
        {"quoted comma", h + QStringLiteral("\"a,b\",c"), {{"a,b", "c"}}},
        {"trailing comma gives an empty field", h + QStringLiteral("a,"), {{"a", ""}}},
        {"only a comma gives two empty fields", h + QStringLiteral(","), {{"", ""}}},
        {"fields are never trimmed", h + QStringLiteral(" a , b "), {{" a ", " b "}}},
        {"empty quoted field", h + QStringLiteral("\"\",x"), {{"", "x"}}},
        {"astral scalars", h + QStringLiteral("😀,\"😀\""), {{"😀", "😀"}}},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every failing case, and the streamed
    // name tells which one it was.
    for (const auto& c : cases) EXPECT_EQ(rowsOf(c.text), c.rows) << c.name;
}

// The shapes that password managers and browsers write.
TEST(CsvReader, ExportShapes)
{
    struct Case {
        const char* source;
        QString text;
        Rows rows;
    };
    // Quoting and empty fields are what differ between these shapes: the firefox row turns "p,""w"
    // into the field p,"w and yields an empty field between two bare commas. In the generic case
    // the header has no comma and so is a single field, while its row still gives three: rows are
    // not checked against the width of the header.
    const Case cases[] = {
        {"firefox",
         QStringLiteral("\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\","
                        "\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\r\n"
                        "\"https://accounts.example.com\",\"me@example.com\",\"p,\"\"w\",,\"https://accounts.example.com\","
                        "\"{a1b2}\",\"1700000000000\",\"1700000000000\",\"1700000000000\"\r\n"),
         {{"https://accounts.example.com", "me@example.com", "p,\"w", "", "https://accounts.example.com", "{a1b2}",
           "1700000000000", "1700000000000", "1700000000000"}}},
        {"chrome",
         QStringLiteral("name,url,username,password,note\n"
                        "example.com,https://example.com/,alice,s3cret,\"multi\nline note\"\n"),
         {{"example.com", "https://example.com/", "alice", "s3cret", "multi\nline note"}}},
        {"safari",
         QStringLiteral("Title,URL,Username,Password,Notes,OTPAuth\r\n"
                        "example.com (alice),https://example.com/,alice,pw,,\r\n"),
         {{"example.com (alice)", "https://example.com/", "alice", "pw", "", ""}}},
        {"1password",
         QStringLiteral("Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n"
                        "\"Bank\",\"https://bank.example\",\"bob\",\"p\"\"q\",,false,false,\"Finance\",\"\"\n"),
         {{"Bank", "https://bank.example", "bob", "p\"q", "", "false", "false", "Finance", ""}}},
        {"keepass",
         QStringLiteral("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
                        "\"Last Modified\",\"Created\"\n"
                        "\"Root/Mail\",\"Webmail\",\"carol\",\"x\"\"y\",\"https://mail.example.org\",\"\",\"\",\"0\","
                        "\"2024-01-01T00:00:00Z\",\"2024-01-01T00:00:00Z\"\n"),
         {{"Root/Mail", "Webmail", "carol", "x\"y", "https://mail.example.org", "", "", "0", "2024-01-01T00:00:00Z",
           "2024-01-01T00:00:00Z"}}},
        {"generic", QStringLiteral("url;user\nsite,u,p"), {{"site", "u", "p"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(rowsOf(c.text), c.rows) << c.source;
}

TEST(CsvReader, UnclosedQuoteFailsAfterEarlierRowsWereHandedOver)
{
    // Declared outside the try block so that the rows survive the exception and can be checked
    // afterwards.
    Rows rows;
    try {
        // The record 1,2 is complete before the quote opens, so it is delivered. The open quote
        // then takes in the comma, the line feed and the 4 as field text, and the error can only
        // be known at the end of the text.
        parseCsvRows(QStringLiteral("h\n1,2\n\"open,3\n4"), [&](const QStringList& r) { rows.append(r); });
        FAIL();
    } catch (const ImportFileError& e) {
        EXPECT_EQ(e.kind(), ImportFileError::Kind::corruptFile);
    }
    EXPECT_EQ(rows, (Rows{{"1", "2"}}));
    // A properly closed quote at the very end is fine.
    EXPECT_EQ(rowsOf(QStringLiteral("h\n\"closed\"")), (Rows{{"closed"}}));
}

// Turns a size error into its message so that a test can compare the exact text. Only
// KdbxSizeError is caught; another exception leaves the helper and fails the test. The fixed text
// returned when nothing was thrown makes a missing error show up as an ordinary mismatch.
QString sizeErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const KdbxSizeError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST(CsvReader, FieldCountAndFieldSizeLimits)
{
    // Builds a header plus one record of the given number of fields: row(257) holds 256 commas.
    auto row = [](int fields) {
        QStringList f;
        for (int i = 0; i < fields; ++i) f << QStringLiteral("x");
        return QStringLiteral("h\n") + f.join(u',');
    };
    // value(0) returns an empty row when there is none, so a parser that delivers nothing fails
    // the comparison instead of reading out of range.
    EXPECT_EQ(rowsOf(row(256)).value(0).size(), 256);
    EXPECT_EQ(sizeErrorOf([&] { rowsOf(row(257)); }), QStringLiteral("CSV 欄數超過上限 256"));

    // UTF-8 length counts: 'é' is two bytes.
    const QString exact = QString(1'048'574, u'a') + QStringLiteral("é");
    // 1,048,574 one-byte letters plus the two bytes of é make exactly 1,048,576 bytes, which is
    // still allowed, although size() counts only 1,048,575 UTF-16 units.
    EXPECT_EQ(rowsOf(QStringLiteral("h\n") + exact).value(0).value(0).size(), exact.size());
    // One more letter makes 1,048,577 bytes. The quote is closed, so size is the only thing wrong
    // with this record.
    EXPECT_EQ(sizeErrorOf([&] { rowsOf(QStringLiteral("h\n\"") + exact + QStringLiteral("a\"")); }),
              QStringLiteral("CSV 欄位超過上限 1048576 位元組"));

    // The header is never split, so it may exceed both limits.
    const QString bigHeader = QString(300, u',') + QString(2'000'000, u'h');
    // The 300 commas would make 301 fields, and the last of them would be 2,000,000 bytes long.
    // Only the record after the line feed is held to the limits.
    EXPECT_EQ(rowsOf(bigHeader + QStringLiteral("\n1")), (Rows{{"1"}}));
}

TEST(CsvReader, RowLimitCountsNonBlankRecordsBeforeTheHandler)
{
    QString text = QStringLiteral("header\n");
    // Each round adds a record and a blank line. If blank lines counted, the limit would be hit
    // after about half of the records.
    for (int i = 0; i < 200'000; ++i) text += QStringLiteral("r\n\n");
    qint64 seen = 0;
    parseCsvRows(text, [&](const QStringList&) { ++seen; });
    EXPECT_EQ(seen, 200'000);

    // Record 200,001 has no line break after it, so the limit must also hold for a record that is
    // ended by the end of the text.
    text += QStringLiteral("one more");
    seen = 0;
    EXPECT_EQ(sizeErrorOf([&] { parseCsvRows(text, [&](const QStringList&) { ++seen; }); }),
              QStringLiteral("CSV 列數超過上限 200000"));
    // The handler saw the 200,000 permitted rows but not the extra one: the count is checked
    // before the row is handed over.
    EXPECT_EQ(seen, 200'000);
}

TEST(CsvReader, HandlerErrorsAndCancellationStopTheWalk)
{
    // A type local to this test, so catching it proves that the handler's own exception came
    // through the parser unchanged.
    struct Stop {};
    int calls = 0;
    EXPECT_THROW(parseCsvRows(QStringLiteral("h\n1\n2\n3"),
                              [&](const QStringList&) {
                                  if (++calls == 2) throw Stop{};
                              }),
                 Stop);
    EXPECT_EQ(calls, 2);

    // Cancellation is polled at every 1,024th line break (those inside quotes count too).
    CancelFlag cancel;
    // Set before parsing starts, so whether a run is cancelled depends only on whether it reaches
    // a poll.
    cancel.cancel();
    QString small = QStringLiteral("h\n");
    // One break after the header and 1,000 after the records make 1,001, short of the first poll
    // at 1,024.
    for (int i = 0; i < 1000; ++i) small += QStringLiteral("r\n");
    int rows = 0;
    parseCsvRows(small, [&](const QStringList&) { ++rows; }, cancel);
    EXPECT_EQ(rows, 1000);  // never reached a poll

    // The header's break is the first and the 1,023 quoted ones bring the count to 1,024. The poll
    // therefore falls inside the quoted field, before its record is complete, and no row is
    // delivered.
    QString quoted = QStringLiteral("h\n\"") + QString(1023, u'\n') + QStringLiteral("\"\nlater");
    rows = 0;
    EXPECT_THROW(parseCsvRows(quoted, [&](const QStringList&) { ++rows; }, cancel), ImportCancelled);
    EXPECT_EQ(rows, 0);
}

TEST(CsvReader, TokenizerTable)
{
    using K = CsvStep::Kind;
    using S = CsvTokenState;
    struct Case {
        S from;
        char32_t c;
        K kind;
        S to;
    };
    // The state quoteInQuoted means that a quote was seen inside quotes and its meaning is still
    // open. A second quote appends one quote and goes back to quoted, a comma or line break ends
    // the field, and other text is appended as unquoted, which is how "ab"cd becomes abcd. Within
    // quoted, commas and line breaks are plain text.
    const Case cases[] = {
        {S::fieldStart, U'"', K::none, S::quoted},        {S::fieldStart, U',', K::endOfField, S::fieldStart},
        {S::fieldStart, U'\n', K::endOfRecord, S::fieldStart}, {S::fieldStart, U'a', K::append, S::unquoted},
        {S::unquoted, U'"', K::append, S::unquoted},      {S::unquoted, U',', K::endOfField, S::fieldStart},
        {S::unquoted, U'\r', K::endOfRecord, S::fieldStart}, {S::quoted, U'"', K::none, S::quoteInQuoted},
        {S::quoted, U',', K::append, S::quoted},          {S::quoted, U'\u2028', K::append, S::quoted},
        {S::quoteInQuoted, U'"', K::append, S::quoted},   {S::quoteInQuoted, U',', K::endOfField, S::fieldStart},
        {S::quoteInQuoted, U'\n', K::endOfRecord, S::fieldStart}, {S::quoteInQuoted, U'x', K::append, S::unquoted},
    };
    for (const auto& c : cases) {
        // csvTokenizerStep updates the state it is given, so each case works on its own copy and
        // checks both the returned kind and the new state.
        S state = c.from;
        const CsvStep step = csvTokenizerStep(c.c, state);
        // The character is printed as a number because several of them are line breaks that would
        // garble the message.
        EXPECT_EQ(step.kind, c.kind) << int(c.from) << " " << quint32(c.c);
        EXPECT_EQ(state, c.to) << int(c.from) << " " << quint32(c.c);
    }
}

}  // namespace
