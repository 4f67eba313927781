// Bytes from the server for the sharing client: the body of a "/user_get_pk" reply, one
// pending share map, and an item's plain metadata as a pending share carries it.

#include "Core/MsgPack.h"
#include "Sharing/ShareAPI.h"
#include "Sharing/SharePendingItem.h"

#include "FuzzQtApp.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const auto reply = ShareAPI::readLookupReply(bytes, QStringLiteral("safe-9"));
    const bool found = reply.kind == ShareAPI::LookupReply::Kind::found;
    if (found != reply.recipient.has_value()) __builtin_trap();
    if (found && reply.recipient->safeId != QLatin1String("safe-9")) __builtin_trap();
    if (reply.kind == ShareAPI::LookupReply::Kind::userError && reply.code.isNull()) __builtin_trap();

    if (const auto map = MsgPack::unpack(bytes, true)) {
        if (const auto item = SharePendingItem::fromMap(*map)) {
            if (item->displayTitle().isEmpty() || item->permLabel().isEmpty()) __builtin_trap();
        }
    }
    SharePendingItem item;
    item.dataPlain = bytes;
    if (item.displayTitle().isEmpty()) __builtin_trap();
    mvfuzz::drain();
    return 0;
}
