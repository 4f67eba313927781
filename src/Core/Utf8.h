#pragma once

// Strict UTF-8 decoding: stored texts must come back byte for byte, so invalid sequences are an
// error rather than replacement characters, and a leading byte-order mark is kept as text.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>

inline std::optional<QString> decodeUtf8Strict(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
