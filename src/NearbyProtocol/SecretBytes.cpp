/*
 * Allocates, copies, moves and wipes a heap buffer of key bytes. Construction from existing bytes
 * goes through the zero-filling constructor, and destruction and assignment go through wipe(),
 * which clears the old bytes before their memory is freed. An empty buffer is a null pointer with
 * size 0.
 */
#include "NearbyProtocol/SecretBytes.h"

#include <sodium.h>

#include <cstring>

SecretBytes::SecretBytes(std::size_t size)
{
    if (size > 0) {
        m_data = std::make_unique<unsigned char[]>(size);
        std::memset(m_data.get(), 0, size);
        m_size = size;
    }
}

SecretBytes::SecretBytes(const unsigned char* data, std::size_t size) : SecretBytes(size)
{
    if (size > 0)
        std::memcpy(m_data.get(), data, size);
}

SecretBytes SecretBytes::fromBytes(const QByteArray& bytes)
{
    return SecretBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
}

SecretBytes::~SecretBytes() { wipe(); }

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.data(), other.size()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other)
{
    if (this != &other) {
        // The copy exists before the old bytes are wiped, so a failed allocation leaves this
        // buffer unchanged.
        SecretBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_data(std::move(other.m_data)), m_size(other.m_size)
{
    // The pointer has already moved; without this the source would still report bytes it no longer
    // holds.
    other.m_size = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_data = std::move(other.m_data);
        m_size = other.m_size;
        other.m_size = 0;
    }
    return *this;
}

void SecretBytes::wipe()
{
    if (m_data && m_size > 0)
        sodium_memzero(m_data.get(), m_size);
    m_data.reset();
    m_size = 0;
}

QByteArray SecretBytes::toByteArray() const
{
    return m_size ? QByteArray(reinterpret_cast<const char*>(m_data.get()), qsizetype(m_size)) : QByteArray();
}

bool SecretBytes::equals(const SecretBytes& other) const
{
    if (m_size != other.m_size)
        return false;
    if (m_size == 0)
        return true;
    return sodium_memcmp(m_data.get(), other.m_data.get(), m_size) == 0;
}
