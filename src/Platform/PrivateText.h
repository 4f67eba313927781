#pragma once

// Text for the user that holds pieces the vault keeps sealed end to end: an item's title, a tag
// name, a user or device name, a cell's text or rule. The user sees it whole (`shown`); the
// application log, which the user can send to support, gets `logged`, where each such piece reads
// "<private>", as the system log writes its private arguments. Whoever builds a message from such
// text says which pieces are private by passing them here instead of filling them in.

#include <QString>
#include <QStringList>

#include <utility>

class PrivateText {
public:
    static inline const QString mark = QStringLiteral("<private>");

    PrivateText() = default;
    // A text with nothing private in it (taken as it is: a "%1" in it stays).
    PrivateText(const QString& text) : m_format(text) {}
    // `format` holds %1 to %9 where the private pieces go, in one pass: a piece that itself holds
    // "%2" is taken as it is.
    PrivateText(QString format, QStringList pieces) : m_format(std::move(format)), m_pieces(std::move(pieces)) {}

    QString shown() const { return fill(false); }
    QString logged() const { return fill(true); }
    const QString& format() const { return m_format; }
    const QStringList& pieces() const { return m_pieces; }
    // The same text with its format replaced (a translated one); the pieces stay.
    PrivateText withFormat(QString format) const { return PrivateText(std::move(format), m_pieces); }

private:
    QString fill(bool redact) const;
    QString m_format;
    QStringList m_pieces;
};
