#pragma once

// The cut of a log text's end as first described: keep the last bytes, then drop leading bytes
// one at a time until the rest is valid UTF-8. Slow and obviously right; the tests and the fuzz
// target hold the linear cut against it.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <algorithm>

inline QString utf8TailByteByByte(const QByteArray& bytes, qint64 maxBytes)
{
    if (maxBytes <= 0) return {};
    QByteArray kept = bytes.right(qsizetype(std::min<qint64>(maxBytes, bytes.size())));
    while (!kept.isEmpty()) {
        QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = d.decode(kept);
        if (!d.hasError()) return text;
        kept.remove(0, 1);
    }
    return {};
}
