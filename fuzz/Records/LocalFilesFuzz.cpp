// The plaintexts of the sealed local files as they come back from disk: the item table and the
// draft table. Whatever decodes must encode to a document that decodes to the same table.
//
// Input: one byte choosing the reader (even: items, odd: drafts), then the JSON.

#include "Records/LocalCacheEntry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const QByteArray json(reinterpret_cast<const char*>(data + 1), int(size - 1));
    if (data[0] % 2 == 0) {
        const auto table = LocalDecTableJson::decode(json);
        if (table && LocalDecTableJson::decode(LocalDecTableJson::encode(*table)) != table) std::abort();
    } else {
        const auto table = LocalDraftTableJson::decode(json);
        if (table && LocalDraftTableJson::decode(LocalDraftTableJson::encode(*table)) != table) std::abort();
    }
    return 0;
}
