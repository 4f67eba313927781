#pragma once

// Overwriting what an import holds in the clear before its memory is released: the file's bytes,
// the decrypted database and its inflated XML, the entries' secrets. Used by the readers (on
// worker threads) and the import view model.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <functional>

namespace importwipe {

// Overwrites the characters of a text this code holds alone, then empties it. A text that shares
// its characters with another copy is only dropped here: its last holder wipes it.
void text(QString& text);
// The same for bytes.
void bytes(QByteArray& bytes);
// Memory this code allocated itself (a scratch buffer, the decompressor's state).
void memory(void* data, std::size_t size);
// Makes room for at least `capacity` bytes in a buffer this code holds alone. Where the buffer
// must move, the old one is overwritten before it is released (a plain resize or append would
// leave a copy of what was read so far in freed memory).
void reserve(QByteArray& bytes, qsizetype capacity);
// Appends through reserve().
void append(QByteArray& bytes, QByteArrayView piece);

// Test hook: sees the characters or bytes of each buffer right before they are overwritten in
// place (never a copy: a buffer another holder shares is only dropped and not shown). Called on
// the thread that wipes, one call at a time.
using Hook = std::function<void(QStringView text, QByteArrayView bytes)>;
void setHook(Hook hook);

}  // namespace importwipe
