// The proof that a server body descends from an editor's base through the recorded revision
// diffs, the trust test of server copies, the guards of merge and recovery work, and the
// recovery of a note whose chain cannot be proved.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Core/FileKeyMgr.h"
#include "Core/MapLookup.h"
#include "Core/MsgPack.h"
#include "Notes/NotesVMParts.h"
#include "Packages/Tervin/Tervin.h"
#include "Records/DecHelper.h"
#include "Records/TrustGate.h"
#include "Revisions/LineDiff.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <map>

using namespace notes;
using NoteChainRecovery::Reason;

namespace NoteChainRecovery {

// Returns an empty string for a value outside the enumerators. reasonFromName searches by these
// same strings, so a reason's spelling is kept only here.
QString reasonName(Reason r)
{
    switch (r) {
    case Reason::serverChainBroken: return QStringLiteral("serverChainBroken");
    case Reason::clientChainIncomplete: return QStringLiteral("clientChainIncomplete");
    case Reason::versionInconsistent: return QStringLiteral("versionInconsistent");
    case Reason::decryptFailed: return QStringLiteral("decryptFailed");
    case Reason::applyFailed: return QStringLiteral("applyFailed");
    case Reason::resultMismatch: return QStringLiteral("resultMismatch");
    }
    return {};
}

// The inverse of reasonName, found by trying the listed reasons in turn; an unknown name gives
// nothing. A new reason has to join this list as well as the switch above, or its name would not
// read back.
std::optional<Reason> reasonFromName(const QString& name)
{
    for (Reason r : {Reason::serverChainBroken, Reason::clientChainIncomplete, Reason::versionInconsistent,
                     Reason::decryptFailed, Reason::applyFailed, Reason::resultMismatch})
        if (reasonName(r) == name) return r;
    return std::nullopt;
}

// One row without a positive whole version voids the entire list, since a gap could no longer be
// told from an unreadable row. A row whose diff is missing or empty is kept with hasDiff false,
// which isChainComplete then turns down.
std::optional<QList<Row>> rows(const std::vector<PlainMap>& maps)
{
    QList<Row> out;
    out.reserve(qsizetype(maps.size()));
    for (const PlainMap& m : maps) {
        const std::optional<qint64> ver = DecHelper::intValue(plainFind(m, QStringLiteral("ver")));
        if (!ver || *ver <= 0) return std::nullopt;
        const std::optional<QByteArray> diff = plainBytes(m, QStringLiteral("data_enc_diff"));
        out << Row{*ver, diff && !diff->isEmpty()};
    }
    return out;
}

// A row's diff leads from its own version to the next, so the chain needs exactly the versions
// base to server - 1. From base 3 to server 5 it takes rows 3 and 4, in any order. Equal versions
// need no rows at all, and an empty list passes.
bool isChainComplete(qint64 base, qint64 server, const QList<Row>& rows)
{
    if (base <= 0 || server < base) return false;
    if (qint64(rows.size()) != server - base) return false;
    QList<qint64> vers;
    vers.reserve(rows.size());
    for (const Row& r : rows) {
        if (!r.hasDiff) return false;
        vers << r.ver;
    }
    std::sort(vers.begin(), vers.end());
    // With the count already right, comparing sorted versions by position catches gaps and
    // duplicates alike: for base 3, the rows 3 and 3 fail at i = 1, where 4 is expected.
    for (qsizetype i = 0; i < vers.size(); ++i)
        if (vers[i] != base + i) return false;
    return true;
}

QString conflictCopyTitle(const QString& title, const QDateTime& at, const QTimeZone& timeZone)
{
    // The C locale keeps the digits and the format the same whatever the user's locale; only the
    // time zone follows the caller.
    return title + QStringLiteral(" (conflict copy ")
           + QLocale::c().toString(at.toTimeZone(timeZone), QStringLiteral("yyyy-MM-dd HH:mm")) + u')';
}

}  // namespace NoteChainRecovery

// The set is built on the first call and lives until the program ends, so callers may keep the
// reference.
const QSet<Reason>& NotesVM::retryableChainReasons()
{
    static const QSet<Reason> reasons{Reason::clientChainIncomplete, Reason::resultMismatch};
    return reasons;
}

