/*
 * Opens the encrypted list metadata of records and rewrites each record to the form the trust
 * rules settle on. A list call builds a view from the trust gate's mode, runs lightDecrypt on the
 * rows one by one, and then hands the gathered verdicts and changes to the gate. lightDecrypt
 * first tries the keys that apply and collects facts, then lets the rules choose among the opened
 * texts, and only then alters the record. The single-record call shares that core but stores
 * nothing in the gate's registry.
 */
#include "Records/LightEnc.h"

#include "Core/CryptoMgr.h"
#include "Core/FileKeyMgr.h"
#include "Net/NetServices.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/AppLogger.h"
#include "Records/DecCache.h"
#include "Records/FileParser.h"
#include "Records/TrustGate.h"

#include <sodium.h>

#include <algorithm>

namespace {

const QString kDataPlain = QStringLiteral("data_plain");
const QString kSideband = QStringLiteral("share_data_plain");
const QString kSidebandEnc = QStringLiteral("share_data_plain_enc");
const QString kFlags = QStringLiteral("flags");
const QString kTrust = QStringLiteral("_md_trust");
const QString kAk = QStringLiteral("ak");
const QString kId = QStringLiteral("id");
const QString kFileId = QStringLiteral("file_id");
const QString kShareId = QStringLiteral("share_id");
const QString kType = QStringLiteral("type");
const QString kStatus = QStringLiteral("status");

// A secret box (24-byte nonce in front) opened with a 32-byte key.
std::optional<QByteArray> openBox(const QByteArray& blob, const unsigned char* key, std::size_t keyLen)
{
    // The nonce takes 24 bytes and the authentication tag 16, so a blob under 40 bytes is refused
    // before the size subtraction could go negative. One of exactly 40 bytes can open to an empty
    // text, which still counts as opened.
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (!key || keyLen != crypto_secretbox_KEYBYTES || blob.size() < overhead) return std::nullopt;
    QByteArray out(blob.size() - overhead, Qt::Uninitialized);
    const auto* b = reinterpret_cast<const unsigned char*>(blob.constData());
    // The call checks the tag as it decrypts: a wrong key or altered bytes give a nonzero result,
    // and the buffer is dropped.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), b + crypto_secretbox_NONCEBYTES,
                                   quint64(blob.size()) - crypto_secretbox_NONCEBYTES, b, key)
        != 0)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> openBox(const QByteArray& blob, const QByteArray& key)
{
    // An empty key has length 0 and fails the length test in the other overload, so callers need
    // not test for it.
    return openBox(blob, reinterpret_cast<const unsigned char*>(key.constData()), std::size_t(key.size()));
}

// Only a text element can read "ak".
bool hasAkFlag(const PlainValue* flags)
{
    const PlainArray* a = flags ? flags->arrayPtr() : nullptr;
    if (!a) return false;
    for (const PlainValue& v : *a)
        if (const QString* t = v.textPtr(); t && *t == kAk) return true;
    return false;
}

// The keys light decryption reads and writes, found in one pass over the record (a list holds
// thousands of records; looking each key up in turn would cost more than the decryption).
struct RecordFields {
    using It = PlainMap::iterator;
    It dataPlain, fileId, id, shareId, sideband, flags, sidebandEnc, type, trust, status;

    explicit RecordFields(PlainMap& r)
    {
        // end() marks a key the record lacks, so each iterator must be compared with end() before
        // use. The iterators are kept while other entries are erased or added, which relies on the
        // map leaving them valid.
        dataPlain = fileId = id = shareId = sideband = flags = sidebandEnc = type = trust = status = r.end();
        for (It it = r.begin(); it != r.end(); ++it) {
            const QString& k = it->first;
            // The length picks the one key worth comparing: a 16-character key is checked against
            // "share_data_plain" alone, and a length not listed costs no comparison. A new key
            // needs a case with its exact length.
            switch (k.size()) {
            case 2: if (k == kId) id = it; break;
            case 4: if (k == kType) type = it; break;
            case 5: if (k == kFlags) flags = it; break;
            case 6: if (k == kStatus) status = it; break;
            case 7: if (k == kFileId) fileId = it; break;
            case 8: if (k == kShareId) shareId = it; break;
            case 9: if (k == kTrust) trust = it; break;
            case 10: if (k == kDataPlain) dataPlain = it; break;
            case 16: if (k == kSideband) sideband = it; break;
            case 20: if (k == kSidebandEnc) sidebandEnc = it; break;
            default: break;
            }
        }
    }
    static const QString* text(const PlainMap& r, It it) { return it == r.end() ? nullptr : it->second.textPtr(); }
};

