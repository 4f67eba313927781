#pragma once

// Bounded decompression of a KDBX payload: zlib or gzip wrapper, stops at the end of the first
// stream, refuses output beyond the cap before storing it, and stops on cancellation.

#include "Import/ImportErrors.h"

#include <QByteArray>
#include <QString>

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

}  // namespace KdbxInflate

// The entry the decryption roads call: logs a failure and turns it into KdbxErr::tooLarge or
// KdbxErr::decompressionFailed, or throws ImportCancelled.
QByteArray inflateBounded(const QByteArray& input, quint64 cap, const CancelFlag& cancel = {});
