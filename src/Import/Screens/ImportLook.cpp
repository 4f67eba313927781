#include "Import/Screens/ImportLook.h"

namespace importlook {

void setPointSize(QWidget* w, int pointSize, QFont::Weight weight)
{
    QFont f = w->font();
    if (pointSize > 0) f.setPointSize(pointSize);
    f.setWeight(weight);
    w->setFont(f);
}

void setTextColor(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

QLabel* label(const QString& text, int pointSize, QFont::Weight weight, bool secondary, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    setPointSize(l, pointSize, weight);
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    l->setAccessibleName(text);
    return l;
}

QPushButton* button(const QString& text, ButtonKind kind, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    switch (kind) {
    case ButtonKind::plain: b->setFlat(true); break;
    case ButtonKind::bordered: break;
    case ButtonKind::prominent:
        b->setDefault(false);
        b->setAutoDefault(false);
        b->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                                        " border-radius: 6px; padding: 6px 12px; }"
                                        "QPushButton:disabled { background: palette(mid); }"
                                        "QPushButton:focus { border: 2px solid palette(text); }"));
        break;
    }
    return b;
}

}  // namespace importlook