// "flags" stored back as texts without "ak".
void dropAkFlag(RecordFields& f, PlainMap& r)
{
    if (f.flags == r.end()) return;
    PlainValue& v = f.flags->second;
    if (PlainArray* a = v.arrayPtr();
        a && std::all_of(a->begin(), a->end(), [](const PlainValue& e) { return e.textPtr() != nullptr; })) {
        // The test above has shown that each element is text, so textPtr() can be dereferenced
        // here without a check.
        a->erase(std::remove_if(a->begin(), a->end(), [](const PlainValue& e) { return *e.textPtr() == kAk; }), a->end());
        return;
    }
    // Reached when "flags" is no list or holds other values: [1, "ak"] becomes ["1"], and a value
    // that is no list becomes an empty list. The texts are read from the record before its value
    // is replaced.
    PlainArray kept;
    for (const QString& flag : LightEnc::flagList(r))
        if (flag != kAk) kept.emplace_back(flag);
    v = std::move(kept);
}

// Puts a record into its opened form: no "ak" flag, "share_data_plain_enc" at 0 and no sideband.
// All the signs that call for decryption are then gone, so a second pass tries no key on the
// plaintext.
void markOpenedAt(RecordFields& f, PlainMap& r)
{
    dropAkFlag(f, r);
    if (f.sidebandEnc != r.end()) {
        f.sidebandEnc->second = PlainValue(qint64(0));
    } else {
        // It sorts right after the sideband, or before "status" in an ordinary record.
        const RecordFields::It hint = f.sideband != r.end() ? std::next(f.sideband) : f.status;
        f.sidebandEnc = r.emplace_hint(hint, kSidebandEnc, PlainValue(qint64(0)));
    }
    if (f.sideband != r.end()) {
        r.erase(f.sideband);
        f.sideband = r.end();
    }
}

// Removes the metadata altogether, along with the signs that it was encrypted. Without
// "data_plain" a later lightDecrypt passes the record through. Erased iterators are set to end()
// so that later tests don't touch them.
void stripAt(RecordFields& f, PlainMap& r)
{
    if (f.dataPlain != r.end()) r.erase(f.dataPlain);
    f.dataPlain = r.end();
    dropAkFlag(f, r);
    if (f.sideband != r.end()) r.erase(f.sideband);
    if (f.sidebandEnc != r.end()) r.erase(f.sidebandEnc);
    f.sideband = f.sidebandEnc = r.end();
}

// A missing key, a value that isn't bytes and an empty byte string all give null. The pointer
// leads into the record and lasts until that value is replaced or erased.
const QByteArray* nonEmptyBytesAt(const PlainMap& r, RecordFields::It it)
{
    if (it == r.end()) return nullptr;
    const QByteArray* b = it->second.bytesPtr();
    return b && !b->isEmpty() ? b : nullptr;
}

QString textForm(const PlainValue& v)
{
    if (const QString* t = v.textPtr()) return *t;
    if (const qint64* i = v.intPtr()) return QString::number(*i);
    if (const quint64* u = v.uintPtr()) return QString::number(*u);
    if (const bool* b = v.boolPtr()) return *b ? QStringLiteral("true") : QStringLiteral("false");
    if (const double* d = v.doublePtr()) return QString::number(*d);
    return plainDebugText(v);
}

// A file key that may have been opened for this record alone; such copies are wiped after use
// (cached ones are shared with the cache and stay).
struct FileKey {
    QByteArray bytes;
    bool fresh = false;
    ~FileKey()
    {
        if (fresh) wipeByteArray(bytes);
    }
};

