#pragma once

// The KDBX reader: KDBX 3.1 and 4 databases protected by a master password alone. The entry is
// KdbxParser::parseEntries; a parser object lives for one read. Key derivations run under
// KdbxKdfGate and, like all other CPU work, off the GUI thread.

#include "Import/ImportErrors.h"
#include "Import/KdbxXml.h"
#include "Platform/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <variant>

using KdbxVariant = std::variant<quint32, quint64, bool, qint32, qint64, QString, QByteArray>;
using KdbxVariantDict = QHash<QString, KdbxVariant>;

namespace KdbxLimits {
inline constexpr quint64 aesKdfRounds = 500'000'000;
inline constexpr quint64 argon2MinMemory = 1'024;
inline constexpr quint64 argon2MaxMemory = 1'073'741'824;
inline constexpr quint64 argon2MaxIterations = 100;
inline constexpr quint64 argon2MaxParallelism = 64;
inline constexpr quint64 argon2MaxWork = 33'554'432;  // KiB x iterations
}  // namespace KdbxLimits

std::optional<QString> aesKdfRoundsMessage(quint64 rounds);
std::optional<QString> argon2LimitMessage(quint64 memory, quint64 iterations, quint64 parallelism);
// Logs and throws KdbxErr::kdfTooExpensive for a message; nothing otherwise.
void enforceKdfLimit(const std::optional<QString>& message);

class KdbxParser final {
public:
    // Reads the whole file (at most 128 MiB) with the password and gives its entries in document
    // order. Throws KdbxErr or ImportCancelled. Call from a coroutine on the GUI thread: the CPU
    // work hops to worker threads, the gate is taken on the GUI thread.
    static QCoro::Task<QList<KdbxEntry>> parseEntries(QByteArray data, QString password, CancelToken token = {});
    // The same read on the calling thread, without the application-wide gate: for fuzzing and
    // measurements only.
    static QList<KdbxEntry> parseEntriesDirect(const QByteArray& data, const QString& password,
                                               const CancelFlag& cancel = {});

    // The key derivation a read needs, its parameters already checked against the limits.
    struct KeyDerivation {
        std::function<std::optional<QByteArray>(const CancelFlag&)> run;
    };

    explicit KdbxParser(QByteArray data);

    void checkSignature();
    void readVersion();
    void readOuterHeader();
    void storeHeaderFieldV3(quint8 id, const QByteArray& data);
    void storeHeaderFieldV4(quint8 id, const QByteArray& data);
    static QByteArray compositeKey(const QString& password);
    static KdbxVariantDict readVariantDictionary(const QByteArray& data);

    // Everything before the key derivation: signature, version, outer header, and for KDBX 4 the
    // header digest; then the derivation's parameters and limits. Throws KdbxErr.
    KeyDerivation prepare(const QString& password);
    // Everything after it, given the transformed (3.x) or derived (4.x) key.
    QList<KdbxEntry> finish(const QByteArray& key, const CancelFlag& cancel);

    KeyDerivation planDeriveKey(const QByteArray& compositeKey) const;  // KDBX 4
    // Throws the cipher's refusal as a damaged file once the password is proven, as a wrong
    // password before.
    QByteArray decryptPayload(const QByteArray& payload, const QByteArray& masterKey, bool keyProven) const;
    // KDBX 3: decrypts only the stream start bytes and compares them. True when they prove the
    // password; false when the file has none; throws wrongPswd when they differ, and damagedFile
    // when the payload is too short to hold them.
    bool proveKeyV3(const QByteArray& payload, const QByteArray& masterKey) const;

    quint16 majorVer() const { return m_majorVer; }
    quint16 minorVer() const { return m_minorVer; }
    qsizetype offset() const { return m_offset; }
    const QByteArray& cipherUuid() const { return m_cipherUuid; }
    quint32 compressionFlags() const { return m_compressionFlags; }
    const QByteArray& masterSeed() const { return m_masterSeed; }
    const QByteArray& encIv() const { return m_encIv; }
    const QByteArray& transformSeed() const { return m_transformSeed; }
    quint64 transformRounds() const { return m_transformRounds; }
    const QByteArray& protectedStreamKey() const { return m_protectedStreamKey; }
    const QByteArray& streamStartBytes() const { return m_streamStartBytes; }
    quint32 innerStreamId() const { return m_innerStreamId; }
    const KdbxVariantDict& kdfParams() const { return m_kdfParams; }

private:
    KeyDerivation planArgon2(const QByteArray& compositeKey, quint32 type) const;
    KeyDerivation planAesKdf(const QByteArray& compositeKey) const;
    QList<KdbxEntry> finishV3(const QByteArray& transformedKey, const CancelFlag& cancel);
    QList<KdbxEntry> finishV4(const QByteArray& derivedKey, const CancelFlag& cancel);

    QByteArray m_data;
    qsizetype m_offset = 0;
    quint16 m_majorVer = 0;
    quint16 m_minorVer = 0;
    QByteArray m_cipherUuid;
    quint32 m_compressionFlags = 0;
    QByteArray m_masterSeed;
    QByteArray m_encIv;
    QByteArray m_transformSeed;
    quint64 m_transformRounds = 0;
    QByteArray m_protectedStreamKey;
    QByteArray m_streamStartBytes;
    quint32 m_innerStreamId = 0;
    KdbxVariantDict m_kdfParams;
    qsizetype m_headerEnd = 0;  // length of the outer header bytes
};
