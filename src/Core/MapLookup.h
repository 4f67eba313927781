#pragma once

// Field look-ups for record maps whose fields may be stored under a long key or a short alias.
// The long key wins when it exists, even with a value of the wrong type: the alias is consulted
// only when the long key is absent. Pairs in use: "title"/"t", "subType"/"st", "url"/"u",
// "username"/"u", "password"/"p", "note"/"n", "diff"/"d" (texts) and "tags"/"tag" (any value).

#include "Packages/Tervin/PlainValue.h"

#include <optional>

std::optional<QString> mapString(const QString& longKey, const QString& alias, const PlainMap& map);
const PlainValue* mapValue(const QString& longKey, const QString& alias, const PlainMap& map);
