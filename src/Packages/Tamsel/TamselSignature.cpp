#include "Packages/Tamsel/TamselSignature.h"

#include <QCoreApplication>

#include <sodium.h>

TamselVerdict verifyUpdate(const QByteArray& bytes, qint64 announcedLength, const QByteArray& signature,
                           const QByteArray& publicKey)
{
    if (publicKey.isEmpty()) return TamselVerdict::noKey;
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES) return TamselVerdict::badKey;
    if (bytes.size() != announcedLength) return TamselVerdict::wrongLength;
    if (signature.size() != crypto_sign_BYTES) return TamselVerdict::badSignature;
    if (sodium_init() < 0) return TamselVerdict::badSignature;
    const int rc = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                               reinterpret_cast<const unsigned char*>(bytes.constData()),
                                               quint64(bytes.size()),
                                               reinterpret_cast<const unsigned char*>(publicKey.constData()));
    return rc == 0 ? TamselVerdict::ok : TamselVerdict::badSignature;
}

QString verdictMessage(TamselVerdict verdict)
{
    switch (verdict) {
    case TamselVerdict::ok:
        return {};
    case TamselVerdict::noKey:
        return QCoreApplication::translate("Tamsel", "No update signing key is configured; the update was not installed.");
    case TamselVerdict::badKey:
        return QCoreApplication::translate("Tamsel", "The configured update signing key is not valid; the update was not installed.");
    case TamselVerdict::wrongLength:
        return QCoreApplication::translate("Tamsel", "The downloaded update has the wrong size; it was not installed.");
    case TamselVerdict::badSignature:
        return QCoreApplication::translate("Tamsel", "The update's signature does not verify; it was not installed.");
    }
    return {};
}
