/*
 * Plays accounts that share records with each other: the Safe's own account, whose records live in
 * the shared record store, and further accounts held here with their own keys, devices and
 * records. A request is first tied to the account of its device; share actions then run the same
 * code for each account, and the rest is answered here only for devices of the further accounts. A
 * share is created as pending, becomes accepted, and is erased when declined, revoked or left. The
 * owner's "shared_to" field is derived from the share list, so it is refreshed after each change
 * to that list. Tests set up accounts and read the logs through control(), and saved() and
 * restore() carry the state over a restart.
 */
#include "PeerShares.h"

#include "PeerSafe.h"
#include "PeerWrites.h"

#include <QDateTime>

#include "PeerText.h"

using namespace peer;

namespace {

QJsonObject userNotFound()
{
    return {{str("_res"), str("err")}, {str("code"), str("user_not_found")}};
}

QJsonObject shareErr(const char* code)
{
    return {{str("_res"), str("err")}, {str("code"), str(code)}};
}

QJsonObject okAnswer()
{
    return {{str("_res"), str("ok")}};
}

// Ids may arrive as JSON text or as numbers, while shares are looked up by text, so 12 and "12"
// both give "12". An element that is neither reads as 0 and gives "0", the default of toInteger.
QStringList textIds(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& e : v.toArray()) out << (e.isString() ? e.toString() : QString::number(e.toInteger()));
    return out;
}

qint64 shareNow()
{
    return QDateTime::currentSecsSinceEpoch();
}

// The list row of a record as a push or another account sees it: without the owner's key box.
QJsonObject withoutKeyBox(QJsonObject row)
{
    row.remove(str("data_filekey"));
    return row;
}

}  // namespace

PeerShares::PeerShares(PeerSafe& safe, PeerRecords& records) : m_safe(safe), m_records(records) {}

// The counters behind "share-N" and "acct-file-N" are left running, so an id handed out before the
// reset does not come up again for a new item. The logs are emptied together with the state they
// describe.
void PeerShares::reset()
{
    m_accounts.clear();
    m_deviceAccount.clear();
    m_keyOnly.clear();
    m_shares.clear();
    m_blocked.clear();
    m_barePending.clear();
    m_lists.clear();
    m_sent = m_accepted = m_rejected = m_lookups = m_revokes = QJsonArray();
}

// ---- accounts ------------------------------------------------------------------------------

QString PeerShares::ownId() const
{
    return m_safe.safeId();
}

// A device that was not attached through "account_device" counts as one of the Safe's own account.
QString PeerShares::accountOf(const QString& deviceId) const
{
    return m_deviceAccount.value(deviceId, ownId());
}

// Looks among the Safe's own account, the full accounts and then the users known by key only. A
// key-only entry is one text, the nick, a newline and the encoded key, and the part after the
// first newline is decoded here. An id found nowhere gives nullopt, which callers take as an
// unknown user.
std::optional<QByteArray> PeerShares::publicKeyOf(const QString& safeId) const
{
    if (isOwn(safeId)) return m_safe.keys().pk;
    if (auto it = m_accounts.constFind(safeId); it != m_accounts.cend()) return it->keys.pk;
    if (auto it = m_keyOnly.constFind(safeId); it != m_keyOnly.cend()) return jsonBytes(it->section(u'\n', 1));
    return std::nullopt;
}

// Takes the same three sources in the same order as publicKeyOf; for a key-only user it is the
// part before the newline. An unknown id gives an empty text, not an error.
QString PeerShares::nickOf(const QString& safeId) const
{
    if (isOwn(safeId)) return m_ownNick;
    if (auto it = m_accounts.constFind(safeId); it != m_accounts.cend()) return it->nick;
    return m_keyOnly.value(safeId).section(u'\n', 0, 0);
}

// Null for a key-only or unknown user, as no Account Key is held for those. The pointer leads into
// the stored account, so use it at once and do not keep it across a change to m_accounts.
const QByteArray* PeerShares::accountKeyOf(const QString& safeId) const
{
    if (isOwn(safeId)) return &m_safe.accountKey();
    auto it = m_accounts.constFind(safeId);
    return it == m_accounts.cend() ? nullptr : &it->accountKey;
}

// Null for a key-only user, whose secret key is not held here. A share sent to such a user can
// therefore stay pending but cannot be opened or accepted. The pointer has the same short life as
// the one from accountKeyOf.
const BoxKeys* PeerShares::safeKeysOf(const QString& safeId) const
{
    if (isOwn(safeId)) return &m_safe.keys();
    auto it = m_accounts.constFind(safeId);
    return it == m_accounts.cend() ? nullptr : &it->keys;
}

// Uses the lookup of the mutable overload, so that there is one definition of who owns a record,
// and hands the result back as read only.
const PeerRecords::Secret* PeerShares::ownedRecord(const QString& safeId, const QString& fileId) const
{
    return const_cast<PeerShares*>(this)->ownedRecord(safeId, fileId);
}

// The Safe's own records come from m_records, those of other accounts from the account itself.
// Null means that this account does not own the file, which callers use as the ownership check.
// Writes through the pointer change the stored record in place.
PeerRecords::Secret* PeerShares::ownedRecord(const QString& safeId, const QString& fileId)
{
    if (isOwn(safeId)) {
        PeerRecords::Secret* s = m_records.mutableSecret(fileId);
        // A record shared with this account is the owner's, not its own.
        return s && !s->row.contains(str("share_id")) ? s : nullptr;
    }
    auto it = m_accounts.find(safeId);
    if (it == m_accounts.end()) return nullptr;
    auto rec = it->owned.find(fileId);
    return rec == it->owned.end() ? nullptr : &*rec;
}

// The pointer leads into m_shares, so appending or removing a share ends its validity. A caller
// that removes the share copies the fields it still needs first, as reject() does.
PeerShares::Share* PeerShares::findShare(const QString& id)
{
    for (Share& s : m_shares)
        if (s.id == id) return &s;
    return nullptr;
}

// Without a push callback nothing is sent. The Safe passes a push on to its own devices, while
// other accounts are reached through the devices attached to them, so a key-only user gets none.
void PeerShares::pushTo(const QString& safeId, const QString& action, const QJsonObject& body)
{
    if (!m_safe.host().push) return;
    if (isOwn(safeId)) {
        m_safe.pushToDevices(action, body);
        return;
    }
    for (const QString& device : m_accounts.value(safeId).devices) m_safe.host().push(device, action, body, {});
}

// ---- shares --------------------------------------------------------------------------------