// Registered with the server client (NetServices).
class LightEncForNet final : public NetLightEnc {
public:
    // This overload copies the caller's rows, since decryptList takes them by value and rewrites
    // them; the owned variant below moves them in instead.
    std::pair<PlainRows, bool> decryptList(const PlainRows& rows, int sourceKind) override
    {
        LightEnc::ListResult r = LightEnc::decryptList(rows, quint8(sourceKind));
        return {std::move(r.rows), r.committed};
    }
    std::pair<PlainRows, bool> decryptOwnedList(PlainRows&& rows, int sourceKind) override
    {
        LightEnc::ListResult r = LightEnc::decryptList(std::move(rows), quint8(sourceKind));
        return {std::move(r.rows), r.committed};
    }
    PlainMap decryptRecord(const PlainMap& row, const QString& fileId) override
    {
        return LightEnc::decryptRecord(row, fileId);
    }
};

}  // namespace

void LightEnc::installForNet()
{
    // A function-local static lives until the process ends, so the pointer handed over stays valid
    // and repeated calls register the same object.
    static LightEncForNet instance;
    NetServices::setLightEnc(&instance);
}

std::optional<QString> LightEnc::recordId(const PlainMap& record)
{
    if (auto id = plainText(record, QStringLiteral("file_id"))) return id;
    return plainText(record, QStringLiteral("id"));
}

QStringList LightEnc::flagList(const PlainMap& record)
{
    const PlainArray* a = plainArray(record, kFlags);
    if (!a) return {};
    QStringList out;
    out.reserve(qsizetype(a->size()));
    for (const PlainValue& v : *a) out << textForm(v);
    return out;
}

std::optional<QByteArray> LightEnc::cachedFileKey(const QString& id)
{
    const auto params = DecCache::shared().fileKey(id);
    if (!params) return std::nullopt;
    return plainBytes(*params, QStringLiteral("fk"));
}

// Looks in the cache first and unwraps the record's own key only on a miss. An explicit id
// replaces the record's ids for the cache lookup, while "data_filekey" is still read from the
// record itself.
std::optional<QByteArray> LightEnc::recordFileKey(const PlainMap& record, const std::optional<QString>& explicitId)
{
    if (const auto id = explicitId ? explicitId : recordId(record)) {
        if (auto cached = cachedFileKey(*id)) return cached;
    }
    const auto packed = plainBytes(record, QStringLiteral("data_filekey"));
    if (!packed) return std::nullopt;
    const auto enc = FileEnc::shared().unwrapEncFileKey(*packed);
    if (!enc) return std::nullopt;
    const CryptoMgr& crypto = CryptoMgr::shared();
    // Without this device's secret key nothing boxed for it can be opened, so the attempt ends
    // here with an error in the log.
    if (crypto.encSk().isEmpty()) {
        logError(QStringLiteral("[FileEnc] 沒有可用的加密金鑰"));
        return std::nullopt;
    }
    // Only a shared record legitimately carries a key boxed by someone other than the paired
    // Safe (its sharer); an own record naming any other sender was not written by the Safe.
    if (!plainFind(record, QStringLiteral("share_id")) && enc->senderPk
        && !FileKeyMgr::pinnedSenderKey(enc->senderPk, crypto.safeEncPk())) {
        logWarning(QStringLiteral("[LightEnc] data_filekey 的 sender 與已配對 Safe 公鑰不符，不使用檔案金鑰 id=")
                   + (explicitId ? *explicitId : recordId(record).value_or(QString())));
        return std::nullopt;
    }
    QByteArray sk = crypto.encSk().toByteArray();
    auto key = FileEnc::shared().decryptUserFileKey(enc->encFileKey, enc->nonceForKey, enc->nonceForData,
                                                    enc->senderPk, sk);
    // The plain copy of the secret key is wiped before the result is tested, so a failed
    // decryption clears it too.
    wipeByteArray(sk);
    if (!key) return std::nullopt;
    return key->fileKey;
}

void LightEnc::markOpened(PlainMap& record)
{
    RecordFields f(record);
    markOpenedAt(f, record);
}

void LightEnc::stripMetadata(PlainMap& record)
{
    RecordFields f(record);
    stripAt(f, record);
}

