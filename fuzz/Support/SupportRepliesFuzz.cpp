// Bytes from the support host: every reply record of the ticket client and the debug report's
// reply, read strictly. The same bytes also exercise the cut of the report's log text, checked
// against dropping one byte at a time.

#include "FuzzQtApp.h"
#include "Support/DebugReportAPI.h"
#include "Support/SupportJson.h"
#include "Support/TixRecords.h"
#include "Utf8TailOracle.h"

#include <QCoreApplication>

#include <cstdint>

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (auto env = TixEnvelope::decode(bytes)) (void)env->res.size();
    if (auto list = TixListResp::decode(bytes)) (void)list->results.size();
    if (auto detail = TixDetailResp::decode(bytes)) (void)detail->ticket.comments.size();
    if (auto created = TixResp::decode(bytes)) (void)parseUuidText(created->uuid);
    QString why;
    if (!DebugReportAPI::decodeResp(bytes, &why) && why.isEmpty()) __builtin_trap();

    if (size > 0 && size <= 64) {
        const qint64 max = qint64(data[0] % 70);
        const QByteArray rest = bytes.mid(1);
        if (DebugReportAPI::utf8Tail(rest, max) != utf8TailByteByByte(rest, max)) __builtin_trap();
        const QString text = QString::fromUtf8(rest);
        const QString cut = DebugReportAPI::truncateLogs(text, max);
        if (cut.toUtf8().size() > std::max<qint64>(max, 0) && text.toUtf8().size() > max) __builtin_trap();
    }
    mvfuzz::drain();
    return 0;
}
