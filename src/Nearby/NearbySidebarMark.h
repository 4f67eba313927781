#pragma once

// A small mark beside the sidebar that appears only while a session with the phone is
// established. Watches the status while shown.

#include "Nearby/NearbyModeViews.h"

#include <QLabel>

class NearbyModeVM;

class NearbySidebarMark final : public QLabel {
    Q_OBJECT
public:
    explicit NearbySidebarMark(NearbyModeVM* vm, QWidget* parent = nullptr);
    bool isShowingConnected() const { return m_connected; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshView();

    NearbyModeVM* m_vm;
    bool m_connected = false;
    NearbyModeViews::Watch m_watch;
};
