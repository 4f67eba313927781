#include "Support/Utf8Tail.h"

namespace {

// The length of the well-formed sequence at `i`, or 0 when none starts there (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF).
int sequenceLength(const unsigned char* p, qsizetype i, qsizetype n)
{
    const unsigned char b = p[i];
    auto cont = [&](qsizetype k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return k < n && p[k] >= lo && p[k] <= hi;
    };
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (b == 0xE0) return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
    if (b == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
    if (b == 0xF0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (b == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    return 0;
}

}  // namespace

qsizetype validUtf8SuffixStart(const QByteArray& bytes, qsizetype from)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype start = std::max<qsizetype>(from, 0);
    qsizetype i = start;
    while (i < n) {
        const int len = sequenceLength(p, i, n);
        if (len == 0) {
            // Every suffix that begins at or before this byte contains it: start after it.
            start = i = i + 1;
            continue;
        }
        i += len;
    }
    return std::min(start, n);
}
