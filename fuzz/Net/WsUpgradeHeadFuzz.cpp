// Server bytes from outside: the head of a refused WebSocket upgrade and its "Retry-After".

#include "Net/WsUpgradeProbe.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    if (const auto head = parseUpgradeResponseHead(bytes)) {
        if (head->status < 100 || head->status > 599) std::abort();
        const qint64 wait = retryAfterMinWaitSec(head->header("Retry-After"));
        if (wait < 1 || wait > 60) std::abort();
    }
    const qint64 wait = retryAfterMinWaitSec(bytes);
    if (wait < 1 || wait > 60) std::abort();
    (void)isBusyUpgradeError(QString::fromUtf8(bytes));
    return 0;
}
