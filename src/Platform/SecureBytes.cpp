/*
 * Holds secret bytes in a vector and overwrites them with zeros before that memory is emptied,
 * refilled or freed. Destruction, wipe() and assignment share one zeroing helper, which
 * wipeByteArray() also uses on a QByteArray. The helper then shows the zeroed buffer to a
 * process-wide observer while holding its mutex, so an observer must not wipe a non-empty buffer
 * or call setWipeObserver() itself.
 */
#include "Platform/SecureBytes.h"

#include <sodium.h>

#include <mutex>

namespace {
std::mutex g_observerMutex;
SecureBytes::WipeObserver g_observer;

void zero(unsigned char* data, std::size_t size)
{
    if (size == 0)
        return;
    // The optimiser may drop a plain memset on memory about to be freed; sodium_memzero is made to
    // survive that.
    sodium_memzero(data, size);
    std::lock_guard lock(g_observerMutex);
    if (g_observer)
        g_observer(data, size);
}

void zero(std::vector<unsigned char>& v)
{
    zero(v.data(), v.size());
}
}  // namespace

SecureBytes::SecureBytes(const QByteArray& bytes)
    : m_bytes(reinterpret_cast<const unsigned char*>(bytes.constData()),
              reinterpret_cast<const unsigned char*>(bytes.constData()) + bytes.size())
{
}

SecureBytes::SecureBytes(const unsigned char* data, std::size_t size) : m_bytes(data, data + size) {}

SecureBytes::SecureBytes(std::size_t size) : m_bytes(size, 0) {}

SecureBytes::SecureBytes(const SecureBytes& other) : m_bytes(other.m_bytes) {}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

SecureBytes& SecureBytes::operator=(const SecureBytes& other)
{
    if (this != &other) {
        // Wiping comes before the copy because the vector may free its old block while growing,
        // with the previous secret still in it.
        wipe();
        m_bytes = other.m_bytes;
    }
    return *this;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

SecureBytes::~SecureBytes()
{
    zero(m_bytes);
}

void SecureBytes::wipe()
{
    zero(m_bytes);
    m_bytes.clear();
}

QByteArray SecureBytes::toByteArray() const
{
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), qsizetype(m_bytes.size()));
}

bool SecureBytes::equals(const QByteArray& other) const
{
    if (std::size_t(other.size()) != m_bytes.size())
        return false;
    if (m_bytes.empty())
        return true;
    return sodium_memcmp(m_bytes.data(), other.constData(), m_bytes.size()) == 0;
}

bool SecureBytes::operator==(const SecureBytes& other) const
{
    if (other.m_bytes.size() != m_bytes.size())
        return false;
    if (m_bytes.empty())
        return true;
    return sodium_memcmp(m_bytes.data(), other.m_bytes.data(), m_bytes.size()) == 0;
}

void SecureBytes::setWipeObserver(WipeObserver observer)
{
    std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

void wipeByteArray(QByteArray& bytes)
{
    if (!bytes.isEmpty() && !bytes.isDetached()) {
        // Shared with another QByteArray that still needs the bytes: leave them to it.
        bytes.clear();
        return;
    }
    // A shared array has already returned above, so data() does not detach here and the zeros land
    // in the original buffer, not in a fresh copy.
    if (!bytes.isEmpty())
        zero(reinterpret_cast<unsigned char*>(bytes.data()), size_t(bytes.size()));
    bytes.clear();
}
