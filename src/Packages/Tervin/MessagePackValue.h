#pragma once

// The package's MessagePack value tree and its wire codec.
//
// Values are immutable. Text, byte strings and extension data are UTF-8 / raw bytes: up to 16
// bytes inline, longer runs in a shared, reference-counted block. Arrays and maps share their
// elements the same way, so copying any value is cheap.
//
// A decoded tree lives in one arena: the input (shared when it is a QByteArray, else copied)
// and every container, bump-allocated. Its values borrow from the arena; the root and any value
// copied out of the tree hold a reference, so a kept sub-value keeps the whole arena alive.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <new>
#include <vector>

namespace Tervin {

enum class MessagePackError { invalidArgument, insufficientData, invalidData, nestingLimitExceeded };

// The error's case name ("insufficientData", ...).
const char* errorName(MessagePackError error);
inline QString description(MessagePackError error) { return QString::fromLatin1(errorName(error)); }

class MessagePackValue;
struct MessagePackEntry;

namespace detail {
struct ArenaChunk;
// A reference-counted block behind byte runs and containers: bytes following the header, a
// shared input array, the elements of one container, or a decoder's arena (the input plus
// every container of one decoded tree).
struct SharedBytes {
    enum class Kind : std::uint8_t { Tail, Values, Entries, Arena };
    std::atomic<std::size_t> refs{1};
    Kind kind = Kind::Tail;
    std::uint32_t count = 0;  // elements of a Values or Entries block
    QByteArray holder;        // the shared input of an arena
    ArenaChunk* chunks = nullptr;
    char* tail() { return reinterpret_cast<char*>(this + 1); }
};
void destroyShared(SharedBytes* s);
}  // namespace detail

// An immutable run of bytes. Up to 16 bytes are held inline; longer runs share a
// reference-counted block (for decoded values, the decoder's input) among their copies.
class ByteRun {
public:
    static constexpr std::uint32_t kInline = 16;

