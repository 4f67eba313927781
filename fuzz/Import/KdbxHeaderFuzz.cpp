// The KDBX outer header reader and the KDF parameter dictionary on arbitrary bytes: they either
// fill the fields or throw KdbxErr, and the offset never leaves the data.

#include "FuzzQtApp.h"
#include "Import/KdbxParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));

    // As a whole file: signature, version and header, with the checks that follow.
    KdbxParser parser(in);
    try {
        parser.checkSignature();
        parser.readVersion();
        parser.readOuterHeader();
        if (parser.offset() > in.size()) std::abort();
    } catch (const KdbxErr&) {
    }

    // As a bare variant dictionary; each value must be of a known kind.
    const auto dict = KdbxParser::readVariantDictionary(in);
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        if (it->valueless_by_exception()) std::abort();
    }
    mvfuzz::drain();
    return 0;
}
