// Reading a tag list out of a record body, ranking tag-config records, and the three-way merge
// of tag lists. Pure functions of their arguments.

#include "Tags/TagsMgr.h"

#include "Records/RecordValues.h"

#include <QHash>

#include <algorithm>

namespace {

const QString kTags = QStringLiteral("tags");
const QString kMergeId = QStringLiteral("id");
const QString kMergeName = QStringLiteral("name");
const QString kMergeColor = QStringLiteral("color");
const QString kMergeOrder = QStringLiteral("order");
const QString kDefaultColor = QStringLiteral("#888888");

// Code points of the composed forms, one by one (UTF-16 order differs above the surrogates).
bool codePointLess(const QString& a, const QString& b)
{
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// Ids index each list by id; the first tag of an id wins.
QHash<QString, const Tag*> indexById(const QList<Tag>& tags)
{
    QHash<QString, const Tag*> index;
    for (const Tag& t : tags) {
        const QString key = t.id.normalized(QString::NormalizationForm_C);
        if (!index.contains(key)) index.insert(key, &t);
    }
    return index;
}

bool nameOrColorChanged(const Tag& side, const Tag& base)
{
    return !sameText(side.name, base.name) || !sameText(side.color, base.color);
}

}  // namespace

std::optional<qint64> TagsMgr::versionValue(const PlainValue* value)
{
    if (!value) return std::nullopt;
    if (const QString* t = value->textPtr()) {
        if (auto v = decimalInt64(*t)) return v;
    }
    return value->toInt64();
}

QList<Tag> TagsMgr::parseTagList(const PlainMap& body)
{
    QList<Tag> out;
    const PlainArray* entries = plainArray(body, kTags);
    if (!entries) return out;
    for (const PlainValue& v : *entries) {
        const PlainMap* m = v.mapPtr();
        if (!m) continue;
        auto id = plainText(*m, kMergeId);
        auto name = plainText(*m, kMergeName);
        if (!id || !name) continue;
        Tag t;
        t.id = std::move(*id);
        t.name = std::move(*name);
        t.color = plainText(*m, kMergeColor).value_or(kDefaultColor);
        t.order = plainInt(*m, kMergeOrder).value_or(0);
        out << t;
    }
    return out;
}

bool TagsMgr::fileIdLess(const QString& a, const QString& b)
{
    const auto x = decimalInt64(a);
    const auto y = decimalInt64(b);
    if (x && y) return *x < *y;
    if (x) return true;
    if (y) return false;
    return codePointLess(a, b);
}

QList<Tag> TagsMgr::mergeTags(const QList<Tag>& base, const QList<Tag>& local, const QList<Tag>& remote)
{
    const QHash<QString, const Tag*> baseIx = indexById(base);
    const QHash<QString, const Tag*> localIx = indexById(local);
    const QHash<QString, const Tag*> remoteIx = indexById(remote);

    QStringList ids;
    QSet<QString> seen;
    for (const QList<Tag>* list : {&local, &remote}) {
        for (const Tag& t : *list) {
            const QString key = t.id.normalized(QString::NormalizationForm_C);
            if (!seen.contains(key)) {
                seen.insert(key);
                ids << key;
            }
        }
    }

    QList<Tag> merged;
    for (const QString& id : std::as_const(ids)) {
        const Tag* b = baseIx.value(id);
        const Tag* l = localIx.value(id);
        const Tag* r = remoteIx.value(id);
        if (!b) {
            merged << (l ? *l : *r);  // new on one side, or on both (the local one wins)
            continue;
        }
        if (!l) continue;  // deleted here: the deletion wins over any remote change
        if (!r) {
            // Deleted there: kept only when edited here (a move alone does not keep it).
            if (nameOrColorChanged(*l, *b)) merged << *l;
            continue;
        }
        Tag t = *l;
        const Tag& source = nameOrColorChanged(*l, *b) ? *l : nameOrColorChanged(*r, *b) ? *r : *b;
        t.name = source.name;
        t.color = source.color;
        t.order = l->order != b->order ? l->order : r->order;
        merged << t;
    }
    std::stable_sort(merged.begin(), merged.end(), [](const Tag& x, const Tag& y) { return x.order < y.order; });
    for (qsizetype i = 0; i < merged.size(); ++i) merged[i].order = i;
    return merged;
}
