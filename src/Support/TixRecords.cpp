/*
 * Turns the JSON replies of the support host into the records the ticket screens use. Each
 * decode() here hands a lambda to decodeObject(), which supplies a reader and the top-level
 * object; the helper functions pull their fields through that same reader. The reader carries the
 * failure state, so a bad field deep in one comment counts against the whole reply.
 */
#include "Support/TixRecords.h"

#include "Support/SupportJson.h"

namespace {

const QString kRes = QStringLiteral("_res");
const QString kUuid = QStringLiteral("uuid");
const QString kCategory = QStringLiteral("category");
const QString kTitle = QStringLiteral("title");
const QString kStatus = QStringLiteral("status");
const QString kContent = QStringLiteral("content");
const QString kTsA = QStringLiteral("ts_a");
const QString kTsM = QStringLiteral("ts_m");

// Reads on after a bad field without testing for it; the caller's loop looks at r.ok() before the
// next row.
TixItem readItem(JsonReader& r, const QJsonObject& o)
{
    TixItem t;
    t.uuid = r.text(o, kUuid);
    t.category = r.text(o, kCategory);
    t.title = r.text(o, kTitle);
    t.status = r.text(o, kStatus);
    t.tsA = r.int64(o, kTsA);
    t.tsM = r.int64(o, kTsM);
    return t;
}

TixComment readComment(JsonReader& r, const QJsonObject& o)
{
    TixComment c;
    c.id = r.text(o, QStringLiteral("id"));
    c.authorType = r.text(o, QStringLiteral("author_type"));
    c.authorId = r.text(o, QStringLiteral("author_id"));
    c.content = r.text(o, kContent);
    c.tsA = r.int64(o, kTsA);
    return c;
}

TixDetail readDetail(JsonReader& r, const QJsonObject& o)
{
    TixDetail d;
    d.uuid = r.text(o, kUuid);
    d.category = r.text(o, kCategory);
    d.title = r.text(o, kTitle);
    d.content = r.text(o, kContent);
    d.status = r.text(o, kStatus);
    d.tsA = r.int64(o, kTsA);
    d.tsM = r.int64(o, kTsM);
    const QString where = QStringLiteral("comments");
    const QJsonArray comments = r.array(o, where);
    d.comments.reserve(comments.size());
    for (const QJsonValue& v : comments) {
        // Stops after the first bad comment: the reply is refused anyway, so reading the rest
        // would be wasted.
        if (!r.ok()) break;
        d.comments.append(readComment(r, r.element(v, where)));
    }
    return d;
}

}  // namespace

std::optional<TixEnvelope> TixEnvelope::decode(const QByteArray& body)
{
    return decodeObject<TixEnvelope>(body, [](JsonReader& r, const QJsonObject& o) {
        // Only _res is read as a required text; code and msg are optional.
        return TixEnvelope{r.text(o, kRes), r.optText(o, QStringLiteral("code")), r.optText(o, QStringLiteral("msg"))};
    });
}

std::optional<TixListResp> TixListResp::decode(const QByteArray& body)
{
    return decodeObject<TixListResp>(body, [](JsonReader& r, const QJsonObject& o) {
        TixListResp out;
        out.res = r.text(o, kRes);
        const QString where = QStringLiteral("results");
        const QJsonArray rows = r.array(o, where);
        out.results.reserve(rows.size());
        for (const QJsonValue& v : rows) {
            // One bad row fails the whole list, not just that row.
            if (!r.ok()) break;
            out.results.append(readItem(r, r.element(v, where)));
        }
        return out;
    });
}

std::optional<TixDetailResp> TixDetailResp::decode(const QByteArray& body)
{
    return decodeObject<TixDetailResp>(body, [](JsonReader& r, const QJsonObject& o) {
        TixDetailResp out;
        out.res = r.text(o, kRes);
        const QJsonObject ticket = r.object(o, QStringLiteral("ticket"));
        // Without a readable ticket object there are no fields to read, and the failure already
        // stands in r.
        if (r.ok()) out.ticket = readDetail(r, ticket);
        return out;
    });
}

std::optional<TixResp> TixResp::decode(const QByteArray& body)
{
    return decodeObject<TixResp>(body, [](JsonReader& r, const QJsonObject& o) {
        return TixResp{r.text(o, kRes), r.text(o, QStringLiteral("message")), r.text(o, kUuid)};
    });
}
