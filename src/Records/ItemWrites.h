#pragma once

// What the item view models share around writing an item: the verdict of the check before
// writing an item shared with the user and its banner, and the held key data of a file.

#include "Packages/Tervin/PlainValue.h"
#include "Records/LocalCacheEntry.h"

#include <QString>

#include <optional>

// The verdict of the check before writing an item shared with the user.
enum class SharedWriteCheck { allowed = 0, denied = 1, unconfirmed = 2 };

// Shows the refusal banner of a shared-in write check; returns the check unchanged.
SharedWriteCheck showWriteRefusal(SharedWriteCheck check);

// {"fk", "nd"} of a local cache entry when it holds both, else the in-memory key cache's of the
// file, else nothing.
std::optional<PlainMap> cachedDecParams(const LocalDecCacheEntry& entry, const QString& fileId);
