#pragma once

// The small line symbols of the password editor and the generator sheet, drawn with the painter
// so that they do not depend on the fonts of the machine: "link", "person", "key", "eye",
// "eye.slash", "copy", "wand", "open", "xmark" and "arrow.clockwise".

#include <QColor>
#include <QIcon>
#include <QString>

namespace PswdEditorIcons {

QIcon icon(const QString& name, const QColor& color, int size = 16);

}  // namespace PswdEditorIcons