// Rebuilds the server body from the base by applying the recorded diffs in version order, and
// returns the text only when it equals the remote content; otherwise the result is the reason of
// the first check that failed. With equal versions no diff is applied, so the base itself has to
// match.
NotesVM::ReplayResult NotesVM::replayRevisionChain(const QString& baseContent, qint64 baseVersion,
                                                   const NoteData& remote, const Rows& rows,
                                                   std::optional<bool> chainOk, const QByteArray& fileKey,
                                                   const QByteArray& nonce) const
{
    const std::optional<QList<NoteChainRecovery::Row>> parsed = NoteChainRecovery::rows(rows);
    if (!parsed) return Reason::clientChainIncomplete;
    // Keyed by version, so a repeated version would overwrite the earlier diff here;
    // isChainComplete refuses such lists before the map is used.
    std::map<qint64, QByteArray> diffs;
    for (const PlainMap& m : rows) {
        const std::optional<qint64> ver = DecHelper::intValue(plainFind(m, QStringLiteral("ver")));
        const std::optional<QByteArray> diff = plainBytes(m, QStringLiteral("data_enc_diff"));
        if (ver && diff) diffs[*ver] = *diff;
    }
    const qint64 serverVersion = remote.item.version;
    if (baseVersion < 1 || serverVersion < baseVersion) return Reason::versionInconsistent;
    // Only an explicit false stops the replay here. When chainOk holds no value, the checks below
    // decide alone.
    if (chainOk == std::optional<bool>(false)) return Reason::serverChainBroken;
    if (!NoteChainRecovery::isChainComplete(baseVersion, serverVersion, *parsed)) return Reason::clientChainIncomplete;

    // The rows may arrive in any order, but each patch fits only the text that the previous one
    // produced.
    QList<qint64> order;
    for (const NoteChainRecovery::Row& r : *parsed) order << r.ver;
    std::sort(order.begin(), order.end());
    QString text = baseContent;
    for (qint64 ver : order) {
        const auto it = diffs.find(ver);
        if (it == diffs.end()) return Reason::decryptFailed;
        const std::optional<QByteArray> plain = FileKeyMgr::shared().decryptData(it->second, fileKey, nonce);
        // The decrypted bytes pass the precheck before they are unpacked, and a failure of either
        // step counts as decryptFailed.
        if (!plain || !MsgPack::precheck(*plain, true)) return Reason::decryptFailed;
        const std::optional<PlainValue> unpacked = Tervin::unpack(*plain);
        if (!unpacked) return Reason::decryptFailed;
        const PlainValue value = MsgPack::toAny(*unpacked);
        const PlainMap* map = value.mapPtr();
        if (!map) return Reason::decryptFailed;
        const std::optional<QString> patch = mapString(QStringLiteral("diff"), QStringLiteral("d"), *map);
        if (!patch) return Reason::decryptFailed;
        const std::optional<QString> next = LineDiff::applyPatch(*patch, text);
        if (!next) return Reason::applyFailed;
        text = *next;
    }
    // The proof decides whether a merge is written on top of the server body, so the rebuilt text
    // must be that body exactly, scalar for scalar.
    if (text != remote.content) return Reason::resultMismatch;
    return text;
}

// Starts the entry neither busy nor armed, replacing an earlier one. Its new id keeps a lapse
// timer of the earlier entry from touching this one.
void NotesVM::enterChainRecovery(const QString& fileId, const AuthoritativeRemote& remote, Reason reason)
{
    setChainRecoveryEntry(fileId, NoteChainRecoveryState{remote.data, remote.trust, false, false, QUuid::createUuid()});
    warn(QStringLiteral("伺服器歷史無法證明完整，進入恢復流程：") + fileId + QStringLiteral("，原因=")
         + NoteChainRecovery::reasonName(reason));
}

// Taken before work that suspends and compared afterwards by isMergeContextCurrent. There is no
// context without a signed-in user and a current safe.
std::optional<NotesVM::MergeContext> NotesVM::captureMergeContext(const QString& fileId)
{
    const std::optional<QString> safeId = currSafeId();
    if (!isAuthenticated() || !safeId) return std::nullopt;
    const qint64 generation = m_chainRecoveryGen.value(fileId, 0);
    m_chainRecoveryGen.insert(fileId, generation);
    return MergeContext{*safeId, generation};
}

// False once the user signs out, changes safe, stops editing the note, or the note's recovery
// generation moves on, so a late result is dropped.
bool NotesVM::isMergeContextCurrent(const MergeContext& context, const QString& fileId) const
{
    const std::optional<QString> safeId = currSafeId();
    return isAuthenticated() && safeId && *safeId == context.safeId && m_editingFileIds.contains(fileId)
           && m_chainRecoveryGen.value(fileId, 0) == context.generation;
}

