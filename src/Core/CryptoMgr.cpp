/*
 * Keeps the device's encryption and signing keys, the pairing data and the Account Key in step
 * between the keychain and memory, and uses them to seal requests, check seals and encrypt names
 * and record details. Construction loads the stored identity, or creates one when storage holds
 * nothing at all; pairing later adds the Safe's key, the Account Key and an app ID. Changes go to
 * the keychain first and reach the fields once the write has succeeded. A failed write locks
 * storage, wipes the fields and posts a notification, and clearPairing() then refuses to work
 * until resetSecureStorage() succeeds.
 */
#include "Core/CryptoMgr.h"

#include "Core/AppServices.h"
#include "Core/MsgPack.h"
#include "Core/ServerConfig.h"
#include "Core/Utf8.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/NotificationHub.h"

#include <sodium.h>

#include <QSet>

namespace {

// Not owned. While it is set, shared() returns it and does not build the built-in instance, whose
// construction would touch the real keychain.
CryptoMgr* g_override = nullptr;

// Gives libsodium a byte view without copying. The pointer holds only as long as the array lives
// unchanged, so it must not be kept beyond the call it is passed to.
const unsigned char* u8(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

// The text entries of a pairing are stored as UTF-8; absent entries read as nothing.
std::optional<QString> optionalText(const std::optional<QByteArray>& bytes, bool& invalid)
{
    // Absence leaves the flag alone, so the caller can tell a missing entry from a malformed one
    // although both come back empty.
    if (!bytes)
        return std::nullopt;
    auto text = decodeUtf8Strict(*bytes);
    // Only ever set here, not cleared, so one flag can gather the result of several calls.
    if (!text)
        invalid = true;
    return text;
}

// The secrets sit in SecureBytes while the public halves are plain arrays. Only the 32-byte
// signing seed is held, because the 64-byte form can be rebuilt from the seed and the public key,
// as signCombined() does.
struct KeyPairs {
    SecureBytes encSk{crypto_box_SECRETKEYBYTES};
    QByteArray encPk{crypto_box_PUBLICKEYBYTES, '\0'};
    SecureBytes signSeed{crypto_sign_SEEDBYTES};
    QByteArray signPk{crypto_sign_PUBLICKEYBYTES, '\0'};
};

// A fresh encryption pair and signing pair; the signing seed is the first 32 bytes of the
// 64-byte signing secret key.
std::optional<KeyPairs> generatePairs()
{
    KeyPairs k;
    if (crypto_box_keypair(reinterpret_cast<unsigned char*>(k.encPk.data()), k.encSk.data()) != 0)
        return std::nullopt;
    // libsodium writes seed and public key one after the other into this buffer; just the seed
    // half is carried on.
    SecureBytes signSk64(crypto_sign_SECRETKEYBYTES);
    if (crypto_sign_keypair(reinterpret_cast<unsigned char*>(k.signPk.data()), signSk64.data()) != 0)
        return std::nullopt;
    k.signSeed = SecureBytes(signSk64.data(), crypto_sign_SEEDBYTES);
    return k;
}

}  // namespace

// The first entry is the encryption key, the second the signing key, both as text. The endpoint is
// read anew on each call, so a changed server configuration applies from the next request on.
std::pair<QString, QString> serverPublicKeys()
{
    const ServerEndpoint e = ServerConfig::current();
    return {e.encPk, e.signPk};
}

// ---------------------------------------------------------------------------------------------
// Construction

CryptoMgr::CryptoMgr(Keychain& keychain) : m_keychain(keychain)
{
    construct();
}

CryptoMgr::~CryptoMgr() = default;

// The override is looked up on every call, so it can be installed or removed at run time; the
// static instance is built on the first call that finds no override.
CryptoMgr& CryptoMgr::shared()
{
    if (g_override)
        return *g_override;
    static CryptoMgr instance(Keychain::shared());
    return instance;
}

// The caller keeps ownership and must pass null before destroying the object, or shared() would
// return a dangling reference. Null brings back the built-in instance.
void CryptoMgr::setShared(CryptoMgr* mgr)
{
    g_override = mgr;
}

// Turns the result of loadKeys() into a state: loaded keys are used, an empty store gets a new
// identity, and damaged data locks. New keys are never made over damaged data, since that would
// overwrite an identity that still exists in part.
void CryptoMgr::construct()
{
    // Only a negative result is a failure; sodium_init() returns 1 when the library was
    // initialised before.
    if (sodium_init() < 0) {
        logError(QStringLiteral("[CryptoMgr] 安全儲存無法使用，停止載入且不產生新金鑰"));
        return;
    }
    if (!m_keychain.prepare().ok()) {
        logError(QStringLiteral("[CryptoMgr] 安全儲存無法使用，停止載入且不產生新金鑰"));
        return;
    }
    // Set before loading because storage itself works at this point; lockSecureStorage() takes it
    // back if the content turns out to be unusable.
    m_isPersistentStorageReady = true;
    switch (loadKeys()) {
    case KeyLoadOutcome::loaded:
        return;
    case KeyLoadOutcome::notFound:
        // A failed write has locked already ("儲存初始金鑰"); the start-up step reports its own
        // failure on top, so the log shows both what failed and where.
        if (!generateInitialKeys())
            lockSecureStorage(QStringLiteral("初始化金鑰"));
        return;
    case KeyLoadOutcome::invalid:
        lockSecureStorage(QStringLiteral("持久化金鑰不完整或格式無效"));
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Loading and creating keys

KeyLoadOutcome CryptoMgr::loadKeys()
{
    // All entries are read before any is judged, since the outcome depends on which of them occur
    // together. The stored app name is not among them and so plays no part in the decision.
    std::optional<QByteArray> encSk = m_keychain.getData(QStringLiteral("mv.enc_sk"));
    std::optional<QByteArray> signSk = m_keychain.getData(QStringLiteral("mv.sign_sk"));
    const std::optional<QByteArray> safeId = m_keychain.getData(QStringLiteral("mv.safe_id"));
    const std::optional<QByteArray> appId = m_keychain.getData(QStringLiteral("mv.app_id"));
    const std::optional<QByteArray> nickname = m_keychain.getData(QStringLiteral("mv.nickname"));
    const std::optional<QByteArray> safeKey = m_keychain.getData(QStringLiteral("mv.safe_enc_pk"));
    std::optional<QByteArray> accountKey = m_keychain.getData(QStringLiteral("mv.account_key"));
    // The read copies of the secrets are dropped from memory on every way out.
    struct Wiper {
        std::optional<QByteArray>* items[3];
        ~Wiper()
        {
            for (auto* i : items)
                if (*i)
                    wipeByteArray(**i);
        }
    } wiper{{&encSk, &signSk, &accountKey}};

    bool invalidText = false;
    std::optional<QString> safeIdText = optionalText(safeId, invalidText);
    std::optional<QString> appIdText = optionalText(appId, invalidText);
    std::optional<QString> nicknameText = optionalText(nickname, invalidText);
    if (invalidText) {
        logError(QStringLiteral("[CryptoMgr] 公開配對資料不是有效 UTF-8"));
        return KeyLoadOutcome::invalid;
    }
    // These fields are filled before the remaining checks. A later invalid result does not leave
    // them behind, because construct() answers it with a lock that clears them.
    m_currSafeId = safeIdText;
    m_currAppId = appIdText;
    m_currNickname = nicknameText;
    if (appIdText && appIdText->isEmpty()) {
        logError(QStringLiteral("[CryptoMgr] App ID 不可為空"));
        return KeyLoadOutcome::invalid;
    }
    // One secret without the other cannot be completed. Reporting it as invalid rather than not
    // found keeps construct() from replacing the half that remains.
    if (encSk.has_value() != signSk.has_value()) {
        logError(QStringLiteral("[CryptoMgr] 持久化金鑰不完整，拒絕產生替代金鑰"));
        return KeyLoadOutcome::invalid;
    }
    if (!encSk) {
        // Pairing data without keys means that an identity was lost, not that this is a first
        // start. Only when all seven entries are absent is the outcome notFound, which permits new
        // keys.
        if (safeId || appId || nickname || safeKey || accountKey) {
            logError(QStringLiteral("[CryptoMgr] 找到配對資料但缺少持久化金鑰"));
            return KeyLoadOutcome::invalid;
        }
        logInfo(QStringLiteral("[CryptoMgr] 未找到已儲存金鑰"));
        return KeyLoadOutcome::notFound;
    }

    std::optional<QByteArray> encPk;
    QByteArray signPk(crypto_sign_PUBLICKEYBYTES, '\0');
    // The lengths come first because libsodium takes bare pointers and would read 32 bytes from a
    // shorter entry.
    bool keysOk = encSk->size() == 32 && signSk->size() == 32;
    if (keysOk) {
        // The public halves are not stored; both are derived again from the secret key and the
        // seed, so they cannot disagree with them.
        encPk = encSk2Pk(*encSk);
        SecureBytes signSk64(crypto_sign_SECRETKEYBYTES);
        keysOk = encPk.has_value()
            && crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(signPk.data()), signSk64.data(),
                                        u8(*signSk))
                == 0;
    }
    if (!keysOk) {
        logError(QStringLiteral("[CryptoMgr] 持久化金鑰格式無效"));
        return KeyLoadOutcome::invalid;
    }
    if (safeKey) {
        if (safeKey->size() != 32) {
            logError(QStringLiteral("[CryptoMgr] Safe 公鑰格式無效"));
            return KeyLoadOutcome::invalid;
        }
        m_safeEncPk = *safeKey;
        logInfo(QStringLiteral("[CryptoMgr] 已載入 Safe 加密公鑰"));
    }
    if (accountKey) {
        if (accountKey->size() != 32) {
            logError(QStringLiteral("[CryptoMgr] Account Key 格式無效"));
            return KeyLoadOutcome::invalid;
        }
        m_accountKey = SecureBytes(*accountKey);
        logInfo(QStringLiteral("[CryptoMgr] 已載入 Account Key"));
    }
    // The identity is taken over only after the lengths of all stored keys have been checked and
    // the public halves derived.
    m_encSk = SecureBytes(*encSk);
    m_encPk = *encPk;
    m_signSk = SecureBytes(*signSk);
    m_signPk = signPk;
    m_encKeyIsUserKey = true;
    m_signKeyIsUserKey = true;
    logInfo(QStringLiteral("[CryptoMgr] 已從單一 Keychain blob 載入持久化金鑰"));

    // An app ID makes the device count as paired: with the stored ID 42, connectionToken() gives
    // "app.42".
    if (appIdText && !appIdText->isEmpty()) {
        m_idType = QStringLiteral("app");
        m_numericId = appIdText;
        return KeyLoadOutcome::loaded;
    }
    // Keys with no pairing entry are the normal state after a first start or a logout that kept
    // the identity. Any leftover entry without an app ID falls through to invalid, for example a
    // nickname alone.
    if (!safeId && !nickname && !safeKey && !accountKey) {
        logInfo(QStringLiteral("[CryptoMgr] 已有完整金鑰，可直接重新配對"));
        return KeyLoadOutcome::loaded;
    }
    logError(QStringLiteral("[CryptoMgr] 配對資料缺少 App ID"));
    return KeyLoadOutcome::invalid;
}

// Writes first and fills the fields afterwards, so memory does not hold an identity that would be
// gone at the next start. A failed write locks here, whereas failed key generation only returns
// false and leaves the reaction to the caller.
bool CryptoMgr::generateInitialKeys()
{
    std::optional<KeyPairs> keys = generatePairs();
    if (!keys) {
        logError(QStringLiteral("[CryptoMgr] 產生初始金鑰失敗"));
        return false;
    }
    SecureEntries upserts{{QStringLiteral("mv.enc_sk"), keys->encSk.toByteArray()},
                          {QStringLiteral("mv.sign_sk"), keys->signSeed.toByteArray()}};
    const bool written = m_keychain.checkWrite(m_keychain.storage().commit(upserts, {}));
    // toByteArray() made plain copies for the commit. They are zeroed whether or not the write
    // succeeded; the pairs in keys are still intact for the assignments below.
    for (auto& [name, bytes] : upserts)
        wipeByteArray(bytes);
    if (!written) {
        lockSecureStorage(QStringLiteral("儲存初始金鑰"));
        return false;
    }
    m_encSk = std::move(keys->encSk);
    m_encPk = keys->encPk;
    m_signSk = std::move(keys->signSeed);
    m_signPk = keys->signPk;
    m_encKeyIsUserKey = true;
    m_signKeyIsUserKey = true;
    logInfo(QStringLiteral("[CryptoMgr] 已產生並儲存完整金鑰對"));
    return true;
}

// The common end of failed writes and unusable stored data. The flag and the fields change before
// the notification goes out, so a handler that runs at once already finds the keys gone.
void CryptoMgr::lockSecureStorage(const QString& operation)
{
    m_isPersistentStorageReady = false;
    wipeMemory();
    logError(QStringLiteral("[CryptoMgr] ") + operation + QStringLiteral("失敗，安全儲存已鎖定"));
    NotificationHub::shared().post(failedNotification);
}

// Affects memory only; stored entries stay as they are. The user-key flags drop with the keys, so
// they do not vouch for emptied fields.
void CryptoMgr::wipeMemory()
{
    m_accountKey.wipe();
    m_encSk.wipe();
    m_signSk.wipe();
    m_encPk.clear();
    m_signPk.clear();
    clearPairingFields();
    m_encKeyIsUserKey = false;
    m_signKeyIsUserKey = false;
}

// Multiplies the curve's base point by the secret key, so the same 32 bytes give the same public
// key on every start.
std::optional<QByteArray> CryptoMgr::encSk2Pk(const QByteArray& secretKey)
{
    if (secretKey.size() != 32) {
        logError(QStringLiteral("[CryptoMgr] encSk2Pk 長度無效：%1，預期為 32").arg(secretKey.size()));
        return std::nullopt;
    }
    QByteArray pk(crypto_scalarmult_BYTES, '\0');
    if (crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pk.data()), u8(secretKey)) != 0) {
        logError(QStringLiteral("[CryptoMgr] encSk2Pk 的 crypto_scalarmult_base 失敗"));
        return std::nullopt;
    }
    return pk;
}