    ByteRun() { std::memset(m_u.inl, 0, kInline); }
    explicit ByteRun(QByteArrayView bytes);  // copies
    ByteRun(detail::SharedBytes* owner, const char* data, std::uint32_t size);  // shares `owner`
    // The same, where at least 16 bytes from `data` are readable (copies inline runs in one move).
    ByteRun(detail::SharedBytes* owner, const char* data, std::uint32_t size, std::size_t readable)
    {
        m_size = size;
        if (size <= kInline) {
            if (readable >= kInline) std::memcpy(m_u.inl, data, kInline);
            else if (size) std::memcpy(m_u.inl, data, size);
            return;
        }
        m_flags = 0;
        retain(owner);
        m_u.ext.owner = owner;
        m_u.ext.ptr = data;
    }
    ByteRun(const ByteRun& o) : m_u(o.m_u), m_size(o.m_size), m_tag(o.m_tag), m_flags(std::uint8_t(o.m_flags & ~kBorrowedFlag))
    {
        if (!isInline()) retain(m_u.ext.owner);
    }
    ByteRun(ByteRun&& o) noexcept : m_u(o.m_u), m_size(o.m_size), m_tag(o.m_tag), m_flags(o.m_flags)
    {
        o.m_size = 0;
        o.m_flags = kInlineFlag;
    }
    ByteRun& operator=(const ByteRun& o)
    {
        if (this != &o) {
            ByteRun copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    ByteRun& operator=(ByteRun&& o) noexcept
    {
        if (this != &o) {
            if (owns()) release(m_u.ext.owner);
            m_u = o.m_u;
            m_size = o.m_size;
            m_tag = o.m_tag;
            m_flags = o.m_flags;
            o.m_size = 0;
            o.m_flags = kInlineFlag;
        }
        return *this;
    }
    ~ByteRun()
    {
        if (owns()) release(m_u.ext.owner);
    }

    const char* data() const { return isInline() ? m_u.inl : m_u.ext.ptr; }
    std::uint32_t size() const { return m_size; }
    QByteArrayView view() const { return QByteArrayView(data(), qsizetype(m_size)); }
    std::string_view stringView() const { return std::string_view(data(), m_size); }
    bool sameBytes(const ByteRun& o) const
    {
        return m_size == o.m_size && (m_size == 0 || std::memcmp(data(), o.data(), m_size) == 0);
    }

    // A spare byte carried in the padding (the type code of an extension value).
    std::int8_t tag() const { return m_tag; }
    void setTag(std::int8_t t) { m_tag = t; }

    // Whether the bytes are known to be all ASCII (set for text).
    bool asciiKnown() const { return m_flags & kAsciiKnownFlag; }
    bool ascii() const { return m_flags & kAsciiFlag; }
    void setAscii(bool a) { m_flags = std::uint8_t((m_flags & (kInlineFlag | kBorrowedFlag)) | kAsciiKnownFlag | (a ? kAsciiFlag : 0)); }

    // A run inside a decoder's arena that holds no reference of its own (the arena's owner
    // does); copies of it take a reference. At least 16 bytes from `data` must be readable, or
    // `readable` says how many are.
    struct Borrow {};
    ByteRun(Borrow, detail::SharedBytes* owner, const char* data, std::uint32_t size, std::size_t readable)
    {
        m_size = size;
        if (size <= kInline) {
            if (readable >= kInline) {
                std::memcpy(m_u.inl, data, kInline);
            } else {
                std::memset(m_u.inl, 0, kInline);
                if (size) std::memcpy(m_u.inl, data, size);
            }
            return;
        }
        m_flags = kBorrowedFlag;
        m_u.ext.owner = owner;
        m_u.ext.ptr = data;
    }
    // The same for text whose ASCII-ness is already known (the flags are set in one store).
    ByteRun(Borrow, detail::SharedBytes* owner, const char* data, std::uint32_t size, std::size_t readable, bool ascii)
        : ByteRun(Borrow{}, owner, data, size, readable)
    {
        m_flags = std::uint8_t(m_flags | kAsciiKnownFlag | (ascii ? kAsciiFlag : 0));
    }
    bool isInlineRun() const { return isInline(); }

    // Reference counting of shared blocks (for the decoder).
    static void retain(detail::SharedBytes* s) { s->refs.fetch_add(1, std::memory_order_relaxed); }
    static void release(detail::SharedBytes* s)
    {
        if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) detail::destroyShared(s);
    }

private:
    static constexpr std::uint8_t kInlineFlag = 1, kAsciiKnownFlag = 2, kAsciiFlag = 4, kBorrowedFlag = 8;
    bool isInline() const { return m_flags & kInlineFlag; }
    bool owns() const { return !(m_flags & (kInlineFlag | kBorrowedFlag)); }

    struct Ext {
        detail::SharedBytes* owner;
        const char* ptr;
    };
    union Storage {
        Ext ext;
        char inl[kInline];
    } m_u;
    std::uint32_t m_size = 0;
    std::int8_t m_tag = 0;
    std::uint8_t m_flags = kInlineFlag;
};

// The array case: a view of shared, immutable elements.
class MessagePackArray {
public:
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    inline const MessagePackValue* begin() const;
    inline const MessagePackValue* end() const;
    inline const MessagePackValue& operator[](std::size_t i) const;

private:
    friend class MessagePackValue;
    friend class Decoder;
    const void* m_data;
    detail::SharedBytes* m_owner;
    std::uint32_t m_size;
};

// The map case: entries with unique keys (under value equality). Iteration gives the entries in
// the order their keys first appeared; a later entry with an equal key replaced that entry's
// value.
class MessagePackMap {
public:
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    inline const MessagePackEntry* begin() const;
    inline const MessagePackEntry* end() const;
    inline const MessagePackEntry& operator[](std::size_t i) const;
    const MessagePackMap& entries() const { return *this; }

    const MessagePackValue* find(const MessagePackValue& key) const;

    bool operator==(const MessagePackMap& o) const;

private:
    friend class MessagePackValue;
    friend class Decoder;
    const void* m_data;
    detail::SharedBytes* m_owner;
    std::uint32_t m_size;
};

class MessagePackValue {
public:
    enum class Type : std::uint8_t { Bool, Int, UInt, Float, Double, String, Binary, Array, Map, Extended, Nil };

