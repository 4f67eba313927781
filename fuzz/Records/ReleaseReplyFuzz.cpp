// Key-release replies and pushes from outside: the item and the AppData file key they carry,
// opened by the real device keys (fixed, paired with the fixed Safe, so the corpus holds replies
// whose keys really open and mutations reach the body decoding).
//
// Input: a MessagePack map, the reply or push body (raw blobs under "raw").

#include "FuzzSetup.h"

#include "Core/MsgPack.h"
#include "Records/DecHelper.h"
#include "Records/UnlockMgr.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (recordsfuzz::setUpPairedDevice(), true);
    (void)done;
    static UnlockMgr unlock;
    const auto map = MsgPack::unpack(QByteArray(reinterpret_cast<const char*>(data), int(size)), true);
    if (!map) return 0;
    const QList<QByteArray> raw = DecHelper::rawBlobs(*map);
    (void)DecHelper::decodeDecReply(*map, raw, QStringLiteral("n1"), std::nullopt);
    const PlainMap* params = plainMap(*map, QStringLiteral("params"));
    if (params) (void)DecHelper::decodeDecReply(*map, raw, QStringLiteral("n1"), *params);
    (void)DecHelper::decodeBatchDecReply(*map, raw, {QStringLiteral("n1"), QStringLiteral("n2")});
    (void)unlock.extractAppDataFileKey(*map);
    for (const char* key : {"ver", "ts_m"}) {
        (void)DecHelper::intValue(plainFind(*map, QString::fromLatin1(key)));
        (void)UnlockMgr::parseVer(plainFind(*map, QString::fromLatin1(key)));
    }
    mvfuzz::drain();
    return 0;
}
