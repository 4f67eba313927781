#pragma once

// The one owner of this Access Point's key material and pairing identity: the X25519 pair for
// boxes, the Ed25519 pair for signatures, the pairing with the user's Safe (ids, the Safe's
// public key, the Account Key) and the connection identity. Loads everything from secure
// storage at start-up, creates device keys on first run, commits and clears a pairing in one
// storage write each, and locks itself (wiping every secret from memory and posting
// "SecureStorage.failed") whenever a storage write fails or stored data is unusable.
//
// Also builds the sealed envelope of every request (sealKps), checks the seal of everything the
// server sends (verifySeal), and seals and opens values with the Account Key.
//
// Main thread only, the Nearby identity operations (Bluetooth identifiers and session
// construction, derived from the pairing key) included.

#include "Core/Keychain.h"
#include "NearbyProtocol/NearbyKeys.h"
#include "Packages/Tervin/PlainValue.h"
#include "Platform/SecureBytes.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

enum class KeyLoadOutcome { loaded, notFound, invalid };

// Why record metadata could not be prepared for upload. The caller must then refuse the write
// and send nothing: metadata never goes to the server unsealed.
enum class UploadPlainFailure { noAccountKey, sealFailed };

struct UploadPlain {
    bool includeDataPlain = false;             // the caller sends "data_plain"
    QByteArray dataPlain;                      // what to send as "data_plain" (always sealed)
    bool isAkSealed = false;                   // dataPlain is sealed with the Account Key
    std::optional<QByteArray> shareDataPlain;  // what to send as "share_data_plain"
    std::optional<UploadPlainFailure> failure; // set: refuse the write
};

// (encryption public key, signing public key) of the server chosen now, as base64 texts.
std::pair<QString, QString> serverPublicKeys();

class CryptoMgr {
public:
    static inline const QString failedNotification = QStringLiteral("SecureStorage.failed");
    // Shown by writers that refuse a record write because its details cannot be sealed.
    static inline const QString metadataNotSealedMessage =
        QStringLiteral("Item details could not be encrypted. Nothing was saved.");

    // Builds the instance over `keychain` and loads (or creates) the keys at once.
    explicit CryptoMgr(Keychain& keychain);
    ~CryptoMgr();
    CryptoMgr(const CryptoMgr&) = delete;
    CryptoMgr& operator=(const CryptoMgr&) = delete;

    // Over Keychain::shared(), built on first use; tests install their own (nullptr restores).
    static CryptoMgr& shared();
    static void setShared(CryptoMgr* mgr);

    // --- keys and pairing -------------------------------------------------------------------
    KeyLoadOutcome loadKeys();
    bool generateInitialKeys();
    void lockSecureStorage(const QString& operation);
    void wipeMemory();
    static std::optional<QByteArray> encSk2Pk(const QByteArray& secretKey);
    void setTmpConnId(const QString& tmpId);
    bool clearTmpIdIfMatches(const QString& token);
    bool commitPairing(const QString& appId, const QString& safeId, const QString& nickname,
                       const QString& appName, const QByteArray& safeEncPk, const QByteArray& accountKey);
    bool clearPairing(bool rotateIdentityKeys);
    bool resetSecureStorage();
    bool storeAppName(const QString& name);
    bool isAppDataEnabled();

    // --- read access --------------------------------------------------------------------------
    const SecureBytes& encSk() const { return m_encSk; }
    const QByteArray& encPk() const { return m_encPk; }
    const SecureBytes& signSk() const { return m_signSk; }
    const QByteArray& signPk() const { return m_signPk; }
    const SecureBytes& accountKey() const { return m_accountKey; }
    const QByteArray& safeEncPk() const { return m_safeEncPk; }
    const QString& idType() const { return m_idType; }
    const std::optional<QString>& numericId() const { return m_numericId; }
    const std::optional<QString>& currSafeId() const { return m_currSafeId; }
    const std::optional<QString>& currAppId() const { return m_currAppId; }
    const std::optional<QString>& currNickname() const { return m_currNickname; }
    bool encKeyIsUserKey() const { return m_encKeyIsUserKey; }
    bool signKeyIsUserKey() const { return m_signKeyIsUserKey; }
    bool isPersistentStorageReady() const { return m_isPersistentStorageReady; }
    // idType + "." + numericId, while numericId is set.
    std::optional<QString> connectionToken() const;

