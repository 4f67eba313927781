// The records of the server's list as the window's sections read them: a decoded record map and
// the plain metadata inside it (bytes that may still be sealed, or anything at all). Each record
// is refused or read without crashing, and what is read holds to its form.

#include "App/ShellSectionVM.h"
#include "Core/MsgPack.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename Item>
void check(const std::optional<Item>& item)
{
    if (!item) return;
    if (item->id.isEmpty()) std::abort();
    // Unreadable metadata always leaves the locked title of the id.
    if (item->isDecFailed && item->title != QStringLiteral("🔒 #") + item->id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<PlainMap> record = MsgPack::unpack(bytes, true);
    if (!record) return 0;
    check(shellNoteItem(*record));
    check(shellPswdItem(*record));
    return 0;
}
