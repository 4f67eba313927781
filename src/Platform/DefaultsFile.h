#pragma once

// The file format of the user-defaults store: one JSON object
//   {"version": 1, "values": {"<key>": <value>, ...}}
// where every value says its type, so that a number read back is a number, bytes stay bytes and
// text stays text:
//   {"bool": true}  {"int": "-12"}  {"uint": "18446744073709551615"}  {"real": "0.25"}
//   {"text": "..."}  {"data": "<base64>"}  {"texts": ["a", "b"]}
//   {"list": [<value>, ...]}  {"map": {"<name>": <value>, ...}}
// and null stands for an empty element of a list or map. Integers and reals are written as text
// so that 64-bit integers and infinities survive exactly.

#include <QByteArray>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace DefaultsFile {

// A file past this size is not read: no store comes near it.
constexpr qint64 maxFileBytes = 64LL * 1024 * 1024;

// The form in which the store keeps `value`: signed integers as qint64, unsigned ones as
// quint64, floating point as double, a hash as a map, lists and maps element by element; any
// other type as its text when it has one, else nothing (an invalid QVariant).
QVariant normalized(const QVariant& value);

QByteArray encode(const QVariantMap& values);

struct Decoded {
    QVariantMap values;
    // Entries that were not well-formed and were left out.
    int skipped = 0;
};
// Nothing when the bytes are not a store file at all.
std::optional<Decoded> decode(const QByteArray& bytes);

}  // namespace DefaultsFile