// ---------------------------------------------------------------------------------------------
// Connection identity

std::optional<QString> CryptoMgr::connectionToken() const
{
    // Without an ID there is no token, which is the state between clearing a pairing and the
    // arrival of a temporary ID.
    if (!m_numericId)
        return std::nullopt;
    return m_idType + QLatin1Char('.') + *m_numericId;
}

// A temporary ID is accepted only while unpaired. Once the type is "app", a late one is ignored
// and cannot replace the paired ID.
void CryptoMgr::setTmpConnId(const QString& tmpId)
{
    if (m_idType != QLatin1String("tmp"))
        return;
    m_numericId = tmpId;
    logInfo(QStringLiteral("[CryptoMgr] 已設定臨時連線 ID"));
}

// Compares the whole token, so a late report about an old connection cannot remove a newer ID:
// with the ID 8 set, "tmp.7" changes nothing and returns false, while "tmp.8" clears it. The type
// stays "tmp", ready for the next setTmpConnId().
bool CryptoMgr::clearTmpIdIfMatches(const QString& token)
{
    if (m_idType != QLatin1String("tmp") || !m_numericId)
        return false;
    if (QStringLiteral("tmp.") + *m_numericId != token)
        return false;
    m_numericId.reset();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pairing

bool CryptoMgr::commitPairing(const QString& appId, const QString& safeId, const QString& nickname,
                              const QString& appName, const QByteArray& safeEncPk, const QByteArray& accountKey)
{
    // Bad input is turned away before storage is touched, so this return neither locks nor alters
    // an existing pairing. The local secrets must already be loaded because they are written again
    // below.
    if (m_encSk.isEmpty() || m_signSk.isEmpty() || safeEncPk.size() != 32 || accountKey.size() != 32) {
        logError(QStringLiteral("[CryptoMgr] 配對持久化資料不完整"));
        return false;
    }
    // The identity keys go into the same commit as the pairing entries, so that the stored keys
    // and the pairing made with them belong together.
    SecureEntries upserts{
        {QStringLiteral("mv.enc_sk"), m_encSk.toByteArray()},
        {QStringLiteral("mv.sign_sk"), m_signSk.toByteArray()},
        {QStringLiteral("mv.account_key"), accountKey},
        {QStringLiteral("mv.app_id"), utf8(appId)},
        {QStringLiteral("mv.safe_id"), utf8(safeId)},
        {QStringLiteral("mv.nickname"), utf8(nickname)},
        {QStringLiteral("mv.app_name"), utf8(appName)},
        {QStringLiteral("mv.safe_enc_pk"), safeEncPk},
        {QStringLiteral("mv.app_data_enabled"), QByteArray("1")},
    };
    // The same commit removes the unlock key entry, so it does not outlive the pairing it was
    // stored under.
    const bool written =
        m_keychain.checkWrite(m_keychain.storage().commit(upserts, {QStringLiteral("mv.unlock_key")}));
    wipeByteArray(upserts[QStringLiteral("mv.enc_sk")]);
    wipeByteArray(upserts[QStringLiteral("mv.sign_sk")]);
    if (!written) {
        lockSecureStorage(QStringLiteral("提交配對資料"));
        return false;
    }
    // Reached only after a successful write. From here on connectionToken() returns the app form
    // and temporary IDs are ignored.
    m_currAppId = appId;
    m_currSafeId = safeId;
    m_currNickname = nickname;
    m_safeEncPk = safeEncPk;
    m_accountKey = SecureBytes(accountKey);  // the previous key is zeroed by the assignment
    m_encKeyIsUserKey = true;
    m_signKeyIsUserKey = true;
    m_idType = QStringLiteral("app");
    m_numericId = appId;
    logSuccess(QStringLiteral("[CryptoMgr] 配對資料已原子提交到本機儲存"));
    return true;
}

// Removes the pairing and either keeps the device identity or replaces it. Each failure leaves the
// fields wiped and returns false, so a caller cannot go on using the old pairing in memory.
bool CryptoMgr::clearPairing(bool rotateIdentityKeys)
{
    const QString op = QStringLiteral("清除配對資料");
    if (!m_isPersistentStorageReady) {
        lockSecureStorage(op);
        wipeMemory();
        return false;
    }
    std::optional<KeyPairs> fresh;
    SecureEntries upserts;
    if (rotateIdentityKeys) {
        fresh = generatePairs();
        // Nothing has been written yet, so the stored entries are untouched and storage is not
        // locked; only memory is emptied.
        if (!fresh) {
            logError(QStringLiteral("[CryptoMgr] 產生重設裝置身分金鑰失敗"));
            wipeMemory();
            return false;
        }
        // When the identity is kept, upserts stays empty and the commit below consists of removals
        // alone.
        upserts = {{QStringLiteral("mv.enc_sk"), fresh->encSk.toByteArray()},
                   {QStringLiteral("mv.sign_sk"), fresh->signSeed.toByteArray()}};
    } else if (m_encSk.isEmpty() || m_encPk.isEmpty() || m_signSk.isEmpty() || m_signPk.isEmpty()) {
        logError(QStringLiteral("[CryptoMgr] 普通登出時裝置身分金鑰不完整"));
        lockSecureStorage(op);
        wipeMemory();
        return false;
    }
    const QStringList names = SecureStorage::pairingEntryNames();
    const QSet<QString> removals(names.begin(), names.end());
    // Removals and new keys share one commit. With two separate writes, a failure in between could
    // leave the old pairing beside new keys, or no pairing with keys that should have been
    // replaced.
    const bool written = m_keychain.checkWrite(m_keychain.storage().commit(upserts, removals));
    for (auto& [name, bytes] : upserts)
        wipeByteArray(bytes);
    if (!written) {
        lockSecureStorage(op);
        wipeMemory();
        return false;
    }
    // clearPairingFields() does not cover the Account Key, so it is wiped separately.
    m_accountKey.wipe();
    if (fresh) {
        m_encSk = std::move(fresh->encSk);  // the old keys are zeroed by the assignments
        m_encPk = fresh->encPk;
        m_signSk = std::move(fresh->signSeed);
        m_signPk = fresh->signPk;
    }
    clearPairingFields();
    // The keys in memory, kept or new, are the stored ones, hence both flags are true although the
    // pairing is gone.
    m_encKeyIsUserKey = true;
    m_signKeyIsUserKey = true;
    logInfo(fresh ? QStringLiteral("[CryptoMgr] 配對資料已清除，裝置身分金鑰已完整輪換")
                  : QStringLiteral("[CryptoMgr] 配對資料已清除，已保留裝置身分金鑰"));
    return true;
}

// The way out of a locked state: empties memory and storage, then creates an identity as on a
// first start. Both the old keys and the pairing are lost.
bool CryptoMgr::resetSecureStorage()
{
    wipeMemory();
    if (!m_keychain.checkWrite(m_keychain.storage().reset())) {
        lockSecureStorage(QStringLiteral("重設安全儲存"));
        return false;
    }
    // Has to be set before the keys are generated, because a failed write in generateInitialKeys()
    // clears it again and the check below relies on that.
    m_isPersistentStorageReady = true;
    if (generateInitialKeys()) {
        logWarning(QStringLiteral("[CryptoMgr] 使用者已重設本機安全儲存"));
        return true;
    }
    // Still true only if key generation itself failed. After a failed write storage is locked
    // already, and locking again would post the notification twice.
    if (m_isPersistentStorageReady)
        lockSecureStorage(QStringLiteral("建立重設金鑰"));
    return false;
}

// Goes to storage only; no field mirrors the name. A failed write locks and thereby wipes the keys
// too, even though the name itself is no secret.
bool CryptoMgr::storeAppName(const QString& name)
{
    if (!m_keychain.checkWrite(m_keychain.storage().commit({{QStringLiteral("mv.app_name"), utf8(name)}}, {}))) {
        lockSecureStorage(QStringLiteral("儲存 App 名稱"));
        return false;
    }
    return true;
}

// Read from the keychain on each call. A missing entry, or any value other than "1", counts as
// off; commitPairing() writes "1", so a new pairing starts with it on.
bool CryptoMgr::isAppDataEnabled()
{
    const std::optional<QString> v = m_keychain.getString(QStringLiteral("mv.app_data_enabled"));
    return v && *v == QLatin1String("1");
}

// ---------------------------------------------------------------------------------------------
// Request sealing

std::optional<QByteArray> CryptoMgr::sealKps(const QString& token, const QString& action, const PlainMap& body,
                                             const std::optional<PlainArray>& raw)
{
    // 1700000000999 ms becomes 1700000000. The time and the action go into the header inside the
    // encrypted box, not into the readable part of the request.
    const qint64 ts = Clock::shared().nowMs() / 1000;  // whole seconds, truncated towards zero
    PlainMap header{{QStringLiteral("ts"), PlainValue(ts)}, {QStringLiteral("to"), PlainValue(action)}};
    PlainMap message{{QStringLiteral("header"), PlainValue(std::move(header))},
                     {QStringLiteral("body"), PlainValue(body)}};
    std::optional<QByteArray> packed = Tervin::pack(PlainValue(std::move(message)));
    if (!packed) {
        showDangerBanner(QStringLiteral("Failed to pack message data."));
        return std::nullopt;
    }
    // Zeroes the packed plaintext on every return from here on. It must come after the check
    // above, because the destructor dereferences the optional without testing it.
    struct PackedWiper {
        std::optional<QByteArray>& p;
        ~PackedWiper() { wipeByteArray(*p); }
    } packedWiper{packed};

    const QString serverEncPkText = serverPublicKeys().first;
    // Strict decoding makes a stray character an error; the default mode would skip it and yield a
    // different key. The length of the decoded key is checked later, just before encryption.
    auto decoded = QByteArray::fromBase64Encoding(serverEncPkText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (serverEncPkText.isEmpty() || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok
        || decoded.decoded.isEmpty()) {
        showDangerBanner(QStringLiteral("sealKps: Missing server enc pk."));
        return std::nullopt;
    }
    const QByteArray serverEncPk = decoded.decoded;
    if (m_encSk.isEmpty()) {
        showDangerBanner(QStringLiteral("sealKps: Missing local enc sk."));
        return std::nullopt;
    }
    QByteArray nonce(crypto_box_NONCEBYTES, '\0');
    // A fresh random nonce for each request, since a nonce must not repeat under the same pair of
    // keys. It is sent along as "n" because the server needs it to open the box.
    randombytes_buf(nonce.data(), size_t(nonce.size()));
    // The box is 16 bytes longer than its content, for the authentication tag: 100 packed bytes
    // give 116.
    QByteArray box(packed->size() + qsizetype(crypto_box_MACBYTES), '\0');
    // The size tests stand before the call in the same condition, so libsodium, which is given no
    // key lengths, is not reached with a key that is too short.
    if (serverEncPk.size() != crypto_box_PUBLICKEYBYTES || m_encSk.size() != crypto_box_SECRETKEYBYTES
        || crypto_box_easy(reinterpret_cast<unsigned char*>(box.data()), u8(*packed), quint64(packed->size()),
                           u8(nonce), u8(serverEncPk), m_encSk.data())
            != 0) {
        showDangerBanner(QStringLiteral("Encrypt error."));
        return std::nullopt;
    }
    PlainMap kps{{QStringLiteral("id"), PlainValue(token)},
                 {QStringLiteral("app_ver"), PlainValue(AppServices::appVersion())},
                 {QStringLiteral("box"), PlainValue(box)},
                 {QStringLiteral("n"), PlainValue(nonce)}};
    // Raw data travels beside the box, not in it, so this layer does not encrypt it. It must be
    // added before packSorted() for the signature to cover it.
    if (raw)
        kps.emplace(QStringLiteral("raw"), PlainValue(*raw));
    // The seal covers the hash of these bytes and not the final envelope. Adding an entry to kps
    // afterwards, or packing it here in another order, would change what the seal vouches for.
    const std::optional<QByteArray> signedBytes = Tervin::packSorted(kps);
    if (!signedBytes) {
        showDangerBanner(QStringLiteral("Failed to pack KPS data."));
        return std::nullopt;
    }
    QByteArray digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()), u8(*signedBytes),
                       quint64(signedBytes->size()));
    const std::optional<QByteArray> seal = signMessage(digest);
    if (!seal) {
        showDangerBanner(QStringLiteral("Sign error."));
        return std::nullopt;
    }
    PlainMap envelope{{QStringLiteral("kps"), PlainValue(std::move(kps))},
                      {QStringLiteral("seal"), PlainValue(*seal)}};
    std::optional<QByteArray> out = Tervin::pack(PlainValue(std::move(envelope)));
    if (!out) {
        showDangerBanner(QStringLiteral("Failed to pack final payload."));
        return std::nullopt;
    }
    return out;
}

