#pragma once

// Bounded decompression of a KDBX payload: zlib or gzip wrapper, stops at the end of the first
// stream, refuses output beyond the cap before storing it, and stops on cancellation.

#include "Import/ImportErrors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace KdbxInflate {

inline constexpr quint64 payloadCap = 268'435'456;

struct Failure {
    enum class Kind { tooLarge, invalid, cancelled };
    Kind kind = Kind::invalid;
    QString message;  // tooLarge only
    bool operator==(const Failure& o) const { return kind == o.kind && message == o.message; }
};

// The decompressed bytes (never more than cap), or the failure.
std::variant<QByteArray, Failure> inflate(const QByteArray& input, quint64 cap, const CancelFlag& cancel = {});

// The same decompression under the same rules, handing each piece of output to `sink` as it
// comes instead of keeping it; nothing when the whole stream decompressed.
std::optional<Failure> inflateInPieces(const QByteArray& input, quint64 cap, const CancelFlag& cancel,
                                       const std::function<void(QByteArrayView)>& sink);

}  // namespace KdbxInflate

// A read-once device over the decompression of `input`, for a stream a first pass has already
// decompressed whole without a failure: it skips the first `skip` bytes of the output and gives
// the `length` after them. `input` must outlive the device.
class KdbxInflateDevice final : public QIODevice {
public:
    KdbxInflateDevice(const QByteArray& input, quint64 skip, quint64 length);
    ~KdbxInflateDevice() override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 inflateInto(char* out, qint64 maxSize);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    quint64 m_skip = 0;
    quint64 m_left = 0;
    bool m_ended = false;
};

// The entry the decryption roads call: logs a failure and turns it into KdbxErr::tooLarge or
// KdbxErr::decompressionFailed, or throws ImportCancelled.
QByteArray inflateBounded(const QByteArray& input, quint64 cap, const CancelFlag& cancel = {});
// inflateInPieces with the failures of inflateBounded.
void inflateBoundedInPieces(const QByteArray& input, quint64 cap, const CancelFlag& cancel,
                            const std::function<void(QByteArrayView)>& sink);