// True means blocked, and the user has then already been told by the banner. The trust recorded
// with the copy is combined with the trust as it stands now, which may have changed since.
bool NotesVM::trustBlocked(const QString& stage, const QString& fileId, MetadataTrust snapshot, bool isDecFailed) const
{
    const MetadataTrust live = TrustGate::shared().liveTrust(fileId);
    if (!combinedFlag(snapshot, live, isDecFailed)) return false;
    warn(QStringLiteral("C5：") + stage + QStringLiteral("信任檢查未通過（快照=") + snapshot.rawValue()
         + QStringLiteral(" 即時=") + live.rawValue() + QStringLiteral("），保留草稿：") + fileId);
    showDangerBanner(ui("This note's server data could not be verified, so your draft was kept and not merged"));
    return true;
}

QCoro::Task<bool> NotesVM::saveDraftAsConflictCopy(QString fileId, QString title, QString content, QStringList tags)
{
    const auto entryIt = m_chainRecovery.constFind(fileId);
    if (entryIt == m_chainRecovery.cend() || entryIt->isBusy) co_return false;
    const std::optional<MergeContext> context = captureMergeContext(fileId);
    if (!context) co_return false;
    NoteChainRecoveryState entry = *entryIt;
    // Set before the first suspension, so that a second save or a discard started meanwhile
    // returns early. Saving a copy also takes back an armed discard.
    entry.isBusy = true;
    entry.discardArmed = false;
    setChainRecoveryEntry(fileId, entry);

    // The view model may be destroyed while the note is being created, so no member is touched
    // before this pointer is checked.
    QPointer<NotesVM> self(this);
    const QString copyTitle =
        NoteChainRecovery::conflictCopyTitle(title, Clock::shared().now(), QTimeZone::systemTimeZone());
    const std::optional<NoteData> created = co_await createNote(copyTitle, content, entry.remote.item.subtype, tags);
    if (!self || !isMergeContextCurrent(*context, fileId)) co_return false;
    // Looked up again because the map may have changed during the wait, which would leave the
    // earlier iterator invalid. The busy mark is cleared on the current entry, whether or not the
    // note was created, so a failed copy can be tried again.
    const auto after = m_chainRecovery.constFind(fileId);
    if (after == m_chainRecovery.cend()) co_return false;
    NoteChainRecoveryState idle = *after;
    idle.isBusy = false;
    setChainRecoveryEntry(fileId, idle);
    co_return created.has_value();
}

std::optional<NoteData> NotesVM::trustedChainRecoveryRemote(const QString& fileId) const
{
    const auto it = m_chainRecovery.constFind(fileId);
    if (it == m_chainRecovery.cend()) return std::nullopt;
    if (trustBlocked(QStringLiteral("採用遠端前"), fileId, it->snapshotTrust, it->remote.item.isDecFailed))
        return std::nullopt;
    return it->remote;
}

// Discarding takes two calls: the first arms the entry and returns nothing, and a second one
// before the arming lapses returns the server copy, provided it passes the trust test. Nothing is
// also returned when there is no entry or a copy is being saved.
std::optional<NoteData> NotesVM::discardDraftForChainRecovery(const QString& fileId)
{
    const auto it = m_chainRecovery.constFind(fileId);
    if (it == m_chainRecovery.cend() || it->isBusy) return std::nullopt;
    if (it->discardArmed) return trustedChainRecoveryRemote(fileId);
    NoteChainRecoveryState entry = *it;
    entry.discardArmed = true;
    // Each arming gets its own id. If a saved copy disarms the entry and the user arms it again,
    // the first timer finds a different id and leaves the new arming to run its full time.
    entry.armId = QUuid::createUuid();
    setChainRecoveryEntry(fileId, entry);
    const qint64 generation = m_chainRecoveryGen.value(fileId, 0);
    // The arming lapses after a while unless a later arming, the end of editing or logout came
    // first.
    Clock::shared().schedule(discardArmMs, [self = QPointer<NotesVM>(this), fileId, generation, armId = entry.armId] {
        if (!self || self->m_chainRecoveryGen.value(fileId, 0) != generation) return;
        const auto now = self->m_chainRecovery.constFind(fileId);
        if (now == self->m_chainRecovery.cend() || now->armId != armId) return;
        NoteChainRecoveryState lapsed = *now;
        lapsed.discardArmed = false;
        self->setChainRecoveryEntry(fileId, lapsed);
    });
    return std::nullopt;
}
