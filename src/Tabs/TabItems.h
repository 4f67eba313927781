#pragma once

// The item records that detail tabs carry and the unlock state their placeholders follow: the
// records library's own types, with the names the tab code uses for the tab colour.

#include "Records/ItemRecords.h"
#include "Records/UnlockMgr.h"

using ItemColor = TabColor;

// The tab colour of a title, the same for a note as for a password of that title.
inline TabColor titleColor(const QString& title)
{
    PswdItem item;
    item.title = title;
    return item.tabColor();
}