// Returns the 64-byte signature followed by the message, not a detached signature; a 32-byte
// digest becomes 96 bytes, the length verifySeal() demands.
std::optional<QByteArray> CryptoMgr::signCombined(const QByteArray& message) const
{
    if (m_signSk.size() != crypto_sign_SEEDBYTES || m_signPk.size() != qsizetype(crypto_sign_PUBLICKEYBYTES))
        return std::nullopt;
    // Rebuilds libsodium's 64-byte secret key from the seed and the public key. The size checks
    // above keep the two copies within the buffer and make them fill it completely.
    SecureBytes sk64(crypto_sign_SECRETKEYBYTES);
    std::copy(m_signSk.data(), m_signSk.data() + m_signSk.size(), sk64.data());
    std::copy(m_signPk.constBegin(), m_signPk.constEnd(), sk64.data() + m_signSk.size());
    QByteArray out(qsizetype(crypto_sign_BYTES) + message.size(), '\0');
    unsigned long long outLen = 0;
    if (crypto_sign(reinterpret_cast<unsigned char*>(out.data()), &outLen, u8(message), quint64(message.size()),
                    sk64.data())
            != 0
        || outLen != quint64(out.size()))
        return std::nullopt;
    return out;
}

// Takes a finished 32-byte hash and refuses other lengths, so a caller cannot pass the message
// itself by mistake unless it happens to be that long.
std::optional<QByteArray> CryptoMgr::signMessage(const QByteArray& digest)
{
    if (digest.size() != 32)
        return std::nullopt;
    if (m_signSk.isEmpty() || m_signPk.isEmpty()) {
        logError(QStringLiteral("[CryptoMgr] 簽章金鑰未初始化"));
        return std::nullopt;
    }
    auto out = signCombined(digest);
    if (!out)
        logError(QStringLiteral("[CryptoMgr] 訊息簽署失敗"));
    return out;
}

