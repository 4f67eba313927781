/*
 * Boxes a record's 32-byte file key for the paired Safe, opens the keys the Safe boxes back, and
 * seals or opens record content with them. To read a record, unwrapDataFilekey turns its file-key
 * map into the plain key, which decryptData takes together with the data nonce. To write one,
 * encryptData and wrapFileKey both start from the same plain key and do not depend on each other's
 * output. Device and Safe keys are fetched from CryptoMgr::shared() during the call, so a changed
 * pairing takes effect at once. FileEnc handles the packed form of the same map, with the device
 * secret passed in by its caller.
 */
#include "Core/FileKeyMgr.h"

#include "Core/CryptoMgr.h"
#include "Core/MapLookup.h"
#include "Core/MsgPack.h"
#include "Platform/AppLogger.h"

#include <sodium.h>

namespace {

const unsigned char* bytesOf(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// A value of another type counts as absent. Because mapValue prefers the long key, a long key
// holding text gives nothing here even when the alias holds bytes.
std::optional<QByteArray> bytesField(const PlainMap& map, const char* longKey, const char* alias)
{
    const PlainValue* v = mapValue(QString::fromLatin1(longKey), QString::fromLatin1(alias), map);
    if (!v || !v->bytesPtr())
        return std::nullopt;
    return *v->bytesPtr();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field look-ups

std::optional<QString> mapString(const QString& longKey, const QString& alias, const PlainMap& map)
{
    const PlainValue* v = mapValue(longKey, alias, map);
    if (!v || !v->textPtr())
        return std::nullopt;
    return *v->textPtr();
}

// The returned pointer refers to a value inside `map`, so it must not outlive the map; mapString
// and bytesField copy the value out for that reason.
const PlainValue* mapValue(const QString& longKey, const QString& alias, const PlainMap& map)
{
    auto it = map.find(longKey);
    if (it != map.end())
        return &it->second;
    it = map.find(alias);
    return it == map.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// FileKeyMgr

FileKeyMgr::FileKeyMgr()
{
    // Returns 1 when already initialised; a failure surfaces as failing primitives.
    [[maybe_unused]] const int initialised = sodium_init();
}

FileKeyMgr& FileKeyMgr::shared()
{
    static FileKeyMgr instance;
    return instance;
}

QString FileKeyMgr::keyFingerprint(const QByteArray& bytes)
{
    // A 32-byte key starting 0a 1b 2c 3d prints as "len=32 fp=0a1b2c3d"; input shorter than four
    // bytes is printed whole.
    return QStringLiteral("len=%1 fp=%2").arg(bytes.size()).arg(QString::fromLatin1(bytes.left(4).toHex()));
}

std::optional<QByteArray> FileKeyMgr::pinnedSenderKey(const std::optional<QByteArray>& namedSender,
                                                      const QByteArray& safeEncPk)
{
    // An empty key, as before pairing, fails here as well, so a returned key is exactly 32 bytes
    // and can go straight to libsodium.
    if (safeEncPk.size() != crypto_box_PUBLICKEYBYTES)
        return std::nullopt;
    if (!namedSender)
        return safeEncPk;
    // The lengths are compared first because sodium_memcmp reads the given number of bytes from
    // both buffers.
    if (namedSender->size() != safeEncPk.size()
        || sodium_memcmp(bytesOf(*namedSender), bytesOf(safeEncPk), size_t(safeEncPk.size())) != 0)
        return std::nullopt;
    return safeEncPk;
}

std::optional<PlainMap> FileKeyMgr::wrapFileKey(const QByteArray& fileKey)
{
    if (fileKey.size() != 32)
        return std::nullopt;
    QByteArray nonceForKey(crypto_box_NONCEBYTES, '\0');
    // Goes into the map for "v1" readers. The box below does not use it, and encryptData draws its
    // own nonce.
    QByteArray nonceForData(crypto_box_NONCEBYTES, '\0');
    randombytes_buf(nonceForKey.data(), size_t(nonceForKey.size()));
    randombytes_buf(nonceForData.data(), size_t(nonceForData.size()));
    const CryptoMgr& crypto = CryptoMgr::shared();
    if (crypto.encSk().isEmpty() || crypto.encPk().isEmpty()) {
        logError(QStringLiteral("[FileKeyMgr] 無法取得 Access Point 加密金鑰"));
        return std::nullopt;
    }
    if (crypto.safeEncPk().isEmpty()) {
        logError(QStringLiteral("[FileKeyMgr] 無法取得 Safe 加密公鑰"));
        return std::nullopt;
    }
    // 32 bytes of key plus the 16-byte authentication tag make the 48 bytes that unwrapDataFilekey
    // requires.
    QByteArray box(fileKey.size() + qsizetype(crypto_box_MACBYTES), '\0');
    // libsodium receives bare pointers and reads 32 bytes from each key, so both lengths must be
    // checked before the call; the || order ensures that.
    if (crypto.safeEncPk().size() != crypto_box_PUBLICKEYBYTES || crypto.encSk().size() != crypto_box_SECRETKEYBYTES
        || crypto_box_easy(reinterpret_cast<unsigned char*>(box.data()), bytesOf(fileKey), quint64(fileKey.size()),
                           bytesOf(nonceForKey), bytesOf(crypto.safeEncPk()), crypto.encSk().data())
            != 0) {
        logError(QStringLiteral("[FileKeyMgr] 檔案金鑰加密失敗"));
        return std::nullopt;
    }
    // The public key travels along because opening a box takes the sender's public key and the
    // recipient's secret key.
    return PlainMap{{QStringLiteral("encFileKey"), PlainValue(box)},
                    {QStringLiteral("nonceForKey"), PlainValue(nonceForKey)},
                    {QStringLiteral("nonceForData"), PlainValue(nonceForData)},
                    {QStringLiteral("apEncPk"), PlainValue(crypto.encPk())}};
}

std::optional<QByteArray> FileKeyMgr::unwrapDataFilekey(const PlainMap& map)
{
    const std::optional<QByteArray> encFileKey = bytesField(map, "encFileKey", "k");
    const std::optional<QByteArray> nonceForKey = bytesField(map, "nonceForKey", "nk");
    // The exact box length matters: 48 bytes less the 16-byte tag fill the 32-byte output buffer
    // below, and a longer box would write past it.
    if (!encFileKey || encFileKey->size() != 48 || !nonceForKey || nonceForKey->size() != 24) {
        logError(QStringLiteral("[FileKeyMgr] 檔案金鑰資料結構無效"));
        return std::nullopt;
    }
    const std::optional<QByteArray> namedSender = bytesField(map, "apEncPk", "p");
    const CryptoMgr& crypto = CryptoMgr::shared();
    // A map as wrapFileKey builds it names this Access Point's own key and is refused here. The
    // key opens after the Safe has boxed it again for this device.
    const std::optional<QByteArray> sender = pinnedSenderKey(namedSender, crypto.safeEncPk());
    if (!sender) {
        // These branches choose the log text; the result is nothing in each case.
        if (crypto.safeEncPk().isEmpty())
            logError(QStringLiteral("[FileKeyMgr] 無法取得Safe加密公鑰，拒絕解密檔案金鑰"));
        else if (namedSender)
            logError(QStringLiteral("[FileKeyMgr] data_filekey 的 sender 與已配對 Safe 公鑰不符，拒絕：")
                     + keyFingerprint(*namedSender));
        else
            logError(QStringLiteral("[FileKeyMgr] 已配對 Safe 公鑰長度無效，拒絕解密檔案金鑰"));
        return std::nullopt;
    }
    if (crypto.encSk().isEmpty()) {
        logError(QStringLiteral("[FileKeyMgr] 無法取得AP加密私鑰"));
        return std::nullopt;
    }
    QByteArray fileKey(32, '\0');
    // The box is authenticated, so a changed box, a wrong nonce or a key of another pairing makes
    // the call fail instead of giving a wrong file key.
    if (crypto.encSk().size() != crypto_box_SECRETKEYBYTES
        || crypto_box_open_easy(reinterpret_cast<unsigned char*>(fileKey.data()), bytesOf(*encFileKey),
                                quint64(encFileKey->size()), bytesOf(*nonceForKey), bytesOf(*sender), crypto.encSk().data())
            != 0) {
        logError(QStringLiteral("[FileKeyMgr] 使用box解密檔案金鑰失敗 - 可能金鑰不匹配"));
        return std::nullopt;
    }
    logSuccess(QStringLiteral("[FileKeyMgr] 成功解密檔案金鑰(box)"));
    return fileKey;
}

std::optional<QByteArray> FileKeyMgr::encryptData(const QByteArray& plaintext, const QByteArray& fileKey)
{
    if (fileKey.size() != crypto_secretbox_KEYBYTES)
        return std::nullopt;
    // Layout is nonce (24), tag (16), then ciphertext as long as the plaintext: 100 bytes of
    // content give 140, and empty content gives 40.
    QByteArray out(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plaintext.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The nonce is written into the front of the output and used from there, so the stored nonce
    // and the one used for sealing cannot differ.
    randombytes_buf(o, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(o + crypto_secretbox_NONCEBYTES, bytesOf(plaintext), quint64(plaintext.size()), o,
                              bytesOf(fileKey))
        != 0) {
        logError(QStringLiteral("[FileKeyMgr] 資料加密失敗"));
        return std::nullopt;
    }
    return out;
}

// The data carries no version mark, so the authentication tag decides: the layout whose tag
// verifies is the right one. `dataNonce` must be 24 bytes even for "v2" data, which does not use
// it.
std::optional<QByteArray> FileKeyMgr::decryptData(const QByteArray& data, const QByteArray& fileKey,
                                                  const QByteArray& dataNonce)
{
    if (fileKey.size() != crypto_secretbox_KEYBYTES || dataNonce.size() != crypto_secretbox_NONCEBYTES)
        return std::nullopt;
    // 24 + 16 = 40 bytes, the size of sealed empty content. Shorter data cannot be "v2", and the
    // output size below would become negative.
    constexpr qsizetype v2Min = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (data.size() >= v2Min) {
        QByteArray out(data.size() - v2Min, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                       bytesOf(data) + crypto_secretbox_NONCEBYTES,
                                       quint64(data.size()) - crypto_secretbox_NONCEBYTES, bytesOf(data), bytesOf(fileKey))
            == 0)
            return out;
    }
    // "v1" data of 40 bytes or more also lands here, after its first 24 bytes failed as a nonce.
    // The whole input is tag plus ciphertext, so 30 bytes open to 14.
    if (data.size() >= qsizetype(crypto_secretbox_MACBYTES)) {
        QByteArray out(data.size() - qsizetype(crypto_secretbox_MACBYTES), '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), bytesOf(data), quint64(data.size()),
                                       bytesOf(dataNonce), bytesOf(fileKey))
            == 0)
            return out;
    }
    logError(QStringLiteral("[FileKeyMgr] 資料解密失敗（v2 字首 + v1 退回均失敗）"));
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// FileEnc

FileEnc::FileEnc()
{
    // Returns 1 when already initialised; a failure surfaces as failing primitives.
    [[maybe_unused]] const int initialised = sodium_init();
}

FileEnc& FileEnc::shared()
{
    static FileEnc instance;
    return instance;
}

std::optional<FileEnc::EncFileKey> FileEnc::unwrapEncFileKey(const QByteArray& packed)
{
    // `true` selects MsgPack::largeLimit, 4,456,448 bytes, as the size bound.
    const std::optional<PlainMap> map = MsgPack::unpack(packed, true);
    std::optional<QByteArray> k, nk, nd;
    if (map) {
        k = bytesField(*map, "encFileKey", "k");
        nk = bytesField(*map, "nonceForKey", "nk");
        nd = bytesField(*map, "nonceForData", "nd");
    }
    // Getting past this check also proves that `map` is set, which the dereference in the return
    // below relies on. The sender key may be absent.
    if (!k || !nk || !nd) {
        logError(QStringLiteral("[FileEnc] 無法解包加密的檔案金鑰資料"));
        return std::nullopt;
    }
    return EncFileKey{*k, *nk, *nd, bytesField(*map, "apEncPk", "p")};
}

// Works on the parts from unwrapEncFileKey but takes the secret key as an argument instead of
// asking CryptoMgr. The presence of `senderPk` selects the public-key or the symmetric scheme.
std::optional<FileEnc::UserFileKey> FileEnc::decryptUserFileKey(const QByteArray& encFileKey,
                                                                const QByteArray& nonceForKey,
                                                                const QByteArray& nonceForData,
                                                                const std::optional<QByteArray>& senderPk,
                                                                const QByteArray& deviceSecretKey)
{
    if (encFileKey.size() != 48 || nonceForKey.size() != 24 || nonceForData.size() != 24)
        return std::nullopt;
    if (senderPk && senderPk->size() != 32)
        return std::nullopt;
    if (deviceSecretKey.size() != 32) {
        logError(QStringLiteral("[FileEnc] userEncSk 長度無效：%1").arg(deviceSecretKey.size()));
        return std::nullopt;
    }
    QByteArray fileKey(32, '\0');
    int rc = -1;
    // Both schemes add a 16-byte tag, so the sealed key is 48 bytes either way. Without a sender
    // key, the device secret itself serves as the symmetric key.
    if (senderPk)
        rc = crypto_box_open_easy(reinterpret_cast<unsigned char*>(fileKey.data()), bytesOf(encFileKey), 48,
                                  bytesOf(nonceForKey), bytesOf(*senderPk), bytesOf(deviceSecretKey));
    else
        rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(fileKey.data()), bytesOf(encFileKey), 48,
                                        bytesOf(nonceForKey), bytesOf(deviceSecretKey));
    if (rc != 0) {
        logError(QStringLiteral("[FileEnc] 檔案金鑰解密失敗"));
        return std::nullopt;
    }
    // `nonceForData` is passed through unchanged, so the caller has the key and the nonce that
    // "v1" content needs in one value.
    return UserFileKey{fileKey, nonceForKey, nonceForData};
}