// Packs a map with just a title, the same packed form the list reader expects of real metadata.
// Nothing comes back when packing fails, and lightDecrypt then strips the record instead.
std::optional<QByteArray> LightEnc::placeholderPlain(const QString& id)
{
    return Tervin::pack(PlainMap{{QStringLiteral("title"), FileParser::placeholderTitle(id)}});
}

// Works in three steps: try the keys that fit the record's markers, let the rules decide from the
// facts, then rewrite the record accordingly. The order matters, because the ciphertext is read in
// place and the facts describe the record as received.
LightEnc::RecordOutcome LightEnc::lightDecrypt(PlainMap& record, const std::optional<QString>& explicitId,
                                               quint8 sourceKind, const TrustView& view)
{
    RecordOutcome result;
    RecordFields fields(record);
    const QByteArray* raw = nonEmptyBytesAt(record, fields.dataPlain);
    // The record is left untouched and passedThrough stays true, which tells both callers to add
    // no tag or verdict.
    if (!raw) return result;
    result.passedThrough = false;
    // Read in place until the rewrite below replaces it: a list holds thousands of rows.
    const QByteArray& dataPlain = *raw;
    static const QString noId;
    const QString* fileIdText = RecordFields::text(record, fields.fileId);
    const QString* idText = RecordFields::text(record, fields.id);
    // With "file_id" and "id" both "a" one id is listed, with "a" and "b" two, and with neither
    // the static empty text, which outlives the result that points to it.
    if (fileIdText) result.ids[result.idCount++] = fileIdText;
    if (idText && (!fileIdText || *idText != *fileIdText)) result.ids[result.idCount++] = idText;
    if (result.idCount == 0) result.ids[result.idCount++] = &noId;
    // The id the keys are looked up under: the explicit one, else "file_id", else "id".
    const QString* keyId = explicitId ? &*explicitId : fileIdText ? fileIdText : idText;
    const QString& id = keyId ? *keyId : noId;

    RecordFacts facts;
    facts.id = id;
    // The presence of the key decides, whatever its value; own and shared records take different
    // key paths below.
    facts.hasShareId = fields.shareId != record.end();
    const QByteArray* sideband = nonEmptyBytesAt(record, fields.sideband);
    facts.hasSideband = sideband != nullptr;
    facts.hasAkFlag = hasAkFlag(fields.flags == record.end() ? nullptr : &fields.flags->second);
    facts.shareDpEnc1 = fields.sidebandEnc != record.end() && fields.sidebandEnc->second.toInt64() == 1;
    const SecureBytes& ak = CryptoMgr::shared().accountKey();
    facts.akInMemory = !ak.isEmpty();

    std::optional<QByteArray> akPlain, sidebandPlain, fkPlain;
    // The Account Key is tried just for records without "share_id" that carry the "ak" flag. The
    // warning also appears when the key isn't in memory, since akPlain is empty then too.
    if (!facts.hasShareId && facts.hasAkFlag) {
        if (facts.akInMemory) akPlain = openBox(dataPlain, ak.data(), ak.size());
        if (!akPlain) logWarning(QStringLiteral("[LightEnc] AK 解密 data_plain 失敗 id=") + id);
    }

    std::optional<FileKey> recordKey;  // looked up once, for the sideband and "data_plain" alike
    const auto fileKeyForRecord = [&]() -> const FileKey* {
        // The holder is filled before the lookup, so a failed lookup is remembered as empty bytes
        // and not repeated.
        if (!recordKey) {
            recordKey.emplace();
            // For an id the trust state lists as owned and verified, only the cached key counts;
            // the "data_filekey" that came with the record is not consulted.
            if (view.state && view.state->ownedVerifiedIds.contains(id)) {
                if (keyId) {
                    if (auto k = cachedFileKey(*keyId)) recordKey->bytes = *k;
                }
            } else if (auto k = recordFileKey(record, explicitId)) {
                recordKey->bytes = *k;
                recordKey->fresh = true;
            }
        }
        return recordKey->bytes.isEmpty() ? nullptr : &*recordKey;
    };
    if (sideband) {
        FileKey cachedOnly;
        const FileKey* key = nullptr;
        // A shared record may use any key fileKeyForRecord finds. An own record gets its sideband
        // tried only after the Account Key opened its "data_plain", and then with the cached key
        // alone.
        if (facts.hasShareId) {
            key = fileKeyForRecord();
        } else if (akPlain && keyId) {
            if (auto k = cachedFileKey(*keyId)) {
                cachedOnly.bytes = *k;
                key = &cachedOnly;
            }
        }
        if (key) {
            sidebandPlain = openBox(*sideband, key->bytes);
            if (!sidebandPlain)
                logWarning(QStringLiteral("[LightEnc] fileKey 無法解密 share_data_plain id=") + id
                           + QStringLiteral("（退回 data_plain）"));
        }
    }
    // A shared record qualifies with the "ak" flag or with "share_data_plain_enc" at 1. An own
    // record needs the 1 and neither flag nor sideband: with flags ["ak"] and the value 1 the file
    // key is not tried on "data_plain".
    const bool tryFileKey = facts.hasShareId ? (facts.hasAkFlag || facts.shareDpEnc1)
                                             : (!facts.hasAkFlag && !facts.hasSideband && facts.shareDpEnc1);
    // An opened sideband makes this attempt needless, so "data_plain" under the file key serves as
    // the fallback.
    if (!sidebandPlain && tryFileKey) {
        if (const FileKey* key = fileKeyForRecord()) fkPlain = openBox(dataPlain, key->bytes);
    }

    const QString* type = RecordFields::text(record, fields.type);
    facts.isApp = type && *type == QLatin1String("app");
    facts.akOpened = akPlain.has_value();
    facts.sidebandOpened = sidebandPlain.has_value();
    facts.fkOpened = fkPlain.has_value();
    facts.setRawPlain(dataPlain);

    TrustDecision& d = result.decision;
    // A copy, preferring "id" over the lookup id, which may come from "file_id" or the caller.
    const QString placeholderId = idText ? *idText : id;
    // Two different ids leave it open which item the metadata belongs to, so the rules are not
    // asked. result.ids holds both, and decryptList therefore registers both as quarantined. A
    // caller's explicit id settles the question and skips this test.
    if (!explicitId && fileIdText && idText && *fileIdText != *idText) {
        logWarning(QStringLiteral("[LightEnc] id 與 file_id 衝突，隔離 id=") + *idText + QStringLiteral(" file_id=") + id);
        d.rule = "id-conflict";
        // In a full list the row keeps a placeholder title; from other sources the metadata is
        // taken out.
        d.outcome = sourceKind == SourceKind::fullList ? LightOutcome::placeholder : LightOutcome::strip;
        d.verdict = MetadataTrust::quarantined;
    } else {
        d = MetadataTrust::apply(facts, sourceKind, view);
    }

    switch (d.outcome) {
    case LightOutcome::useSideband:
    case LightOutcome::useAccountKey:
    case LightOutcome::useFileKey: {
        std::optional<QByteArray>& plain = d.outcome == LightOutcome::useSideband   ? sidebandPlain
                                           : d.outcome == LightOutcome::useAccountKey ? akPlain
                                                                                      : fkPlain;
        if (plain) {
            fields.dataPlain->second = PlainValue(std::move(*plain));
        } else {
            // If the chosen text was not opened, "data_plain" is removed, because markOpenedAt
            // would otherwise present ciphertext as plain metadata.
            record.erase(fields.dataPlain);
            fields.dataPlain = record.end();
        }
        markOpenedAt(fields, record);
        break;
    }
    // The bytes in "data_plain" stay as received; only the encryption markers are cleared.
    case LightOutcome::keepRaw: markOpenedAt(fields, record); break;
    case LightOutcome::strip: stripAt(fields, record); break;
    case LightOutcome::placeholder:
        if (auto packed = placeholderPlain(placeholderId)) {
            fields.dataPlain->second = PlainValue(std::move(*packed));
            markOpenedAt(fields, record);
        } else {
            stripAt(fields, record);
        }
        break;
    }
    if (d.verdict) {
        // An existing tag is overwritten in place. The hint merely saves a search, as the
        // underscore sorts before lower-case letters; a wrong hint would still insert correctly.
        if (fields.trust != record.end()) fields.trust->second = PlainValue(d.verdict->rawValue());
        else record.emplace_hint(record.begin(), kTrust, PlainValue(d.verdict->rawValue()));
    }
    return result;
}

