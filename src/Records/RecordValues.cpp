/*
 * Strict integer readers that give nothing rather than a guess or a converted text.
 */
#include "Records/RecordValues.h"

std::optional<qint64> decimalInt64(const QString& text)
{
    // A lone sign stops at the size check below. The digits are checked by hand because
    // toLongLong() accepts surrounding blanks; its ok flag then catches overflow, such as
    // 9223372036854775808.
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    if (i == text.size()) return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < u'0' || text[j] > u'9') return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<qint64> variantInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return value.toLongLong();
    default: return std::nullopt;
    }
}
