/*
 * Decompresses zlib or gzip data in pieces of at most 64 KiB, under a cap on the output and a
 * check for cancellation. One loop does the work: it hands each piece to a callback, and the
 * whole-buffer form is that loop with a callback that appends. The throwing wrappers log a failure
 * of that loop and turn it into an import error. The device is a separate pull-style reader over a
 * stream that was already checked, so it reports an error and the end of the data alike, as no
 * more bytes. Output passes through scratch buffers and zlib's own memory, and both are
 * overwritten before they are released.
 */
#include "Import/KdbxInflate.h"

#include "Import/ImportWipe.h"
#include "Platform/AppLogger.h"

#include <QScopeGuard>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// The decompressor's own memory holds the last 32 KiB of what it wrote (its window): it is
// allocated here, with its size in front, so that it is overwritten before it is released.
constexpr std::size_t kdbxZlibPrefix = alignof(std::max_align_t);

voidpf kdbxZlibAlloc(voidpf, uInt items, uInt size)
{
    // The limit is divided instead of the product multiplied, so the sum given to malloc cannot
    // wrap. A size of 0 skips the test, which would otherwise divide by zero.
    if (size != 0 && items > (std::numeric_limits<std::size_t>::max() - kdbxZlibPrefix) / size) return Z_NULL;
    const std::size_t n = std::size_t(items) * size;
    auto* block = static_cast<unsigned char*>(std::malloc(n + kdbxZlibPrefix));
    if (!block) return Z_NULL;
    std::memcpy(block, &n, sizeof n);
    // The prefix is as long as the strictest basic alignment, so the address zlib gets is aligned
    // as well as the one malloc returned.
    return block + kdbxZlibPrefix;
}

void kdbxZlibFree(voidpf, voidpf address)
{
    if (!address) return;
    // Steps back to the address malloc gave: the size stands there, and free accepts no other
    // address.
    auto* block = static_cast<unsigned char*>(address) - kdbxZlibPrefix;
    std::size_t n = 0;
    std::memcpy(&n, block, sizeof n);
    importwipe::memory(address, n);
    std::free(block);
}

int kdbxInflateInit(z_stream& zs)
{
    zs.zalloc = kdbxZlibAlloc;
    zs.zfree = kdbxZlibFree;
    zs.opaque = Z_NULL;
    // 15 window bits plus 32: a zlib or a gzip header, told apart by its first bytes.
    return inflateInit2(&zs, 47);
}

}  // namespace

namespace KdbxInflate {

std::optional<Failure> inflateInPieces(const QByteArray& input, quint64 cap, const CancelFlag& cancel,
                                       const std::function<void(QByteArrayView)>& sink)
{
    using K = Failure::Kind;
    if (input.size() < 2) return Failure{K::invalid, {}};
    // The whole input is announced to zlib at once through avail_in, a 32-bit count, which a
    // longer input would overflow.
    if (quint64(input.size()) >= 4'294'967'296ULL) {
        return Failure{K::tooLarge, QStringLiteral("壓縮輸入 %1 位元組超過 zlib 可處理範圍").arg(input.size())};
    }
    z_stream zs{};
    if (kdbxInflateInit(zs) != Z_OK) return Failure{K::invalid, {}};
    // Ends the stream on every way out, including an exception thrown by the sink.
    struct Ender {
        z_stream* z;
        ~Ender() { inflateEnd(z); }
    } ender{&zs};

    constexpr int step = 65'536;
    auto scratch = std::make_unique<unsigned char[]>(step);
    const auto wipeScratch = qScopeGuard([&] { importwipe::memory(scratch.get(), step); });
    quint64 total = 0;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    zs.avail_in = uInt(input.size());
    for (;;) {
        if (cancel.isCancelled()) return Failure{K::cancelled, {}};
        zs.next_out = scratch.get();
        zs.avail_out = step;
        const int rc = ::inflate(&zs, Z_NO_FLUSH);
        const quint64 produced = quint64(step - zs.avail_out);
        if (produced > 0) {
            // Checked before the sink sees the piece. With a cap of 100,000, a first piece of
            // 65,536 bytes passes and a second full one makes 131,072 and is refused, so the sink
            // has had 65,536 bytes.
            if (total + produced > cap) {
                return Failure{K::tooLarge, QStringLiteral("解壓輸出超過上限 %1 位元組").arg(cap)};
            }
            total += produced;
            sink(QByteArrayView(reinterpret_cast<const char*>(scratch.get()), qsizetype(produced)));
        }
        // A stream cut short does not loop here: once the input is used up, zlib can make no
        // progress and returns Z_BUF_ERROR, which falls through to the invalid failure.
        if (rc == Z_OK) continue;
        if (rc == Z_STREAM_END) break;
        return Failure{K::invalid, {}};
    }
    // A well-formed stream that holds no bytes counts as invalid too.
    if (total == 0) return Failure{K::invalid, {}};
    return std::nullopt;
}

std::variant<QByteArray, Failure> inflate(const QByteArray& input, quint64 cap, const CancelFlag& cancel)
{
    QByteArray out;
    if (input.size() >= 2 && quint64(input.size()) < 4'294'967'296ULL) {
        // A first guess of four times the input, counted up to 4 MiB of it, and no more than the
        // cap: 1 MiB of input reserves 4 MiB, and no input reserves more than 16 MiB.
        const quint64 reserve = std::min<quint64>(4 * std::min<quint64>(quint64(input.size()), 4'194'304ULL), cap);
        out.reserve(qsizetype(reserve));
    }
    // Decompressed database text: never left behind in memory it moved out of or on a failure.
    if (auto failure = inflateInPieces(input, cap, cancel, [&](QByteArrayView piece) { importwipe::append(out, piece); })) {
        importwipe::bytes(out);
        return std::move(*failure);
    }
    return out;
}

}  // namespace KdbxInflate