// Takes the rows by value, rewrites them in place and returns them in the same order. Rows are
// judged against one view built up front, and the trust changes are committed together after the
// last row.
LightEnc::ListResult LightEnc::decryptList(PlainRows records, quint8 sourceKind)
{
    TrustGate& gate = TrustGate::shared();
    gate.load();
    TrustView view;
    switch (gate.mode) {
    case TrustGate::Mode::unsealed:
        view.writable = true;
        // Bootstrapping needs a full list and the Account Key in memory; a partial list in
        // unsealed mode is writable without it.
        view.bootstrapping = sourceKind == SourceKind::fullList && !CryptoMgr::shared().accountKey().isEmpty();
        break;
    case TrustGate::Mode::pinned:
        view.pinned = true;
        view.writable = true;
        view.state = gate.projectedState();
        break;
    case TrustGate::Mode::unloaded:
    case TrustGate::Mode::unavailable:
        // With no trust state at hand the view is pinned but has ownership marked unknown, and
        // writable is not set.
        view.pinned = true;
        view.ownershipUnknown = true;
        break;
    }

    std::vector<TrustChange> batch;
    int quarantines = 0;
    bool anyRefetch = false;
    gate.registry.reserve(gate.registry.size() + qsizetype(records.size()));
    for (PlainMap& record : records) {
        RecordOutcome r = lightDecrypt(record, std::nullopt, sourceKind, view);
        if (r.passedThrough) continue;
        // The verdict goes under each distinct id, so a lookup by either "file_id" or "id" finds
        // it. The id pointers lead into the record, which is still in place here.
        if (r.decision.verdict)
            for (int i = 0; i < r.idCount; ++i) gate.registry.insert(*r.ids[i], *r.decision.verdict);
        for (TrustChange& c : r.decision.changes) {
            if (c.kind == TrustChange::Kind::quarantine) ++quarantines;
            batch.push_back(std::move(c));
        }
        anyRefetch = anyRefetch || r.decision.refetch;
    }
    // Set before the commit below, so the request outlasts a commit that fails.
    if (anyRefetch) gate.refetchPending = true;
    if (quarantines > 0 && gate.onQuarantine) gate.onQuarantine(quarantines);
    const bool committed = gate.commitChanges(view, sourceKind, batch);
    // Only a committed full list in which no record asked for a refetch clears the request. After
    // any other list a pending request, even one left by an earlier list, is raised again once the
    // spacing has passed.
    if (!anyRefetch && sourceKind == SourceKind::fullList && committed) {
        gate.refetchPending = false;
    } else if (gate.refetchPending && gate.onRefetch) {
        const qint64 now = gate.nowMs();
        if (now - gate.lastRefetchMs >= TrustGate::refetchSpacingMs) {
            // The time is noted before the callback runs, so a list decrypted from within it
            // doesn't trigger another refetch at once.
            gate.lastRefetchMs = now;
            gate.onRefetch();
        }
    }
    return {std::move(records), committed};
}

// Decrypts under the read-only source kind and drops the decision's changes and ids, so nothing
// reaches the registry or the store. A record without usable "data_plain" comes back untagged.
PlainMap LightEnc::decryptRecord(PlainMap record, const std::optional<QString>& explicitId)
{
    TrustGate& gate = TrustGate::shared();
    gate.load();
    TrustView view;
    if (gate.mode == TrustGate::Mode::pinned) view.state = gate.projectedState();
    view.ownershipUnknown = gate.mode == TrustGate::Mode::unloaded || gate.mode == TrustGate::Mode::unavailable;
    const RecordOutcome r = lightDecrypt(record, explicitId, SourceKind::readOnly, view);
    if (r.passedThrough) return record;
    // Narrows the verdict to two values: a quarantined record, or one with no verdict, is tagged
    // "unverified". This replaces the tag lightDecrypt may have written.
    const bool verified = r.decision.verdict && *r.decision.verdict == MetadataTrust::verified;
    record.insert_or_assign(kTrust, PlainValue(verified ? QStringLiteral("verified") : QStringLiteral("unverified")));
    return record;
}