// The counterpart of signMessage(), but it takes the full message and hashes it here. The lengths
// are checked first because the key is handed over as a bare pointer.
bool CryptoMgr::verifySeal(const QByteArray& seal, const QByteArray& message, const QByteArray& publicKey)
{
    if (seal.size() != qsizetype(crypto_sign_BYTES + crypto_hash_sha256_BYTES)) {
        logError(QStringLiteral("[verifySeal] sig 長度無效：%1").arg(seal.size()));
        return false;
    }
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        logError(QStringLiteral("[verifySeal] pk 長度無效：%1").arg(publicKey.size()));
        return false;
    }
    unsigned char computed[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(computed, u8(message), quint64(message.size()));
    unsigned char embedded[crypto_hash_sha256_BYTES + crypto_sign_BYTES];
    unsigned long long embeddedLen = 0;
    if (crypto_sign_open(embedded, &embeddedLen, u8(seal), quint64(seal.size()), u8(publicKey)) != 0)
        return false;
    // A valid signature alone proves only that the key holder signed some digest; the comparison
    // ties it to this message. sodium_memcmp() takes the same time wherever the bytes differ.
    return embeddedLen == sizeof computed && sodium_memcmp(embedded, computed, sizeof computed) == 0;
}

// ---------------------------------------------------------------------------------------------
// Account Key and name encryption

