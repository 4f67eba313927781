#pragma once

// The one gate before anything downloaded is installed. The release's signature covers what the
// feed announces together with the file: Ed25519ph (libsodium's streaming signature) over the
// UTF-8 text "mirvanta-update" LF, the item's version LF, its length in decimal LF, then the
// file's bytes. So a feed cannot relabel an older, genuinely signed file as a newer version, and
// the bytes are checked as they arrive instead of all at once at the end.

#include <QByteArray>
#include <QString>

#include <memory>

enum class TamselVerdict { ok, noKey, badKey, wrongLength, badSignature };

class TamselVerifier {
public:
    TamselVerifier(const QString& version, qint64 announcedLength, QByteArray signature, QByteArray publicKey);
    ~TamselVerifier();
    TamselVerifier(const TamselVerifier&) = delete;
    TamselVerifier& operator=(const TamselVerifier&) = delete;

    // What can be told before any byte: the key and the signature's form (ok when they can verify).
    TamselVerdict precheck() const { return m_early; }
    void update(const char* data, qsizetype size);
    // After the last byte: the length seen, then the signature.
    TamselVerdict finish();
    qint64 received() const { return m_received; }

    // The text that precedes the file's bytes in the signed message.
    static QByteArray preamble(const QString& version, qint64 length);

private:
    TamselVerdict m_early = TamselVerdict::ok;
    qint64 m_announced;
    qint64 m_received = 0;
    QByteArray m_signature;
    QByteArray m_key;
    std::unique_ptr<unsigned char[]> m_state;
};

// The whole file at once (the same gate as the streaming one).
TamselVerdict verifyUpdate(const QByteArray& bytes, const QString& version, qint64 announcedLength,
                           const QByteArray& signature, const QByteArray& publicKey);
// The user-facing text of a refusal.
QString verdictMessage(TamselVerdict verdict);
