#pragma once

// Reading an import file under a byte cap, and the limit messages of the KDBX file size and the
// number of CSV import items.

#include <QByteArray>
#include <QString>

#include <optional>

namespace ImportLimits {
inline constexpr qint64 readChunk = 1'048'576;
inline constexpr quint64 kdbxFileSizeLimit = 134'217'728;
inline constexpr qint64 csvItemLimit = 200'000;
inline constexpr quint64 csvFileCap = 67'108'864;
inline constexpr quint64 kdbxFileCap = 134'217'728;
}  // namespace ImportLimits

// Reads the whole file in chunks of at most 1 MiB and refuses it (KdbxSizeError) as soon as it
// passes maxBytes, never reading more than maxBytes + 1 bytes. An open or read failure throws
// ImportFileError with the file system's error.
QByteArray readFileCapped(const QString& path, quint64 maxBytes);

std::optional<QString> kdbxFileSizeMessage(quint64 byteCount);
std::optional<QString> csvItemLimitMessage(qint64 itemCount);
