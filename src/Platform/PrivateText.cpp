/*
 * Fills the numbered placeholders of a message in a single left-to-right pass, with either the
 * private pieces or the redaction mark.
 */
#include "Platform/PrivateText.h"

QString PrivateText::fill(bool redact) const
{
    if (m_pieces.isEmpty()) return m_format;
    QString out;
    out.reserve(m_format.size());
    for (qsizetype i = 0; i < m_format.size(); ++i) {
        const QChar c = m_format[i];
        if (c == u'%' && i + 1 < m_format.size()) {
            const int n = m_format[i + 1].digitValue();
            // With two pieces, "%3" stays as written.
            if (n >= 1 && n <= m_pieces.size()) {
                out += redact ? mark : m_pieces[n - 1];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}
