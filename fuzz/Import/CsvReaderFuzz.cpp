// The CSV reader on arbitrary decoded text: rows of at least one field, within the limits, or a
// size or corrupt-file error.

#include "FuzzQtApp.h"
#include "Import/CsvReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype fieldChars = 0;
    try {
        parseCsvRows(text, [&](const QStringList& row) {
            if (row.isEmpty() || row.size() > CsvLimits::fields) std::abort();
            for (const auto& f : row) fieldChars += f.size();
        });
    } catch (const KdbxSizeError&) {
    } catch (const ImportFileError&) {
    }
    if (fieldChars > text.size()) std::abort();
    return 0;
}
