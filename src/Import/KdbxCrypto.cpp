/*
 * Wraps OpenSSL, libsodium and the Argon2 library as the hashes, ciphers and key derivations the
 * KDBX reader uses. The ciphers and derivations check lengths where the library would read a fixed
 * number of bytes, and report failure as an empty optional. Cancelling an AES key derivation
 * throws instead.
 */
#include "Import/KdbxCrypto.h"

#include "Import/ImportWipe.h"
#include "Platform/AppLogger.h"

#include <QScopeGuard>

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <memory>

namespace {

// Frees the context on each early return and when a cancelled derivation throws.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* u8(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

bool sodiumReady()
{
    // sodium_init() gives 0 on first success, 1 when already initialised and -1 on failure. The
    // static runs it once, even with several threads arriving together, and keeps the result,
    // failure included.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

namespace KdbxHash {

QByteArray sha256(const QByteArray& data)
{
    QByteArray out(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(u8(data), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray sha512(const QByteArray& data)
{
    QByteArray out(SHA512_DIGEST_LENGTH, Qt::Uninitialized);
    SHA512(u8(data), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 32;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), u8(data), size_t(data.size()),
         reinterpret_cast<unsigned char*>(out.data()), &len);
    return out;
}

// Collects the differences of all bytes instead of stopping at the first, so the time taken does
// not reveal how long a matching prefix is. Different lengths return early.
bool equal(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace KdbxHash

namespace {

// With padding, the PKCS#7 bytes are checked and stripped: 32 bytes of cipher text ending in 5
// padding bytes give 27. Without it, all 32 come back.
std::optional<QByteArray> kdbxAesCbc(const QByteArray& cipherText, const QByteArray& key, const QByteArray& iv,
                                     bool padded)
{
    if (key.size() != 32 || iv.size() != 16) return std::nullopt;
    // CBC needs whole, non-empty blocks; anything else cannot decrypt.
    if (cipherText.isEmpty() || cipherText.size() % 16 != 0) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, u8(key), u8(iv)) != 1) return std::nullopt;
    // Must precede the decryption, or the last block would be held back and checked for padding.
    if (!padded) EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // EVP_DecryptUpdate may write up to one block more than its input, hence the 16 spare bytes.
    QByteArray out(cipherText.size() + 16, Qt::Uninitialized);
    // Whatever was decrypted before a failure (a padding check fails only at the end) is
    // overwritten before it goes.
    auto dropOut = qScopeGuard([&] { importwipe::bytes(out); });
    int len1 = 0;
    int len2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_DecryptUpdate(ctx.get(), o, &len1, u8(cipherText), int(cipherText.size())) != 1) return std::nullopt;
    // In the padded 32-byte example, the update wrote 16 bytes and this call adds the remaining 11
    // behind them. Bad padding, a usual result of a wrong key, fails here.
    if (EVP_DecryptFinal_ex(ctx.get(), o + len1, &len2) != 1) return std::nullopt;
    // From here the clear text belongs to the caller, who has to wipe it.
    dropOut.dismiss();
    out.resize(len1 + len2);
    return out;
}

}  // namespace

std::optional<QByteArray> aesCbcDecrypt(const QByteArray& cipherText, const QByteArray& key, const QByteArray& iv)
{
    return kdbxAesCbc(cipherText, key, iv, true);
}

std::optional<QByteArray> aesCbcDecryptBlocks(const QByteArray& cipherText, const QByteArray& key,
                                              const QByteArray& iv)
{
    return kdbxAesCbc(cipherText, key, iv, false);
}

// Encrypts the 32-byte key again and again as two independent AES blocks under the seed, then
// hashes the result with SHA-256.
std::optional<QByteArray> aesKdfTransform(const QByteArray& key, const QByteArray& seed, quint64 rounds,
                                          const CancelFlag& cancel)
{
    if (key.size() != 32 || seed.size() != 32) return std::nullopt;
    // No rounds leave the key unchanged, so just the final hash remains.
    if (rounds == 0) return KdbxHash::sha256(key);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, u8(seed), nullptr) != 1) {
        return std::nullopt;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    unsigned char buf[32];
    memcpy(buf, key.constData(), 32);
    // One context, one buffer encrypted in place: no allocation per round.
    for (quint64 r = 0; r < rounds; ++r) {
        // Polls before rounds 0, 4096, 8192 and so on: 10000 rounds check three times, which keeps
        // the cost low and the reaction to a cancel quick.
        if ((r & 4095) == 0 && cancel.isCancelled()) {
            OPENSSL_cleanse(buf, sizeof buf);
            throw ImportCancelled();
        }
        // Depending on the cipher, EVP_Cipher reports failure as 0 or as a negative value, so both
        // are caught.
        if (EVP_Cipher(ctx.get(), buf, buf, 32) <= 0) {
            OPENSSL_cleanse(buf, sizeof buf);
            return std::nullopt;
        }
    }
    QByteArray out = KdbxHash::sha256(QByteArray(reinterpret_cast<const char*>(buf), 32));
    OPENSSL_cleanse(buf, sizeof buf);
    return out;
}

// Memory is counted in KiB: 65536 means 64 MiB. There is no cancel flag here, so a derivation that
// has started runs to its end.
std::optional<QByteArray> argon2Derive(quint32 type, const QByteArray& password, const QByteArray& salt,
                                       quint32 iterations, quint32 memoryKiB, quint32 parallelism,
                                       qsizetype outLength, quint32 version)
{
    QByteArray out(outLength, '\0');
    // The null pointer and zero length before the type skip the encoded text form, leaving the raw
    // hash in out.
    const int rc = argon2_hash(iterations, memoryKiB, parallelism, password.constData(), size_t(password.size()),
                               salt.constData(), size_t(salt.size()), out.data(), size_t(outLength), nullptr, 0,
                               argon2_type(type), argon2_version(version));
    if (rc != ARGON2_OK) {
        logError(QStringLiteral("[KdbxCrypto] Argon2 失敗 (type=%1): %2").arg(type).arg(rc));
        return std::nullopt;
    }
    return out;
}

// XOR with the key stream both encrypts and decrypts. Each call starts the key stream from its
// beginning, so data covered by one continuous stream must be passed in one piece.
std::optional<QByteArray> salsa20Xor(const QByteArray& data, const QByteArray& key, const QByteArray& nonce)
{
    if (key.size() != crypto_stream_salsa20_KEYBYTES || nonce.size() != crypto_stream_salsa20_NONCEBYTES) {
        return std::nullopt;
    }
    // Empty data gives the same empty optional as a failure, so a caller that may have none must
    // test for that first.
    if (data.isEmpty() || !sodiumReady()) return std::nullopt;
    QByteArray out(data.size(), '\0');
    if (crypto_stream_salsa20_xor(reinterpret_cast<unsigned char*>(out.data()), u8(data),
                                  (unsigned long long)data.size(), u8(nonce), u8(key)) != 0) {
        return std::nullopt;
    }
    return out;
}

// Works like salsa20Xor, but with the IETF form of ChaCha20: a 32-byte key and a 12-byte nonce,
// where Salsa20 takes 8.
std::optional<QByteArray> chacha20Xor(const QByteArray& data, const QByteArray& key, const QByteArray& nonce)
{
    if (key.size() != crypto_stream_chacha20_ietf_KEYBYTES || nonce.size() != crypto_stream_chacha20_ietf_NONCEBYTES) {
        return std::nullopt;
    }
    if (data.isEmpty() || !sodiumReady()) return std::nullopt;
    QByteArray out(data.size(), '\0');
    if (crypto_stream_chacha20_ietf_xor(reinterpret_cast<unsigned char*>(out.data()), u8(data),
                                        (unsigned long long)data.size(), u8(nonce), u8(key)) != 0) {
        return std::nullopt;
    }
    return out;
}
