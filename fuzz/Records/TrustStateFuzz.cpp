// The trust state document as it comes back from secure storage: decoding must never repair
// it, and whatever decodes must encode to a document that decodes to the same state.

#include "Records/TrustState.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const auto state = TrustState::decodeJSON(bytes);
    if (!state) return 0;
    const auto again = state->encodeJSON();
    if (!again) return 0;  // over the size cap
    const auto back = TrustState::decodeJSON(*again);
    if (!back || !(*back == *state)) std::abort();
    return 0;
}
