/*
 * Qt asks the factory for an interface by class name and object, and gets a checkable button for a
 * section row or an alert for a banner card. The interfaces keep no state of their own: they read
 * the widget at each query and pass Press back to it.
 */
#include "App/ChromeAccessible.h"

#include "App/MenuItemRow.h"
#include "App/MsgBannerView.h"

#include <QAccessibleWidget>

namespace {

class SectionRowInterface : public QAccessibleWidget {
public:
    explicit SectionRowInterface(SidebarRowBase* row) : QAccessibleWidget(row, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = row()->isSelected();
        s.pressed = row()->isDown();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) row()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The cast holds because the constructor takes a SidebarRowBase and hands it on as the widget.
    SidebarRowBase* row() const { return static_cast<SidebarRowBase*>(widget()); }
};

class BannerInterface : public QAccessibleWidget {
public:
    explicit BannerInterface(ToastCard* card) : QAccessibleWidget(card, QAccessible::AlertMessage) {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) static_cast<ToastCard*>(widget())->dismiss();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Qt tries the names of an object's class and then of its base classes, so rows derived from
// SidebarRowBase match as well. A null result leaves the object to Qt's other factories.
QAccessibleInterface* chromeFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("SidebarRowBase")) {
        if (auto* row = qobject_cast<SidebarRowBase*>(object)) return new SectionRowInterface(row);
    } else if (className == QLatin1String("ToastCard")) {
        if (auto* card = qobject_cast<ToastCard*>(object)) return new BannerInterface(card);
    }
    return nullptr;
}

}  // namespace

namespace ChromeAccessible {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(&chromeFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace ChromeAccessible
