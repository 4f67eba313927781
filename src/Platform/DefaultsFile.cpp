/*
 * Turns a map of settings into JSON text and back without losing the type of a value. Values pass
 * through normalized() first, which reduces the many QVariant types to the few that have a tag;
 * encode() then wraps each in a one-member object named by its tag, and decode() picks the parser
 * by that name. Lists and maps recurse through the same functions, so nesting follows the same
 * rules as the top level, except for null. A damaged entry costs only itself, while a damaged
 * document yields nothing.
 */
#include "Platform/DefaultsFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QStringList>

namespace DefaultsFile {
namespace {

// These tags are part of the stored format: encodeValue() writes them and decodeValue() compares
// against them, so renaming one makes entries already on disk unreadable.
const QString kBool = QStringLiteral("bool");
const QString kInt = QStringLiteral("int");
const QString kUInt = QStringLiteral("uint");
const QString kReal = QStringLiteral("real");
const QString kText = QStringLiteral("text");
const QString kData = QStringLiteral("data");
const QString kTexts = QStringLiteral("texts");
const QString kList = QStringLiteral("list");
const QString kMap = QStringLiteral("map");

QJsonValue tagged(const QString& tag, const QJsonValue& v)
{
    return QJsonObject{{tag, v}};
}

// `value` is in normalized form.
QJsonValue encodeValue(const QVariant& value)
{
    // Only normalized types have a case. A plain int, for example, would reach the default branch
    // and be written as null.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return tagged(kBool, value.toBool());
    case QMetaType::LongLong:
        return tagged(kInt, QString::number(value.toLongLong()));
    case QMetaType::ULongLong:
        return tagged(kUInt, QString::number(value.toULongLong()));
    case QMetaType::Double:
        // Writes the fewest digits that read back to the same double, so 0.1 becomes "0.1".
        return tagged(kReal, QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
    case QMetaType::QString:
        return tagged(kText, value.toString());
    case QMetaType::QByteArray:
        return tagged(kData, QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QStringList:
        // String lists have a tag of their own, so that even an empty one comes back as a
        // QStringList and not as a QVariantList.
        return tagged(kTexts, QJsonArray::fromStringList(value.toStringList()));
    case QMetaType::QVariantList: {
        QJsonArray out;
        // An invalid element becomes null and is kept, so the elements after it hold their
        // positions: three elements in, three out.
        for (const QVariant& e : value.toList()) out.append(encodeValue(e));
        return tagged(kList, out);
    }
    case QMetaType::QVariantMap: {
        QJsonObject out;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) out.insert(it.key(), encodeValue(it.value()));
        return tagged(kMap, out);
    }
    default:
        return QJsonValue::Null;
    }
}

// Nothing when malformed; an invalid QVariant for null.
std::optional<QVariant> decodeValue(const QJsonValue& json)
{
    // Null is a valid result, distinct from nullopt: lists and maps keep it as an element, while
    // decode() counts it as skipped at the top level.
    if (json.isNull()) return QVariant();
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    // Exactly one member, or the type would be ambiguous: {"int": "1", "text": "a"} is refused.
    if (o.size() != 1) return std::nullopt;
    const QString tag = o.begin().key();
    const QJsonValue v = o.begin().value();
    bool ok = false;
    if (tag == kBool && v.isBool()) return QVariant(v.toBool());
    if (tag == kText && v.isString()) return QVariant(v.toString());
    if (tag == kInt && v.isString()) {
        // The whole text must be a number in range. Both "12x" and "9223372036854775808" (one
        // above the qint64 maximum) leave ok false and end at the final nullopt.
        const qint64 n = v.toString().toLongLong(&ok);
        if (ok) return QVariant(n);
    } else if (tag == kUInt && v.isString()) {
        const quint64 n = v.toString().toULongLong(&ok);
        if (ok) return QVariant(n);
    } else if (tag == kReal && v.isString()) {
        const double d = v.toString().toDouble(&ok);
        if (ok) return QVariant(d);
    } else if (tag == kData && v.isString()) {
        // The strict option matters: by default Qt skips invalid characters and would return
        // altered bytes instead of a failure.
        auto bytes = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (bytes) return QVariant(*bytes);
    } else if (tag == kTexts && v.isArray()) {
        QStringList out;
        for (const QJsonValue& e : v.toArray()) {
            if (!e.isString()) return std::nullopt;
            out << e.toString();
        }
        return QVariant(out);
    } else if (tag == kList && v.isArray()) {
        QVariantList out;
        for (const QJsonValue& e : v.toArray()) {
            auto element = decodeValue(e);
            // One bad element refuses the whole list, and with it the top-level entry, so a list
            // never comes back silently shortened.
            if (!element) return std::nullopt;
            out << *element;
        }
        return QVariant(out);
    } else if (tag == kMap && v.isObject()) {
        QVariantMap out;
        const QJsonObject members = v.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            auto element = decodeValue(it.value());
            if (!element) return std::nullopt;
            out.insert(it.key(), *element);
        }
        return QVariant(out);
    }
    return std::nullopt;
}

}  // namespace

// Applying this twice gives the same result as once, since each type it returns is either passed
// through or rebuilt element by element.
QVariant normalized(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QVariant();
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return value;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::Char:
    case QMetaType::SChar:
        // Widening to 64 bits leaves one signed type to store: an int 5 and a qint64 5 both become
        // a qint64 and get the same tag.
        return QVariant(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return QVariant(value.toULongLong());
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& e : value.toList()) out << normalized(e);
        return out;
    }
    case QMetaType::QVariantMap:
    // Both containers end as a QVariantMap, which orders its keys; a hash has no fixed order.
    case QMetaType::QVariantHash: {
        QVariantMap out;
        if (value.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) out.insert(it.key(), normalized(it.value()));
        } else {
            const QVariantHash hash = value.toHash();
            for (auto it = hash.cbegin(); it != hash.cend(); ++it) out.insert(it.key(), normalized(it.value()));
        }
        return out;
    }
    default:
        // A QUrl, for instance, is kept as its text and comes back as a QString.
        if (value.canConvert<QString>()) return QVariant(value.toString());
        return QVariant();
    }
}

QByteArray encode(const QVariantMap& values)
{
    QJsonObject out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QJsonValue v = encodeValue(it.value());
        // A top-level value without a stored form is left out, key included, so reading the file
        // back finds no entry for it.
        if (!v.isNull()) out.insert(it.key(), v);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("values"), out}}).toJson();
}

std::optional<Decoded> decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue values = doc.object().value(QStringLiteral("values"));
    if (!values.isObject()) return std::nullopt;
    Decoded out;
    const QJsonObject members = values.toObject();
    for (auto it = members.begin(); it != members.end(); ++it) {
        const auto v = decodeValue(it.value());
        // The key is dropped with the value; only the count tells the caller that something was
        // lost.
        if (v && v->isValid()) out.values.insert(it.key(), *v);
        else ++out.skipped;
    }
    return out;
}

}  // namespace DefaultsFile
