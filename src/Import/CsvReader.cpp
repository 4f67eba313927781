/*
 * Reads CSV in two passes over one state machine. parseCsvRows steps through the whole text just
 * to find where records end, and parseCsvRecord then steps through the slice of one data record to
 * build its fields. Both call csvTokenizerStep, so they agree on which commas and line breaks are
 * quoted. Limits, an open quote and cancellation leave by exception, after earlier rows may have
 * reached the handler.
 */
#include "Import/CsvReader.h"

#include <QChar>

namespace {

constexpr char32_t quoteChar = U'"';
constexpr char32_t commaChar = U',';

// Reads the scalar at i and moves i past it. A lone surrogate is taken as itself.
inline char32_t nextScalar(QStringView s, qsizetype& i)
{
    const char16_t c = s[i].unicode();
    ++i;
    if (QChar::isHighSurrogate(c) && i < s.size() && QChar::isLowSurrogate(s[i].unicode())) {
        const char16_t lo = s[i].unicode();
        ++i;
        return QChar::surrogateToUcs4(c, lo);
    }
    return c;
}

// A lone surrogate falls in the three-byte range and is counted as 3.
inline int utf8Length(char32_t c)
{
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

inline void appendScalar(QString& s, char32_t c)
{
    if (c < 0x10000) {
        s.append(QChar(char16_t(c)));
    } else {
        s.append(QChar(QChar::highSurrogate(c)));
        s.append(QChar(QChar::lowSurrogate(c)));
    }
}

}  // namespace

bool isCsvLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Advances the caller's state by one scalar and says what to do with it. For the field "a""b" the
// steps are none, append a, none, append a quote, append b, none. The end of the input is not a
// step, so callers must look at the state themselves afterwards.
CsvStep csvTokenizerStep(char32_t c, CsvTokenState& state)
{
    using K = CsvStep::Kind;
    const bool isQuote = c == quoteChar;
    const bool isComma = c == commaChar;
    const bool isBreak = !isQuote && !isComma && isCsvLineBreak(c);
    switch (state) {
    case CsvTokenState::fieldStart:
        if (isQuote) {
            state = CsvTokenState::quoted;
            return {K::none};
        }
        if (isComma) return {K::endOfField};
        if (isBreak) return {K::endOfRecord};
        state = CsvTokenState::unquoted;
        return {K::append, c};
    case CsvTokenState::unquoted:
        if (isComma) {
            state = CsvTokenState::fieldStart;
            return {K::endOfField};
        }
        if (isBreak) {
            state = CsvTokenState::fieldStart;
            return {K::endOfRecord};
        }
        return {K::append, c};  // a quote inside an unquoted field is literal
    case CsvTokenState::quoted:
        if (isQuote) {
            state = CsvTokenState::quoteInQuoted;
            return {K::none};
        }
        return {K::append, c};  // commas and line breaks inside quotes belong to the field
    case CsvTokenState::quoteInQuoted:
        if (isQuote) {
            state = CsvTokenState::quoted;
            return {K::append, quoteChar};  // a doubled quote stands for one quote
        }
        if (isComma) {
            state = CsvTokenState::fieldStart;
            return {K::endOfField};
        }
        if (isBreak) {
            state = CsvTokenState::fieldStart;
            return {K::endOfRecord};
        }
        state = CsvTokenState::unquoted;  // text after a closing quote joins the field
        return {K::append, c};
    }
    return {K::none};
}

// Commas and quotes count as content: a record of just ",," is not blank and becomes a row of
// three empty fields.
bool hasNonWhitespace(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t c = nextScalar(text, i);
        if (c == U'\t') continue;
        if (QChar::category(c) == QChar::Separator_Space) continue;
        return true;
    }
    return false;
}

// Moves the finished field into the row and empties the buffer for the next one. The check follows
// the append, so 256 fields pass and the 257th throws.
void appendCsvField(QStringList& row, QString& field)
{
    row.append(field);
    field.clear();
    if (row.size() > CsvLimits::fields) {
        throw KdbxSizeError::tooLarge(QStringLiteral("CSV 欄數超過上限 %1").arg(CsvLimits::fields));
    }
}

