#pragma once

// The last stage of the KDBX reader: the decompressed XML document, read as a stream of events
// under hard budgets, gives the password entries; their protected values are revealed with the
// inner random stream. Nothing else of the document is used, apart from the header hash of a
// KDBX 3.1 database's metadata, which must match the outer header it was read with.

#include "Import/ImportErrors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <optional>

struct KdbxEntry {
    QString title;
    QString username;
    QString password;
    QString url;
    QString notes;
    QString group;
    bool operator==(const KdbxEntry& o) const = default;
};
// Texts only: a growing list of tens of thousands of entries moves its block, not each entry.
Q_DECLARE_TYPEINFO(KdbxEntry, Q_RELOCATABLE_TYPE);

class KdbxXmlBudget {
public:
    struct Limits {
        qint64 elements = 2'000'000;
        qint64 entries = 100'000;
        qint64 groups = 20'000;
        qint64 groupDepth = 64;
        qint64 xmlDepth = 256;
        quint64 textBytes = 134'217'728;
        quint64 protectedBytes = 67'108'864;
    };

    KdbxXmlBudget() = default;
    explicit KdbxXmlBudget(Limits l) : limits(l) {}

    // Each counts first, then compares; a message names the exceeded limit.
    std::optional<QString> enterElement(bool isGroup);
    std::optional<QString> enterEntry();
    std::optional<QString> addText(quint64 n);
    std::optional<QString> addProtected(quint64 n);
    void leaveElement(bool isGroup);

    Limits limits;
    qint64 elements = 0;
    qint64 entries = 0;
    qint64 groups = 0;
    qint64 depth = 0;
    qint64 groupDepth = 0;
    quint64 textBytes = 0;
    quint64 protectedBytes = 0;
};

// The protected values of a document as read (still encrypted), one after another in document
// order, past versions' included, and the entry fields they fill.
struct KdbxProtectedValues {
    struct Ref {
        qsizetype entry = 0;  // position in the entry list
        QString field;
        qsizetype value = 0;  // position among the values
    };
    QByteArray bytes;
    QList<qsizetype> ends;  // where each value ends in `bytes`
    QList<Ref> refs;
};

namespace KdbxInnerStream {
inline constexpr quint32 salsa20 = 2;
inline constexpr quint32 chacha20 = 3;
}  // namespace KdbxInnerStream

// What one pass over a document's bytes, fed in order, tells its reading: its size, its first
// bytes, and whether it can be read a piece at a time with exactly the outcome of reading it whole.
class KdbxXmlProbe {
public:
    KdbxXmlProbe() = default;
    KdbxXmlProbe(const KdbxXmlProbe&) = delete;
    KdbxXmlProbe& operator=(const KdbxXmlProbe&) = delete;
    // Its copy of the document's start and its decoding scratch are overwritten.
    ~KdbxXmlProbe();
    void feed(QByteArrayView piece);
    qint64 size() const { return m_size; }
    bool looksLikeXml() const;
    bool readableInPieces() const;

private:
    static constexpr qsizetype headSize = 4096;
    qint64 m_size = 0;
    QByteArray m_head;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_scratch;
    bool m_utf8 = true;
};

class QIODevice;

// `headerSha256`: for a KDBX 3.x database, the SHA-256 of its outer header; when the document's
// metadata carries a header hash it must equal it, or the file is refused as corrupted.
// Throws KdbxErr (corruptedData, tooLarge, xmlParseFailed) or ImportCancelled.
QList<KdbxEntry> parseKdbxXml(const QByteArray& xml, quint32 innerStreamId, const QByteArray& keyMaterial,
                              const CancelFlag& cancel = {},
                              const std::optional<QByteArray>& headerSha256 = std::nullopt,
                              const KdbxXmlBudget::Limits& limits = {});

// The same read of a document given as a device that yields its bytes once, in order, exactly
// those `probe` was fed.
QList<KdbxEntry> parseKdbxXml(QIODevice& document, const KdbxXmlProbe& probe, quint32 innerStreamId,
                              const QByteArray& keyMaterial, const CancelFlag& cancel = {},
                              const std::optional<QByteArray>& headerSha256 = std::nullopt,
                              const KdbxXmlBudget::Limits& limits = {});

// Decrypts every value with the inner stream and writes each referenced one into its entry field.
// With no protected bytes at all, the entries stay as they are.
void decryptProtectedValues(QList<KdbxEntry>& entries, const KdbxProtectedValues& values, quint32 innerStreamId,
                            const QByteArray& keyMaterial);
