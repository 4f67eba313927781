// Tervin::decode and Tervin::unpack on arbitrary bytes: an error or a value, never a crash, and
// a decoded value re-encodes to bytes that decode to the same encoding again, and a map written by
// the sorted writer reads back to the same bytes.

#include "Packages/Tervin/Tervin.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Tervin::setLogSink([](const char*, const QString&) {});
        return true;
    }();
    (void)quiet;

    const QByteArrayView in(reinterpret_cast<const char*>(data), qsizetype(size));
    Tervin::DecodeResult r = Tervin::decode(in);
    if (r.ok()) {
        if (r.remaining().size() >= in.size()) std::abort();  // at least one byte consumed
        const QByteArray once = Tervin::encode(r.value());
        Tervin::DecodeResult again = Tervin::decode(once);
        if (!again.ok() || !again.remaining().isEmpty()) std::abort();
        if (Tervin::encode(again.value()) != once) std::abort();
        (void)r.value().hash();
        (void)Tervin::keyHash(r.value());
        if (size < 2048) (void)r.value().description();
        if (auto plain = Tervin::toPlain(r.value())) {
            // Plain trees hold no extension values, so the general writer always accepts them.
            if (!Tervin::pack(*plain)) std::abort();
            // Signed bytes come from the sorted writer: what a receiver decodes from them must
            // write back to the very same bytes.
            if (const PlainMap* map = plain->mapPtr()) {
                if (const auto sorted = Tervin::packSorted(*map)) {
                    const auto back = Tervin::unpackMap(*sorted);
                    if (!back || Tervin::packSorted(*back) != sorted) std::abort();
                }
            }
        }
    }
    (void)Tervin::unpack(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
