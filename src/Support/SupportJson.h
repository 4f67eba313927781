#pragma once

// Strict reading of the support host's JSON replies: a reply is one JSON object, a listed key
// must be present and non-null unless optional, and every value must have its JSON type. Text is
// a JSON string; an integer is a JSON number that holds a whole value in the signed 64-bit range
// (integers are read exactly, never through a double), so a fractional or out-of-range number
// is refused. No defaults are ever filled in.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// Reads keys of one object and keeps the first failure. Each read returns a value even after a
// failure (an empty one), so a record is read straight through and judged once at the end.
class JsonReader {
public:
    // The object of `bytes`, or nothing (with the reason in `error`) when they are not one.
    static std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error = nullptr);
    // The exact integer of a JSON number, or nothing when it is not a whole 64-bit value.
    static std::optional<qint64> exactInt64(const QJsonValue& value);

    QString text(const QJsonObject& o, const QString& key);
    std::optional<QString> optText(const QJsonObject& o, const QString& key);
    qint64 int64(const QJsonObject& o, const QString& key);
    QJsonArray array(const QJsonObject& o, const QString& key);
    QJsonObject object(const QJsonObject& o, const QString& key);
    // An element of an array that must be an object.
    QJsonObject element(const QJsonValue& v, const QString& where);

    bool ok() const { return m_error.isEmpty(); }
    // The first failure, readable: "missing key \"_res\"", "\"ts_a\" is not an integer".
    const QString& error() const { return m_error; }
    void fail(const QString& why);

private:
    // The value under `key`, or nothing after recording that it is missing or null.
    std::optional<QJsonValue> required(const QJsonObject& o, const QString& key);
    template <class T, class Convert>
    T typed(const QJsonObject& o, const QString& key, const char* what, Convert convert);
    QString m_error;
};

// The canonical 36-character form (8-4-4-4-12 hexadecimal digits, either letter case), parsed;
// any other text (braces, missing groups, spaces) gives nothing.
std::optional<QUuid> parseUuidText(const QString& text);

// The record `read` makes from the object of `body`, or nothing when the body is not one object
// or the reader recorded a failure.
template <class T, class Read>
std::optional<T> decodeObject(const QByteArray& body, Read read)
{
    const auto o = JsonReader::parseObject(body);
    if (!o) return std::nullopt;
    JsonReader r;
    T out = read(r, *o);
    if (!r.ok()) return std::nullopt;
    return out;
}
