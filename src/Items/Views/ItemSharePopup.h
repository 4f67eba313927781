#pragma once
// The share form of an item's screen as a popup under the screen's Share button, kept inside the
// screen's window (the button sits near the window's right edge), also as the form grows.
#include <functional>

class QWidget;

namespace ItemSharePopup {

// The popup belongs to `owner`, the item's screen. `makeForm` builds the form inside it; calling the `close` it gets closes the popup.
void open(QWidget* owner, QWidget* shareButton, const std::function<QWidget*(std::function<void()> close, QWidget* popup)>& makeForm);

}  // namespace ItemSharePopup
