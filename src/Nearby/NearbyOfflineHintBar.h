#pragma once

// The bar shown while the server cannot be reached: it offers Nearby mode while the mode is
// off, and shows the mode's status while it is on. Nothing while online or signed out.

#include "Nearby/NearbyModeViews.h"
#include "Nearby/NearbyStatus.h"

#include <QWidget>

class NearbyModeVM;
class NearbyStatusLine;
class QCheckBox;
class QStackedWidget;

class NearbyOfflineHintBar final : public QWidget {
    Q_OBJECT
public:
    explicit NearbyOfflineHintBar(NearbyModeVM* vm, QWidget* parent = nullptr);

    NearbyOfflineHint shownHint() const { return m_hint; }
    QWidget* offerBar() const { return m_offer; }
    QWidget* statusBar() const { return m_status; }
    QCheckBox* modeSwitch() const { return m_switch; }
    NearbyStatusLine* statusLine() const { return m_line; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshView();
    QWidget* makeBar(bool withSwitch);

    NearbyModeVM* m_vm;
    NearbyOfflineHint m_hint;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_offer = nullptr;
    QWidget* m_status = nullptr;
    QCheckBox* m_switch = nullptr;
    NearbyStatusLine* m_line = nullptr;
    bool m_shown = false;
    NearbyModeViews::Watch m_watch;  // only the status form follows the status
};
