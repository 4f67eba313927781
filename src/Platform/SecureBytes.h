#pragma once

// A byte buffer for secrets that overwrites its memory with zeros (sodium_memzero) whenever the
// bytes leave it: on destruction, on assignment of new bytes, on clear(). Copies are explicit
// (copy constructor and toByteArray()), so that it is visible in the code where a secret is
// duplicated into memory that this type no longer controls.

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <vector>

class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(const QByteArray& bytes);
    SecureBytes(const unsigned char* data, std::size_t size);
    explicit SecureBytes(std::size_t size);  // zero-filled
    SecureBytes(const SecureBytes& other);
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(const SecureBytes& other);
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes();

    bool isEmpty() const { return m_bytes.empty(); }
    std::size_t size() const { return m_bytes.size(); }
    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }

    // Zeroes the bytes in place and empties the buffer.
    void wipe();
    // A plain copy for APIs that take QByteArray; the caller owns (and should wipe) that copy.
    QByteArray toByteArray() const;

    // Constant-time comparison; buffers of different lengths are unequal.
    bool equals(const QByteArray& other) const;
    bool operator==(const SecureBytes& other) const;

    // Test hook: called with each buffer right after it was zeroed and before it is released
    // (wipeByteArray's too).
    using WipeObserver = std::function<void(const unsigned char* data, std::size_t size)>;
    static void setWipeObserver(WipeObserver observer);

private:
    std::vector<unsigned char> m_bytes;
};

// Zeroes a QByteArray's own bytes in place (detaching first would zero a private copy only, so
// this touches the shared data on purpose) and empties it.
void wipeByteArray(QByteArray& bytes);
