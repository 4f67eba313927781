#pragma once

// The application's entry for MessagePack bytes from outside: a structural pre-check (size,
// a map at the top, structure, depth, no trailing bytes), then the package decoder, then the
// application's integer convention (every integer that fits becomes signed).

#include "Packages/Tervin/PlainValue.h"

#include <QStringList>

#include <optional>

class MsgPack {
public:
    static constexpr qint64 normalLimit = 1'048'576;
    static constexpr qint64 largeLimit = 4'456'448;

    static std::optional<PlainMap> unpack(const QByteArray& bytes, bool large = false);
    static bool precheck(const QByteArray& bytes, bool large = false);
    static PlainValue toAny(const PlainValue& value);
};

// A list of texts as a MessagePack array of strings (request parameters: ids, tags).
PlainArray textArray(const QStringList& list);