std::optional<SecureBytes> CryptoMgr::openAccountKeyBox(const QByteArray& box, const QByteArray& senderPk)
{
    if (m_encSk.isEmpty()) {
        logError(QStringLiteral("[CryptoMgr] openAccountKeyBox: 無 encSk"));
        return std::nullopt;
    }
    if (box.size() <= qsizetype(crypto_box_NONCEBYTES)) {
        logError(QStringLiteral("[CryptoMgr] openAccountKeyBox: blob 太短 %1").arg(box.size()));
        return std::nullopt;
    }
    // The blob is a 24-byte nonce followed by the ciphertext with its 16-byte tag, so a 32-byte
    // key arrives as 72 bytes.
    const qsizetype cipherLen = box.size() - qsizetype(crypto_box_NONCEBYTES);
    // Keeps the unsigned subtraction below from wrapping: a 30-byte blob leaves a cipherLen of 6,
    // less than the tag of 16.
    if (senderPk.size() != crypto_box_PUBLICKEYBYTES || cipherLen < qsizetype(crypto_box_MACBYTES)
        || m_encSk.size() != crypto_box_SECRETKEYBYTES) {
        logError(QStringLiteral("[CryptoMgr] openAccountKeyBox: box.open 失敗"));
        return std::nullopt;
    }
    SecureBytes opened(size_t(cipherLen) - crypto_box_MACBYTES);
    // Opens only if the box was made for the local key by the holder of senderPk's secret key;
    // altered data fails here as well.
    if (crypto_box_open_easy(opened.data(), u8(box) + crypto_box_NONCEBYTES, quint64(cipherLen), u8(box),
                             u8(senderPk), m_encSk.data())
        != 0) {
        logError(QStringLiteral("[CryptoMgr] openAccountKeyBox: box.open 失敗"));
        return std::nullopt;
    }
    if (opened.size() != 32) {
        logError(QStringLiteral("[CryptoMgr] openAccountKeyBox: 解出長度錯誤 %1").arg(opened.size()));
        return std::nullopt;
    }
    return opened;
}

