#pragma once

// What the Nearby views share: the glyph drawn for a status symbol, the colour of a tone, the
// switch they bind to the view model, and the action that opens the system's Bluetooth settings.

#include "Nearby/NearbyStatus.h"

#include <QColor>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class NearbyModeVM;
class QWidget;

namespace NearbyModeViews {

// Counts one view as a watcher of the model while it is on screen.
class Watch {
public:
    explicit Watch(NearbyModeVM* vm) : m_vm(vm) {}
    void set(bool on);

private:
    NearbyModeVM* m_vm;
    bool m_on = false;
};

QString glyph(const QString& symbol);
QColor toneColor(NearbyStatusTone tone, const QWidget* widget);
// A label showing the symbol's glyph; its "symbol" property names the symbol.
QLabel* symbolLabel(const QString& symbol, int pointSize, const QColor& color, QWidget* parent);
// A switch bound both ways to the view model's isEnabled; `title` is its accessible name (also
// when its text is hidden), `accessibilityId` its object name.
QCheckBox* modeSwitch(NearbyModeVM* vm, const QString& title, const QString& accessibilityId, QWidget* parent);

// Opens the system settings where Bluetooth access is granted. On failure: logs and shows the
// danger banner "Bluetooth access is not allowed".
void openBluetoothPrivacySettings();
// How the settings are opened: a link on macOS, the desktop's Bluetooth settings elsewhere.
// Tests replace it; an empty function restores the default. The opener gives whether it could
// build the target (first) and whether opening it worked (second).
using SettingsOpener = std::function<std::pair<bool, bool>()>;
void setSettingsOpener(SettingsOpener opener);

}  // namespace NearbyModeViews