    // --- request sealing ----------------------------------------------------------------------
    // The envelope {"kps": {...}, "seal": 96 bytes} of one action, or nothing after showing the
    // reason as a danger banner.
    std::optional<QByteArray> sealKps(const QString& token, const QString& action, const PlainMap& body,
                                      const std::optional<PlainArray>& raw = std::nullopt);
    // Ed25519 signature of a 32-byte digest followed by the digest (96 bytes).
    std::optional<QByteArray> signMessage(const QByteArray& digest);
    // Combined form of any message: the 64-byte signature followed by the message. The stored
    // signing key is the 32-byte seed; libsodium signs with the seed and public key together.
    // Nothing when the keys are missing or signing fails; never logs.
    std::optional<QByteArray> signCombined(const QByteArray& message) const;
    // True when `seal` is a signature by `publicKey` over SHA-256 of `message`.
    static bool verifySeal(const QByteArray& seal, const QByteArray& message, const QByteArray& publicKey);

    // --- Account Key and name encryption ------------------------------------------------------
    std::optional<SecureBytes> openAccountKeyBox(const QByteArray& box, const QByteArray& senderPk);
    void setAccountKey(const QByteArray& key);
    bool storeAccountKey(const QByteArray& key);
    // nonce (24) + crypto_secretbox_easy output; the key must be 32 bytes.
    static std::optional<QByteArray> _secretboxSeal(const QByteArray& message, const QByteArray& key);
    static std::optional<QByteArray> _secretboxOpen(const QByteArray& blob, const QByteArray& key);
    std::optional<QByteArray> encNameWithAK(const QString& name);
    std::optional<QString> decNameWithAK(const QByteArray& blob);
    UploadPlain encDataPlainForUpload(bool sharedIn, const QByteArray& dataPlain, const PlainMap& decParams,
                                      const PlainArray& sharedTo);

    // --- Nearby mode ---------------------------------------------------------------------------
    // The pairing fields Nearby mode needs; nothing unless `nearbyEnabled` and fully paired with
    // the user key.
    std::optional<NearbyIdentitySnapshot> nearbyIdentitySnapshot(bool nearbyEnabled) const;
    // The Bluetooth identifiers of this pairing; nothing on any failure. Never logs.
    std::optional<NearbyBleIdentity> nearbyBleIdentifiers(bool nearbyEnabled) const;
    // A fresh access-point session bound to the pairing key; nothing on any failure. Never logs.
    std::shared_ptr<NearbySession> makeNearbySession(bool nearbyEnabled, std::shared_ptr<NearbyGeneration> generation,
                                                     quint64 nowMs) const;

private:
    static std::optional<QByteArray> sealWith(const QByteArray& message, const unsigned char* key, size_t keyLen);
    static std::optional<QByteArray> openWith(const QByteArray& blob, const unsigned char* key, size_t keyLen);
    void construct();
    // Back to an unpaired, temporary identity (ids, nickname, Safe key, connection id).
    void clearPairingFields();

    Keychain& m_keychain;
    SecureBytes m_encSk;
    QByteArray m_encPk;
    SecureBytes m_signSk;
    QByteArray m_signPk;
    SecureBytes m_accountKey;
    QString m_idType = QStringLiteral("tmp");
    std::optional<QString> m_numericId;
    std::optional<QString> m_currSafeId;
    std::optional<QString> m_currAppId;
    std::optional<QString> m_currNickname;
    QByteArray m_safeEncPk;
    bool m_encKeyIsUserKey = false;
    bool m_signKeyIsUserKey = false;
    bool m_isPersistentStorageReady = false;
};