std::optional<QByteArray> PeerShares::openedKey(const Share& share) const
{
    // The file key is recovered in steps, each of which may fail: the recipient's Safe keys open
    // the sealed box, the plaintext unpacks as msgpack, and the result must be a map. A failure at
    // any step gives nullopt, so callers need just one test.
    const BoxKeys* keys = safeKeysOf(share.recipient);
    const auto plain = keys ? sealOpen(share.sealedKey, *keys) : std::nullopt;
    const auto map = plain ? unpackOne(*plain) : std::nullopt;
    if (!map || map->get().type != msgpack::type::MAP) return std::nullopt;
    // The key is looked up as "k" first and as "fk" only if that yields no bytes.
    auto key = bytesOf(mapGet(map->get(), "k"));
    if (!key) key = bytesOf(mapGet(map->get(), "fk"));
    // A secretbox key is 32 bytes long, so a value of another length is refused here before it
    // reaches the encryption calls.
    if (!key || key->size() != 32) return std::nullopt;
    return key;
}

// Builds the record as one device of the recipient receives it: the owner's row with the share's
// fields added and the file key boxed anew for that device. The share's status is not looked at,
// so pendingEntry can use this for an item that is not accepted yet. The result fits just the
// device it was built for.
std::optional<QJsonObject> PeerShares::sharedRow(const Share& share, const QString& deviceId) const
{
    const PeerRecords::Secret* rec = ownedRecord(share.owner, share.fileId);
    const auto fileKey = openedKey(share);
    const BoxKeys* recipientSafe = safeKeysOf(share.recipient);
    const auto devicePk = m_safe.host().deviceEncPk ? m_safe.host().deviceEncPk(deviceId) : std::nullopt;
    // A key that is not the record's (or does not open) gives the recipient nothing to read.
    if (!rec || !fileKey || *fileKey != rec->fileKey || !recipientSafe || !devicePk) return std::nullopt;
    QJsonObject row = rec->row;
    row.remove(str("shared_to"));  // the owner's view of its recipients
    // The recipient sees the file under the owner's id, which is why a copy kept in m_records can
    // later be found by the share's file id.
    row.insert(str("id"), share.fileId);
    row.insert(str("file_id"), share.fileId);
    row.insert(str("share_id"), share.id);
    row.insert(str("share_perm"), share.perm);
    row.insert(str("share_owner_nickname"), nickOf(share.owner));
    row.insert(str("safe_id"), share.owner);
    // The recipient cannot open the owner's Account Key: the title travels under the file key.
    if (!row.contains(str("share_data_plain"))) {
        // The owner's meta is opened with the owner's Account Key and sealed again under the file
        // key. If it does not open, the row goes out without "share_data_plain" and the share
        // still works.
        const QByteArray* ak = accountKeyOf(share.owner);
        const auto sealed = jsonBytes(row.value(str("data_plain")));
        if (const auto meta = ak && sealed ? openBody(*sealed, *ak) : std::nullopt)
            row.insert(str("share_data_plain"), bytesJson(secretbox(packJson(*meta), *fileKey)));
    }
    // Replaces a key box that the owner's row may carry, since that one was not made for this
    // device.
    row.insert(str("data_filekey"), bytesJson(PeerSafe::keyRecord(*fileKey, *devicePk, *recipientSafe)));
    return row;
}

// Describes a waiting share for the recipient's inbox. The basic fields are present even if the
// owner's record is gone or the sealed key does not open; the type then falls back to "note" or to
// what the record says, and the title fields are left out.
QJsonObject PeerShares::pendingEntry(const Share& share, const QString& deviceId) const
{
    QJsonObject entry{{str("share_id"), share.id},         {str("file_id"), share.fileId},
                      {str("owner_safe_id"), share.owner}, {str("owner_nickname"), nickOf(share.owner)},
                      {str("perm"), share.perm},           {str("ts_a"), share.tsA}};
    QString type = str("note");
    if (const PeerRecords::Secret* rec = ownedRecord(share.owner, share.fileId)) {
        type = rec->row.value(str("type")).toString(type);
        // A sheet is recognised by its encrypted meta, not by the row's "type". The meta names it
        // in "subType" or, failing that, in "st": a row of type "note" whose meta has "st" set to
        // "sheet" is listed as "sheet".
        const QByteArray* ak = accountKeyOf(share.owner);
        const auto sealed = jsonBytes(rec->row.value(str("data_plain")));
        const auto meta = ak && sealed ? openBody(*sealed, *ak) : std::nullopt;
        if (meta && meta->value(str("subType")).toString(meta->value(str("st")).toString()) == QLatin1String("sheet"))
            type = str("sheet");
        // The title travels as a shared record's does: under the file key, which the recipient's
        // Safe boxes to the device, so the inbox names the item before it is accepted.
        if (const auto row = sharedRow(share, deviceId)) {
            // Just the fields needed to show the title are taken from the full row; "data_filekey"
            // among them is boxed to this device, so the entry must not be reused for another.
            for (const char* key : {"data_plain", "share_data_plain", "data_filekey", "flags"})
                if (row->contains(str(key))) entry.insert(str(key), row->value(str(key)));
        }
    }
    entry.insert(str("file_type"), type);
    return entry;
}

// Lists the waiting shares of the Safe's own account. Ids added through "shares_pending" are not
// included, as no share with an owner and a file stands behind them.
QJsonArray PeerShares::ownPending(const QString& deviceId) const
{
    QJsonArray out;
    for (const Share& s : m_shares)
        if (isOwn(s.recipient) && s.status == QLatin1String("pending")) out.append(pendingEntry(s, deviceId));
    return out;
}

// Derives the "shared_to" field of the owner's record from m_shares, so it has to run after the
// share was added, changed or removed. A record that the owner does not have is skipped. Pending
// recipients are listed as well, told apart by "status".
void PeerShares::refreshSharedTo(const QString& owner, const QString& fileId)
{
    PeerRecords::Secret* rec = ownedRecord(owner, fileId);
    if (!rec) return;
    QJsonArray sharedTo;
    for (const Share& s : std::as_const(m_shares))
        if (s.owner == owner && s.fileId == fileId)
            sharedTo.append(QJsonObject{{str("share_id"), s.id}, {str("safe_id"), s.recipient}, {str("nick"), nickOf(s.recipient)},
                                        {str("perm"), s.perm}, {str("status"), s.status}});
    // An unchanged list ends here, so that no needless push or new list version goes out. A record
    // without the field and without shares compares [] with [] and stops.
    if (rec->row.value(str("shared_to")).toArray() == sharedTo && (rec->row.contains(str("shared_to")) || sharedTo.isEmpty())) return;
    // The field is dropped, not left empty, once the last share is gone.
    if (sharedTo.isEmpty()) rec->row.remove(str("shared_to"));
    else rec->row.insert(str("shared_to"), sharedTo);
    if (isOwn(owner)) {
        // The served list gets the new row before the push announces it, so a device that asks
        // again at once finds the change. Host callbacks are optional and tested before each call;
        // without a version source "2" is sent.
        if (m_safe.host().upsertRecords) m_safe.host().upsertRecords({rec->row});
        const QString listVer = m_safe.host().nextListVer ? m_safe.host().nextListVer() : str("2");
        pushTo(owner, str("file_list_updated"), QJsonObject{{str("list"), QJsonArray{withoutKeyBox(rec->row)}}, {str("list_ver"), listVer}});
    } else {
        pushTo(owner, str("file_list_updated"), QJsonObject{{str("list"), QJsonArray{withoutKeyBox(rec->row)}}});
    }
}

