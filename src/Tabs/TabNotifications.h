#pragma once

// Names of the notifications of the detail area (posted on NotificationHub).

#include <QString>

namespace TabNotifications {
// The tab layout changed; the main window saves the open tabs. No object.
inline const QString tabStateChanged = QStringLiteral("TabState.changed");
// The "New Password" menu command. No object.
inline const QString newPasswordRequested = QStringLiteral("newPasswordRequested");
// A pane took focus; object: its PaneId.
inline const QString paneFocusChanged = QStringLiteral("paneFocusChanged");
// A pane should take focus; object: its PaneId.
inline const QString paneFocusRequested = QStringLiteral("paneFocusRequested");
// A search action from inside a tab's content; object: the tab id, userInfo "action" (and
// "query" with "seed").
inline const QString detailSearchShortcut = QStringLiteral("detailSearchShortcut");
// Page-scroll a tab's content; object: the tab id, userInfo "command": "pageUp", "pageDown",
// "home" or "end".
inline const QString detailPageScrollRequested = QStringLiteral("detailPageScrollRequested");
}  // namespace TabNotifications
