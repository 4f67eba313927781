#pragma once

// The "Nearby Mode" row of the settings screen: the switch with its explanation and, while the
// mode is on, the current status. Watches the status while shown.

#include "Nearby/NearbyModeViews.h"

#include <QWidget>

class NearbyModeVM;
class NearbyStatusLine;
class QCheckBox;

class NearbyModeSettingsRow final : public QWidget {
    Q_OBJECT
public:
    explicit NearbyModeSettingsRow(NearbyModeVM* vm, QWidget* parent = nullptr);
    QCheckBox* modeSwitch() const { return m_switch; }
    NearbyStatusLine* statusLine() const { return m_line; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshView();
    void fitSwitchToRow();

    NearbyModeVM* m_vm;
    QCheckBox* m_switch = nullptr;
    NearbyStatusLine* m_line = nullptr;
    NearbyModeViews::Watch m_watch;
};