// Creates a pending share and tells both sides. Neither the file id nor the sealed key is checked
// here: a key that does not open is turned down later, in accept(). Both send() and the
// "account_share" command end up here, so the block applies to both.
QJsonObject PeerShares::createShare(const QString& owner, const QString& fileId, const QString& recipient,
                                   const QString& perm, const QByteArray& sealedKey)
{
    // A recipient who declined this owner with "block" gets no more shares from it.
    if (m_blocked.contains(recipient + u'\n' + owner))
        return QJsonObject{{str("ok"), false}, {str("error"), str("blocked by the recipient")}};
    // The counter goes up before use, so a value of 4 gives "share-5". The fields follow the order
    // of the struct: id, file, owner, recipient, permission, status, key, time.
    Share share{QStringLiteral("share-%1").arg(++m_nextShare), fileId, owner, recipient, perm, str("pending"), sealedKey,
                shareNow()};
    // The share has to be in the list before the refresh, which reads the recipients from there.
    m_shares.append(share);
    refreshSharedTo(owner, fileId);
    pushTo(recipient, str("share_received"), QJsonObject{{str("count"), 1}});
    return QJsonObject{{str("ok"), true}, {str("share_id"), share.id}};
}

// Shares a batch of files with one recipient. An unknown recipient, or the sender itself, fails
// the whole request before anything is logged. After that each file stands alone, and "count"
// tells how many shares were created.
QJsonObject PeerShares::send(const QString& safeId, const QJsonObject& params)
{
    const QString recipient = params.value(str("recipient_id")).toString();
    if (!publicKeyOf(recipient) || recipient == safeId) return userNotFound();
    const QJsonArray files = params.value(str("files")).toArray();
    int count = 0;
    for (const QJsonValue& f : files) {
        QJsonObject sent = f.toObject();
        sent.insert(str("recipient_id"), recipient);
        // Logged before the key is examined, so "shares_state" also shows files that led to no
        // share. With three files, one of them without a readable key, the log grows by three and
        // the count is 2.
        m_sent.append(sent);
        const auto sealed = jsonBytes(sent.value(str("share_data_filekey")));
        if (!sealed) continue;
        if (createShare(safeId, sent.value(str("file_id")).toString(), recipient,
                        sent.value(str("perm")).toString(str("r")), *sealed)
                .value(str("ok"))
                .toBool())
            ++count;
    }
    return QJsonObject{{str("count"), count}};
}

// Accepts the shares that wait for this account. Ids that are unknown, meant for someone else or
// already accepted are passed over without an error, so a repeated request gives an empty
// "accepted" list. The answer names just the ids that went through.
QJsonObject PeerShares::accept(const QString& safeId, const QJsonObject& params)
{
    QJsonArray accepted;
    for (const QString& id : textIds(params.value(str("ids")))) {
        // An id from "shares_pending" has no share behind it: it is taken off the set and reported
        // as accepted, with no record, push or check of the account.
        if (m_barePending.remove(id)) {
            accepted.append(id);
            m_accepted.append(id);
            continue;
        }
        Share* share = findShare(id);
        if (!share || share->recipient != safeId || share->status != QLatin1String("pending")) continue;
        // The Safe's own account keeps a copy of the record in m_records, so the full row must be
        // available; otherwise the share stays pending. Other accounts keep no copy, as their rows
        // are built by sharedRow on each listing, and so need just a key that opens.
        if (isOwn(safeId)) {
            const auto row = sharedRow(*share, m_safe.device());
            const PeerRecords::Secret* rec = ownedRecord(share->owner, share->fileId);
            if (!row || !rec) continue;
            // The recipient's Safe keeps the key it opened, to release the body like any other.
            m_records.keep(share->fileId, PeerRecords::Secret{rec->fileKey, rec->body, *row});
            // The kept record and the served row are in place before the push names the new list
            // version.
            if (m_safe.host().upsertRecords) m_safe.host().upsertRecords({*row});
            const QString listVer = m_safe.host().nextListVer ? m_safe.host().nextListVer() : str("2");
            pushTo(safeId, str("file_list_updated"), QJsonObject{{str("list"), QJsonArray{*row}}, {str("list_ver"), listVer}});
        } else if (!openedKey(*share)) {
            continue;
        }
        // The status is set before the refresh, because the owner's "shared_to" repeats it, and
        // only after the steps that can still fail.
        share->status = str("accepted");
        refreshSharedTo(share->owner, share->fileId);
        accepted.append(id);
        m_accepted.append(id);
        pushTo(share->owner, str("share_accepted"), QJsonObject{{str("ids"), QJsonArray{id}}});
    }
    return QJsonObject{{str("accepted"), accepted}};
}

// Declines shares and erases them, unlike accept(), which keeps them under a new status. An id
// without a matching pending share is still logged and the answer is ok in each case. A block
// needs a matching share, since the owner to be blocked is read from it.
QJsonObject PeerShares::reject(const QString& safeId, const QJsonObject& params)
{
    const bool block = params.value(str("block")).toBool();
    for (const QString& id : textIds(params.value(str("ids")))) {
        m_barePending.remove(id);
        m_rejected.append(QJsonObject{{str("id"), id}, {str("block"), params.value(str("block"))}});
        Share* share = findShare(id);
        if (!share || share->recipient != safeId || share->status != QLatin1String("pending")) continue;
        // Copied before the removal, which destroys the share that the pointer refers to.
        const QString owner = share->owner;
        const QString fileId = share->fileId;
        // The entry reads recipient, newline, owner, the order that createShare tests. It blocks
        // one direction only: the one who declined can still share with that owner.
        if (block) m_blocked.insert(safeId + u'\n' + owner);
        m_shares.removeIf([&](const Share& s) { return s.id == id; });
        // Runs after the removal, so that the recipient is gone from the owner's row when the push
        // arrives.
        refreshSharedTo(owner, fileId);
        pushTo(owner, str("share_rejected"), QJsonObject{{str("ids"), QJsonArray{id}}});
    }
    return okAnswer();
}

