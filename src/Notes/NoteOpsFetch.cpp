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

std::optional<NoteData> NoteKind::withBody(const NoteItem& item, const PlainMap& body)
{
    const std::optional<QString> text = noteBody(body);
    if (!text) return std::nullopt;
    return NoteData{item, *text, {}};
}

// ---- one fetch ----------------------------------------------------------------------------------

QCoro::Task<std::optional<NoteData>> NotesVM::fetchNoteDetails(QString fileId, PlainMap fileKeyData)
{
    co_return co_await fetchNoteDetails(fileId, std::optional<PlainMap>(std::move(fileKeyData)), {});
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
