#pragma once

// Replaces a file in one step: the bytes go to a temporary file beside it, which is flushed to
// disk and then renamed over the target. A reader sees the old file or the new one, never a part;
// a process killed on the way leaves the old file as it was.

#include <QByteArray>
#include <QString>

#include <optional>

// Nothing on success, else the error text.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes);
