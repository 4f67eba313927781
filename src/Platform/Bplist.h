#pragma once

// A small reader and writer of binary property lists ("bplist00"), the format of the secret
// blob. The reader takes any well-formed binary plist built from dictionaries (string keys),
// arrays, integers, booleans, reals, data and strings (ASCII or UTF-16), with shared objects;
// everything else, and anything malformed (bad offsets, references out of range, cycles,
// counts larger than the input, duplicate keys, nesting deeper than `maxDepth`), is refused with
// an error text. Nothing is allocated from a count before the count was checked against the
// input size.

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <variant>
#include <vector>

class BplistValue;
using BplistArray = std::vector<BplistValue>;
using BplistDict = std::map<QString, BplistValue>;

class BplistValue {
public:
    using Storage = std::variant<bool, qint64, double, QString, QByteArray, BplistArray, BplistDict>;

    BplistValue() : m_v(BplistDict{}) {}
    BplistValue(bool v) : m_v(v) {}
    BplistValue(int v) : m_v(qint64(v)) {}
    BplistValue(qint64 v) : m_v(v) {}
    BplistValue(double v) : m_v(v) {}
    BplistValue(const char* v) : m_v(QString::fromUtf8(v)) {}
    BplistValue(const QString& v) : m_v(v) {}
    BplistValue(const QByteArray& v) : m_v(v) {}
    BplistValue(const BplistArray& v) : m_v(v) {}
    BplistValue(const BplistDict& v) : m_v(v) {}

    const bool* boolPtr() const { return std::get_if<bool>(&m_v); }
    const qint64* intPtr() const { return std::get_if<qint64>(&m_v); }
    const double* realPtr() const { return std::get_if<double>(&m_v); }
    const QString* stringPtr() const { return std::get_if<QString>(&m_v); }
    const QByteArray* dataPtr() const { return std::get_if<QByteArray>(&m_v); }
    const BplistArray* arrayPtr() const { return std::get_if<BplistArray>(&m_v); }
    const BplistDict* dictPtr() const { return std::get_if<BplistDict>(&m_v); }

    const Storage& storage() const { return m_v; }
    bool operator==(const BplistValue& o) const { return m_v == o.m_v; }

private:
    Storage m_v;
};

namespace Bplist {

inline constexpr int maxDepth = 64;
// Upper bound of objects visited while decoding (shared objects count at each use), so that a
// small file of shared references cannot expand into an enormous tree.
inline constexpr qint64 maxVisits = 1'000'000;

struct ReadResult {
    std::optional<BplistValue> value;
    QString error;  // why the input was refused (no input bytes are quoted)
};

ReadResult read(const QByteArray& bytes);

// Encodes a value tree; nothing for a tree deeper than maxDepth.
std::optional<QByteArray> write(const BplistValue& value);

}  // namespace Bplist
