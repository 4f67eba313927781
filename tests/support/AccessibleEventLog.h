#pragma once

// What widgets tell assistive technology, recorded. While one AccessibleEventLog lives, the
// platform's accessibility is on (offscreen it never comes on by itself, and while it is off Qt
// drops every event before anyone sees it) and every event is kept with what it named at that
// moment: the interface a bridge would resolve (the child, for an event about a cell), its role,
// name, table place and state. A test target using it links Qt6::GuiPrivate.

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace a11ytest {

struct AccessibleEventRecord {
    QAccessible::Event type = QAccessible::InvalidEvent;
    QPointer<QObject> object;
    int child = -1;
    // Resolved for focus and selection events only: resolving an interface while a widget is
    // still being built would cache the wrong one.
    QAccessible::Id id = 0;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    int row = -1;
    int col = -1;
    bool focused = false;
    bool selected = false;
};

class AccessibleEventLog {
public:
    AccessibleEventLog()
    {
        m_platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        m_wasActive = m_platform->isActive();
        m_platform->setActive(true);
        s_current = this;
        m_previous = QAccessible::installUpdateHandler(&AccessibleEventLog::record);
    }
    ~AccessibleEventLog()
    {
        QAccessible::installUpdateHandler(m_previous);
        s_current = nullptr;
        m_platform->setActive(m_wasActive);
    }
    AccessibleEventLog(const AccessibleEventLog&) = delete;
    AccessibleEventLog& operator=(const AccessibleEventLog&) = delete;

    // The events of one kind about `object` (or one of its children), oldest first.
    QList<AccessibleEventRecord> of(const QObject* object, QAccessible::Event type) const
    {
        QList<AccessibleEventRecord> out;
        for (const AccessibleEventRecord& r : m_events) {
            if (r.type == type && r.object == object) out << r;
        }
        return out;
    }
    // The last focus event of all, whatever it is about: the one a screen reader ends up on.
    const AccessibleEventRecord* lastFocus() const
    {
        for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) {
            if (it->type == QAccessible::Focus) return &*it;
        }
        return nullptr;
    }
    void clear() { m_events.clear(); }

private:
    static void record(QAccessibleEvent* e)
    {
        if (!s_current) return;
        AccessibleEventRecord r;
        r.type = e->type();
        r.object = e->object();
        r.child = e->child();
        const bool resolve = r.type == QAccessible::Focus || r.type == QAccessible::Selection ||
                             r.type == QAccessible::SelectionAdd || r.type == QAccessible::SelectionRemove;
        if (QAccessibleInterface* iface = resolve ? e->accessibleInterface() : nullptr) {
            r.id = QAccessible::uniqueId(iface);
            r.role = iface->role();
            r.name = iface->text(QAccessible::Name);
            if (QAccessibleTableCellInterface* cell = iface->tableCellInterface()) {
                r.row = cell->rowIndex();
                r.col = cell->columnIndex();
            }
            r.focused = iface->state().focused;
            r.selected = iface->state().selected;
        }
        s_current->m_events << r;
    }

    inline static AccessibleEventLog* s_current = nullptr;
    QPlatformAccessibility* m_platform = nullptr;
    bool m_wasActive = false;
    QAccessible::UpdateHandler m_previous = nullptr;
    QList<AccessibleEventRecord> m_events;
};

}  // namespace a11ytest
