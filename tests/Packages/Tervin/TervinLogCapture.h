/*
 * Installs a sink that records each Tervin log line, both as raw format and with the argument
 * filled in, and removes it on destruction. The sink holds a pointer to the object, so captures
 * must not overlap. One mutex guards both lists, and readers get copies.
 */
#pragma once

#include "Packages/Tervin/Tervin.h"

#include <QStringList>

#include <mutex>

// Captures the package's log lines (format with the argument filled in) while alive.
class TervinLogCapture {
public:
    TervinLogCapture()
    {
        Tervin::setLogSink([this](const char* format, const QString& argument) {
            std::lock_guard lock(m_mutex);
            m_formats << QString::fromUtf8(format);
            m_lines << QString::fromUtf8(format).replace(QStringLiteral("%s"), argument);
        });
    }
    ~TervinLogCapture() { Tervin::setLogSink({}); }

    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    QStringList formats() const
    {
        std::lock_guard lock(m_mutex);
        return m_formats;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
        m_formats.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
    QStringList m_formats;
};