// Rows loaded through "recipients_put" come first and are served as given, whichever account asks.
// The real shares of this owner follow, both pending and accepted.
QJsonObject PeerShares::recipientsOf(const QString& safeId, const QJsonObject& params) const
{
    const QString fileId = params.value(str("file_id")).toString();
    QJsonArray list = m_lists.value(fileId);
    for (const Share& s : m_shares) {
        if (s.owner != safeId || s.fileId != fileId) continue;
        list.append(QJsonObject{{str("share_id"), s.id},
                                {str("recipient_safe_id"), s.recipient},
                                {str("nick"), nickOf(s.recipient)},
                                {str("perm"), s.perm},
                                {str("status"), s.status}});
    }
    return QJsonObject{{str("list"), list}};
}

// Takes a revoked share away from its recipient. The argument is a copy of a share that revoke()
// has already erased, so nothing here may look it up in m_shares.
void PeerShares::dropFromRecipient(const Share& share)
{
    // A share that was never accepted left no record with the recipient, so just its inbox entry
    // is withdrawn.
    if (share.status == QLatin1String("pending")) {
        pushTo(share.recipient, str("share_pending_updated"), QJsonObject{{str("rejected_ids"), QJsonArray{share.id}}});
        return;
    }
    if (isOwn(share.recipient)) {
        // The copy was stored under the owner's file id, both in the record store and in the
        // served list, and has to leave both before the push reports it as deleted.
        m_records.forget(share.fileId);
        if (m_safe.host().removeRecords) m_safe.host().removeRecords({share.fileId});
    }
    pushTo(share.recipient, str("share_revoked"), QJsonObject{{str("ids"), QJsonArray{share.id}}});
    // Only the Safe's own account has a running list version. Other accounts are told "2", which
    // differs from the "1" that their "file_list" answers.
    const QString listVer = isOwn(share.recipient) && m_safe.host().nextListVer ? m_safe.host().nextListVer() : str("2");
    pushTo(share.recipient, str("file_list_updated"),
           QJsonObject{{str("list"), QJsonArray()}, {str("deleted"), QJsonArray{share.fileId}}, {str("list_ver"), listVer}});
}

// Ends shares or, if "perm" is present, changes their permission; the presence of the field
// decides, not its value. Both the lists loaded by tests and the real shares are treated, and real
// shares only where the caller is the owner. The answer is ok even if no id matches.
QJsonObject PeerShares::revoke(const QString& safeId, const QJsonObject& params)
{
    const bool change = params.contains(str("perm"));
    const QString perm = params.value(str("perm")).toString();
    QJsonObject logged{{str("ids"), params.value(str("ids"))}};
    if (change) logged.insert(str("perm"), params.value(str("perm")));
    m_revokes.append(logged);
    const QStringList ids = textIds(params.value(str("ids")));
    for (QJsonArray& list : m_lists) {
        QJsonArray next;
        for (const QJsonValue& v : list) {
            QJsonObject r = v.toObject();
            // Loaded rows may hold the share id as a number, so both sides are compared as text: 7
            // matches "7".
            const bool hit = ids.contains(r.value(str("share_id")).toVariant().toString());
            if (!hit) next.append(v);
            else if (change) {
                r.insert(str("perm"), params.value(str("perm")));
                next.append(r);
            }
        }
        list = next;
    }
    // Shares to be ended are copied aside first, since removing them inside the loop would upset
    // the iteration over m_shares.
    QList<Share> gone;
    for (Share& s : m_shares) {
        if (!ids.contains(s.id) || s.owner != safeId) continue;
        if (!change) {
            gone.append(s);
            continue;
        }
        // A pending share takes the new permission without a push; its inbox entry shows it when
        // next built. Recipients who have accepted are told at once.
        s.perm = perm;
        if (s.status != QLatin1String("accepted")) continue;
        // The Safe's own account holds a copied row with its own "share_perm", which would
        // otherwise keep the old value. Rows of other accounts are built from the share and need
        // no such step.
        if (isOwn(s.recipient)) {
            if (PeerRecords::Secret* copy = m_records.mutableSecret(s.fileId)) {
                copy->row.insert(str("share_perm"), perm);
                if (m_safe.host().upsertRecords) m_safe.host().upsertRecords({copy->row});
            }
        }
        pushTo(s.recipient, str("share_perm_updated"), QJsonObject{{str("ids"), QJsonArray{s.id}}, {str("perm"), perm}});
    }
    // Files are collected in a set, so a file with several affected shares is refreshed once:
    // ending two shares of one file sends the owner one update.
    QSet<QString> touched;
    for (const Share& s : m_shares)
        if (ids.contains(s.id) && s.owner == safeId) touched.insert(s.fileId);
    for (const Share& s : std::as_const(gone)) {
        // The share leaves m_shares before the recipient is told and before the owner's row is
        // rebuilt below, so neither step still counts it. The loop runs over the copies, so the
        // removal does not disturb it.
        m_shares.removeIf([&](const Share& x) { return x.id == s.id; });
        dropFromRecipient(s);
        touched.insert(s.fileId);
    }
    for (const QString& fileId : std::as_const(touched)) refreshSharedTo(safeId, fileId);
    return okAnswer();
}

// Spreads a change of the owner's record to those who see it: the owner's devices, if it is not
// the Safe's account, and the recipients who have accepted. For the Safe's own account the caller
// has to push to the owner itself, with a list version, as "file_update" does.
void PeerShares::ownerRecordChanged(const QString& owner, const QString& fileId)
{
    const PeerRecords::Secret* rec = ownedRecord(owner, fileId);
    if (!rec) return;
    if (!isOwn(owner)) pushTo(owner, str("file_list_updated"), QJsonObject{{str("list"), QJsonArray{withoutKeyBox(rec->row)}}});
    for (const Share& s : std::as_const(m_shares)) {
        if (s.owner != owner || s.fileId != fileId || s.status != QLatin1String("accepted")) continue;
        // Other accounts hold no copy, so the push is enough; the body and the key follow when
        // their devices ask for them.
        if (!isOwn(s.recipient)) {
            pushTo(s.recipient, str("file_list_updated"), QJsonObject{{str("list"), QJsonArray{withoutKeyBox(rec->row)}}});
            continue;
        }
        PeerRecords::Secret* copy = m_records.mutableSecret(fileId);
        if (!copy) continue;
        // The copy in the Safe's own account is brought up to date field by field. Replacing the
        // whole row would lose what belongs to the share, such as "share_id", "share_perm" and the
        // key box, and without "share_id" ownedRecord would take the copy for the account's own
        // record.
        copy->body = rec->body;
        for (const char* key : {"ver", "ts_m", "data_plain", "share_data_plain", "flags"})
            if (rec->row.contains(str(key))) copy->row.insert(str(key), rec->row.value(str(key)));
        if (m_safe.host().upsertRecords) m_safe.host().upsertRecords({copy->row});
        const QString listVer = m_safe.host().nextListVer ? m_safe.host().nextListVer() : str("2");
        pushTo(s.recipient, str("file_list_updated"),
               QJsonObject{{str("list"), QJsonArray{withoutKeyBox(copy->row)}}, {str("list_ver"), listVer}});
    }
}

