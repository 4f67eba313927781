#pragma once

// The package's entry points on the application's plain values. The value tree and the wire
// codec themselves (MessagePackValue, MessagePackError, encode, decode) are in
// Packages/Tervin/MessagePackValue.h.

#include "Packages/Tervin/MessagePackValue.h"
#include "Packages/Tervin/PlainValue.h"

#include <QDateTime>

#include <functional>
#include <optional>

namespace Tervin {

// General writer (the package encoder's forms, map entries in map order).
std::optional<QByteArray> pack(const PlainValue& value);
// Sorted writer: keys sorted at every depth, shortest forms; the writer of everything signed.
std::optional<QByteArray> packSorted(const PlainMap& map);
std::optional<QByteArray> packArray(const PlainArray& array);

// Decodes the first value of `bytes` (trailing bytes are ignored) into plain values.
std::optional<PlainValue> unpack(const QByteArray& bytes);
std::optional<PlainMap> unpackMap(const QByteArray& bytes);
std::optional<PlainArray> unpackArray(const QByteArray& bytes);

// Plain value tree -> MessagePackValue (`pack`'s conversion); nothing when the tree holds an
// unsupported kind anywhere.
std::optional<MessagePackValue> toPackValue(const PlainValue& value);
// MessagePackValue -> plain values (`unpack`'s conversion): extension values give nothing and
// are left out of arrays and maps, as are map entries whose key is not text.
std::optional<PlainValue> toPlain(const MessagePackValue& value);
// Appends one value in the sorted writer's forms; false (and a log line) for null and
// unsupported kinds. `out` may hold partial bytes after a failure.
bool _packVal(const PlainValue& value, QByteArray& out);

std::optional<qint64> int64Value(const std::optional<PlainValue>& value);
double doubleValue(const std::optional<PlainValue>& value);
// Seconds since 1970 when greater than 0, otherwise the distant past.
QDateTime dateValue(const std::optional<PlainValue>& value);
QDateTime distantPast();

// The package's own log channel (subsystem "org.veld.tervin", category "Tervin"). Every line is
// an error; `argument` is the private part of the line, `format` contains one "%s" for it.
using LogSink = std::function<void(const char* format, const QString& argument)>;
// Replaces the channel's sink (tests capture lines); an empty function restores the default,
// which writes to the system log with the argument marked private.
void setLogSink(LogSink sink);

}  // namespace Tervin
