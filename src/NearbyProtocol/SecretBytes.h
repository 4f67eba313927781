#pragma once

#include "Platform/SecureBytes.h"  // wipeByteArray

// A byte buffer for key material: fixed size once made, wiped with sodium_memzero when it is
// destroyed, cleared, overwritten by assignment or moved from. It never reallocates, so no stale
// copy of a key is left behind in freed memory.

#include <QByteArray>

#include <cstddef>
#include <memory>

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);  // zero-filled
    SecretBytes(const unsigned char* data, std::size_t size);
    static SecretBytes fromBytes(const QByteArray& bytes);
    ~SecretBytes();

    SecretBytes(const SecretBytes& other);
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;

    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    unsigned char* data() { return m_data.get(); }
    const unsigned char* data() const { return m_data.get(); }

    // Wipes and empties the buffer.
    void wipe();
    // A plain copy for callers that hand the bytes to non-secret code (tests, wire output).
    QByteArray toByteArray() const;
    // Constant-time equality (sizes compared first).
    bool equals(const SecretBytes& other) const;

private:
    std::unique_ptr<unsigned char[]> m_data;
    std::size_t m_size = 0;
};


