#pragma once

// How the window's painted controls appear to assistive technology where the widget kind alone
// would tell too little: a sidebar section row is a button that is checked while its section
// shows, and a banner card is an alert whose Press dismisses it. Names come from the widgets'
// accessible names, which the views set.

namespace ChromeAccessible {
// Registers the interfaces (once; the sidebar and the banner column call it).
void install();
}  // namespace ChromeAccessible
