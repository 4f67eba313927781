#pragma once

// How a pane's tab strip appears to assistive technology: a page-tab list whose children are its
// tabs in order, then the split-button area when it shows. A tab is named by its title, tells its
// position shortcut in its description, is selected while the pane shows it and busy while it
// loads, and offers Press (select) and a close action.

#include <QString>

namespace TabStripAccessible {
// Registers the strip's and the tabs' interfaces (once; the strip calls it).
void install();
// The name of a tab's close action.
QString closeAction();
}  // namespace TabStripAccessible
