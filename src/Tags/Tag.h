#pragma once

// One tag of the user's tag list. Items refer to tags by `id`; `name`, `color` (#RRGGBB, never
// validated) and `order` (the place in the list) live only in the tag-config record.

#include "Packages/Tervin/PlainValue.h"

#include <QMetaType>
#include <QString>

#include <optional>

struct Tag {
    QString id;
    QString name;
    QString color;
    qint64 order = 0;

    // All four fields equal; texts compare as canonically equivalent Unicode.
    bool operator==(const Tag& o) const;

    // The keyed form {"id", "name", "color", "order"} (order as an integer).
    PlainMap toMap() const;
    // The strict keyed form: all four keys with texts and an integer, no defaults.
    static std::optional<Tag> fromMap(const PlainMap& map);
};

Q_DECLARE_METATYPE(Tag)

// Text equality that counts canonically equivalent Unicode (a precomposed "é" and "e" followed by
// a combining accent) as equal.
bool sameText(const QString& a, const QString& b);
