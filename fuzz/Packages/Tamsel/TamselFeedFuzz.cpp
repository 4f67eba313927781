// Bytes from the release feed: the parser must never crash, and whatever it keeps must hold to
// its own limits (every kept release has a link, a length within bounds, a readable version and
// a signature of the right size).

#include "FuzzQtApp.h"
#include "Packages/Tamsel/TamselFeed.h"
#include "Packages/Tamsel/TamselVersion.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TamselFeed feed = TamselFeed::parse(bytes);
    if (feed.error && !feed.items.isEmpty()) __builtin_trap();
    if (feed.items.size() > TamselFeed::maxItems) __builtin_trap();
    for (const TamselFeedItem& item : feed.items) {
        if (!item.link.isValid() || item.length <= 0 || item.length > TamselFeed::maxLength) __builtin_trap();
        if (item.signature.size() != 64 || !TamselVersion::parse(item.version)) __builtin_trap();
    }
    if (auto best = feed.bestUpdate(QStringLiteral("1.0.0"))) {
        if (!TamselVersion::isNewer(best->version, u"1.0.0")) __builtin_trap();
    }
    mvfuzz::drain();
    return 0;
}
