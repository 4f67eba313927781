#pragma once

// A zero-size widget that a tab's content places inside the content of a scroll area. It finds
// the enclosing scroll area, gives it back the origin remembered for (pane, tab, slot), records
// every later origin, and carries out the page-scroll commands of the detail area for its tab.
// With persistence off it keeps no memory and only serves page scrolling.

#include "Platform/Clock.h"
#include "Tabs/DetailTabType.h"
#include "Tabs/DetailViewportStore.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

struct Notification;

class DetailScrollBridge : public QWidget {
    Q_OBJECT
public:
    DetailScrollBridge(QString tabId, PaneId pane, QString slot, bool persistsOrigin, QWidget* parent = nullptr);

    // New inputs (tab, pane, slot or persistence); re-attaches on the next turn when needed.
    void setInputs(QString tabId, PaneId pane, QString slot, bool persistsOrigin);

    // Scrolls to the origin now and again on the next turn (after the content's first layout),
    // then runs the completion; nothing more happens when the area is gone by then.
    static void restore(QAbstractScrollArea* area, QPointF origin, std::function<void()> completion);

    // The origin of a scroll area: its horizontal and vertical scroll values.
    static QPointF originOf(const QAbstractScrollArea* area);

    QAbstractScrollArea* observedScrollArea() const { return m_observed; }
    bool isRestoring() const { return m_isRestoring; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void scheduleAttach();
    void attachIfNeeded();
    void attach(QAbstractScrollArea* area);
    void storeCurrentOrigin();
    void finishRestore(QAbstractScrollArea* area);
    void handlePageScroll(const Notification& n);
    void scrollPage(const QString& command);
    QAbstractScrollArea* enclosingScrollArea() const;

    QString m_tabId;
    PaneId m_pane;
    QString m_slot;
    bool m_persistsOrigin;
    QPointer<QAbstractScrollArea> m_observed;
    std::optional<DetailViewportKey> m_observedKey;
    QString m_observedSlot;
    std::optional<QUuid> m_token;
    bool m_attachScheduled = false;
    bool m_isRestoring = false;
    QList<QMetaObject::Connection> m_scrollConnections;
};