    // Builders of the container cases; the built values share their elements immutably.
    using Array = std::vector<MessagePackValue>;
    using Entries = std::vector<MessagePackEntry>;

    struct Text {
        ByteRun bytes;
    };
    struct Binary {
        ByteRun bytes;
    };
    struct Extended {
        ByteRun data;  // the type code rides in data.tag()
    };
    struct Nil {};

    // Literal constructions: nil, booleans, integers (signed types give `int`, unsigned types
    // give `uint`), floats, doubles, text.
    MessagePackValue() : m_type(Type::Nil) {}
    MessagePackValue(std::nullptr_t) : MessagePackValue() {}
    MessagePackValue(bool v) : m_type(Type::Bool) { m_u.b = v; }
    MessagePackValue(int v) : m_type(Type::Int) { m_u.i = v; }
    MessagePackValue(long v) : m_type(Type::Int) { m_u.i = v; }
    MessagePackValue(long long v) : m_type(Type::Int) { m_u.i = v; }
    MessagePackValue(unsigned v) : m_type(Type::UInt) { m_u.u = v; }
    MessagePackValue(unsigned long v) : m_type(Type::UInt) { m_u.u = v; }
    MessagePackValue(unsigned long long v) : m_type(Type::UInt) { m_u.u = v; }
    MessagePackValue(float v) : m_type(Type::Float) { m_u.f = v; }
    MessagePackValue(double v) : m_type(Type::Double) { m_u.d = v; }
    MessagePackValue(const char* utf8) : MessagePackValue(string(std::string_view(utf8))) {}
    MessagePackValue(std::string_view utf8) : MessagePackValue(string(utf8)) {}
    MessagePackValue(const std::string& utf8) : MessagePackValue(string(std::string_view(utf8))) {}
    MessagePackValue(const QString& text) : MessagePackValue(string(text)) {}
    MessagePackValue(Array a);
    MessagePackValue(Text t) : m_type(Type::String) { new (&m_u.run) ByteRun(std::move(t.bytes)); }
    MessagePackValue(Binary b) : m_type(Type::Binary) { new (&m_u.run) ByteRun(std::move(b.bytes)); }
    MessagePackValue(Extended e) : m_type(Type::Extended) { new (&m_u.run) ByteRun(std::move(e.data)); }

