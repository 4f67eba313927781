/*
 * Gives tolerant reads of a dynamically typed value and of maps of such values. The conversions
 * ask the typed pointer accessors for a payload and copy it out; a value of another kind yields an
 * empty optional. The map look-ups chain plainFind with one of these reads, so an absent key and a
 * value of the wrong kind look the same to the caller. The text functions switch on the kind, and
 * the debug one recurses through arrays and maps.
 */
#include "Packages/Tervin/PlainValue.h"

#include <QStringList>

#include <limits>

std::optional<bool> PlainValue::toBool() const
{
    if (auto p = boolPtr()) return *p;
    return std::nullopt;
}

std::optional<QString> PlainValue::toText() const
{
    if (auto p = textPtr()) return *p;
    return std::nullopt;
}

std::optional<QByteArray> PlainValue::toBytes() const
{
    if (auto p = bytesPtr()) return *p;
    return std::nullopt;
}

std::optional<qint64> PlainValue::toInt64() const
{
    if (auto p = intPtr()) return *p;
    if (auto p = uintPtr()) {
        // The bound is compared as unsigned, so 9223372036854775807 is returned while
        // 9223372036854775808 gives nothing instead of turning negative.
        if (*p <= quint64(std::numeric_limits<qint64>::max())) return qint64(*p);
    }
    return std::nullopt;
}

QString PlainValue::typeName() const
{
    switch (kind()) {
    case Kind::Null: return QStringLiteral("Null");
    case Kind::Bool: return QStringLiteral("Bool");
    case Kind::Int: return QStringLiteral("Int64");
    case Kind::UInt: return QStringLiteral("UInt64");
    case Kind::Float: return QStringLiteral("Float");
    case Kind::Double: return QStringLiteral("Double");
    case Kind::Text: return QStringLiteral("String");
    case Kind::Bytes: return QStringLiteral("Data");
    case Kind::Array: return QStringLiteral("Array<Any>");
    case Kind::Map: return QStringLiteral("Dictionary<String, Any>");
    // An opaque value has no fixed name; the one stored when it was made is passed on.
    case Kind::Opaque: return opaquePtr()->typeName;
    }
    return QString();
}

// The pointer refers into the map and is valid only while that entry exists. Null means the key is
// absent; a key stored with a null value still gives a non-null pointer.
const PlainValue* plainFind(const PlainMap& m, const QString& key)
{
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

std::optional<QString> plainText(const PlainMap& m, const QString& key)
{
    auto v = plainFind(m, key);
    return v ? v->toText() : std::nullopt;
}

std::optional<QByteArray> plainBytes(const PlainMap& m, const QString& key)
{
    auto v = plainFind(m, key);
    return v ? v->toBytes() : std::nullopt;
}

std::optional<qint64> plainInt(const PlainMap& m, const QString& key)
{
    auto v = plainFind(m, key);
    return v ? v->toInt64() : std::nullopt;
}

std::optional<bool> plainBool(const PlainMap& m, const QString& key)
{
    auto v = plainFind(m, key);
    return v ? v->toBool() : std::nullopt;
}

// Hands out the nested map itself, not a copy, so the result must not outlive the outer map.
const PlainMap* plainMap(const PlainMap& m, const QString& key)
{
    auto v = plainFind(m, key);
    return v ? v->mapPtr() : nullptr;
}

const PlainArray* plainArray(const PlainMap& m, const QString& key)
{
    auto v = plainFind(m, key);
    return v ? v->arrayPtr() : nullptr;
}

QString plainDebugText(const PlainValue& v)
{
    // kind() is the variant's index, so the dereferences below hold only while Kind and Storage
    // list their alternatives in the same order.
    switch (v.kind()) {
    case PlainValue::Kind::Null: return QStringLiteral("null");
    case PlainValue::Kind::Bool: return *v.boolPtr() ? QStringLiteral("true") : QStringLiteral("false");
    case PlainValue::Kind::Int: return QString::number(*v.intPtr());
    // The suffix keeps kinds apart that would print alike: 5 is signed, 5u unsigned, 5f a float.
    case PlainValue::Kind::UInt: return QString::number(*v.uintPtr()) + QLatin1Char('u');
    case PlainValue::Kind::Float: return QString::number(double(*v.floatPtr())) + QLatin1Char('f');
    case PlainValue::Kind::Double: return QString::number(*v.doublePtr());
    case PlainValue::Kind::Text: return QLatin1Char('"') + *v.textPtr() + QLatin1Char('"');
    // Only the length is shown, so 32 bytes print as <32 bytes>.
    case PlainValue::Kind::Bytes: return QStringLiteral("<%1 bytes>").arg(v.bytesPtr()->size());
    case PlainValue::Kind::Array: {
        QStringList parts;
        for (const auto& e : *v.arrayPtr()) parts << plainDebugText(e);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case PlainValue::Kind::Map: {
        QStringList parts;
        for (const auto& [k, e] : *v.mapPtr()) parts << k + QStringLiteral(": ") + plainDebugText(e);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case PlainValue::Kind::Opaque: return QLatin1Char('<') + v.opaquePtr()->typeName + QLatin1Char('>');
    }
    return QString();
}
