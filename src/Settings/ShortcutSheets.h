#pragma once

// The keyboard shortcut reference: the chords the key map binds on this platform, grouped by the
// context they are live in, each shown as a strip of keycaps. Read from the key map itself, so the
// reference never lists a chord the client does not bind.

#include "Platform/KeyMap.h"

#include <QList>
#include <QString>
#include <QStringList>

struct ShortcutRow {
    QString keys;         // the platform's text of the chord ("Ctrl+Shift+T", "⇧⌘T")
    QString description;
};

struct ShortcutGroup {
    QString title;
    QList<ShortcutRow> rows;
};

struct ShortcutSheet {
    QString heading;
    QList<ShortcutGroup> groups;
};

namespace ShortcutSheets {

// The sheets of this platform, in display order; empty groups and sheets are left out.
QList<ShortcutSheet> sheets(KeyMap::Platform platform = KeyMap::current());
// Splits a key text into keycap tokens: key symbols, "/" and other marks stand alone, runs of
// letters and digits form one upper-cased token, "+", "-" and spaces only separate.
QStringList keyTokens(const QString& keys);

}  // namespace ShortcutSheets