// Changes memory only, while storeAccountKey() changes storage only, so a key that is to last
// needs both calls. A wrong length leaves the current key in place.
void CryptoMgr::setAccountKey(const QByteArray& key)
{
    if (key.size() != 32) {
        logError(QStringLiteral("[CryptoMgr] setAccountKey: 長度錯誤 %1").arg(key.size()));
        return;
    }
    // The replaced key is zeroed too: no copy of an old Account Key stays in memory.
    m_accountKey = SecureBytes(key);
}

// A wrong length returns false without locking, since storage is not at fault; a failed write does
// lock, which also wipes the key held in memory.
bool CryptoMgr::storeAccountKey(const QByteArray& key)
{
    if (key.size() != 32)
        return false;
    if (!m_keychain.checkWrite(m_keychain.storage().commit({{QStringLiteral("mv.account_key"), key}}, {}))) {
        lockSecureStorage(QStringLiteral("儲存 Account Key"));
        return false;
    }
    logSuccess(QStringLiteral("[CryptoMgr] AK 已存 Keychain"));
    return true;
}

// The result is a 24-byte nonce, a 16-byte tag and the ciphertext, 40 bytes more than the message:
// 5 bytes become 45. The nonce is drawn straight into the front of the output, where openWith()
// expects it.
std::optional<QByteArray> CryptoMgr::sealWith(const QByteArray& message, const unsigned char* key, size_t keyLen)
{
    if (keyLen != crypto_secretbox_KEYBYTES) {
        logError(QStringLiteral("[CryptoMgr] _secretboxSeal: 加密失敗"));
        return std::nullopt;
    }
    QByteArray out(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + message.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(o, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(o + crypto_secretbox_NONCEBYTES, u8(message), quint64(message.size()), o, key) != 0) {
        logError(QStringLiteral("[CryptoMgr] _secretboxSeal: 加密失敗"));
        return std::nullopt;
    }
    return out;
}

// Reverses sealWith(). A 40-byte blob is valid and opens to an empty array, which is distinct from
// the empty optional returned for a wrong key, altered data or a short blob. Failures are not
// logged here.
std::optional<QByteArray> CryptoMgr::openWith(const QByteArray& blob, const unsigned char* key, size_t keyLen)
{
    const qsizetype minLen = qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    if (keyLen != crypto_secretbox_KEYBYTES || blob.size() < minLen)
        return std::nullopt;
    QByteArray out(blob.size() - minLen, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), u8(blob) + crypto_secretbox_NONCEBYTES,
                                   quint64(blob.size()) - crypto_secretbox_NONCEBYTES, u8(blob), key)
        != 0)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> CryptoMgr::_secretboxSeal(const QByteArray& message, const QByteArray& key)
{
    return sealWith(message, u8(key), size_t(key.size()));
}

