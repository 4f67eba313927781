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

QString JsonReader::text(const QJsonObject& o, const QString& key)
{
    const auto v = required(o, key);
    if (!v) return {};
    if (!v->isString()) {
        fail(QStringLiteral("\"%1\" is not a string").arg(key));
        return {};
    }
    return v->toString();
}

std::optional<QString> JsonReader::optText(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) {
        fail(QStringLiteral("\"%1\" is not a string").arg(key));
        return std::nullopt;
    }
    return v.toString();
}

qint64 JsonReader::int64(const QJsonObject& o, const QString& key)
{
    const auto v = required(o, key);
    if (!v) return 0;
    const auto n = exactInt64(*v);
    if (!n) {
        fail(QStringLiteral("\"%1\" is not a 64-bit integer").arg(key));
        return 0;
    }
    return *n;
}

QJsonArray JsonReader::array(const QJsonObject& o, const QString& key)
{
    const auto v = required(o, key);
    if (!v) return {};
    if (!v->isArray()) {
        fail(QStringLiteral("\"%1\" is not an array").arg(key));
        return {};
    }
    return v->toArray();
}

QJsonObject JsonReader::object(const QJsonObject& o, const QString& key)
{
    const auto v = required(o, key);
    if (!v) return {};
    if (!v->isObject()) {
        fail(QStringLiteral("\"%1\" is not an object").arg(key));
        return {};
    }
    return v->toObject();
}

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
    const QUuid id = QUuid::fromString(text);
    // Every canonical text parses; the all-zero UUID is a value like any other.
    return id;
}
