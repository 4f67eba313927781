// What reaches the shell from outside as text: the bytes a second start sends over the local
// socket, the item links in them, and the expiry marker read back from the clipboard. Each must
// refuse or accept without crashing, and whatever is accepted must hold to its form.

#include "App/ClipboardMgr.h"
#include "App/DeeplinkInfo.h"
#include "App/SingleInstance.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    bool overflow = false;
    const QStringList lines = SingleInstance::takeLines(buffer, overflow);
    if (buffer.size() > SingleInstance::maxLineBytes) std::abort();
    for (const QString& line : lines) {
        if (line.toUtf8().size() > SingleInstance::maxLineBytes) std::abort();
        if (const auto link = DeeplinkInfo::fromText(line)) {
            for (const QString& id : {link->ownerSafeId, link->fileId}) {
                if (id.isEmpty() || id.size() > DeeplinkInfo::maxIdLength) std::abort();
                for (QChar c : id)
                    if (c < u'0' || c > u'9') std::abort();
            }
            // The written form of an accepted link reads back the same.
            if (DeeplinkInfo::fromText(link->text()) != link) std::abort();
        }
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto deadline = ClipboardMgr::parseMarker(text)) {
        if (!deadline->isValid()) std::abort();
    }
    return 0;
}
