// The budgeted KDBX XML reader on arbitrary documents: entries or a KdbxErr, never anything else.

#include "FuzzQtApp.h"
#include "Import/KdbxCrypto.h"
#include "Import/KdbxXml.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QByteArray salsaKey = KdbxHash::sha256("fuzz");
    static const QByteArray chachaKey = KdbxHash::sha512("fuzz");
    // The low bit of the last byte picks the stream cipher and stays in the document, so flipping
    // it switches ciphers. Empty input takes Salsa20. The keys differ in length: 32 bytes from
    // SHA-256, 64 from SHA-512.
    const bool chacha = size > 0 && (data[size - 1] & 1);
    try {
        const auto entries = parseKdbxXml(in, chacha ? 3 : 2, chacha ? chachaKey : salsaKey, {},
                                          KdbxHash::sha256("header"));
        // An abort is no exception, so the catch below can't hide it.
        if (entries.size() > 100'000) std::abort();
    } catch (const KdbxErr&) {
    }
    mvfuzz::drain();
    return 0;
}