// Carries a write that is already in m_records over to the other side of each accepted share.
// Pending shares are skipped, as their entries are built from the owner's record when listed.
void PeerShares::written(const QString& id, bool removed)
{
    // A write of the Safe's own account: to a record shared with it, or to one it shares.
    for (qsizetype i = 0; i < m_shares.size(); ++i) {
        // A copy, because the entry may be removed below while its owner is still needed.
        const Share s = m_shares.at(i);
        if (s.fileId != id || s.status != QLatin1String("accepted")) continue;
        if (isOwn(s.recipient)) {
            if (removed) {
                // Deleting a record shared with the account means leaving the share; the owner
                // keeps the record. The index steps back because the next share moves into the
                // gap: after removing entry 2, i becomes 1 and the loop raises it to 2 again.
                m_shares.removeAt(i--);
                refreshSharedTo(s.owner, id);
                pushTo(s.owner, str("share_left"), QJsonObject{{str("file_ids"), QJsonArray{id}}});
                continue;
            }
            const PeerRecords::Secret* copy = m_records.secret(id);
            PeerRecords::Secret* rec = ownedRecord(s.owner, id);
            if (!copy || !rec) continue;
            // The recipient's edit goes back into the owner's record. "data_plain" is not among
            // the fields, as it is sealed with the owner's Account Key; the new title comes in
            // "share_data_plain", which sharedRow prefers when it builds rows for other
            // recipients.
            rec->body = copy->body;
            for (const char* key : {"ver", "ts_m", "share_data_plain"})
                if (copy->row.contains(str(key))) rec->row.insert(str(key), copy->row.value(str(key)));
            pushTo(s.owner, str("file_list_updated"), QJsonObject{{str("list"), QJsonArray{withoutKeyBox(rec->row)}}});
        } else if (isOwn(s.owner) && !removed) {
            // The push carries no row and merely signals a change. The recipient's next
            // "file_list" builds its row from the owner's current record.
            pushTo(s.recipient, str("file_list_updated"), QJsonObject{{str("list"), QJsonArray{}}});
        }
    }
}

// ---- the devices of other accounts ---------------------------------------------------------

