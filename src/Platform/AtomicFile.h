#pragma once

// The client's own data files (sealed caches, drafts, defaults) and their folders. A file is
// replaced in one step: the bytes go to a temporary file beside it, which is flushed to disk and
// then renamed over the target. A reader sees the old file or the new one, never a part; a
// process killed on the way leaves the old file as it was. Everything made here is the user's
// alone, as the secret store's items are: files 0600 (set before the first byte is written, and
// again on every rewrite of a file an earlier version left readable by others), folders 0700.

#include <QByteArray>
#include <QString>

#include <optional>

// Nothing on success, else the error text.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes);

// Creates the folder and every missing folder above it, each with mode 0700. Folders that are
// there already are left as they are. False when the folder cannot be made.
bool makePrivateFolder(const QString& path);
