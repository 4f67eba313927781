/*
 * Moves keyboard focus in and out of tab screens and keeps the registry that turns a tab kind into
 * a screen. A focused control is remembered by object name: keyboardName() derives the name, and
 * takeKeyboard() looks it up again, falling back to the screen's own start. The factories sit in
 * one process-wide hash without a lock.
 */
#include "Tabs/DetailTabContentV.h"

#include <QHash>

namespace {
QHash<int, DetailScreenFactory>& factories()
{
    // Built on first use, so a registration made during static initialisation already finds the
    // hash.
    static QHash<int, DetailScreenFactory> f;
    return f;
}
}  // namespace

void DetailTabContentV::takeKeyboard(const QString& lastFocused)
{
    if (QWidget* control = keyboardControl(lastFocused)) {
        control->setFocus(Qt::OtherFocusReason);
        return;
    }
    takeKeyboardFirst();
}

void DetailTabContentV::takeKeyboardFirst()
{
    setFocus(Qt::OtherFocusReason);
}

QWidget* DetailTabContentV::keyboardControl(const QString& name) const
{
    if (name.isEmpty()) return nullptr;
    for (QWidget* w : findChildren<QWidget*>(name)) {
        // Visibility is asked relative to this screen, so a control still counts while the screen
        // itself is not yet shown. Several descendants may share the name; the first usable one
        // wins.
        if (w->isVisibleTo(this) && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) return w;
    }
    return nullptr;
}

QString DetailTabContentV::keyboardName(const QWidget* screen, const QWidget* focus)
{
    for (const QWidget* w = focus; w && w != screen; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) return w->objectName();
    }
    return {};
}

namespace DetailScreens {

void setFactory(DetailTabType::Kind kind, DetailScreenFactory factory)
{
    if (factory) {
        factories().insert(int(kind), std::move(factory));
    } else {
        factories().remove(int(kind));
    }
}

DetailTabContentV* make(const DetailContentContext& context)
{
    const auto it = factories().constFind(int(context.tab.kind()));
    if (it == factories().constEnd()) return nullptr;
    return (*it)(context);
}

bool hasFactory(DetailTabType::Kind kind)
{
    return factories().contains(int(kind));
}

void reset()
{
    factories().clear();
}

}  // namespace DetailScreens

#include "moc_DetailTabContentV.cpp"
