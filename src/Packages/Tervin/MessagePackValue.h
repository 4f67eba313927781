#pragma once

// The package's MessagePack value tree and its wire codec.
//
// Text, byte strings and extension data are stored as UTF-8 / raw bytes in an immutable,
// reference-counted run. A decoded value shares one copy of the input among all its texts and
// byte strings, so decoding costs one copy of the input plus one allocation per container.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Tervin {

enum class MessagePackError { invalidArgument, insufficientData, invalidData, nestingLimitExceeded };

// The error's case name ("insufficientData", ...).
const char* errorName(MessagePackError error);
inline QString description(MessagePackError error) { return QString::fromLatin1(errorName(error)); }

namespace detail {
struct SharedBytes;
}

// An immutable run of bytes shared by its copies.
class ByteRun {
public:
    ByteRun() = default;
    explicit ByteRun(QByteArrayView bytes);  // copies
    ByteRun(detail::SharedBytes* owner, const char* data, std::uint32_t size);  // shares `owner`
    ByteRun(const ByteRun& o);
    ByteRun(ByteRun&& o) noexcept;
    ByteRun& operator=(const ByteRun& o);
    ByteRun& operator=(ByteRun&& o) noexcept;
    ~ByteRun();

    const char* data() const { return m_data; }
    std::uint32_t size() const { return m_size; }
    QByteArrayView view() const { return QByteArrayView(m_data, qsizetype(m_size)); }
    std::string_view stringView() const { return std::string_view(m_data, m_size); }
    bool sameBytes(const ByteRun& o) const { return view() == o.view(); }

    // A spare byte carried in the padding (the type code of an extension value).
    std::int8_t tag() const { return m_tag; }
    void setTag(std::int8_t t) { m_tag = t; }

private:
    detail::SharedBytes* m_owner = nullptr;
    const char* m_data = "";
    std::uint32_t m_size = 0;
    std::int8_t m_tag = 0;
};

class MessagePackValue;
struct MessagePackEntry;

// The map case: entries with unique keys (under value equality). Iteration gives the entries in
// the order their keys first appeared; a later entry with an equal key replaced that entry's
// value.
class MessagePackMap {
public:
    MessagePackMap() = default;
    // Builds a map from key/value pairs; a later pair with a key equal to an earlier one
    // replaces that entry's value.
    explicit MessagePackMap(std::vector<MessagePackEntry> entries);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const MessagePackEntry* begin() const;
    const MessagePackEntry* end() const;
    const std::vector<MessagePackEntry>& entries() const { return m_entries; }

    const MessagePackValue* find(const MessagePackValue& key) const;
    // Inserts or replaces.
    void set(MessagePackValue key, MessagePackValue value);

    bool operator==(const MessagePackMap& o) const;

private:
    friend class Decoder;
    void dedupe();
    std::vector<MessagePackEntry> m_entries;
};

class MessagePackValue {
public:
    enum class Type : std::uint8_t { Bool, Int, UInt, Float, Double, String, Binary, Array, Map, Extended, Nil };

    using Array = std::vector<MessagePackValue>;
    using Map = MessagePackMap;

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

    using Storage =
        std::variant<bool, std::int64_t, std::uint64_t, float, double, Text, Binary, Array, Map, Extended, Nil>;

    // Literal constructions: nil, booleans, integers (signed types give `int`, unsigned types
    // give `uint`), floats, doubles, text.
    MessagePackValue() : m_v(std::in_place_index<10>) {}
    MessagePackValue(std::nullptr_t) : MessagePackValue() {}
    MessagePackValue(bool v) : m_v(std::in_place_index<0>, v) {}
    MessagePackValue(int v) : m_v(std::in_place_index<1>, std::int64_t(v)) {}
    MessagePackValue(long v) : m_v(std::in_place_index<1>, std::int64_t(v)) {}
    MessagePackValue(long long v) : m_v(std::in_place_index<1>, std::int64_t(v)) {}
    MessagePackValue(unsigned v) : m_v(std::in_place_index<2>, std::uint64_t(v)) {}
    MessagePackValue(unsigned long v) : m_v(std::in_place_index<2>, std::uint64_t(v)) {}
    MessagePackValue(unsigned long long v) : m_v(std::in_place_index<2>, std::uint64_t(v)) {}
    MessagePackValue(float v) : m_v(std::in_place_index<3>, v) {}
    MessagePackValue(double v) : m_v(std::in_place_index<4>, v) {}
    MessagePackValue(const char* utf8) : MessagePackValue(string(std::string_view(utf8))) {}
    MessagePackValue(std::string_view utf8) : MessagePackValue(string(utf8)) {}
    MessagePackValue(const std::string& utf8) : MessagePackValue(string(std::string_view(utf8))) {}
    MessagePackValue(const QString& text) : MessagePackValue(string(text)) {}
    MessagePackValue(Array a) : m_v(std::in_place_index<7>, std::move(a)) {}
    MessagePackValue(Map m) : m_v(std::in_place_index<8>, std::move(m)) {}
    MessagePackValue(Text t) : m_v(std::in_place_index<5>, std::move(t)) {}
    MessagePackValue(Binary b) : m_v(std::in_place_index<6>, std::move(b)) {}
    MessagePackValue(Extended e) : m_v(std::in_place_index<9>, std::move(e)) {}

