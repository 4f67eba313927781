// The saved-tabs reader on arbitrary stored bytes: it must refuse or accept without crashing,
// and whatever it accepts must survive our writer: writing the state and reading it back gives
// the same state.

#include "Tabs/TabStateMgr.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<TabStateMgr::TabState> state = TabStateMgr::decode(input);
    if (!state) return 0;
    const std::optional<TabStateMgr::TabState> again = TabStateMgr::decode(TabStateMgr::encode(*state));
    if (!again || !(*again == *state)) std::abort();
    return 0;
}