QStringList parseCsvRecord(QStringView record)
{
    QStringList row;
    QString field;
    qint64 fieldBytes = 0;
    CsvTokenState state = CsvTokenState::fieldStart;
    qsizetype i = 0;
    while (i < record.size()) {
        const char32_t c = nextScalar(record, i);
        const CsvStep step = csvTokenizerStep(c, state);
        switch (step.kind) {
        case CsvStep::Kind::append:
            appendScalar(field, step.scalar);
            fieldBytes += utf8Length(step.scalar);
            // Checked while the field grows, so an oversized field stops at the first scalar past
            // the limit instead of being collected whole.
            if (fieldBytes > CsvLimits::fieldBytes) {
                throw KdbxSizeError::tooLarge(
                    QStringLiteral("CSV 欄位超過上限 %1 位元組").arg(CsvLimits::fieldBytes));
            }
            break;
        case CsvStep::Kind::none: break;
        case CsvStep::Kind::endOfField:
        case CsvStep::Kind::endOfRecord:  // cannot happen: a record holds no bare line break
            appendCsvField(row, field);
            fieldBytes = 0;
            break;
        }
    }
    if (state == CsvTokenState::quoted) throw ImportFileError::corruptFile();
    // The last field has no separator after it and is added here. "a,b" gives a in the loop and b
    // here; "a," gives a and then an empty field.
    appendCsvField(row, field);
    return row;
}

void parseCsvRows(QStringView text, const std::function<void(const QStringList&)>& onRow, const CancelFlag& cancel)
{
    CsvTokenState state = CsvTokenState::fieldStart;
    qsizetype recordStart = 0;
    qint64 lineBreaks = 0;
    qint64 rows = 0;
    bool headerSeen = false;

    auto takeRecord = [&](QStringView record) {
        // Blank records go before the header test, so leading empty lines cannot be taken for the
        // header. This also absorbs CRLF: CR ends the record, and LF then ends an empty one.
        if (!hasNonWhitespace(record)) return;
        if (!headerSeen) {
            headerSeen = true;  // the first non-blank record is the header, never split or read
            return;
        }
        // Tested before splitting: row 200,000 is delivered, and the next non-blank record throws
        // without being parsed.
        if (rows >= CsvLimits::rows) {
            throw KdbxSizeError::tooLarge(QStringLiteral("CSV 列數超過上限 %1").arg(CsvLimits::rows));
        }
        ++rows;
        onRow(parseCsvRecord(record));
    };

    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype at = i;
        const char32_t c = nextScalar(text, i);
        const CsvStep step = csvTokenizerStep(c, state);
        // Counts breaks inside quotes too, so a long quoted field spanning many lines still polls
        // for cancellation.
        if (isCsvLineBreak(c)) {
            ++lineBreaks;
            if (lineBreaks % CsvLimits::cancelPollLines == 0) cancel.throwIfCancelled();
        }
        if (step.kind == CsvStep::Kind::endOfRecord) {
            // The slice stops before the line break, at its start position. A record end leaves
            // the state at fieldStart, which is also where parseCsvRecord begins, so the second
            // pass repeats the same decisions.
            takeRecord(text.mid(recordStart, at - recordStart));
            recordStart = i;
        }
    }
    // Must come before the final takeRecord, so that a header or row cut off inside quotes is
    // reported as corrupt rather than skipped or split.
    if (state == CsvTokenState::quoted) throw ImportFileError::corruptFile();
    // The end of the text counts as one more line: with 1,023 breaks the poll happens here.
    if ((lineBreaks + 1) % CsvLimits::cancelPollLines == 0) cancel.throwIfCancelled();
    // Takes what follows the last line break; after a trailing newline this is empty and is
    // dropped as blank.
    takeRecord(text.mid(recordStart));
}
