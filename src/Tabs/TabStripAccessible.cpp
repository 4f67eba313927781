/*
 * Supplies Qt's accessibility framework with its own interfaces for the tab strip and the tab
 * buttons. install() registers a factory, which Qt calls with a class name and an object when it
 * needs an interface. The two interfaces point at each other, the strip listing buttons as
 * children and each button climbing to the strip as parent, so a change to one side of that tree
 * must be matched on the other. Neither caches anything; answers are read from the widgets on
 * every call.
 */
#include "Tabs/TabStripAccessible.h"

#include "Tabs/DetailTabBarV.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QToolButton>

namespace {

// The count, the lookup and the reverse lookup all go through items(), which keeps their indexes
// in agreement. The list is rebuilt each time, so an index holds only until the strip changes.
class StripInterface : public QAccessibleWidget {
public:
    explicit StripInterface(DetailTabBarV* strip) : QAccessibleWidget(strip, QAccessible::PageTabList) {}

    int childCount() const override { return int(items().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> all = items();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // An object that is not a widget casts to null, which is not found in the list and gives
        // -1.
        return child ? int(items().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

private:
    // The tabs, the all-tabs button while shown and the split-button area; the scroll area and cells that hold the tabs are only
    // layout and stay out of the tree.
    QList<QWidget*> items() const
    {
        const auto* strip = static_cast<DetailTabBarV*>(widget());
        QList<QWidget*> out;
        for (TabCellV* cell : strip->cells()) out << cell->button();
        // isHidden() looks at the widget's own flag and not at its ancestors, so these controls
        // still count while a parent is hidden.
        if (!strip->moreTabsButton()->isHidden()) out << strip->moreTabsButton();
        if (!strip->splitArea()->isHidden()) out << strip->splitArea();
        return out;
    }
};

class TabInterface : public QAccessibleWidget {
public:
    explicit TabInterface(DetailTabButtonV* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}

    // The direct parent widget is a layout cell that the strip does not list as a child, so the
    // walk goes on up to the strip. A button outside a strip falls back to the default parent.
    QAccessibleInterface* parent() const override
    {
        for (QWidget* w = widget()->parentWidget(); w; w = w->parentWidget()) {
            if (auto* strip = qobject_cast<DetailTabBarV*>(w)) return QAccessible::queryAccessibleInterface(strip);
        }
        return QAccessibleWidget::parent();
    }
    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return tab()->tab() ? tab()->tab()->title() : QString();
        case QAccessible::Description:
            return DetailTabButtonV::switchToolTip(tab()->index());
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = tab()->isSelected();
        s.busy = tab()->isBusy();
        return s;
    }
    // This replaces the base class's list, and doAction() ignores any name other than these two.
    QStringList actionNames() const override { return {pressAction(), TabStripAccessible::closeAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) tab()->select();
        else if (name == TabStripAccessible::closeAction()) tab()->requestClose();
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        const QString chord = DetailTabButtonV::positionLabel(tab()->index());
        if (name == pressAction() && !chord.isEmpty()) return {chord};
        return {};
    }

private:
    DetailTabButtonV* tab() const { return static_cast<DetailTabButtonV*>(widget()); }
};

// Returning nullptr for other classes lets Qt try its remaining factories.
QAccessibleInterface* stripFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("DetailTabBarV")) {
        if (auto* strip = qobject_cast<DetailTabBarV*>(object)) return new StripInterface(strip);
    } else if (className == QLatin1String("DetailTabButtonV")) {
        if (auto* tab = qobject_cast<DetailTabButtonV*>(object)) return new TabInterface(tab);
    }
    return nullptr;
}

}  // namespace

namespace TabStripAccessible {

void install()
{
    // The static initializer runs once, so repeated calls register nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(&stripFactory);
        return true;
    }();
    (void)installed;
}

QString closeAction()
{
    return QCoreApplication::translate("DetailTab", "Close Tab");
}

}  // namespace TabStripAccessible
