#pragma once

// Single pieces of a sheet in the note body's own JSON: one cell, a tab's column settings, its
// auto-date and its auto-archive rule. The sheet text form carries these pieces as JSON, and
// they must read and write exactly as they do inside a note body, so every piece goes through
// the body codec itself (SheetData::toJSONBytes / fromJSONBytes) inside a minimal body; no
// second set of JSON rules exists.

#include "Sheets/SheetModel.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace SheetJSONParts {

// The compact JSON of the piece, keys sorted; nothing when it has no JSON form (a number that
// is not finite).
std::optional<QByteArray> cellJSON(const SheetCellVal& cell);
std::optional<QByteArray> colCfgJSON(const QMap<QString, SheetColCfg>& colCfg);
std::optional<QByteArray> autoDateJSON(const SheetAutoDate& rule);
std::optional<QByteArray> autoArchiveJSON(const SheetAutoArchive& rule);

// The piece read from its JSON, or nothing when the bytes are not exactly one JSON value of the
// piece's shape (a merged cell must also fit the 50 x 500 limits of a tab).
std::optional<SheetCellVal> cellFromJSON(const QByteArray& json);
std::optional<QMap<QString, SheetColCfg>> colCfgFromJSON(const QByteArray& json);
std::optional<SheetAutoDate> autoDateFromJSON(const QByteArray& json);
std::optional<SheetAutoArchive> autoArchiveFromJSON(const QByteArray& json);

}  // namespace SheetJSONParts
