#pragma once

// A deterministic JSON writer for documents whose bytes are hashed: no whitespace, the keys of
// every object in ascending order, integers written exactly, and one fixed escaping ('"', '\\'
// and '/' behind a reverse solidus, control characters as \u00XX, everything else as UTF-8).
// The same value always gives the same bytes.

#include <QByteArray>
#include <QJsonValue>

namespace CanonicalJson {

QByteArray write(const QJsonValue& value);
void appendString(QByteArray& out, const QString& text);

}  // namespace CanonicalJson