std::optional<QJsonObject> PeerShares::accountAction(const QString& safeId, const QString& deviceId,
                                                     const QString& action, const QJsonObject& params,
                                                     const QJsonArray& raw)
{
    // answer() passes an id from m_deviceAccount, which is filled only for accounts that exist, so
    // the lookup finds an entry and does not create an empty one.
    Account& account = m_accounts[safeId];
    // Without an encryption key for the device no key box can be made: own rows are then listed
    // without "data_filekey", and shared rows and body requests yield nothing.
    const auto devicePk = m_safe.host().deviceEncPk ? m_safe.host().deviceEncPk(deviceId) : std::nullopt;
    if (action == QLatin1String("file_list")) {
        QJsonArray list;
        for (const QString& id : std::as_const(account.order)) {
            QJsonObject row = account.owned.value(id).row;
            // Stored rows carry no key box, so one is made for the asking device on each listing.
            if (devicePk) row.insert(str("data_filekey"), bytesJson(PeerSafe::keyRecord(account.owned.value(id).fileKey, *devicePk, account.keys)));
            list.append(row);
        }
        QJsonArray pending;
        for (const Share& s : std::as_const(m_shares)) {
            if (s.recipient != safeId) continue;
            // A waiting share goes to the inbox part of the answer, an accepted one among the
            // records. An accepted share whose key no longer matches the record is left out.
            if (s.status == QLatin1String("pending")) pending.append(pendingEntry(s, deviceId));
            else if (const auto row = sharedRow(s, deviceId)) list.append(*row);
        }
        return QJsonObject{{str("list"), list}, {str("list_ver"), str("1")}, {str("deleted"), QJsonArray()},
                           {str("share_pending"), pending}};
    }
    if (action == QLatin1String("file_add")) {
        QJsonArray metas;
        for (const QJsonValue& v : params.value(str("list")).toArray()) {
            const QJsonObject rec = v.toObject();
            const char* error = nullptr;
            // Opening yields the file key and the plain body, which are stored as such. A record
            // that fails ends the request with an error, while those before it in the list are
            // already stored.
            const auto opened = PeerWrites::openWritten(rec, raw, account.keys.sk, error);
            if (!opened) return QJsonObject{{str("_res"), str("err")}, {str("code"), str("bad_request")}, {str("msg"), str(error)}};
            // One counter serves all accounts, so ids given out here do not repeat between them:
            // after "acct-file-3" in one account the next is "acct-file-4" in another.
            const QString id = QStringLiteral("acct-file-%1").arg(++m_nextRecord);
            const qint64 now = shareNow();
            QJsonObject row{{str("id"), id},           {str("file_id"), id}, {str("type"), rec.value(str("type"))},
                            {str("status"), str("active")}, {str("ver"), 1},     {str("ts_a"), now},
                            {str("ts_m"), now}};
            for (const char* key : {"data_plain", "share_data_plain", "flags"})
                if (rec.contains(str(key))) row.insert(str(key), rec.value(str(key)));
            // Both containers are filled together: "owned" finds a record by id, and "order" fixes
            // the sequence in which records are listed and saved.
            account.owned.insert(id, PeerRecords::Secret{opened->first, opened->second, row});
            account.order.append(id);
            metas.append(QJsonObject{{str("id"), id}, {str("ts_a"), now}, {str("ts_m"), now}, {str("ver"), 1}});
        }
        return QJsonObject{{str("file_metas_added"), metas}};
    }
    if (action == QLatin1String("file_update")) {
        const QString id = params.value(str("id")).toString();
        // The write goes to the account's own record if it has one with this id, and otherwise to
        // the owner's record behind an accepted share. The owner's name ends up empty if neither
        // exists, which leads to "file_not_found".
        QString owner = account.owned.contains(id) ? safeId : QString();
        QByteArray fileKey;
        for (const Share& s : std::as_const(m_shares)) {
            if (!owner.isEmpty() || s.recipient != safeId || s.fileId != id || s.status != QLatin1String("accepted")) continue;
            // A share with permission "r" refuses the write before the version or the body is
            // examined.
            if (s.perm == QLatin1String("r")) return shareErr("file_access_deny");
            owner = s.owner;
            fileKey = openedKey(s).value_or(QByteArray());
        }
        PeerRecords::Secret* rec = owner.isEmpty() ? nullptr : ownedRecord(owner, id);
        if (!rec) return shareErr("file_not_found");
        // Still empty for the account's own record, whose key is stored beside it.
        if (fileKey.isEmpty()) fileKey = rec->fileKey;
        const qint64 current = rec->row.value(str("ver")).toInteger();
        const QJsonValue base = params.value(str("ver"));
        // The client names the version it edited, as text or number, and it must be the current
        // one. With version 3 stored, "3" passes and the record becomes 4; a second write based on
        // 3 gets the conflict.
        if ((base.isString() ? base.toString().toLongLong() : base.toInteger()) != current) return shareErr("file_ver_conflict");
        if (params.contains(str("data_enc__"))) {
            // "data_enc__" is not the body but its position in the raw array. The body is opened
            // before any field is changed, so a bad one leaves the record as it was. Without this
            // field only the titles and the version change.
            const auto sealed = jsonBytes(raw.at(params.value(str("data_enc__")).toInt()));
            const auto body = sealed ? openBody(*sealed, fileKey) : std::nullopt;
            if (!body) return shareErr("bad_request");
            rec->body = *body;
        }
        for (const char* key : {"data_plain", "share_data_plain"})
            if (params.contains(str(key))) rec->row.insert(str(key), params.value(str(key)));
        rec->row.insert(str("ver"), current + 1);
        rec->row.insert(str("ts_m"), shareNow());
        // For a record of the Safe's account the served list and the owner's devices are updated
        // here, because ownerRecordChanged leaves that owner out.
        if (isOwn(owner) && m_safe.host().upsertRecords) {
            m_safe.host().upsertRecords({rec->row});
            const QString listVer = m_safe.host().nextListVer ? m_safe.host().nextListVer() : str("2");
            pushTo(owner, str("file_list_updated"), QJsonObject{{str("list"), QJsonArray{withoutKeyBox(rec->row)}}, {str("list_ver"), listVer}});
        }
        // Comes last, when body, title and version are final. The writing account gets this push
        // too if it is an accepted recipient.
        ownerRecordChanged(owner, id);
        return QJsonObject{{str("id"), id}, {str("ver"), current + 1}, {str("ts_m"), rec->row.value(str("ts_m"))}};
    }
    if (action == QLatin1String("file_req_enc_data")) {
        // This account's Safe approves at once.
        QJsonArray list;
        for (const QString& id : textIds(params.value(str("ids")))) {
            const PeerRecords::Secret* rec = ownedRecord(safeId, id);
            // An own record comes first; once a record is found, the loop passes over the
            // remaining shares. For a shared file the key comes from the share's sealed box, not
            // from the owner's record.
            QByteArray fileKey = rec ? rec->fileKey : QByteArray();
            for (const Share& s : std::as_const(m_shares)) {
                if (rec || s.recipient != safeId || s.fileId != id || s.status != QLatin1String("accepted")) continue;
                rec = ownedRecord(s.owner, id);
                fileKey = openedKey(s).value_or(QByteArray());
            }
            // An id that cannot be served is left out of the list, and the answer as a whole still
            // says "done".
            if (!rec || fileKey.isEmpty() || !devicePk) continue;
            QJsonObject entry{{str("id"), id}, {str("ver"), rec->row.value(str("ver"))}, {str("ts_m"), rec->row.value(str("ts_m"))},
                              {str("data_enc"), bytesJson(secretbox(packJson(rec->body), fileKey))}};
            // A device that already has the file key says so and is spared the key box.
            if (!params.value(str("has_filekey")).toBool())
                entry.insert(str("data_filekey"), bytesJson(PeerSafe::keyRecord(fileKey, *devicePk, account.keys)));
            list.append(entry);
        }
        return QJsonObject{{str("status"), str("done")}, {str("list"), list}};
    }
    if (action == QLatin1String("app_req_account_key") && devicePk) {
        // The nonce goes in front of the box, so that the device can split the two again. A device
        // without a known key does not get here and falls through to the plain ok below.
        auto [boxed, nonce] = box(account.accountKey, *devicePk, account.keys.sk);
        return QJsonObject{{str("account_key_for_ap"), bytesJson(nonce + boxed)}};
    }
    if (action == QLatin1String("ping")) return QJsonObject{{str("_res"), str("ok")}, {str("data"), str("pong")}};
    // Actions with no behaviour of their own here are acknowledged, so a request from another
    // account's device does not go unanswered.
    return okAnswer();
}

// Share actions come first and work alike for all accounts. What remains is answered in full for a
// device of another account, while nullopt for the Safe's own devices leaves the action to be
// handled elsewhere.
std::optional<QJsonObject> PeerShares::answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                              const QString& deviceId)
{
    const QString safeId = accountOf(deviceId);
    if (auto out = shareAction(safeId, action, params)) return out;
    if (!isOwn(safeId)) return accountAction(safeId, deviceId, action, params, raw);
    return std::nullopt;
}

// Serves both real devices, by way of answer(), and the "account_act" command, so a test that acts
// for an account takes the same path as a client. Nullopt means that the action is not about
// shares.
std::optional<QJsonObject> PeerShares::shareAction(const QString& safeId, const QString& action, const QJsonObject& params)
{
    if (action == QLatin1String("share_accept")) return accept(safeId, params);
    if (action == QLatin1String("share_reject")) return reject(safeId, params);
    if (action == QLatin1String("share_send")) return send(safeId, params);
    if (action == QLatin1String("share_recipients")) return recipientsOf(safeId, params);
    if (action == QLatin1String("share_revoke")) return revoke(safeId, params);
    return std::nullopt;
}

// Looks up a user's public key by Safe id, with a msgpack map as request. Other paths give nullopt
// and are left alone.
std::optional<PeerHttpReply> PeerShares::endpoint(const QString& path, const QByteArray& body)
{
    if (path != QLatin1String("/user_get_pk")) return std::nullopt;
    PeerHttpReply reply;
    auto request = unpackOne(body);
    const auto safeId = request ? textOf(mapGet(request->get(), "safe_id")) : std::nullopt;
    if (!safeId) {
        reply.body = packJson(QJsonObject{{str("_res"), str("err")}, {str("code"), str("bad_request")}});
        return reply;
    }
    // Logged before the search, so "lookups" also holds ids that turn out to be unknown. Requests
    // without a readable id are not logged.
    m_lookups.append(*safeId);
    const auto pk = publicKeyOf(*safeId);
    reply.body = packJson(pk ? QJsonObject{{str("nick"), nickOf(*safeId)}, {str("enc_pk"), bytesJson(*pk)}} : userNotFound());
    return reply;
}

// ---- control -------------------------------------------------------------------------------

