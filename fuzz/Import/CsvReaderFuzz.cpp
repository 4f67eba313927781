// A CSV export read as the import reads it: bytes decoded as strict UTF-8 (a byte order mark
// dropped, a bad sequence refused), the rows, and each row taken as an item of every source.
// Rows hold at least one field within the limits, or the read ends in a size or corrupt-file
// error; a row the source reads gives an item of exactly its fields.

#include "FuzzQtApp.h"
#include "Import/CsvReader.h"
#include "Import/Screens/ImportTypes.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(QByteArrayView(data, qsizetype(size)));
    if (decoder.hasError()) return 0;
    qsizetype fieldChars = 0;
    try {
        parseCsvRows(text, [&](const QStringList& row) {
            if (row.isEmpty() || row.size() > CsvLimits::fields) mvfuzz::fail("a row out of the limits", data, size);
            for (const auto& f : row) fieldChars += f.size();
            for (const ImportSource source : ImportSources::all()) {
                const std::optional<ImportItem> item = ImportRows::itemFromCsvRow(row, source);
                if (!item) continue;
                // Firefox rows open with the link, the others with the name.
                const qsizetype user = source == ImportSource::firefox ? 1 : 2;
                if (source == ImportSource::keepass || item->username != row[user] || item->password != row[user + 1])
                    mvfuzz::fail("an item that is not its row", data, size);
            }
        });
    } catch (const KdbxSizeError&) {
    } catch (const ImportFileError&) {
    }
    if (fieldChars > text.size()) mvfuzz::fail("fields longer than the text", data, size);
    mvfuzz::drain();
    return 0;
}
