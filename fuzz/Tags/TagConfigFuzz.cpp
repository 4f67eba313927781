// Bytes of a tag-config record's body (another client's list, opened from the server's record),
// and the same bytes read as a whole record map: the record checks, the lenient list reader,
// the writer's round trip and the merge's promises (unique ids, orders 0 to n-1) on what they give.

#include "Core/MsgPack.h"
#include "Tags/TagsMgr.h"

#include "FuzzQtApp.h"

#include <QSet>

#include <algorithm>
#include <cstdint>

namespace {

void checkMerged(const QList<Tag>& merged)
{
    QSet<QString> ids;
    for (qsizetype i = 0; i < merged.size(); ++i) {
        if (merged[i].order != i) __builtin_trap();
        const QString id = merged[i].id.normalized(QString::NormalizationForm_C);
        if (ids.contains(id)) __builtin_trap();
        ids.insert(id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const PlainMap record{{QStringLiteral("type"), QStringLiteral("config")},
                          {QStringLiteral("id"), QStringLiteral("9")},
                          {QStringLiteral("data_plain"), bytes}};
    if (const auto c = TagsMgr::parseConfigRecord(record)) {
        // What the writer makes of a list, the reader gives back.
        const auto payload = TagsMgr::configPayload(c->tags);
        if (!payload) __builtin_trap();
        const auto again = TagsMgr::parseConfigRecord(
            {{QStringLiteral("type"), QStringLiteral("config")}, {QStringLiteral("id"), QStringLiteral("9")},
             {QStringLiteral("data_plain"), *payload}});
        if (!again || again->tags != c->tags) __builtin_trap();

        QList<Tag> reversed = c->tags;
        std::reverse(reversed.begin(), reversed.end());
        const QList<Tag> half = c->tags.mid(0, c->tags.size() / 2);
        checkMerged(TagsMgr::mergeTags(c->tags, c->tags, c->tags));
        checkMerged(TagsMgr::mergeTags(half, reversed, c->tags));
        checkMerged(TagsMgr::mergeTags({}, half, reversed));
        for (const Tag& a : std::as_const(c->tags))
            for (const Tag& b : std::as_const(reversed))
                if (TagsMgr::fileIdLess(a.id, b.id) && TagsMgr::fileIdLess(b.id, a.id)) __builtin_trap();
    }
    if (const auto map = MsgPack::unpack(bytes, true)) {
        (void)TagsMgr::parseConfigRecord(*map);
        (void)TagsMgr::versionValue(plainFind(*map, QStringLiteral("ver")));
    }
    mvfuzz::drain();
    return 0;
}
