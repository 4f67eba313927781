#include "Import/KdbxInflate.h"

#include "Platform/AppLogger.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace KdbxInflate {

std::variant<QByteArray, Failure> inflate(const QByteArray& input, quint64 cap, const CancelFlag& cancel)
{
    using K = Failure::Kind;
    if (input.size() < 2) return Failure{K::invalid, {}};
    if (quint64(input.size()) >= 4'294'967'296ULL) {
        return Failure{K::tooLarge, QStringLiteral("壓縮輸入 %1 位元組超過 zlib 可處理範圍").arg(input.size())};
    }
    z_stream zs{};
    // 15 window bits plus 32: a zlib or a gzip header, told apart by its first bytes.
    if (inflateInit2(&zs, 47) != Z_OK) return Failure{K::invalid, {}};
    struct Ender {
        z_stream* z;
        ~Ender() { inflateEnd(z); }
    } ender{&zs};

    constexpr int step = 65'536;
    auto scratch = std::make_unique<unsigned char[]>(step);
    QByteArray out;
    const quint64 reserve = std::min<quint64>(4 * std::min<quint64>(quint64(input.size()), 4'194'304ULL), cap);
    out.reserve(qsizetype(reserve));

    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    zs.avail_in = uInt(input.size());
    for (;;) {
        if (cancel.isCancelled()) return Failure{K::cancelled, {}};
        zs.next_out = scratch.get();
        zs.avail_out = step;
        const int rc = ::inflate(&zs, Z_NO_FLUSH);
        const quint64 produced = quint64(step - zs.avail_out);
        if (produced > 0) {
            if (quint64(out.size()) + produced > cap) {
                return Failure{K::tooLarge, QStringLiteral("解壓輸出超過上限 %1 位元組").arg(cap)};
            }
            out.append(reinterpret_cast<const char*>(scratch.get()), qsizetype(produced));
        }
        if (rc == Z_OK) continue;
        if (rc == Z_STREAM_END) break;
        return Failure{K::invalid, {}};
    }
    if (out.isEmpty()) return Failure{K::invalid, {}};
    return out;
}

}  // namespace KdbxInflate

QByteArray inflateBounded(const QByteArray& input, quint64 cap, const CancelFlag& cancel)
{
    auto result = KdbxInflate::inflate(input, cap, cancel);
    if (auto* bytes = std::get_if<QByteArray>(&result)) return std::move(*bytes);
    const auto& failure = std::get<KdbxInflate::Failure>(result);
    switch (failure.kind) {
    case KdbxInflate::Failure::Kind::cancelled: throw ImportCancelled();
    case KdbxInflate::Failure::Kind::tooLarge:
        logError(QStringLiteral("[KdbxCrypto] 解壓超過預算: ") + failure.message);
        throw KdbxErr::tooLarge();
    case KdbxInflate::Failure::Kind::invalid: break;
    }
    logError(QStringLiteral("[KdbxCrypto] zlib 解壓失敗"));
    throw KdbxErr::decompressionFailed();
}
