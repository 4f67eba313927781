#pragma once

// Small helpers of the tag tests: tags written short, and lists shown readably on failure.

#include "Tags/Tag.h"

#include <QList>
#include <QStringList>

#include <string>

namespace tagstest {

inline Tag t(const char* id, const char* name, qint64 order, const char* color = "#0091FF")
{
    return Tag{id, name, color, order};
}

inline std::string show(const QList<Tag>& tags)
{
    QStringList parts;
    for (const Tag& x : tags) parts << QStringLiteral("%1:%2:%3:%4").arg(x.id, x.name, x.color).arg(x.order);
    return parts.join(QStringLiteral(", ")).toStdString();
}

}  // namespace tagstest
