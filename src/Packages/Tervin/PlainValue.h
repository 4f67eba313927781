#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

class PlainValue;

// The dynamically typed values of decoded and to-be-encoded MessagePack.
using PlainArray = std::vector<PlainValue>;
using PlainMap = std::map<QString, PlainValue>;

// A value of a kind the writers do not support (a date, an object...). It carries only the
// name of its runtime type, which the writers put into their failure log lines.
struct PlainOpaque {
    QString typeName;
    bool operator==(const PlainOpaque&) const = default;
};

class PlainValue {
public:
    enum class Kind { Null, Bool, Int, UInt, Float, Double, Text, Bytes, Array, Map, Opaque };
    using Storage = std::variant<std::monostate, bool, qint64, quint64, float, double, QString,
                                 QByteArray, PlainArray, PlainMap, PlainOpaque>;

    PlainValue() = default;  // null
    PlainValue(std::nullptr_t) {}
    PlainValue(bool v) : m_v(v) {}
    PlainValue(int v) : m_v(qint64(v)) {}
    PlainValue(long v) : m_v(qint64(v)) {}
    PlainValue(long long v) : m_v(qint64(v)) {}
    PlainValue(unsigned v) : m_v(quint64(v)) {}
    PlainValue(unsigned long v) : m_v(quint64(v)) {}
    PlainValue(unsigned long long v) : m_v(quint64(v)) {}
    PlainValue(float v) : m_v(v) {}
    PlainValue(double v) : m_v(v) {}
    PlainValue(const char* v) : m_v(QString::fromUtf8(v)) {}
    PlainValue(const QString& v) : m_v(v) {}
    PlainValue(QString&& v) : m_v(std::move(v)) {}
    PlainValue(const QByteArray& v) : m_v(v) {}
    PlainValue(QByteArray&& v) : m_v(std::move(v)) {}
    PlainValue(const PlainArray& v) : m_v(v) {}
    PlainValue(PlainArray&& v) : m_v(std::move(v)) {}
    PlainValue(const PlainMap& v) : m_v(v) {}
    PlainValue(PlainMap&& v) : m_v(std::move(v)) {}
    PlainValue(const PlainOpaque& v) : m_v(v) {}

    Kind kind() const { return Kind(m_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isUInt() const { return kind() == Kind::UInt; }
    bool isFloat() const { return kind() == Kind::Float; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isText() const { return kind() == Kind::Text; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isMap() const { return kind() == Kind::Map; }

    // Typed access: a pointer to the payload when the value is of that kind, else nullptr.
    const bool* boolPtr() const { return std::get_if<bool>(&m_v); }
    const qint64* intPtr() const { return std::get_if<qint64>(&m_v); }
    const quint64* uintPtr() const { return std::get_if<quint64>(&m_v); }
    const float* floatPtr() const { return std::get_if<float>(&m_v); }
    const double* doublePtr() const { return std::get_if<double>(&m_v); }
    const QString* textPtr() const { return std::get_if<QString>(&m_v); }
    const QByteArray* bytesPtr() const { return std::get_if<QByteArray>(&m_v); }
    const PlainArray* arrayPtr() const { return std::get_if<PlainArray>(&m_v); }
    const PlainMap* mapPtr() const { return std::get_if<PlainMap>(&m_v); }
    const PlainOpaque* opaquePtr() const { return std::get_if<PlainOpaque>(&m_v); }
    PlainArray* arrayPtr() { return std::get_if<PlainArray>(&m_v); }
    PlainMap* mapPtr() { return std::get_if<PlainMap>(&m_v); }

    // Convenience reads that give nothing for another kind.
    std::optional<bool> toBool() const;
    std::optional<QString> toText() const;
    std::optional<QByteArray> toBytes() const;
    // Signed view of an integer: a signed value, or an unsigned one up to INT64_MAX.
    std::optional<qint64> toInt64() const;

    // Name of the runtime type, used in the writers' failure log lines.
    QString typeName() const;

    const Storage& storage() const { return m_v; }
    Storage& storage() { return m_v; }

    // Structural equality: same kind and equal payloads (no cross-kind integer equality).
    bool operator==(const PlainValue& o) const { return m_v == o.m_v; }

private:
    Storage m_v;
};

// Map look-ups used everywhere a reply or record map is read.
const PlainValue* plainFind(const PlainMap& m, const QString& key);
std::optional<QString> plainText(const PlainMap& m, const QString& key);
std::optional<QByteArray> plainBytes(const PlainMap& m, const QString& key);
std::optional<qint64> plainInt(const PlainMap& m, const QString& key);
std::optional<bool> plainBool(const PlainMap& m, const QString& key);
const PlainMap* plainMap(const PlainMap& m, const QString& key);
const PlainArray* plainArray(const PlainMap& m, const QString& key);

// Debug text of a value tree (never used for secrets).
QString plainDebugText(const PlainValue& v);
