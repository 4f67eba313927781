#pragma once

// The value of the Nearby protocol and its strict MessagePack subset: exactly one encoding per
// value, which the encoder writes and the decoder alone accepts, so that both ends of a session
// hash and compare identical bytes. Also the protocol's error type.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

enum class NearbyFailure {
    recordAuth,
    unsupportedVersion,
    malformed,
    oversize,
    unexpectedType,
    wrongIdentity,
    kxFailed,
    confirmInvalid,
    chunkViolation,
    digestMismatch,
    verOverflow,
};

// Reason string of a failure ("record_auth", ...).
QString nearbyFailureReason(NearbyFailure f);
std::optional<NearbyFailure> nearbyFailureFromReason(const QString& reason);
const std::vector<NearbyFailure>& nearbyAllFailures();

// The thrown form of a NearbyFailure.
class NearbyError : public std::exception {
public:
    explicit NearbyError(NearbyFailure f) : m_failure(f) {}
    NearbyFailure failure() const { return m_failure; }
    const char* what() const noexcept override;

private:
    NearbyFailure m_failure;
};

[[noreturn]] inline void nearbyThrow(NearbyFailure f) { throw NearbyError(f); }

struct NearbyMapEntry;

class NearbyValue {
public:
    enum class Kind { Bool, UInt, NegInt, Float64, Str, Bin, Array, Map, Null };
    using Array = std::vector<NearbyValue>;
    using Map = std::vector<NearbyMapEntry>;

    static constexpr int maxDepth = 32;

    // Special members are defined where NearbyMapEntry is complete.
    NearbyValue();  // null
    ~NearbyValue();
    NearbyValue(const NearbyValue&);
    NearbyValue(NearbyValue&&) noexcept;
    NearbyValue& operator=(const NearbyValue&);
    NearbyValue& operator=(NearbyValue&&) noexcept;

    static NearbyValue null() { return {}; }
    static NearbyValue boolean(bool b);
    static NearbyValue uint(quint64 n);
    // Any signed integer; the decoder produces negInt only for values below 0.
    static NearbyValue negInt(qint64 n);
    // A signed integer in its natural case: uint when not negative, negInt otherwise.
    static NearbyValue integer(qint64 n);
    static NearbyValue float64(double x);
    static NearbyValue str(const QByteArray& utf8);
    static NearbyValue str(const QString& text);
    static NearbyValue str(const char* text) { return str(QByteArray(text)); }
    static NearbyValue bin(const QByteArray& bytes);
    static NearbyValue array(Array items);
    static NearbyValue map(Map entries);
    // A map whose entries keep the given order (the encoder sorts them).
    static NearbyValue mapOf(const std::vector<std::pair<QString, NearbyValue>>& pairs);

    Kind kind() const { return m_kind; }
    bool isMap() const { return m_kind == Kind::Map; }
    bool isStr() const { return m_kind == Kind::Str; }
    bool isBin() const { return m_kind == Kind::Bin; }
    bool isUInt() const { return m_kind == Kind::UInt; }
    bool isInteger() const { return m_kind == Kind::UInt || m_kind == Kind::NegInt; }

    bool boolValue() const { return m_bool; }
    quint64 uintValue() const { return m_uint; }
    qint64 negIntValue() const { return m_int; }
    double floatValue() const { return m_float; }
    // Bytes of a str or bin.
    const QByteArray& bytes() const { return m_bytes; }
    const Array& arrayItems() const { return m_array; }
    const Map& mapEntries() const { return m_map; }

    // The map entry under `key` (first match), or nullptr.
    const NearbyValue* find(const QByteArray& key) const;

    // Strict codec. Both throw NearbyError(malformed) and return nothing partial: the appending
    // form leaves `out` as it was on failure.
    QByteArray encode() const;
    void encode(QByteArray& out, int depth) const;
    static NearbyValue decode(const QByteArray& bytes);

    // Protocol equality: integers by value across uint/negInt, floats by bit pattern, maps
    // independent of entry order.
    bool operator==(const NearbyValue& other) const;

private:
    void encodeInto(QByteArray& out, int depth) const;

    Kind m_kind = Kind::Null;
    bool m_bool = false;
    quint64 m_uint = 0;
    qint64 m_int = 0;
    double m_float = 0;
    QByteArray m_bytes;
    Array m_array;
    Map m_map;
};

struct NearbyMapEntry {
    QByteArray key;  // UTF-8 of the key text
    NearbyValue value;
};

// Well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool nearbyIsUtf8(const QByteArray& bytes);
// The UTF-8 bytes of an id text: 1 to 64 bytes, and only for text that UTF-8 can carry (a lone
// surrogate would be silently replaced, naming another identity).
std::optional<QByteArray> nearbyIdBytes(const QString& text);
// Number of Unicode scalars of well-formed UTF-8, or nothing.
std::optional<qsizetype> nearbyScalarCount(const QByteArray& bytes);