    static MessagePackValue nil() { return MessagePackValue(); }
    static MessagePackValue int64(std::int64_t v) { return MessagePackValue((long long)v); }
    static MessagePackValue uint64(std::uint64_t v) { return MessagePackValue((unsigned long long)v); }
    static MessagePackValue string(std::string_view utf8) { return Text{ByteRun(QByteArrayView(utf8.data(), qsizetype(utf8.size())))}; }
    static MessagePackValue string(const QString& text) { return Text{ByteRun(text.toUtf8())}; }
    static MessagePackValue string(ByteRun utf8) { return Text{std::move(utf8)}; }
    static MessagePackValue binary(QByteArrayView bytes) { return Binary{ByteRun(bytes)}; }
    static MessagePackValue binary(ByteRun bytes) { return Binary{std::move(bytes)}; }
    static MessagePackValue extended(std::int8_t type, QByteArrayView bytes);
    static MessagePackValue array(std::initializer_list<MessagePackValue> items) { return Array(items); }
    static MessagePackValue array(Array items) { return MessagePackValue(std::move(items)); }
    // A later pair with a key equal to an earlier one replaces that entry's value.
    static MessagePackValue map(std::initializer_list<std::pair<MessagePackValue, MessagePackValue>> pairs);
    static MessagePackValue map(std::vector<MessagePackEntry> entries);

    Type type() const { return Type(m_v.index()); }
    bool isNil() const { return type() == Type::Nil; }

    const bool* boolPtr() const { return std::get_if<0>(&m_v); }
    const std::int64_t* intPtr() const { return std::get_if<1>(&m_v); }
    const std::uint64_t* uintPtr() const { return std::get_if<2>(&m_v); }
    const float* floatPtr() const { return std::get_if<3>(&m_v); }
    const double* doublePtr() const { return std::get_if<4>(&m_v); }
    // UTF-8 bytes of a text value.
    const ByteRun* stringPtr() const { auto p = std::get_if<5>(&m_v); return p ? &p->bytes : nullptr; }
    const ByteRun* binaryPtr() const { auto p = std::get_if<6>(&m_v); return p ? &p->bytes : nullptr; }
    const Array* arrayPtr() const { return std::get_if<7>(&m_v); }
    const Map* mapPtr() const { return std::get_if<8>(&m_v); }
    // Data of an extension value; its type code is extendedType().
    const ByteRun* extendedPtr() const { auto p = std::get_if<9>(&m_v); return p ? &p->data : nullptr; }
    std::int8_t extendedType() const { auto p = extendedPtr(); return p ? p->tag() : 0; }

    QString stringValue() const;  // empty for other cases

    // Equality as the package defines it: IEEE comparison of floats, canonical equivalence of
    // text, `int` equals `uint` for equal non-negative values, no other cross-case equality.
    bool operator==(const MessagePackValue& o) const;
    bool operator!=(const MessagePackValue& o) const { return !(*this == o); }

    // The package's hash: scalars by payload (consistent with equality), binary by byte count,
    // arrays and maps by count, nil 0, extensions 31 * hash(type) + byte count.
    std::size_t hash() const;

    QString description() const;

    const Storage& storage() const { return m_v; }

private:
    Storage m_v;
};

struct MessagePackEntry {
    MessagePackValue key;
    MessagePackValue value;
};

inline const MessagePackEntry* MessagePackMap::begin() const { return m_entries.data(); }
inline const MessagePackEntry* MessagePackMap::end() const { return m_entries.data() + m_entries.size(); }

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

// The deep hash used to index map keys: consistent with equality, but every byte and element
// counts (the package hash above reduces containers to their sizes).
std::size_t keyHash(const MessagePackValue& value);

}  // namespace Tervin

template <>
struct std::hash<Tervin::MessagePackValue> {
    std::size_t operator()(const Tervin::MessagePackValue& v) const { return v.hash(); }
};
