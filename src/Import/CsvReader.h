#pragma once

// The CSV reader of password exports (Chrome, Firefox, Safari, 1Password, generic). It knows no
// columns: it hands every data row, as soon as it is complete, to the caller's handler. The
// first non-blank record is the header and is skipped unread; blank records are ignored. Hard
// limits: 200,000 data rows, 256 fields a row, 1 MiB (UTF-8) a field, each a KdbxSizeError.

#include "Import/ImportErrors.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

enum class CsvTokenState : quint8 { fieldStart = 0, unquoted = 1, quoted = 2, quoteInQuoted = 3 };

struct CsvStep {
    enum class Kind : quint8 { append, none, endOfField, endOfRecord };
    Kind kind = Kind::none;
    char32_t scalar = 0;  // for append
};

namespace CsvLimits {
inline constexpr qint64 rows = 200'000;
inline constexpr qsizetype fields = 256;
inline constexpr qint64 fieldBytes = 1'048'576;
inline constexpr qint64 cancelPollLines = 1'024;
}  // namespace CsvLimits

// Any scalar of the newline set: LF, VT, FF, CR, NEL, LS, PS.
bool isCsvLineBreak(char32_t c);
CsvStep csvTokenizerStep(char32_t c, CsvTokenState& state);
// True when the text holds a scalar outside general category Zs and the tab.
bool hasNonWhitespace(QStringView text);
void appendCsvField(QStringList& row, QString& field);
// Splits one record (no terminating line break) into its fields.
QStringList parseCsvRecord(QStringView record);
// Walks the whole decoded text. Throws KdbxSizeError for a limit, ImportFileError (corrupt file)
// for a quote left open at the end, ImportCancelled (polled every 1,024 line breaks), or what
// the handler throws. Rows already handed over stay handed over.
void parseCsvRows(QStringView text, const std::function<void(const QStringList&)>& onRow,
                  const CancelFlag& cancel = {});
