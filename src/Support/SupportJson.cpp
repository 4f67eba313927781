/*
 * Turns JSON bytes into typed values and reports what does not fit. parseObject() yields the
 * top-level object; the reader's methods then fetch keys from it, mostly through typed(), which
 * checks presence with required() and the type with a converter. Failures go to fail() and reading
 * continues with empty values, so results count only once ok() has been checked.
 */
#include "Support/SupportJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaType>
#include <QVariant>

std::optional<QJsonObject> JsonReader::parseObject(const QByteArray& bytes, QString* error)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError) {
        if (error) *error = QStringLiteral("not valid JSON (%1 at offset %2)").arg(err.errorString()).arg(err.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error) *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

std::optional<qint64> JsonReader::exactInt64(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    // The parser keeps a whole number of the 64-bit range as an exact integer; anything else
    // (a fraction, or a magnitude beyond the range) arrives as a double and is refused.
    const QVariant v = value.toVariant();
    if (v.metaType().id() != QMetaType::LongLong) return std::nullopt;
    return v.toLongLong();
}

void JsonReader::fail(const QString& why)
{
    // A failed object() returns an empty object, so required reads inside it fail as well; keeping
    // the first message names the real cause. `why` must not be empty, since ok() judges by this
    // text.
    if (m_error.isEmpty()) m_error = why;
}

std::optional<QJsonValue> JsonReader::required(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) {
        fail(QStringLiteral("missing key \"%1\"").arg(key));
        return std::nullopt;
    }
    return v;
}

// The value under `key` converted by `convert`, or an empty one after recording why not.
template <class T, class Convert>
T JsonReader::typed(const QJsonObject& o, const QString& key, const char* what, Convert convert)
{
    const auto v = required(o, key);
    // required() has already recorded the reason, so nothing is added here.
    if (!v) return T{};
    std::optional<T> out = convert(*v);
    if (!out) {
        fail(QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(what)));
        return T{};
    }
    return std::move(*out);
}

QString JsonReader::text(const QJsonObject& o, const QString& key)
{
    return typed<QString>(o, key, "a string", [](const QJsonValue& v) {
        return v.isString() ? std::optional(v.toString()) : std::nullopt;
    });
}

std::optional<QString> JsonReader::optText(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    // A present value of the wrong type is a failure, not an absent one: 42 records an error and
    // returns an empty string, not nothing.
    return text(o, key);
}

qint64 JsonReader::int64(const QJsonObject& o, const QString& key)
{
    // Gives 0 on failure, which looks like a real 0; ok() tells them apart.
    return typed<qint64>(o, key, "a 64-bit integer", &JsonReader::exactInt64);
}

QJsonArray JsonReader::array(const QJsonObject& o, const QString& key)
{
    return typed<QJsonArray>(o, key, "an array", [](const QJsonValue& v) {
        return v.isArray() ? std::optional(v.toArray()) : std::nullopt;
    });
}

QJsonObject JsonReader::object(const QJsonObject& o, const QString& key)
{
    return typed<QJsonObject>(o, key, "an object", [](const QJsonValue& v) {
        return v.isObject() ? std::optional(v.toObject()) : std::nullopt;
    });
}

// `where` names the array for the message and is not looked up.
QJsonObject JsonReader::element(const QJsonValue& v, const QString& where)
{
    if (!v.isObject()) {
        fail(QStringLiteral("an element of \"%1\" is not an object").arg(where));
        return {};
    }
    return v.toObject();
}

std::optional<QUuid> parseUuidText(const QString& text)
{
    if (text.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    // fromString() gives the all-zero UUID for text it cannot parse, so the checks above must come
    // first to tell bad text from a real all-zero one.
    const QUuid id = QUuid::fromString(text);
    // Every canonical text parses; the all-zero UUID is a value like any other.
    return id;
}
