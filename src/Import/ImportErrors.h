#pragma once

// Errors of the import readers: the size-limit error of file reading and the CSV reader, the one
// error type of the KDBX reader, the file errors, and the task-cancellation error that every
// reader throws when its task is cancelled.

#include <QFileDevice>
#include <QString>

#include <atomic>
#include <exception>
#include <memory>
#include <string>

class CancelToken;

// Every size, count and length limit of file reading and the CSV reader. The message names the
// exceeded limit; it only reaches the log, the user sees a fixed text.
class KdbxSizeError : public std::exception {
public:
    explicit KdbxSizeError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    static KdbxSizeError tooLarge(const QString& message) { return KdbxSizeError(message); }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }
    bool operator==(const KdbxSizeError& o) const { return m_message == o.m_message; }

private:
    QString m_message;
    std::string m_what;
};

// The one error of the KDBX reader, with its fixed English descriptions.
class KdbxErr : public std::exception {
public:
    enum class Kind {
        unsupportedVer,
        corruptedData,
        unsupportedCipher,
        unsupportedKdf,
        xmlParseFailed,
        invalidSignature,
        wrongPswd,
        kdfTooExpensive,
        decompressionFailed,
        tooLarge,
        damagedFile,
    };

    static KdbxErr unsupportedVer(quint16 major, quint16 minor) { return KdbxErr(Kind::unsupportedVer, {}, major, minor); }
    static KdbxErr corruptedData(const QString& t) { return KdbxErr(Kind::corruptedData, t); }
    static KdbxErr unsupportedCipher(const QString& t) { return KdbxErr(Kind::unsupportedCipher, t); }
    static KdbxErr unsupportedKdf(const QString& t) { return KdbxErr(Kind::unsupportedKdf, t); }
    static KdbxErr xmlParseFailed(const QString& t) { return KdbxErr(Kind::xmlParseFailed, t); }
    static KdbxErr invalidSignature() { return KdbxErr(Kind::invalidSignature); }
    static KdbxErr wrongPswd() { return KdbxErr(Kind::wrongPswd); }
    static KdbxErr kdfTooExpensive() { return KdbxErr(Kind::kdfTooExpensive); }
    static KdbxErr decompressionFailed() { return KdbxErr(Kind::decompressionFailed); }
    static KdbxErr tooLarge() { return KdbxErr(Kind::tooLarge); }
    // The password is proven (by the header code, or the stream start bytes), yet the payload
    // after it is cut short or broken.
    static KdbxErr damagedFile() { return KdbxErr(Kind::damagedFile); }

    Kind kind() const { return m_kind; }
    // The payload text of corruptedData, unsupportedCipher, unsupportedKdf and xmlParseFailed.
    const QString& text() const { return m_text; }
    quint16 major() const { return m_major; }
    quint16 minor() const { return m_minor; }

    // The fixed English description the import screen shows.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }
    bool operator==(const KdbxErr& o) const
    {
        return m_kind == o.m_kind && m_text == o.m_text && m_major == o.m_major && m_minor == o.m_minor;
    }

private:
    explicit KdbxErr(Kind kind, QString text = {}, quint16 major = 0, quint16 minor = 0);
    Kind m_kind;
    QString m_text;
    quint16 m_major = 0;
    quint16 m_minor = 0;
    std::string m_what;
};

// A file that could not be opened or read, or whose content is not in a readable form (an
// unterminated quote in a CSV file).
class ImportFileError : public std::exception {
public:
    enum class Kind { openFailed, readFailed, corruptFile };
    ImportFileError(Kind kind, QFileDevice::FileError code, QString description)
        : m_kind(kind), m_code(code), m_description(std::move(description)), m_what(m_description.toStdString()) {}
    static ImportFileError corruptFile();

    Kind kind() const { return m_kind; }
    QFileDevice::FileError code() const { return m_code; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QFileDevice::FileError m_code;
    QString m_description;
    std::string m_what;
};

// The task was cancelled; the readers stop with this and hold nothing afterwards.
class ImportCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// A cancellation flag that worker threads may poll. It follows a CancelToken (which belongs to
// the GUI thread) when made with linkedTo(); a default-made flag is never cancelled unless
// cancel() is called on it.
class CancelFlag {
public:
    CancelFlag() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    static CancelFlag linkedTo(const CancelToken& token);
    bool isCancelled() const { return m_flag->load(std::memory_order_relaxed); }
    void cancel() const { m_flag->store(true, std::memory_order_relaxed); }
    void throwIfCancelled() const
    {
        if (isCancelled()) throw ImportCancelled();
    }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};
