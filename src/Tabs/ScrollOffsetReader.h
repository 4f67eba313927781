#pragma once

// A zero-size widget placed inside a scroll area's content that reports the area's scroll offset
// along one axis (0 at the top or left edge, negative as the content scrolls) and, with a
// viewport key, remembers the area's origin in the detail viewport store under (key, slot): it
// stores it whenever it moved by 0.25 or more since the last stored value, and scrolls back to
// a stored origin when it attaches under a key and slot that have one.

#include "Tabs/DetailViewportStore.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ScrollOffsetReader : public QWidget {
    Q_OBJECT
public:
    enum class Axis { horizontal, vertical };

    ScrollOffsetReader(Axis axis, std::optional<DetailViewportKey> key, QString slot,
                       std::function<void(double offset)> onOffset, QWidget* parent = nullptr);

    QAbstractScrollArea* observedScrollArea() const { return m_area; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void scheduleAttach();
    void attach();
    void scrolled();

    Axis m_axis;
    std::optional<DetailViewportKey> m_key;
    QString m_slot;
    std::function<void(double)> m_onOffset;
    QPointer<QAbstractScrollArea> m_area;
    std::optional<QUuid> m_token;
    std::optional<QPointF> m_lastStored;
    bool m_attachScheduled = false;
    bool m_restoring = false;
    QList<QMetaObject::Connection> m_connections;
};
