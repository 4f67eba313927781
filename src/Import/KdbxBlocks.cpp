#include "Import/KdbxBlocks.h"

#include "Import/ImportWipe.h"
#include "Import/KdbxCrypto.h"
#include "Platform/AppLogger.h"

#include <QScopeGuard>
#include <QtEndian>

namespace {

QByteArray le64(quint64 v)
{
    QByteArray b(8, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

}  // namespace

std::optional<QByteArray> readHashedBlocks(const QByteArray& stream)
{
    // The stream is decrypted data: the joined blocks never outgrow it, so they are never moved
    // (a move would leave a copy behind), and what was joined before a failure is overwritten.
    QByteArray out;
    out.reserve(stream.size());
    auto dropOut = qScopeGuard([&] { importwipe::bytes(out); });
    qsizetype p = 0;
    const qsizetype size = stream.size();
    while (size - p >= 40) {
        const quint32 n = readUInt32LE(stream, p + 36);
        if (n == 0) break;  // the end block; its index and hash are not looked at
        if (quint64(size - p - 40) < n) {
            logError(QStringLiteral("[KdbxCrypto] HashedBlock 資料不足"));
            return std::nullopt;
        }
        const QByteArray data = QByteArray::fromRawData(stream.constData() + p + 40, qsizetype(n));
        const QByteArray stored = QByteArray::fromRawData(stream.constData() + p + 4, 32);
        if (KdbxHash::sha256(data) != stored) {
            logError(QStringLiteral("[KdbxCrypto] HashedBlock 驗證失敗"));
            return std::nullopt;
        }
        out.append(data);
        p += 40 + qsizetype(n);
    }
    dropOut.dismiss();
    return out;
}

QByteArray hmacBlockKey(quint64 index, const QByteArray& baseKey)
{
    return KdbxHash::sha512(le64(index) + baseKey);
}

std::optional<QByteArray> readHmacBlocks(const QByteArray& stream, const QByteArray& baseKey)
{
    QByteArray out;
    qsizetype p = 0;
    quint64 i = 0;
    const qsizetype size = stream.size();
    while (size - p >= 36) {
        const QByteArray stored = QByteArray::fromRawData(stream.constData() + p, 32);
        const quint32 n = readUInt32LE(stream, p + 32);
        const QByteArray key = hmacBlockKey(i, baseKey);
        if (n == 0) {
            const QByteArray message = le64(i) + QByteArray(4, '\0');
            if (KdbxHash::equal(KdbxHash::hmacSha256(key, message), stored)) return out;
            logError(QStringLiteral("[KdbxCrypto] HmacBlock 結束塊驗證失敗"));
            return std::nullopt;
        }
        if (quint64(size - p - 36) < n) {
            logError(QStringLiteral("[KdbxCrypto] HmacBlock 資料不足"));
            return std::nullopt;
        }
        // The authenticated message is index ‖ length ‖ data; the length and data already sit
        // side by side in the stream.
        QByteArray message = le64(i);
        message.append(stream.constData() + p + 32, 4 + qsizetype(n));
        if (!KdbxHash::equal(KdbxHash::hmacSha256(key, message), stored)) {
            logError(QStringLiteral("[KdbxCrypto] HmacBlock 塊 %1 驗證失敗").arg(i));
            return std::nullopt;
        }
        out.append(stream.constData() + p + 36, qsizetype(n));
        p += 36 + qsizetype(n);
        ++i;
    }
    // The end block is what proves the stream was not cut short at a block boundary.
    logError(QStringLiteral("[KdbxCrypto] HmacBlock 缺少結束塊"));
    return std::nullopt;
}
