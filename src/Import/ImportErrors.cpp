/*
 * Turns KDBX and file failures into finished texts and connects worker threads to task
 * cancellation. A KdbxErr composes its description once, at construction, from its kind and
 * payload. CancelFlag::linkedTo leaves a callback on the token that sets a shared atomic, which
 * workers then poll.
 */
#include "Import/ImportErrors.h"

#include "Platform/Clock.h"

KdbxErr::KdbxErr(Kind kind, QString text, quint16 major, quint16 minor)
    : m_kind(kind), m_text(std::move(text)), m_major(major), m_minor(minor)
{
    // Stored as bytes because what() returns a pointer into this string, which has to stay valid
    // as long as the error does.
    m_what = errorDescription().toStdString();
}

QString KdbxErr::errorDescription() const
{
    switch (m_kind) {
    case Kind::unsupportedVer:
        // Major 2 and minor 0 give "Unsupported KDBX version: 2.0".
        return QStringLiteral("Unsupported KDBX version: %1.%2").arg(m_major).arg(m_minor);
    case Kind::corruptedData: return QStringLiteral("Corrupted data: ") + m_text;
    case Kind::unsupportedCipher: return QStringLiteral("Unsupported cipher: ") + m_text;
    case Kind::unsupportedKdf: return QStringLiteral("Unsupported KDF: ") + m_text;
    case Kind::xmlParseFailed: return QStringLiteral("XML parse failed: ") + m_text;
    case Kind::invalidSignature: return QStringLiteral("Not a valid KDBX file");
    case Kind::wrongPswd: return QStringLiteral("Wrong master password");
    case Kind::kdfTooExpensive:
        return QStringLiteral("This KDBX file uses key-derivation settings that are too demanding to import safely");
    case Kind::decompressionFailed: return QStringLiteral("Decompression failed");
    case Kind::tooLarge: return QStringLiteral("This file exceeds the import size limits");
    case Kind::damagedFile: return QStringLiteral("The file is damaged or incomplete");
    }
    // Every enumerator returns above; a new kind without its own case would end up here with an
    // empty description.
    return {};
}

ImportFileError ImportFileError::corruptFile()
{
    return ImportFileError(Kind::corruptFile, QFileDevice::ReadError,
                           QStringLiteral("The file couldn’t be opened because it isn’t in the correct format."));
}

CancelFlag CancelFlag::linkedTo(const CancelToken& token)
{
    CancelFlag flag;
    // The callback holds the atomic itself, not the CancelFlag, so a cancel arriving after the
    // last flag copy is gone still writes to live memory.
    auto shared = flag.m_flag;
    token.onCancel([shared] { shared->store(true, std::memory_order_relaxed); });
    return flag;
}
