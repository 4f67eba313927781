#include "Passwords/Editor/PswdGenerator.h"

#include <sodium.h>

namespace PswdGenerator {

ByteSource systemSource()
{
    // Safe to call more than once; a library that cannot start is a failed source.
    const bool ready = sodium_init() >= 0;
    return [ready](std::uint8_t& out) {
        if (!ready) return false;
        randombytes_buf(&out, 1);
        return true;
    };
}

QString pool(bool upper, bool lower, bool digits, bool symbols)
{
    QString p;
    if (upper) p += upperChars;
    if (lower) p += lowerChars;
    if (digits) p += digitChars;
    if (symbols) p += symbolChars;
    return p;
}

Result generate(int length, bool upper, bool lower, bool digits, bool symbols,
                                         const ByteSource& source)
{
    if (length < minLength || length > maxLength) return {{}, Failure::invalidLength};
    const QString p = pool(upper, lower, digits, symbols);
    const int n = int(p.size());
    if (n == 0) return {};
    // Bytes at or above the limit would favour the first characters of the pool.
    const int limit = 256 - (256 % n);
    QString out;
    out.reserve(length);
    for (int i = 0; i < length; ++i) {
        for (;;) {
            std::uint8_t byte = 0;
            if (!source || !source(byte)) return {{}, Failure::randomUnavailable};
            if (byte >= limit) continue;
            out += p.at(byte % n);
            break;
        }
    }
    return {out, std::nullopt};
}

}  // namespace PswdGenerator
