#pragma once

// The byte writer shared by the package's two writers. They differ only at a few boundaries:
// the value encoder keeps one-byte text up to 25 bytes, one-byte arrays and maps up to 14 entries
// and writes −128, −32,768 and −2,147,483,648 one form wider; the sorted writer uses the
// shortest forms everywhere.

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Tervin {
class MessagePackValue;
}

namespace Tervin::wire {

// What the writers pack may be secret (a password's fields): every buffer they let go of is
// overwritten first, so that no copy of it is left in freed memory.
void wipe(char* data, std::size_t size);
// Test hook: sees each buffer right before it is overwritten.
using WipeObserver = void (*)(const char* data, std::size_t size);
void setWipeObserver(WipeObserver observer);

struct Forms {
    std::uint32_t fixStrMax;        // longest text in the one-byte form
    std::size_t fixContainerMax;    // most entries in the one-byte array and map forms
    bool widerNegativeBoundaries;   // −128 as 0xd1, −32,768 as 0xd2, −2^31 as 0xd3
};

inline constexpr Forms encoderForms{25, 14, true};
inline constexpr Forms sortedForms{31, 15, false};

// Appends to a QByteArray through a raw cursor; the array is trimmed to the written size when
// the writer goes away.
class Writer {
public:
    explicit Writer(QByteArray& out) : m_out(out)
    {
        const qsizetype used = out.size();
        m_out.resize(std::max<qsizetype>(used + 256, out.capacity()));
        m_p = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }
    ~Writer() { m_out.truncate(m_p - m_out.data()); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    qsizetype position() const { return m_p - m_out.data(); }
    // Drops everything written after `pos` (a failed element).
    void rewind(qsizetype pos) { m_p = m_out.data() + pos; }

    inline void need(std::size_t n)
    {
        if (std::size_t(m_end - m_p) < n) grow(n);
    }
    inline void u8(std::uint8_t b) { *m_p++ = char(b); }
    inline void be16(std::uint16_t v)
    {
        m_p[0] = char(v >> 8);
        m_p[1] = char(v);
        m_p += 2;
    }
    inline void be32(std::uint32_t v)
    {
        v = __builtin_bswap32(v);
        std::memcpy(m_p, &v, 4);
        m_p += 4;
    }
    inline void be64(std::uint64_t v)
    {
        v = __builtin_bswap64(v);
        std::memcpy(m_p, &v, 8);
        m_p += 8;
    }
    inline void raw(const char* d, std::size_t n)
    {
        if (n) std::memcpy(m_p, d, n);
        m_p += n;
    }
    // Room for `n` more bytes at the cursor; the caller fills them and calls advance().
    inline char* cursor() { return m_p; }
    inline void advance(std::size_t n) { m_p += n; }

    void nil()
    {
        need(1);
        u8(0xc0);
    }
    void boolean(bool v)
    {
        need(1);
        u8(v ? 0xc3 : 0xc2);
    }
    void f32(std::uint32_t bits)
    {
        need(5);
        u8(0xca);
        be32(bits);
    }
    void f64(std::uint64_t bits)
    {
        need(9);
        u8(0xcb);
        be64(bits);
    }

    void uint(std::uint64_t v)
    {
        need(9);
        if (v <= 0x7f) {
            u8(std::uint8_t(v));
        } else if (v <= 0xff) {
            u8(0xcc);
            u8(std::uint8_t(v));
        } else if (v <= 0xffff) {
            u8(0xcd);
            be16(std::uint16_t(v));
        } else if (v <= 0xffffffffULL) {
            u8(0xce);
            be32(std::uint32_t(v));
        } else {
            u8(0xcf);
            be64(v);
        }
    }

    void sint(std::int64_t v, const Forms& f)
    {
        if (v >= 0) return uint(std::uint64_t(v));
        need(9);
        const std::int64_t w = f.widerNegativeBoundaries ? 1 : 0;
        if (v >= -32) {
            u8(std::uint8_t(v));
        } else if (v >= -128 + w) {
            u8(0xd0);
            u8(std::uint8_t(v));
        } else if (v >= -32768 + w) {
            u8(0xd1);
            be16(std::uint16_t(v));
        } else if (v >= -2147483648LL + w) {
            u8(0xd2);
            be32(std::uint32_t(v));
        } else {
            u8(0xd3);
            be64(std::uint64_t(v));
        }
    }

    void strHeader(std::uint32_t n, const Forms& f)
    {
        need(5);
        if (n <= f.fixStrMax) {
            u8(std::uint8_t(0xa0 | n));
        } else if (n <= 0xff) {
            u8(0xd9);
            u8(std::uint8_t(n));
        } else if (n <= 0xffff) {
            u8(0xda);
            be16(std::uint16_t(n));
        } else {
            u8(0xdb);
            be32(n);
        }
    }
    void str(const char* d, std::uint32_t n, const Forms& f)
    {
        need(5 + std::size_t(n));
        strHeader(n, f);
        raw(d, n);
    }

    // Short text or bytes whose source has at least 16 readable bytes: copied as one block.
    void strShort(const char* d16, std::uint32_t n, const Forms& f)
    {
        need(5 + 16);
        strHeader(n, f);
        std::memcpy(m_p, d16, 16);
        m_p += n;
    }
    void binShort(const char* d16, std::uint32_t n)
    {
        need(2 + 16);
        u8(0xc4);
        u8(std::uint8_t(n));
        std::memcpy(m_p, d16, 16);
        m_p += n;
    }

    void bin(const char* d, std::uint32_t n)
    {
        need(5 + std::size_t(n));
        if (n <= 0xff) {
            u8(0xc4);
            u8(std::uint8_t(n));
        } else if (n <= 0xffff) {
            u8(0xc5);
            be16(std::uint16_t(n));
        } else {
            u8(0xc6);
            be32(n);
        }
        raw(d, n);
    }

    void arrayHeader(std::size_t n, const Forms& f) { container(n, f, 0x90, 0xdc, 0xdd); }
    void mapHeader(std::size_t n, const Forms& f) { container(n, f, 0x80, 0xde, 0xdf); }

    void ext(std::int8_t type, const char* d, std::uint32_t n)
    {
        need(6 + std::size_t(n));
        switch (n) {
        case 1: u8(0xd4); break;
        case 2: u8(0xd5); break;
        case 4: u8(0xd6); break;
        case 8: u8(0xd7); break;
        case 16: u8(0xd8); break;
        default:
            if (n <= 0xff) {
                u8(0xc7);
                u8(std::uint8_t(n));
            } else if (n <= 0xffff) {
                u8(0xc8);
                be16(std::uint16_t(n));
            } else {
                u8(0xc9);
                be32(n);
            }
        }
        u8(std::uint8_t(type));
        raw(d, n);
    }

private:
    void container(std::size_t n, const Forms& f, std::uint8_t fix, std::uint8_t f16, std::uint8_t f32)
    {
        need(5);
        if (n <= f.fixContainerMax) {
            u8(std::uint8_t(fix | n));
        } else if (n <= 0xffff) {
            u8(f16);
            be16(std::uint16_t(n));
        } else {
            u8(f32);
            be32(std::uint32_t(n));
        }
    }

    void grow(std::size_t n)
    {
        const qsizetype used = m_p - m_out.data();
        const qsizetype cap = std::max<qsizetype>(m_out.size() * 2, used + qsizetype(n) + 256);
        // Moved by hand rather than resized: a resize may release the old buffer with what was
        // written so far still in it.
        QByteArray bigger(cap, Qt::Uninitialized);
        if (used > 0) std::memcpy(bigger.data(), m_out.constData(), std::size_t(used));
        wipe(m_out.data(), std::size_t(m_out.size()));
        m_out.swap(bigger);
        m_p = m_out.data() + used;
        m_end = m_out.data() + cap;
    }

    QByteArray& m_out;
    char* m_p = nullptr;
    char* m_end = nullptr;
};

// Writes one value in the value encoder's forms.
void encodeValue(Writer& w, const MessagePackValue& value);

}  // namespace Tervin::wire
