/*
 * Reads dotted version numbers into lists of integers and compares them part by part. Text that
 * parse() rejects makes compare() return nothing, which isNewer() turns into false.
 */
#include "Packages/Tamsel/TamselVersion.h"

namespace TamselVersion {

namespace {
constexpr int kMaxParts = 8;
constexpr int kMaxDigits = 18;  // keeps every part within 64 bits
}  // namespace

std::optional<QList<quint64>> parse(QStringView text)
{
    const QStringView t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    QList<quint64> parts;
    for (QStringView piece : t.split(u'.')) {
        // Splitting keeps empty pieces, so "1..2" and "1." are rejected here. The size test comes
        // before a ninth part would be added.
        if (piece.isEmpty() || piece.size() > kMaxDigits || parts.size() == kMaxParts) return std::nullopt;
        quint64 v = 0;
        for (QChar c : piece) {
            if (c < u'0' || c > u'9') return std::nullopt;
            v = v * 10 + quint64(c.unicode() - u'0');
        }
        parts.append(v);
    }
    return parts;
}

std::optional<int> compare(QStringView a, QStringView b)
{
    const auto pa = parse(a);
    const auto pb = parse(b);
    if (!pa || !pb) return std::nullopt;
    const qsizetype n = std::max(pa->size(), pb->size());
    for (qsizetype i = 0; i < n; ++i) {
        // The shorter list is padded with zeros. Parts compare as numbers, so "1.10" is newer than
        // "1.9".
        const quint64 x = i < pa->size() ? pa->at(i) : 0;
        const quint64 y = i < pb->size() ? pb->at(i) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool isNewer(QStringView candidate, QStringView running)
{
    const auto c = compare(candidate, running);
    return c && *c > 0;
}

}  // namespace TamselVersion
