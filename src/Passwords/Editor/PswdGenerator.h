#pragma once

// Random passwords drawn from up to four character classes. Each position is drawn on its own
// from the whole pool of the enabled classes with rejection sampling, so every pool character is
// equally likely; no class is forced to appear.
//
// Pure apart from the byte source; callable from any thread.

#include <QString>

#include <cstdint>
#include <optional>
#include <functional>

namespace PswdGenerator {

enum class Failure {
    invalidLength,      // the length is outside 8 to 64
    randomUnavailable,  // the byte source failed
};

// Fills one byte; false when the source failed.
using ByteSource = std::function<bool(std::uint8_t& out)>;

inline constexpr int minLength = 8;
inline constexpr int maxLength = 64;

// The classes, in pool order.
inline const QString upperChars = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
inline const QString lowerChars = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
inline const QString digitChars = QStringLiteral("0123456789");
inline const QString symbolChars = QStringLiteral("!@#$%^&*()_+-=[]{}|;:,.<>?");

// The system's cryptographic random source (libsodium).
ByteSource systemSource();

// The pool of the enabled classes, in class order.
QString pool(bool upper, bool lower, bool digits, bool symbols);

// What one generation gave: the password (empty when no class is enabled), or a failure and no
// text at all.
struct Result {
    QString text;
    std::optional<Failure> failure;
    bool ok() const { return !failure; }
};

// A password of `length` characters.
Result generate(int length, bool upper, bool lower, bool digits, bool symbols,
                                         const ByteSource& source = systemSource());

}  // namespace PswdGenerator
