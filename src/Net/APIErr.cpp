/*
 * Turns an APIErr into stable one-line text. textForm() picks the shape by case: http carries its
 * number, four cases carry quoted text, and the rest are the bare case name. caseName() supplies
 * the word in front and quoted() escapes the payload.
 */
#include "Net/APIErr.h"

QString APIErr::caseName(Case c)
{
    switch (c) {
    case Case::http: return QStringLiteral("http");
    case Case::server: return QStringLiteral("server");
    case Case::network: return QStringLiteral("network");
    case Case::missingKeys: return QStringLiteral("missingKeys");
    case Case::clockDrift: return QStringLiteral("clockDrift");
    case Case::handshake: return QStringLiteral("handshake");
    case Case::encoding: return QStringLiteral("encoding");
    case Case::crypto: return QStringLiteral("crypto");
    case Case::malformed: return QStringLiteral("malformed");
    case Case::aborted: return QStringLiteral("aborted");
    }
    // Reached only for a value outside the enum; the result is then a null string.
    return {};
}

static QString quoted(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar ch : text) {
        if (ch == u'"' || ch == u'\\') {
            out += u'\\';
            out += ch;
        } else if (ch == u'\n') {
            out += QStringLiteral("\\n");
        } else if (ch == u'\r') {
            out += QStringLiteral("\\r");
        } else if (ch == u'\t') {
            out += QStringLiteral("\\t");
        } else if (ch.unicode() < 0x20 || ch.unicode() == 0x7f) {
            out += QStringLiteral("\\u{%1}").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    out += u'"';
    return out;
}

QString APIErr::textForm() const
{
    switch (kind) {
    case Case::http: return QStringLiteral("http(%1)").arg(status);
    case Case::server:
    case Case::network:
    case Case::missingKeys:
    case Case::clockDrift: return caseName(kind) + u'(' + quoted(text) + u')';
    // These cases have no payload, so a status or text set on them is not shown.
    default: return caseName(kind);
    }
}
