/*
 * Compares tags by canonical Unicode text and converts them to and from a keyed map, with both
 * directions sharing the same key constants.
 */
#include "Tags/Tag.h"

namespace {

const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kColor = QStringLiteral("color");
const QString kOrder = QStringLiteral("order");

}  // namespace

bool sameText(const QString& a, const QString& b)
{
    // Identical strings skip the cost of normalizing both sides.
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool Tag::operator==(const Tag& o) const
{
    return order == o.order && sameText(id, o.id) && sameText(name, o.name) && sameText(color, o.color);
}

PlainMap Tag::toMap() const
{
    return {{kId, id}, {kName, name}, {kColor, color}, {kOrder, order}};
}

std::optional<Tag> Tag::fromMap(const PlainMap& map)
{
    auto id = plainText(map, kId);
    auto name = plainText(map, kName);
    auto color = plainText(map, kColor);
    const PlainValue* order = plainFind(map, kOrder);
    // Stays empty when the key is missing or its value does not convert; an order of 0 is present
    // and therefore accepted.
    const auto orderValue = order ? order->toInt64() : std::nullopt;
    if (!id || !name || !color || !orderValue) return std::nullopt;
    return Tag{std::move(*id), std::move(*name), std::move(*color), *orderValue};
}
