// The binary property-list reader on arbitrary bytes: it must refuse or accept without crashing,
// hanging or reading out of bounds, and whatever it accepts must survive our writer: writing the
// value, reading it back and writing again gives the same bytes.

#include "Platform/Bplist.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const Bplist::ReadResult r = Bplist::read(input);
    if (!r.value) {
        if (r.error.isEmpty())
            std::abort();  // a refusal always says why
        return 0;
    }
    const std::optional<QByteArray> written = Bplist::write(*r.value);
    if (!written)
        std::abort();  // anything the reader accepts is within the writer's limits
    if (written->size() > (1 << 20))
        return 0;  // shared objects expanded into a large tree: not worth the time here
    const Bplist::ReadResult again = Bplist::read(*written);
    if (!again.value)
        std::abort();
    const std::optional<QByteArray> rewritten = Bplist::write(*again.value);
    if (!rewritten || *rewritten != *written)
        std::abort();
    return 0;
}
