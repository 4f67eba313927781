#pragma once

// Text from outside (titles, names, messages, versions) shown where Qt reads markup into text.

#include <QString>
#include <QTextDocument>

namespace OutsideText {

// A tool tip is drawn as rich text when it looks like markup: such text gets its plain rendering.
inline QString toolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// A button's or menu entry's text takes "&" as a mnemonic: "R&D" would show "RD" and grab Alt+D.
inline QString literal(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace OutsideText
