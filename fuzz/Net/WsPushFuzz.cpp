// Server bytes from outside on the WebSocket: the raw items of a frame, the list diff of a
// "file_list_updated" body, and the dispatch of every push action over a decoded body. The
// first input byte picks the action, the rest is the frame (or body) bytes.

#include "FuzzQtApp.h"
#include "Core/MsgPack.h"
#include "Net/HttpPollingMgr.h"
#include "Net/WsMgr.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>

namespace {

// Every action of the dispatch table except the two that reset the shared server client's list
// state (that needs the application's server client, which writes user settings).
const char* const kActions[] = {"app_auth_result",   "ping",           "pong",           "file_req_enc_data",
                                "app_filekey_result", "app_updated",    "app_deleted",    "share_received",
                                "share_revoked",      "share_perm_updated", "share_accepted", "share_rejected",
                                "share_left",         "share_pending_updated", "connected", "mystery"};

WsMgr& setUp()
{
    static WsMgr* ws = [] {
        mvfuzz::setUpQtAppWithDefaults();
        static HttpPollingMgr poller;
        return new WsMgr(&poller);
    }();
    return *ws;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WsMgr& ws = setUp();
    if (size == 0) return 0;
    const char* action = kActions[data[0] % (sizeof(kActions) / sizeof(kActions[0]))];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));

    (void)WsMgr::extractRaw(bytes);
    if (auto map = MsgPack::unpack(bytes, true)) {
        const WsMgr::FileListDiff diff = WsMgr::makeFileListDiff(*map);
        (void)diff.isEmpty();
        (void)WsMgr::makePongBody(plainFind(*map, QStringLiteral("challenge")));
        const PlainMap header{{QStringLiteral("from"), QString::fromLatin1(action)}};
        ws.dispatch(header, *map, {QByteArray("r")}, false);
        ws.handleNearbyPush(header, *map, {});
    }
    mvfuzz::drain();
    return 0;
}