namespace {

[[noreturn]] void throwInflateFailure(const KdbxInflate::Failure& failure)
{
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

}  // namespace

QByteArray inflateBounded(const QByteArray& input, quint64 cap, const CancelFlag& cancel)
{
    auto result = KdbxInflate::inflate(input, cap, cancel);
    if (auto* bytes = std::get_if<QByteArray>(&result)) return std::move(*bytes);
    throwInflateFailure(std::get<KdbxInflate::Failure>(result));
}

void inflateBoundedInPieces(const QByteArray& input, quint64 cap, const CancelFlag& cancel,
                            const std::function<void(QByteArrayView)>& sink)
{
    if (const auto failure = KdbxInflate::inflateInPieces(input, cap, cancel, sink)) throwInflateFailure(*failure);
}

// Kept on the heap at one address, because zlib's state points back to its z_stream. `ready`
// records that the initialization succeeded, so that just such a stream is ended.
struct KdbxInflateDevice::Stream {
    z_stream zs{};
    bool ready = false;
    ~Stream()
    {
        if (ready) inflateEnd(&zs);
    }
};

KdbxInflateDevice::KdbxInflateDevice(const QByteArray& input, quint64 skip, quint64 length)
    : m_stream(std::make_unique<Stream>()), m_skip(skip), m_left(length)
{
    Stream& s = *m_stream;
    // The size is tested first, so an input too long for avail_in starts no stream. m_ended is
    // then set from the outset and every read gives 0 bytes.
    s.ready = quint64(input.size()) < 4'294'967'296ULL && kdbxInflateInit(s.zs) == Z_OK;
    m_ended = !s.ready;
    s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    s.zs.avail_in = uInt(input.size());
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

KdbxInflateDevice::~KdbxInflateDevice() = default;

// maxSize must be above 0: with no room for output zlib can report Z_BUF_ERROR, which would end
// the stream early. readData keeps to this in both of its calls.
qint64 KdbxInflateDevice::inflateInto(char* out, qint64 maxSize)
{
    z_stream& zs = m_stream->zs;
    // zlib may consume input without output for a while: go on until some comes or the end.
    while (!m_ended) {
        zs.next_out = reinterpret_cast<Bytef*>(out);
        zs.avail_out = uInt(std::min<qint64>(maxSize, 1 << 30));
        const uInt before = zs.avail_out;
        const int rc = ::inflate(&zs, Z_NO_FLUSH);
        const qint64 produced = qint64(before - zs.avail_out);
        // The last call may return Z_STREAM_END together with bytes, so these are still handed out
        // below, and the next call returns 0.
        if (rc != Z_OK) m_ended = true;
        if (produced > 0) return produced;
    }
    return 0;
}

qint64 KdbxInflateDevice::readData(char* data, qint64 maxSize)
{
    if (m_skip > 0) {
        // What is skipped (an inner header, with the key of its protected values) is overwritten.
        constexpr qint64 step = 65'536;
        auto scratch = std::make_unique<char[]>(step);
        const auto wipeScratch = qScopeGuard([&] { importwipe::memory(scratch.get(), step); });
        while (m_skip > 0) {
            // The skip happens on the first read, not in the constructor. A skip of 70,000 takes
            // at least two rounds, of at most 65,536 bytes and then the rest.
            const qint64 got = inflateInto(scratch.get(), qint64(std::min<quint64>(m_skip, step)));
            if (got == 0) return 0;
            m_skip -= quint64(got);
        }
    }
    if (m_left == 0 || maxSize <= 0) return 0;
    // m_left ends the reading at the promised length, whatever the stream may still hold after it.
    const qint64 got = inflateInto(data, qint64(std::min<quint64>(m_left, quint64(maxSize))));
    m_left -= quint64(got);
    return got;
}
