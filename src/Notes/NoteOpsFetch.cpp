// A note's body as a release brings it: read from the decrypted record and written back to both
// caches; the comparison of the save gate; and withdrawing a release request.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Core/MapLookup.h"
#include "Net/API.h"
#include "Notes/NotesVMParts.h"
#include "Core/MsgPack.h"
#include "Records/ItemWrites.h"
#include "Tabs/DetailTabType.h"
#include "Records/DecCache.h"
#include "Records/DecHelper.h"
#include "Records/FileParser.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include <QPointer>

using namespace notes;
using K = DetailTabType::Kind;

namespace {

// A note body in a decrypted record: "note", its alias "n", else "c".
std::optional<QString> noteBody(const PlainMap& body)
{
    if (std::optional<QString> text = mapString(QStringLiteral("note"), QStringLiteral("n"), body)) return text;
    return plainText(body, QStringLiteral("c"));
}

}  // namespace

std::optional<bool> NoteKind::bodyMatches(const PlainMap& body, const NoteData& base)
{
    const std::optional<QString> text = noteBody(body);
    if (!text) return std::nullopt;
    return utf8BytesEqual(*text, base.content);
}

// ---- one fetch ----------------------------------------------------------------------------------

QCoro::Task<std::optional<NoteData>> NotesVM::fetchNoteDetails(QString fileId, PlainMap fileKeyData)
{
    co_return co_await fetchNoteDetails(fileId, std::optional<PlainMap>(std::move(fileKeyData)), {});
}

std::optional<NoteData> NotesVM::parseNoteDetails(const PlainMap& reply, const NoteItem& item,
                                                  const std::optional<PlainMap>& fileKeyData)
{
    const std::optional<VerifiedDecContext> ctx =
        DecHelper::decodeDecReply(reply, DecHelper::rawBlobs(reply), item.id, fileKeyData);
    if (!ctx) {
        error(QStringLiteral("無法取得解密內容：") + item.id);
        return std::nullopt;
    }
    const std::optional<QString> body = noteBody(ctx->encData);
    if (!body) {
        error(QStringLiteral("無法從解密資料讀取筆記內容：") + item.id);
        return std::nullopt;
    }
    NoteData d;
    d.item = item;
    d.item.version = ctx->ver.value_or(item.version);
    if (ctx->tsM) d.item.updatedAt = FileParser::parseTimestamp(&*ctx->tsM).value_or(item.updatedAt);
    d.content = *body;
    d.fileKeyData = ctx->decParams();
    DecCache::shared().store(item.id, d.fileKeyData);
    const LocalDecCacheEntry entry{QString(), QString(), *body, QStringLiteral("note"), d.item.version,
                                   plainBytes(d.fileKeyData, QStringLiteral("fk")),
                                   plainBytes(d.fileKeyData, QStringLiteral("nd"))};
    localCache().performStoreWrite(LocalDecCache::upsertEntry(ctx->fileId, entry));
    return d;
}

// ---- cancelling ---------------------------------------------------------------------------------

void NotesVM::cancelServerDecRequestTask(const QString& fileId)
{
    api().withdrawDecRequests({fileId});
}

void NotesVM::cancelServerRevisionDecRequestTask(const QString& fileId)
{
    cancelServerDecRequestTask(fileId);
}
