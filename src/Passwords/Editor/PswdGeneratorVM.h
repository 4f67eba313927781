#pragma once

// The options and the last result of the password generator sheet. Every change of an option
// draws a new password at once; an old password is never kept across a change.
//
// Headless, GUI thread only; the sheet draws from it and forwards input to it.

#include "Passwords/Editor/PswdGenerator.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class PswdGeneratorVM : public QObject {
    Q_OBJECT
public:
    using GenerateFn = std::function<PswdGenerator::Result(int length, bool upper, bool lower, bool digits, bool symbols)>;

    // The generator used by regenerate(); empty: the system's random source.
    explicit PswdGeneratorVM(GenerateFn generate = {}, QObject* parent = nullptr);

    const QString& generatedPswd() const { return m_generated; }
    const std::optional<QString>& generationErr() const { return m_error; }
    int length() const { return m_length; }
    bool includeUppercase() const { return m_upper; }
    bool includeLowercase() const { return m_lower; }
    bool includeNums() const { return m_digits; }
    bool includeSymbols() const { return m_symbols; }
    bool noCharTypeSelected() const { return !m_upper && !m_lower && !m_digits && !m_symbols; }

    // The slider keeps 8 to 64; storing the same length again draws nothing.
    void setLength(int length);
    void setIncludeUppercase(bool on);
    void setIncludeLowercase(bool on);
    void setIncludeNums(bool on);
    void setIncludeSymbols(bool on);

    void regenerate();

Q_SIGNALS:
    void changed();

private:
    void setFlag(bool& flag, bool on);

    GenerateFn m_generate;
    QString m_generated;
    std::optional<QString> m_error;
    int m_length = 16;
    bool m_upper = true;
    bool m_lower = true;
    bool m_digits = true;
    bool m_symbols = true;
};
