// Both KDBX block streams on arbitrary bytes: a result is never longer than the input, and a
// bad block gives no result rather than partial data.

#include "FuzzQtApp.h"
#include "Import/KdbxBlocks.h"
#include "Import/KdbxCrypto.h"
#include "Import/KdbxInflate.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QByteArray baseKey(64, '\x5a');

    if (const auto out = readHashedBlocks(in); out && out->size() > in.size()) std::abort();
    if (const auto out = readHmacBlocks(in, baseKey); out && out->size() > in.size()) std::abort();

    // The bounded inflate that follows the blocks: never more than the cap.
    constexpr quint64 cap = 1 << 20;
    const auto inflated = KdbxInflate::inflate(in, cap);
    if (const auto* bytes = std::get_if<QByteArray>(&inflated); bytes && (bytes->isEmpty() || quint64(bytes->size()) > cap)) {
        std::abort();
    }
    mvfuzz::drain();
    return 0;
}