std::optional<QJsonObject> PeerShares::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    if (name == QLatin1String("account_put")) {
        const QString safeId = cmd.value(str("safe_id")).toString();
        // The Safe's own account has its keys and records elsewhere and must not get a second
        // entry here.
        if (safeId.isEmpty() || isOwn(safeId)) return QJsonObject{{str("ok"), false}, {str("error"), str("bad safe_id")}};
        Account& a = m_accounts[safeId];
        // Keys are made once. Putting the account again changes its nick and records, but shares
        // already sealed to it can still be opened. An omitted nick keeps the earlier one.
        if (a.accountKey.isEmpty()) {
            a.keys = BoxKeys::generate();
            a.accountKey = randomBytes(32);
        }
        a.nick = cmd.value(str("nick")).toString(a.nick);
        for (const QJsonValue& v : cmd.value(str("records")).toArray()) {
            const QJsonObject spec = v.toObject();
            const QString id = spec.value(str("id")).toString();
            QJsonObject meta{{str("title"), spec.value(str("title"))}};
            if (spec.contains(str("subtype"))) meta.insert(str("subType"), spec.value(str("subtype")));
            const qint64 now = shareNow();
            const QJsonObject row{{str("id"), id},
                                  {str("file_id"), id},
                                  {str("type"), spec.value(str("type")).toString(str("note"))},
                                  {str("status"), str("active")},
                                  {str("ver"), 1},
                                  {str("ts_a"), now},
                                  {str("ts_m"), now},
                                  {str("flags"), QJsonArray{str("encv2"), str("ak")}},
                                  {str("data_plain"), bytesJson(secretbox(packJson(meta), a.accountKey))}};
            // Putting a record with a known id replaces it without listing it twice. The
            // replacement starts at version 1 with a new random file key, so shares sealed with
            // the former key no longer yield a row.
            if (!a.owned.contains(id)) a.order.append(id);
            a.owned.insert(id, PeerRecords::Secret{randomBytes(32), spec.value(str("body")).toObject(), row});
        }
        return QJsonObject{{str("ok"), true}, {str("enc_pk"), bytesJson(a.keys.pk)}};
    }
    if (name == QLatin1String("account_device")) {
        const QString safeId = cmd.value(str("safe_id")).toString();
        // The account has to be put first; attaching a device does not create one.
        if (!m_accounts.contains(safeId)) return QJsonObject{{str("ok"), false}, {str("error"), str("unknown account")}};
        const QString device = cmd.value(str("device")).toString();
        // From here on answer() treats requests of this device as coming from the account. The
        // device is also added once to the push list, so repeating the command does not double its
        // pushes.
        m_deviceAccount.insert(device, safeId);
        Account& a = m_accounts[safeId];
        if (!a.devices.contains(device)) a.devices.append(device);
        QJsonObject out{{str("ok"), true}, {str("safe_id"), safeId}, {str("safe_enc_pk"), bytesJson(a.keys.pk)}};
        // The account's Safe pairs with the device: its Account Key, boxed to the device.
        if (const auto pk = m_safe.host().deviceEncPk ? m_safe.host().deviceEncPk(device) : std::nullopt) {
            auto [boxed, nonce] = box(a.accountKey, *pk, a.keys.sk);
            out.insert(str("account_key_box"), bytesJson(nonce + boxed));
        }
        return out;
    }
    if (name == QLatin1String("account_share")) {
        // The owner's client: the file key, with a fresh key nonce and the data nonce, sealed to
        // the recipient's Safe.
        const QString owner = cmd.value(str("owner_safe_id")).toString();
        const QString fileId = cmd.value(str("file_id")).toString();
        const QString recipient = cmd.value(str("recipient_safe_id")).toString();
        // The owner may also be the Safe's own account, but a record merely shared with it does
        // not count as owned and is refused.
        const PeerRecords::Secret* rec = ownedRecord(owner, fileId);
        const auto pk = publicKeyOf(recipient);
        if (!rec || !pk) return QJsonObject{{str("ok"), false}, {str("error"), str("unknown record or recipient")}};
        // openedKey on the receiving side reads just the key from this map; the two nonces are
        // there because a client's message has them.
        const auto sealed = sealTo(packJson(QJsonObject{{str("k"), bytesJson(rec->fileKey)},
                                                        {str("nk"), bytesJson(randomBytes(24))},
                                                        {str("nd"), bytesJson(randomBytes(24))}}),
                                   *pk);
        if (!sealed) return QJsonObject{{str("ok"), false}, {str("error"), str("seal failed")}};
        // Goes past send(), so the share does not appear in the "sent" log, which holds what
        // clients sent themselves.
        return createShare(owner, fileId, recipient, cmd.value(str("perm")).toString(str("r")), *sealed);
    }
    if (name == QLatin1String("account_act")) {
        // The client of an account answers or manages shares ("share_accept", "share_revoke", ...).
        const QString safeId = cmd.value(str("safe_id")).toString();
        const auto out = (isOwn(safeId) || m_accounts.contains(safeId))
                             ? shareAction(safeId, cmd.value(str("action")).toString(), cmd.value(str("params")).toObject())
                             : std::nullopt;
        // "ok" tells that the account and the action are known, not that the action succeeded: a
        // "share_send" to an unknown user gives ok true, with the error inside "answer".
        return QJsonObject{{str("ok"), out.has_value()}, {str("answer"), out.value_or(QJsonObject())}};
    }
    if (name == QLatin1String("account_state")) {
        const QString safeId = cmd.value(str("safe_id")).toString();
        QJsonArray records;
        const QByteArray* ak = accountKeyOf(safeId);
        // The Safe's own account yields an empty list here, as its records are not held in an
        // Account.
        const QStringList ids = isOwn(safeId) ? QStringList() : m_accounts.value(safeId).order;
        for (const QString& id : ids) {
            const PeerRecords::Secret* rec = ownedRecord(safeId, id);
            if (!rec) continue;
            const auto sealed = jsonBytes(rec->row.value(str("data_plain")));
            records.append(QJsonObject{{str("id"), id},
                                       {str("ver"), rec->row.value(str("ver"))},
                                       {str("body"), rec->body},
                                       {str("meta"), ak && sealed ? openBody(*sealed, *ak).value_or(QJsonObject()) : QJsonObject()}});
        }
        return QJsonObject{{str("ok"), true}, {str("records"), records}};
    }
    if (name == QLatin1String("users_put")) {
        for (const QJsonValue& v : cmd.value(str("users")).toArray()) {
            const QJsonObject u = v.toObject();
            // Nick and key are packed into one text, split again at the newline by nickOf and
            // publicKeyOf. Such a user can be looked up and be sent shares, but has neither
            // devices nor a secret key.
            m_keyOnly.insert(u.value(str("safe_id")).toString(),
                             u.value(str("nick")).toString() + u'\n' + u.value(str("enc_pk")).toString());
        }
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("shares_pending")) {
        // These ids can be accepted or declined by themselves, for tests that need no owner or
        // record behind them.
        for (const QString& id : textIds(cmd.value(str("ids")))) m_barePending.insert(id);
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("recipients_put")) {
        m_lists.insert(cmd.value(str("file_id")).toString(), cmd.value(str("list")).toArray());
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("shares_state")) {
        QJsonArray shares;
        for (const Share& s : std::as_const(m_shares))
            shares.append(QJsonObject{{str("share_id"), s.id},        {str("file_id"), s.fileId},
                                      {str("owner_safe_id"), s.owner}, {str("recipient_safe_id"), s.recipient},
                                      {str("perm"), s.perm},           {str("status"), s.status}});
        QJsonArray blocked;
        // Splits the entries written by reject(), where the recipient stands before the newline
        // and the owner after it.
        for (const QString& b : m_blocked)
            blocked.append(QJsonObject{{str("recipient"), b.section(u'\n', 0, 0)}, {str("owner"), b.section(u'\n', 1)}});
        return QJsonObject{{str("ok"), true},          {str("sent"), m_sent},         {str("accepted"), m_accepted},
                           {str("rejected"), m_rejected}, {str("lookups"), m_lookups}, {str("shares"), shares},
                           {str("blocked"), blocked}};
    }
    if (name == QLatin1String("recipients_state")) {
        QJsonObject lists;
        for (auto it = m_lists.cbegin(); it != m_lists.cend(); ++it) lists.insert(it.key(), it.value());
        return QJsonObject{{str("ok"), true}, {str("lists"), lists}, {str("revokes"), m_revokes}};
    }
    return std::nullopt;
}

