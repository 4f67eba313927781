#pragma once

// File keys and record data. Every record has its own random 32-byte file key; the content is
// sealed with it (secretbox, "v2" layout: nonce in front), and the file key travels only boxed
// between this Access Point and the paired Safe in the record's file-key map:
//   "encFileKey"/"k"   48 bytes  crypto_box_easy of the file key
//   "nonceForKey"/"nk" 24 bytes  nonce of that box
//   "nonceForData"/"nd" 24 bytes nonce of "v1" data (always written)
//   "apEncPk"/"p"      32 bytes  the writer's X25519 public key (optional for readers)
// Opening a released key accepts only the paired Safe as the sender. Main thread.

#include "Packages/Tervin/PlainValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

class FileKeyMgr {
public:
    static FileKeyMgr& shared();

    // The file-key map for the paired Safe (long keys only), or nothing.
    std::optional<PlainMap> wrapFileKey(const QByteArray& fileKey);
    // The file key the Safe boxed to this device, or nothing.
    std::optional<QByteArray> unwrapDataFilekey(const PlainMap& map);
    // "v2" bytes: 24-byte nonce + secretbox output.
    std::optional<QByteArray> encryptData(const QByteArray& plaintext, const QByteArray& fileKey);
    // "v2" first, then "v1" with the record's data nonce.
    std::optional<QByteArray> decryptData(const QByteArray& data, const QByteArray& fileKey,
                                          const QByteArray& dataNonce);

    // The sender key to open a file-key box with: the paired Safe's key, and only when the map
    // names no sender or names exactly that key.
    static std::optional<QByteArray> pinnedSenderKey(const std::optional<QByteArray>& namedSender,
                                                     const QByteArray& safeEncPk);
    // "len=<n> fp=<first 4 bytes in hex>", safe to log for a public key.
    static QString keyFingerprint(const QByteArray& bytes);

private:
    FileKeyMgr();
};

// The packed file-key record of list records.
class FileEnc {
public:
    struct EncFileKey {
        QByteArray encFileKey;
        QByteArray nonceForKey;
        QByteArray nonceForData;
        std::optional<QByteArray> senderPk;
    };
    struct UserFileKey {
        QByteArray fileKey;
        QByteArray nonceForKey;
        QByteArray nonceForData;
    };

    static FileEnc& shared();

    std::optional<EncFileKey> unwrapEncFileKey(const QByteArray& packed);
    std::optional<UserFileKey> decryptUserFileKey(const QByteArray& encFileKey, const QByteArray& nonceForKey,
                                                  const QByteArray& nonceForData,
                                                  const std::optional<QByteArray>& senderPk,
                                                  const QByteArray& deviceSecretKey);

private:
    FileEnc();
};
