#include "Import/ImportLimits.h"

#include "Import/ImportErrors.h"
#include "Import/ImportWipe.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <limits>

QByteArray readFileCapped(const QString& path, quint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw ImportFileError(ImportFileError::Kind::openFailed, file.error(), file.errorString());
    }
    // The bytes may be a CSV export in the clear: the buffer is never moved without overwriting
    // what it leaves, and a read that fails overwrites what it had read.
    QByteArray buffer;
    auto dropBuffer = qScopeGuard([&] { importwipe::bytes(buffer); });
    quint64 total = 0;
    for (;;) {
        qint64 want = ImportLimits::readChunk;
        if (maxBytes != std::numeric_limits<quint64>::max()) {
            // Never more than one byte past the cap: that byte is what proves the file too large.
            const quint64 left = maxBytes + 1 - total;
            if (left < quint64(want)) want = qint64(left);
        }
        const qsizetype before = buffer.size();
        // The room the buffer has is filled before it grows.
        if (const qsizetype room = buffer.capacity() - before; room > 0) want = std::min<qint64>(want, room);
        else importwipe::reserve(buffer, before + want);
        buffer.resize(before + want);
        const qint64 got = file.read(buffer.data() + before, want);
        if (got < 0) {
            const auto code = file.error();
            const QString text = file.errorString();
            file.close();
            throw ImportFileError(ImportFileError::Kind::readFailed, code, text);
        }
        buffer.resize(before + got);
        if (got == 0) break;
        total += quint64(got);
        if (total > maxBytes) {
            file.close();
            throw KdbxSizeError::tooLarge(QStringLiteral("讀取超過上限 %1 位元組").arg(maxBytes));
        }
    }
    file.close();
    if (buffer.capacity() - buffer.size() > ImportLimits::readChunk) {
        // Give back the room the last chunks did not fill, without a copy left behind.
        QByteArray fitted(buffer.constData(), buffer.size());
        importwipe::bytes(buffer);
        buffer = std::move(fitted);
    }
    dropBuffer.dismiss();
    return buffer;
}

std::optional<QString> kdbxFileSizeMessage(quint64 byteCount)
{
    if (byteCount <= ImportLimits::kdbxFileSizeLimit) return std::nullopt;
    return QStringLiteral("檔案 %1 位元組超過上限 %2").arg(byteCount).arg(ImportLimits::kdbxFileSizeLimit);
}

std::optional<QString> csvItemLimitMessage(qint64 itemCount)
{
    if (itemCount <= ImportLimits::csvItemLimit) return std::nullopt;
    return QStringLiteral("CSV 匯入項 %1 超過上限 %2").arg(itemCount).arg(ImportLimits::csvItemLimit);
}
