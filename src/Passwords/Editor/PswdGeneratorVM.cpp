/*
 * Keeps the length, the four class flags and the outcome of the last draw for the password sheet.
 * A setter that really changes a value calls regenerate(), which runs the generator, stores either
 * text or an error, and emits changed().
 */
#include "Passwords/Editor/PswdGeneratorVM.h"

#include <QCoreApplication>

PswdGeneratorVM::PswdGeneratorVM(GenerateFn generate, QObject* parent) : QObject(parent), m_generate(std::move(generate))
{
    if (!m_generate) {
        m_generate = [](int length, bool upper, bool lower, bool digits, bool symbols) {
            return PswdGenerator::generate(length, upper, lower, digits, symbols);
        };
    }
    regenerate();
}

void PswdGeneratorVM::setLength(int length)
{
    if (length == m_length) return;
    m_length = length;
    regenerate();
}

void PswdGeneratorVM::setFlag(bool& flag, bool on)
{
    if (flag == on) return;
    flag = on;
    regenerate();
}

void PswdGeneratorVM::setIncludeUppercase(bool on)
{
    setFlag(m_upper, on);
}

void PswdGeneratorVM::setIncludeLowercase(bool on)
{
    setFlag(m_lower, on);
}

void PswdGeneratorVM::setIncludeNums(bool on)
{
    setFlag(m_digits, on);
}

void PswdGeneratorVM::setIncludeSymbols(bool on)
{
    setFlag(m_symbols, on);
}

void PswdGeneratorVM::regenerate()
{
    // Both are dropped first, so a failed draw leaves an error and no old password. With every
    // class off, the default generator returns empty text without a failure, and both stay empty.
    m_generated.clear();
    m_error.reset();
    const PswdGenerator::Result r = m_generate(m_length, m_upper, m_lower, m_digits, m_symbols);
    if (r.ok()) {
        m_generated = r.text;
    } else {
        m_error = QCoreApplication::translate("PswdGeneratorView", "Failed to generate password. Please try again.");
    }
    Q_EMIT changed();
}

#include "moc_PswdGeneratorVM.cpp"
