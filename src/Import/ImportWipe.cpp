/*
 * Zeroes clear-text buffers before their memory goes back, and lets byte buffers grow without
 * leaving old contents behind. append() relies on reserve(), which hands the outgrown buffer to
 * bytes() for wiping.
 */
#include "Import/ImportWipe.h"

#include "Platform/SecureBytes.h"

#include <QMutex>

#include <sodium.h>

#include <algorithm>

namespace importwipe {

namespace {

QMutex g_hookMutex;
Hook g_hook;

void show(QStringView text, QByteArrayView bytes)
{
    // The lock is held while the hook runs and is not recursive, so a hook must not call setHook()
    // or wipe a non-empty buffer itself.
    QMutexLocker lock(&g_hookMutex);
    if (g_hook) g_hook(text, bytes);
}

}  // namespace

void setHook(Hook hook)
{
    QMutexLocker lock(&g_hookMutex);
    g_hook = std::move(hook);
}

void text(QString& text)
{
    // data() on a shared text would detach and zero a fresh copy: only the last holder wipes.
    if (!text.isEmpty() && text.isDetached()) {
        show(QStringView(text), {});
        // The size is in bytes: 10 characters clear 20.
        sodium_memzero(text.data(), size_t(text.size()) * sizeof(QChar));
    }
    text = QString();
}

void bytes(QByteArray& bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached()) show({}, QByteArrayView(bytes));
    wipeByteArray(bytes);
}

void memory(void* data, std::size_t size)
{
    if (!data || size == 0) return;
    show({}, QByteArrayView(static_cast<const char*>(data), qsizetype(size)));
    sodium_memzero(data, size);
}

void reserve(QByteArray& bytes, qsizetype capacity)
{
    if (capacity <= bytes.capacity() && bytes.isDetached()) return;
    QByteArray moved;
    // At least doubling keeps repeated small appends from copying each time: capacity 100 asked
    // for 101 becomes 200.
    moved.reserve(std::max(capacity, 2 * bytes.capacity()));
    moved.append(bytes.constData(), bytes.size());
    importwipe::bytes(bytes);
    bytes = std::move(moved);
}

void append(QByteArray& bytes, QByteArrayView piece)
{
    if (piece.isEmpty()) return;
    reserve(bytes, bytes.size() + piece.size());
    bytes.append(piece);
}

}  // namespace importwipe
