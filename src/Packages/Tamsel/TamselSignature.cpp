/*
 * Checks a downloaded update against its Ed25519ph signature while the bytes arrive. The
 * constructor judges the form of key and signature and feeds in the signed preamble, update() adds
 * each piece of the file, and finish() compares the length and then verifies. They belong in that
 * order, with finish() called once, because it completes the running signature state.
 * verifyUpdate() takes the same steps over a buffer already in memory.
 */
#include "Packages/Tamsel/TamselSignature.h"

#include <QCoreApplication>

#include <sodium.h>

namespace {

crypto_sign_state* signState(const std::unique_ptr<unsigned char[]>& storage)
{
    return reinterpret_cast<crypto_sign_state*>(storage.get());
}

}  // namespace

QByteArray TamselVerifier::preamble(const QString& version, qint64 length)
{
    // Version 1.4.2 with length 1000 gives "mirvanta-update\n1.4.2\n1000\n". The signing side must
    // produce exactly these bytes, or the signature does not match.
    return QByteArrayLiteral("mirvanta-update\n") + version.toUtf8() + '\n' + QByteArray::number(length) + '\n';
}

TamselVerifier::TamselVerifier(const QString& version, qint64 announcedLength, QByteArray signature,
                               QByteArray publicKey)
    : m_announced(announcedLength), m_signature(std::move(signature)), m_key(std::move(publicKey))
{
    // The first test that fails decides the verdict, so an empty key is noKey rather than badKey.
    // A failing sodium_init() also ends as badSignature and so refuses the update.
    if (m_key.isEmpty())
        m_early = TamselVerdict::noKey;
    else if (m_key.size() != crypto_sign_PUBLICKEYBYTES)
        m_early = TamselVerdict::badKey;
    else if (m_signature.size() != crypto_sign_BYTES || sodium_init() < 0)
        m_early = TamselVerdict::badSignature;
    if (m_early != TamselVerdict::ok) return;
    // Allocated only once the form is accepted: a null state marks a verifier refused early, which
    // update() and the destructor both test for.
    m_state = std::make_unique<unsigned char[]>(crypto_sign_statebytes());
    crypto_sign_init(signState(m_state));
    const QByteArray head = preamble(version, announcedLength);
    crypto_sign_update(signState(m_state), reinterpret_cast<const unsigned char*>(head.constData()),
                       quint64(head.size()));
}

TamselVerifier::~TamselVerifier()
{
    if (m_state) sodium_memzero(m_state.get(), crypto_sign_statebytes());
}

void TamselVerifier::update(const char* data, qsizetype size)
{
    if (size <= 0) return;
    // Counted even without a state, so received() stays right for a verifier that was refused
    // early.
    m_received += size;
    if (m_state)
        crypto_sign_update(signState(m_state), reinterpret_cast<const unsigned char*>(data), quint64(size));
}

TamselVerdict TamselVerifier::finish()
{
    if (m_early != TamselVerdict::ok) return m_early;
    // Tested before the signature, so a truncated download is reported as wrongLength and not as
    // badSignature.
    if (m_received != m_announced) return TamselVerdict::wrongLength;
    // final_verify takes a non-const signature pointer; it only reads it.
    QByteArray sig = m_signature;
    const int rc = crypto_sign_final_verify(signState(m_state), reinterpret_cast<unsigned char*>(sig.data()),
                                            reinterpret_cast<const unsigned char*>(m_key.constData()));
    return rc == 0 ? TamselVerdict::ok : TamselVerdict::badSignature;
}

TamselVerdict verifyUpdate(const QByteArray& bytes, const QString& version, qint64 announcedLength,
                           const QByteArray& signature, const QByteArray& publicKey)
{
    TamselVerifier verifier(version, announcedLength, signature, publicKey);
    verifier.update(bytes.constData(), bytes.size());
    return verifier.finish();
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
