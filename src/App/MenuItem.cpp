/*
 * Derives what a sidebar row shows from the enum value alone, with the hint looked up in the key
 * map by shortcut id.
 */
#include "App/MenuItem.h"

#include "Platform/KeyMap.h"

#include <QCoreApplication>

int menuItemPosition(MenuItem item)
{
    // Follows declaration order: notes is 0 and gives 1, settings is 3 and gives 4.
    return int(item) + 1;
}

QString menuItemIcon(MenuItem item)
{
    switch (item) {
    case MenuItem::notes: return QStringLiteral("note.text");
    case MenuItem::passwords: return QStringLiteral("key.fill");
    case MenuItem::tags: return QStringLiteral("tag");
    case MenuItem::settings: return QStringLiteral("gear");
    }
    return {};
}

QString menuItemTitle(MenuItem item)
{
    // The raw value is the lookup key, so rewording it orphans existing translations.
    return QCoreApplication::translate("MenuItem", rawValue(item).toUtf8().constData());
}

const char* menuItemShortcutId(MenuItem item)
{
    switch (item) {
    case MenuItem::notes: return "window.sectionNotes";
    case MenuItem::passwords: return "window.sectionPasswords";
    case MenuItem::tags: return "window.sectionTags";
    case MenuItem::settings: return "window.sectionSettings";
    }
    return "";
}

QString menuItemHint(MenuItem item)
{
    return QLatin1Char('[') + KeyMap::hint(menuItemShortcutId(item)) + QLatin1Char(']');
}

QString menuItemToolTip(MenuItem item)
{
    // Two-argument arg fills both places in one pass, so a "%1" inside the title would stay
    // literal.
    return QCoreApplication::translate("MenuItem", "%1 %2").arg(menuItemTitle(item), menuItemHint(item));
}
