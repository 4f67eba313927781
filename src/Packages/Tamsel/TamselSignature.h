#pragma once

// The one gate before anything downloaded is installed: the bytes must be exactly as long as the
// feed announced and carry a valid Ed25519 signature by the configured public key.

#include <QByteArray>
#include <QString>

enum class TamselVerdict { ok, noKey, badKey, wrongLength, badSignature };

TamselVerdict verifyUpdate(const QByteArray& bytes, qint64 announcedLength, const QByteArray& signature,
                           const QByteArray& publicKey);
// The user-facing text of a refusal.
QString verdictMessage(TamselVerdict verdict);
