// The user-defaults file reader on arbitrary bytes: it must refuse or accept without crashing,
// hanging or reading out of bounds, and whatever it accepts must survive our writer: writing the
// values, reading them back and writing again gives the same bytes and the same values.

#include "Platform/DefaultsFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto read = DefaultsFile::decode(input);
    if (!read) return 0;
    for (auto it = read->values.cbegin(); it != read->values.cend(); ++it) {
        if (!it->isValid() || DefaultsFile::normalized(*it).typeId() != it->typeId())
            std::abort();  // the reader gives only values in the form the store keeps
    }
    const QByteArray written = DefaultsFile::encode(read->values);
    const auto again = DefaultsFile::decode(written);
    if (!again || again->skipped != 0 || again->values.size() != read->values.size())
        std::abort();
    if (DefaultsFile::encode(again->values) != written)
        std::abort();
    return 0;
}
