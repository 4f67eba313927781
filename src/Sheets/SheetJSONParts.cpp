#include "Sheets/SheetJSONParts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// The body of one tab with id "", name "", no data rows and only the given meta members (keys
// sorted as the writer sorts them: every piece key sorts before "colW").
const QByteArray tabStart = QByteArrayLiteral(R"({"activeTabIdx":0,"tabs":[{"data":)");
const QByteArray cellStart = tabStart + QByteArrayLiteral("[[");
const QByteArray cellEnd = QByteArrayLiteral(R"(]],"id":"","meta":{"colW":[],"cols":0},"name":""}]})");

QByteArray metaStart(const char* key)
{
    return tabStart + QByteArrayLiteral(R"([],"id":"","meta":{")") + key + QByteArrayLiteral("\":");
}

QByteArray metaEnd(int cols)
{
    return QByteArrayLiteral(R"(,"colW":[],"cols":)") + QByteArray::number(cols) + QByteArrayLiteral(R"(},"name":""}]})");
}

SheetData carrier()
{
    SheetData d;
    d.tabs.append(SheetTab{});
    return d;
}

// The bytes the body writer put between a known start and end.
std::optional<QByteArray> between(const std::optional<QByteArray>& body, const QByteArray& start, const QByteArray& end)
{
    if (!body || body->size() < start.size() + end.size() || !body->startsWith(start) || !body->endsWith(end))
        return std::nullopt;
    return body->mid(start.size(), body->size() - start.size() - end.size());
}

template <typename T> std::optional<QByteArray> metaPieceJSON(const char* key, std::optional<T> SheetMeta::*field, const T& value)
{
    SheetData d = carrier();
    d.tabs[0].meta.*field = value;
    return between(SheetData::toJSONBytes(d), metaStart(key), metaEnd(0));
}

// Exactly one JSON object, so that the piece cannot reach out of its place in the carrier body.
bool isOneObject(const QByteArray& json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    return err.error == QJsonParseError::NoError && doc.isObject();
}

template <typename T> std::optional<T> metaPieceFromJSON(const char* key, std::optional<T> SheetMeta::*field, const QByteArray& json)
{
    if (!isOneObject(json)) return std::nullopt;
    const auto sheet = SheetData::fromJSONBytes(metaStart(key) + json + metaEnd(1));
    if (!sheet) return std::nullopt;
    return sheet->tabs[0].meta.*field;
}

// A span member of a merged cell as a count the carrier tab must have room for.
int spanRoom(const QJsonObject& o, const char* key, int limit)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return 1;
    return int(std::clamp(v.toDouble(), 1.0, double(limit)));
}

}  // namespace

namespace SheetJSONParts {

std::optional<QByteArray> cellJSON(const SheetCellVal& cell)
{
    SheetData d = carrier();
    d.tabs[0].data.append(SheetRow{cell});
    return between(SheetData::toJSONBytes(d), cellStart, cellEnd);
}

std::optional<QByteArray> colCfgJSON(const QMap<QString, SheetColCfg>& colCfg)
{
    return metaPieceJSON("colCfg", &SheetMeta::colCfg, colCfg);
}

std::optional<QByteArray> autoDateJSON(const SheetAutoDate& rule)
{
    return metaPieceJSON("autoDate", &SheetMeta::autoDate, rule);
}

std::optional<QByteArray> autoArchiveJSON(const SheetAutoArchive& rule)
{
    return metaPieceJSON("autoArchive", &SheetMeta::autoArchive, rule);
}

std::optional<SheetCellVal> cellFromJSON(const QByteArray& json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + json + ']', &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) return std::nullopt;

    // A merged cell needs a carrier tab as wide and as tall as its spans.
    int cols = 1;
    int rows = 1;
    if (const QJsonValue v = doc.array().at(0); v.isObject()) {
        cols = spanRoom(v.toObject(), "cs", SheetData::maxCols);
        rows = spanRoom(v.toObject(), "rs", SheetData::maxRows);
    }
    QByteArray data = QByteArrayLiteral("[[") + json + ']';
    for (int r = 1; r < rows; ++r) data += QByteArrayLiteral(",[]");
    data += ']';
    const auto sheet = SheetData::fromJSONBytes(tabStart + data + QByteArrayLiteral(R"(,"id":"","meta":{"colW":[],"cols":)")
                                                + QByteArray::number(cols) + QByteArrayLiteral(R"(},"name":""}]})"));
    if (!sheet || sheet->tabs[0].data.isEmpty() || sheet->tabs[0].data[0].size() != 1) return std::nullopt;
    return sheet->tabs[0].data[0][0];
}

std::optional<QMap<QString, SheetColCfg>> colCfgFromJSON(const QByteArray& json)
{
    // The body reader forgives broken column settings (the tab loses them); here they are
    // simply unreadable.
    return metaPieceFromJSON("colCfg", &SheetMeta::colCfg, json);
}

std::optional<SheetAutoDate> autoDateFromJSON(const QByteArray& json)
{
    return metaPieceFromJSON("autoDate", &SheetMeta::autoDate, json);
}

std::optional<SheetAutoArchive> autoArchiveFromJSON(const QByteArray& json)
{
    return metaPieceFromJSON("autoArchive", &SheetMeta::autoArchive, json);
}

}  // namespace SheetJSONParts
