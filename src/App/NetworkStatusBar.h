#pragma once

// The status strip at the top of the sidebar: a 6-point dot whose colour tells the connection
// state and which dims while work or a keep-alive ping is in flight, a place for the Nearby
// mark right after it, and, unless the sidebar is collapsed, a 36-point loading bar with a
// sliding highlight while work is in flight. No text.

#include "App/ConnectionIndicator.h"

#include <QWidget>

class QVariantAnimation;

class WsStatusIndicator : public QWidget {
    Q_OBJECT
public:
    explicit WsStatusIndicator(ConnectionIndicator& state, QWidget* parent = nullptr);
    QColor dotColor() const;
    qreal dotOpacity() const { return m_state.isBusy() ? 0.3 : 1.0; }
    static QColor colorOf(StatusColor c);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ConnectionIndicator& m_state;
};

class GlobalLoadingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit GlobalLoadingIndicator(ConnectionIndicator& state, QWidget* parent = nullptr);
    bool isAnimating() const;
    // Kept hidden whatever the loading state (the collapsed sidebar).
    void setSuppressed(bool suppressed);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void follow();
    ConnectionIndicator& m_state;
    QVariantAnimation* m_slide;
    bool m_suppressed = false;
};

class NetworkStatusBar : public QWidget {
    Q_OBJECT
public:
    NetworkStatusBar(bool isCollapsed, ConnectionIndicator& state, QWidget* parent = nullptr);
    void setCollapsed(bool collapsed);
    WsStatusIndicator* dot() const { return m_dot; }
    GlobalLoadingIndicator* loading() const { return m_loading; }
    // Where the Nearby mark goes (right after the dot).
    QWidget* nearbyMarkSlot() const { return m_nearbySlot; }

private:
    WsStatusIndicator* m_dot;
    QWidget* m_nearbySlot;
    GlobalLoadingIndicator* m_loading;
    bool m_collapsed;
};