std::optional<QByteArray> CryptoMgr::_secretboxOpen(const QByteArray& blob, const QByteArray& key)
{
    return openWith(blob, u8(key), size_t(key.size()));
}

std::optional<QByteArray> CryptoMgr::encNameWithAK(const QString& name)
{
    // toUtf8() would silently replace an unpaired surrogate, and the name would come back altered
    // after decryption, so such text is refused.
    if (!name.isValidUtf16()) {
        logError(QStringLiteral("[CryptoMgr] encNameWithAK: UTF-8 編碼失敗"));
        return std::nullopt;
    }
    if (m_accountKey.isEmpty()) {
        logError(QStringLiteral("[CryptoMgr] encPlainWithAK: 無 AK"));
        return std::nullopt;
    }
    return sealWith(name.toUtf8(), m_accountKey.data(), m_accountKey.size());
}

std::optional<QString> CryptoMgr::decNameWithAK(const QByteArray& blob)
{
    if (m_accountKey.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> plain = openWith(blob, m_accountKey.data(), m_accountKey.size());
    if (!plain)
        return std::nullopt;
    // Decryption proves that the bytes are unaltered, not that they are text, so they are still
    // decoded strictly.
    std::optional<QString> text = decodeUtf8Strict(*plain);
    if (!text)
        logError(QStringLiteral("[CryptoMgr] decNameWithAK: UTF-8 解碼失敗"));
    return text;
}

// Seals a record's details for upload. A record shared in is sealed with its file key alone; an
// own record is sealed with the Account Key and, if shared out, also with the file key for the
// recipients.
UploadPlain CryptoMgr::encDataPlainForUpload(bool sharedIn, const QByteArray& dataPlain, const PlainMap& decParams,
                                             const PlainArray& sharedTo)
{
    UploadPlain out;
    // The parsed map serves only as a test that the input is plaintext; the original bytes are
    // what gets sealed. Sealed data handed in again is refused, as it would otherwise be encrypted
    // twice.
    const std::optional<PlainMap> unpacked = MsgPack::unpack(dataPlain, true);
    if (!unpacked || unpacked->empty()) {
        logError(QStringLiteral("[CryptoMgr] encDataPlainForUpload: data_plain 非明文 MsgPack，拒絕二次加密"));
        return out;
    }
    const std::optional<QByteArray> fileKey = plainBytes(decParams, QStringLiteral("fk"));
    if (sharedIn) {
        if (fileKey) {
            out.shareDataPlain = _secretboxSeal(dataPlain, *fileKey);
            if (!out.shareDataPlain)
                logWarning(QStringLiteral("[CryptoMgr] encDataPlainForUpload: shared-in fileKey 封裝失敗，跳過元資料更新"));
        } else {
            logWarning(QStringLiteral("[CryptoMgr] encDataPlainForUpload: shared-in 無 fileKey，跳過元資料更新"));
        }
        // Returns before the Account Key is looked at, so a shared-in record can be updated
        // without one. If the file key is missing or sealing fails, a warning is logged and no
        // sealed copy is set.
        return out;
    }
    // A failure in this branch is only logged: the own copy is still sealed below, and
    // shareDataPlain then stays without a value.
    if (!sharedTo.empty()) {
        if (!fileKey) {
            logWarning(QStringLiteral("[CryptoMgr] encDataPlainForUpload: shared-out 無 fileKey，無法重新整理 share_data_plain"));
        } else {
            out.shareDataPlain = _secretboxSeal(dataPlain, *fileKey);
            if (!out.shareDataPlain)
                logWarning(QStringLiteral("[CryptoMgr] encDataPlainForUpload: shared-out fileKey 封裝失敗"));
        }
    }
    // The record's details never leave unsealed: without an Account Key, or when sealing fails,
    // the write is refused as a whole.
    if (m_accountKey.isEmpty()) {
        logError(QStringLiteral("[CryptoMgr] encPlainWithAK: 無 AK"));
        // Returns a new result instead of out, so a share copy sealed above is dropped too and
        // recipients do not get an update that the owner's record lacks.
        return UploadPlain{false, {}, false, std::nullopt, UploadPlainFailure::noAccountKey};
    }
    std::optional<QByteArray> sealed = sealWith(dataPlain, m_accountKey.data(), m_accountKey.size());
    if (!sealed)
        return UploadPlain{false, {}, false, std::nullopt, UploadPlainFailure::sealFailed};
    out.includeDataPlain = true;
    out.dataPlain = *sealed;
    out.isAkSealed = true;
    return out;
}

// ---- Nearby mode ---------------------------------------------------------------------------

std::optional<NearbyIdentitySnapshot> CryptoMgr::nearbyIdentitySnapshot(bool nearbyEnabled) const
{
    // Empty fields are passed on as absent values rather than as empty arrays, so missing keys are
    // recognisable as missing.
    std::optional<QByteArray> encSk;
    if (!m_encSk.isEmpty()) encSk = m_encSk.toByteArray();
    std::optional<QByteArray> safeEncPk;
    if (!m_safeEncPk.isEmpty()) safeEncPk = m_safeEncPk;
    auto snapshot = makeNearbyIdentitySnapshot(nearbyEnabled, m_idType, m_encKeyIsUserKey, encSk, m_currAppId,
                                               m_currSafeId, safeEncPk);
    // The snapshot keeps its own self-wiping copy; the transfer copy must not linger.
    if (encSk) wipeByteArray(*encSk);
    return snapshot;
}

std::optional<NearbyBleIdentity> CryptoMgr::nearbyBleIdentifiers(bool nearbyEnabled) const
{
    // Builds a new snapshot on each call, so a pairing or key change shows in the next result.
    return nearbyBleIdentity(nearbyIdentitySnapshot(nearbyEnabled));
}

std::shared_ptr<NearbySession> CryptoMgr::makeNearbySession(bool nearbyEnabled,
                                                            std::shared_ptr<NearbyGeneration> generation,
                                                            quint64 nowMs) const
{
    return makeNearbyApSession(nearbyIdentitySnapshot(nearbyEnabled), std::move(generation), nowMs);
}

// Returns to the unpaired state: type "tmp" with no ID, so connectionToken() is empty until
// setTmpConnId() is called. The identity keys and the Account Key are left to the callers.
void CryptoMgr::clearPairingFields()
{
    m_currSafeId.reset();
    m_currAppId.reset();
    m_currNickname.reset();
    m_safeEncPk.clear();
    m_numericId.reset();
    m_idType = QStringLiteral("tmp");
}