    MessagePackValue(const MessagePackValue& o) : m_type(o.m_type), m_borrowed(false) { copyFrom(o); }
    MessagePackValue(MessagePackValue&& o) noexcept : m_type(o.m_type), m_borrowed(o.m_borrowed) { moveFrom(std::move(o)); }
    MessagePackValue& operator=(const MessagePackValue& o)
    {
        if (this != &o) {
            MessagePackValue copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    MessagePackValue& operator=(MessagePackValue&& o) noexcept
    {
        if (this != &o) {
            destroy();
            m_type = o.m_type;
            m_borrowed = o.m_borrowed;
            moveFrom(std::move(o));
        }
        return *this;
    }
    ~MessagePackValue() { destroy(); }

    static MessagePackValue nil() { return MessagePackValue(); }
    static MessagePackValue int64(std::int64_t v) { return MessagePackValue((long long)v); }
    static MessagePackValue uint64(std::uint64_t v) { return MessagePackValue((unsigned long long)v); }
    static MessagePackValue string(std::string_view utf8);
    static MessagePackValue string(const QString& text);
    static MessagePackValue string(ByteRun utf8) { return Text{std::move(utf8)}; }
    static MessagePackValue binary(QByteArrayView bytes) { return Binary{ByteRun(bytes)}; }
    static MessagePackValue binary(ByteRun bytes) { return Binary{std::move(bytes)}; }
    static MessagePackValue extended(std::int8_t type, QByteArrayView bytes);
    static MessagePackValue array(std::initializer_list<MessagePackValue> items) { return Array(items); }
    static MessagePackValue array(Array items) { return MessagePackValue(std::move(items)); }
    // A later pair with a key equal to an earlier one replaces that entry's value.
    static MessagePackValue map(std::initializer_list<std::pair<MessagePackValue, MessagePackValue>> pairs);
    static MessagePackValue map(Entries entries);

    Type type() const { return m_type; }
    bool isNil() const { return m_type == Type::Nil; }

    const bool* boolPtr() const { return m_type == Type::Bool ? &m_u.b : nullptr; }
    const std::int64_t* intPtr() const { return m_type == Type::Int ? &m_u.i : nullptr; }
    const std::uint64_t* uintPtr() const { return m_type == Type::UInt ? &m_u.u : nullptr; }
    const float* floatPtr() const { return m_type == Type::Float ? &m_u.f : nullptr; }
    const double* doublePtr() const { return m_type == Type::Double ? &m_u.d : nullptr; }
    // UTF-8 bytes of a text value.
    const ByteRun* stringPtr() const { return m_type == Type::String ? &m_u.run : nullptr; }
    const ByteRun* binaryPtr() const { return m_type == Type::Binary ? &m_u.run : nullptr; }
    const MessagePackArray* arrayPtr() const { return m_type == Type::Array ? &m_u.arr : nullptr; }
    const MessagePackMap* mapPtr() const { return m_type == Type::Map ? &m_u.map : nullptr; }
    // Data of an extension value; its type code is extendedType().
    const ByteRun* extendedPtr() const { return m_type == Type::Extended ? &m_u.run : nullptr; }
    std::int8_t extendedType() const { return m_type == Type::Extended ? m_u.run.tag() : 0; }

    QString stringValue() const;  // empty for other cases

    // Equality as the package defines it: IEEE comparison of floats, canonical equivalence of
    // text, `int` equals `uint` for equal non-negative values, no other cross-case equality.
    bool operator==(const MessagePackValue& o) const;
    bool operator!=(const MessagePackValue& o) const { return !(*this == o); }

    // The package's hash: scalars by payload (consistent with equality), binary by byte count,
    // arrays and maps by count, nil 0, extensions 31 * hash(type) + byte count.
    std::size_t hash() const;

    QString description() const;

private:
    friend class Decoder;

    // In-place setters for the decoder, which only ever fills values that are still nil (so
    // there is nothing to destroy first).
    void setBool(bool v) { Q_ASSERT(m_type == Type::Nil); m_type = Type::Bool; m_u.b = v; }
    void setInt(std::int64_t v) { Q_ASSERT(m_type == Type::Nil); m_type = Type::Int; m_u.i = v; }
    void setUInt(std::uint64_t v) { Q_ASSERT(m_type == Type::Nil); m_type = Type::UInt; m_u.u = v; }
    void setFloat(float v) { Q_ASSERT(m_type == Type::Nil); m_type = Type::Float; m_u.f = v; }
    void setDouble(double v) { Q_ASSERT(m_type == Type::Nil); m_type = Type::Double; m_u.d = v; }
    template <typename... A>
    ByteRun& emplaceRun(Type t, A&&... a)
    {
        Q_ASSERT(m_type == Type::Nil);
        m_type = t;
        return *new (&m_u.run) ByteRun(std::forward<A>(a)...);
    }

    // A decoded root takes its own reference to the arena its contents borrow from.
    void adoptFromArena()
    {
        switch (m_type) {
        case Type::String:
        case Type::Binary:
        case Type::Extended: m_u.run = ByteRun(m_u.run); break;
        case Type::Array:
        case Type::Map:
            if (m_borrowed) {
                ByteRun::retain(m_type == Type::Array ? m_u.arr.m_owner : m_u.map.m_owner);
                m_borrowed = false;
            }
            break;
        default: break;
        }
    }

    inline void destroy() noexcept;
    inline void copyFrom(const MessagePackValue& o);
    inline void moveFrom(MessagePackValue&& o) noexcept;

    Type m_type;
    bool m_borrowed = false;  // a container inside a decoder's arena: holds no reference
    union Payload {
        Payload() : u(0) {}
        ~Payload() {}
        bool b;
        std::int64_t i;
        std::uint64_t u;
        float f;
        double d;
        ByteRun run;  // text, binary, extension data
        MessagePackArray arr;
        MessagePackMap map;
    } m_u;
};

struct MessagePackEntry {
    MessagePackValue key;
    MessagePackValue value;
};

inline void MessagePackValue::destroy() noexcept
{
    switch (m_type) {
    case Type::String:
    case Type::Binary:
    case Type::Extended: m_u.run.~ByteRun(); break;
    case Type::Array:
        if (!m_borrowed) ByteRun::release(m_u.arr.m_owner);
        break;
    case Type::Map:
        if (!m_borrowed) ByteRun::release(m_u.map.m_owner);
        break;
    default: break;
    }
}

inline void MessagePackValue::copyFrom(const MessagePackValue& o)
{
    switch (o.m_type) {
    case Type::String:
    case Type::Binary:
    case Type::Extended: new (&m_u.run) ByteRun(o.m_u.run); break;
    case Type::Array:
        m_u.arr = o.m_u.arr;
        ByteRun::retain(m_u.arr.m_owner);
        break;
    case Type::Map:
        m_u.map = o.m_u.map;
        ByteRun::retain(m_u.map.m_owner);
        break;
    default: m_u.u = o.m_u.u; break;  // scalars: the 8 payload bytes
    }
}

inline void MessagePackValue::moveFrom(MessagePackValue&& o) noexcept
{
    switch (o.m_type) {
    case Type::String:
    case Type::Binary:
    case Type::Extended: new (&m_u.run) ByteRun(std::move(o.m_u.run)); break;
    case Type::Array:
        m_u.arr = o.m_u.arr;
        o.m_type = Type::Nil;
        break;
    case Type::Map:
        m_u.map = o.m_u.map;
        o.m_type = Type::Nil;
        break;
    default: m_u.u = o.m_u.u; break;
    }
}

inline const MessagePackValue* MessagePackArray::begin() const { return static_cast<const MessagePackValue*>(m_data); }
inline const MessagePackValue* MessagePackArray::end() const { return begin() + m_size; }
inline const MessagePackValue& MessagePackArray::operator[](std::size_t i) const { return begin()[i]; }
inline const MessagePackEntry* MessagePackMap::begin() const { return static_cast<const MessagePackEntry*>(m_data); }
inline const MessagePackEntry* MessagePackMap::end() const { return begin() + m_size; }
inline const MessagePackEntry& MessagePackMap::operator[](std::size_t i) const { return begin()[i]; }

// Encodes one value. Forms: the shortest, except that −128, −32,768 and −2,147,483,648 take the
// next wider signed form, one-byte text goes up to 25 bytes and one-byte arrays and maps up to
// 14 entries. Map entries are written in the map's iteration order.
QByteArray encode(const MessagePackValue& value);
// Appends the encoding of `value` to `out`.
void encodeInto(const MessagePackValue& value, QByteArray& out);

// The result of decoding one value: the value and the bytes after it, or the error.
class DecodeResult {
public:
    DecodeResult(MessagePackValue v, QByteArrayView remaining) : m_value(std::move(v)), m_remaining(remaining) {}
    DecodeResult(MessagePackError e) : m_error(e) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const MessagePackValue& value() const { return *m_value; }
    MessagePackValue& value() { return *m_value; }
    MessagePackValue takeValue() { return std::move(*m_value); }
    // The bytes after the decoded value (a view into the caller's input).
    QByteArrayView remaining() const { return m_remaining; }
    MessagePackError error() const { return m_error; }

private:
    std::optional<MessagePackValue> m_value;
    QByteArrayView m_remaining;
    MessagePackError m_error = MessagePackError::invalidArgument;
};

// Decodes the first value of `bytes`. At most 32 levels of containers; container counts are
// checked against the remaining input before anything is reserved.
DecodeResult decode(QByteArrayView bytes);
// The same; texts and byte strings of the result share the array's data instead of a copy
// (an array made by QByteArray::fromRawData is copied).
DecodeResult decode(const QByteArray& bytes);

// The deep hash used to index map keys: consistent with equality, but every byte and element
// counts (the package hash above reduces containers to their sizes).
std::size_t keyHash(const MessagePackValue& value);

}  // namespace Tervin

template <>
struct std::hash<Tervin::MessagePackValue> {
    std::size_t operator()(const Tervin::MessagePackValue& v) const { return v.hash(); }
};
