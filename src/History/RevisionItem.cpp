/*
 * Turns record maps into revision entries. Each map goes through fromRecord, which returns nothing
 * when the id or version can't be read, and list gathers and sorts the rest.
 */
#include "History/RevisionItem.h"

#include "Records/RecordValues.h"

#include <algorithm>

namespace {

// A version stored as text is parsed as a decimal; other kinds go through toInt64.
std::optional<qint64> versionOf(const PlainValue* v)
{
    if (!v) return std::nullopt;
    if (const QString* t = v->textPtr()) return decimalInt64(*t);
    return v->toInt64();
}

// The numeric kinds are widened to double; text is not parsed and gives distantPast, like a
// missing value.
PointInTime timeOf(const PlainValue* v)
{
    if (!v) return distantPast;
    if (const double* d = v->doublePtr()) return *d;
    if (const float* f = v->floatPtr()) return double(*f);
    if (const qint64* i = v->intPtr()) return double(*i);
    if (const quint64* u = v->uintPtr()) return double(*u);
    return distantPast;
}

}  // namespace

std::optional<RevisionItem> RevisionItem::fromRecord(const PlainMap& record)
{
    const std::optional<QString> id = plainText(record, QStringLiteral("id"));
    if (!id) return std::nullopt;
    const std::optional<qint64> ver = versionOf(plainFind(record, QStringLiteral("ver")));
    if (!ver) return std::nullopt;
    RevisionItem r;
    r.id = *id;
    r.ver = *ver;
    r.mtime = timeOf(plainFind(record, QStringLiteral("ts_m")));
    // An empty diff leaves encDiff unset, so a set one holds at least one byte.
    if (std::optional<QByteArray> diff = plainBytes(record, QStringLiteral("data_enc_diff")); diff && !diff->isEmpty())
        r.encDiff = std::move(*diff);
    // A missing tag compares unequal, so the entry counts as unverified.
    r.isVerified = plainText(record, QStringLiteral("_md_trust")) == QStringLiteral("verified");
    return r;
}

QList<RevisionItem> RevisionItem::list(const std::vector<PlainMap>& records)
{
    QList<RevisionItem> out;
    out.reserve(qsizetype(records.size()));
    for (const PlainMap& m : records)
        if (std::optional<RevisionItem> r = fromRecord(m)) out << std::move(*r);
    std::stable_sort(out.begin(), out.end(), [](const RevisionItem& a, const RevisionItem& b) { return a.ver > b.ver; });
    return out;
}
