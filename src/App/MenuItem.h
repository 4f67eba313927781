#pragma once

// The sections of the main window's sidebar, in the order the sidebar lists them and the
// section shortcuts number them.

#include <QString>

#include <array>
#include <optional>

enum class MenuItem { notes, passwords, tags, settings };

inline constexpr std::array<MenuItem, 4> allMenuItems{MenuItem::notes, MenuItem::passwords, MenuItem::tags,
                                                      MenuItem::settings};

inline QString rawValue(MenuItem item)
{
    switch (item) {
    case MenuItem::notes: return QStringLiteral("Notes");
    case MenuItem::passwords: return QStringLiteral("Passwords");
    case MenuItem::tags: return QStringLiteral("Tags");
    case MenuItem::settings: return QStringLiteral("Settings");
    }
    return {};
}

inline std::optional<MenuItem> menuItemFromRaw(const QString& raw)
{
    for (MenuItem m : allMenuItems)
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

// How a section's sidebar row shows it: its digit (1 to 4, the section shortcut's key), its
// symbol, its localised title, the shortcut hint ("[Ctrl+Alt+1]" on Linux) and the tooltip made
// of title and hint.
int menuItemPosition(MenuItem item);
QString menuItemIcon(MenuItem item);
QString menuItemTitle(MenuItem item);
// The key map's name of the section shortcut.
const char* menuItemShortcutId(MenuItem item);
QString menuItemHint(MenuItem item);
QString menuItemToolTip(MenuItem item);
