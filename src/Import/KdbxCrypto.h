#pragma once

// Cryptographic primitives of the KDBX reader. Each checks the lengths it depends on and gives
// the result bytes or nothing; only aesKdfTransform throws, and only ImportCancelled.

#include "Import/ImportErrors.h"

#include <QByteArray>

#include <optional>

namespace KdbxHash {
QByteArray sha256(const QByteArray& data);
QByteArray sha512(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
// Constant-time equality of two byte strings (false when the lengths differ).
bool equal(const QByteArray& a, const QByteArray& b);
}  // namespace KdbxHash

// AES-256-CBC with PKCS#7 padding; nothing for a wrong key or IV length or a failed padding check.
std::optional<QByteArray> aesCbcDecrypt(const QByteArray& cipherText, const QByteArray& key, const QByteArray& iv);
// AES-256-CBC of whole blocks with no padding check: the first blocks of a padded text, read on
// their own. Nothing for a wrong key or IV length or a text that is not whole, non-empty blocks.
std::optional<QByteArray> aesCbcDecryptBlocks(const QByteArray& cipherText, const QByteArray& key,
                                              const QByteArray& iv);
// `rounds` AES-256-ECB encryptions of the 32-byte key under the 32-byte seed, then SHA-256.
// Checks cancellation every 4,096 rounds, from the first.
std::optional<QByteArray> aesKdfTransform(const QByteArray& key, const QByteArray& seed, quint64 rounds,
                                          const CancelFlag& cancel = {});

namespace Argon2Type {
inline constexpr quint32 argon2d = 0;
inline constexpr quint32 argon2id = 2;
}  // namespace Argon2Type

// Raw Argon2 (reference library) with `parallelism` lanes and threads; `version` is 0x10 or 0x13
// as the file says. Logs the library's code on failure.
std::optional<QByteArray> argon2Derive(quint32 type, const QByteArray& password, const QByteArray& salt,
                                       quint32 iterations, quint32 memoryKiB, quint32 parallelism,
                                       qsizetype outLength, quint32 version = 0x13);

// Key-stream XOR from block 0; nothing for wrong key or nonce lengths or empty data.
std::optional<QByteArray> salsa20Xor(const QByteArray& data, const QByteArray& key, const QByteArray& nonce);
std::optional<QByteArray> chacha20Xor(const QByteArray& data, const QByteArray& key, const QByteArray& nonce);
