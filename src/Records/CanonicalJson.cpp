/*
 * Serialises a JSON value to compact UTF-8 with object keys in sorted order, so the order in which
 * members were inserted does not affect the bytes. A recursive helper walks arrays and objects,
 * and keys and string values share the same escaping. Changing the escapes, number format or key
 * order changes the output for existing data.
 */
#include "Records/CanonicalJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QVariant>

#include <algorithm>

namespace {

void appendValue(QByteArray& out, const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; return;
    case QJsonValue::Bool: out += v.toBool() ? "true" : "false"; return;
    case QJsonValue::Double: {
        // The parser keeps every integral number that fits 64 bits as an integer.
        const QVariant n = v.toVariant();
        // Integers skip the conversion to double, which is exact only up to 2^53: 9007199254740993
        // would come out as 9007199254740992.
        if (n.metaType().id() == QMetaType::LongLong) out += QByteArray::number(n.toLongLong());
        else out += QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        return;
    }
    case QJsonValue::String: CanonicalJson::appendString(out, v.toString()); return;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue& e : v.toArray()) {
            if (!first) out += ',';
            first = false;
            appendValue(out, e);
        }
        out += ']';
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        QStringList keys = o.keys();
        // QString's operator< compares UTF-16 code units, so the order does not depend on the
        // locale.
        std::sort(keys.begin(), keys.end());
        out += '{';
        bool first = true;
        for (const QString& k : keys) {
            if (!first) out += ',';
            first = false;
            CanonicalJson::appendString(out, k);
            out += ':';
            appendValue(out, o.value(k));
        }
        out += '}';
        return;
    }
    }
}

}  // namespace

namespace CanonicalJson {

void appendString(QByteArray& out, const QString& text)
{
    static const char hexDigits[] = "0123456789abcdef";
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the control
        // character test below without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '/') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += hexDigits[u >> 4];
            out += hexDigits[u & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

QByteArray write(const QJsonValue& value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

}  // namespace CanonicalJson