// ---- kept state ----------------------------------------------------------------------------

QJsonObject PeerShares::saved() const
{
    // Keeps accounts, shares, key-only users, blocks and the two counters. The logs, the lists
    // from "recipients_put" and the ids from "shares_pending" are not kept and are empty after a
    // restore. Records of the Safe's own account are not included either, as they live in
    // m_records.
    QJsonObject accounts;
    for (auto it = m_accounts.cbegin(); it != m_accounts.cend(); ++it) {
        QJsonArray owned;
        // Written as an array in listing order, since the order of the records is not stored
        // separately and restore() rebuilds it from this sequence.
        for (const QString& id : it->order) {
            const PeerRecords::Secret& r = it->owned[id];
            owned.append(QJsonObject{{str("file_key"), bytesJson(r.fileKey)}, {str("body"), r.body}, {str("row"), r.row}});
        }
        accounts.insert(it.key(), QJsonObject{{str("nick"), it->nick},
                                              {str("pk"), bytesJson(it->keys.pk)},
                                              {str("sk"), bytesJson(it->keys.sk)},
                                              {str("ak"), bytesJson(it->accountKey)},
                                              {str("devices"), QJsonArray::fromStringList(it->devices)},
                                              {str("owned"), owned}});
    }
    QJsonArray shares;
    for (const Share& s : m_shares)
        shares.append(QJsonObject{{str("id"), s.id},           {str("file_id"), s.fileId}, {str("owner"), s.owner},
                                  {str("recipient"), s.recipient}, {str("perm"), s.perm},     {str("status"), s.status},
                                  {str("key"), bytesJson(s.sealedKey)}, {str("ts_a"), s.tsA}});
    QJsonObject keyOnly;
    for (auto it = m_keyOnly.cbegin(); it != m_keyOnly.cend(); ++it) keyOnly.insert(it.key(), it.value());
    return QJsonObject{{str("accounts"), accounts},
                       {str("shares"), shares},
                       {str("key_only"), keyOnly},
                       {str("blocked"), QJsonArray::fromStringList(QStringList(m_blocked.begin(), m_blocked.end()))},
                       {str("next_share"), m_nextShare},
                       {str("next_record"), m_nextRecord}};
}

// Replaces the whole state with a saved one. The refresh at the end reaches records of the Safe's
// own account only if m_records already holds them, and it can send pushes where a row differs
// from the restored shares.
void PeerShares::restore(const QJsonObject& state)
{
    reset();
    const QJsonObject accounts = state.value(str("accounts")).toObject();
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        const QJsonObject a = it.value().toObject();
        Account& account = m_accounts[it.key()];
        account.nick = a.value(str("nick")).toString();
        account.keys = BoxKeys{jsonBytes(a.value(str("pk"))).value_or(QByteArray()), jsonBytes(a.value(str("sk"))).value_or(QByteArray())};
        account.accountKey = jsonBytes(a.value(str("ak"))).value_or(QByteArray());
        account.devices = textIds(a.value(str("devices")));
        // The map from device to account is not saved but rebuilt from each account's device list,
        // so the two agree.
        for (const QString& d : std::as_const(account.devices)) m_deviceAccount.insert(d, it.key());
        for (const QJsonValue& v : a.value(str("owned")).toArray()) {
            const QJsonObject r = v.toObject();
            const QJsonObject row = r.value(str("row")).toObject();
            // The id is taken from the row itself, so a saved row has to contain "id".
            const QString id = row.value(str("id")).toString();
            account.order.append(id);
            account.owned.insert(id, PeerRecords::Secret{jsonBytes(r.value(str("file_key"))).value_or(QByteArray()),
                                                         r.value(str("body")).toObject(), row});
        }
    }
    for (const QJsonValue& v : state.value(str("shares")).toArray()) {
        const QJsonObject s = v.toObject();
        m_shares.append(Share{s.value(str("id")).toString(), s.value(str("file_id")).toString(),
                              s.value(str("owner")).toString(), s.value(str("recipient")).toString(),
                              s.value(str("perm")).toString(), s.value(str("status")).toString(),
                              jsonBytes(s.value(str("key"))).value_or(QByteArray()), s.value(str("ts_a")).toInteger()});
    }
    const QJsonObject keyOnly = state.value(str("key_only")).toObject();
    for (auto it = keyOnly.begin(); it != keyOnly.end(); ++it) m_keyOnly.insert(it.key(), it.value().toString());
    for (const QString& b : textIds(state.value(str("blocked")))) m_blocked.insert(b);
    // The counters go on from their saved values, so new ids do not clash with restored ones: a
    // saved 7 makes the next share "share-8". A missing value reads as 0.
    m_nextShare = state.value(str("next_share")).toInt();
    m_nextRecord = state.value(str("next_record")).toInt();
    // The owners' rows name their recipients as the store now has them.
    for (const Share& s : QList<Share>(m_shares)) refreshSharedTo(s.owner, s.fileId);
}
