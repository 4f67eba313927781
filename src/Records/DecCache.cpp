/*
 * Holds released file keys and data nonces per item in a hash and hands them out while they are
 * younger than the chosen lifetime. Storing stamps an entry with the clock, and a lookup compares
 * that stamp with the lifetime as it stands then, so both paths go through ttlMinutes(). Changing
 * the lifetime empties the hash.
 */
#include "Records/DecCache.h"

#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "Records/RecordValues.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace DecCacheTtl {

const QList<DecCacheTtlOption>& all()
{
    static const QList<DecCacheTtlOption> options{DecCacheTtlOption::off,   DecCacheTtlOption::min5,
                                                  DecCacheTtlOption::min30, DecCacheTtlOption::hour1,
                                                  DecCacheTtlOption::hour8, DecCacheTtlOption::day1,
                                                  DecCacheTtlOption::day7};
    return options;
}

std::optional<DecCacheTtlOption> fromMinutes(qint64 minutes)
{
    for (DecCacheTtlOption o : all())
        if (int(o) == minutes) return o;
    return std::nullopt;
}

QString label(DecCacheTtlOption option)
{
    // The preset value covers a number cast to the enum that is none of the cases.
    const char* english = "Off";
    switch (option) {
    case DecCacheTtlOption::off: english = "Off"; break;
    case DecCacheTtlOption::min5: english = "5 min"; break;
    case DecCacheTtlOption::min30: english = "30 min"; break;
    case DecCacheTtlOption::hour1: english = "1 hour"; break;
    case DecCacheTtlOption::hour8: english = "8 hours"; break;
    case DecCacheTtlOption::day1: english = "1 day"; break;
    case DecCacheTtlOption::day7: english = "7 days"; break;
    }
    return QCoreApplication::translate("Mirvanta", english);
}

}  // namespace DecCacheTtl

DecCache& DecCache::shared()
{
    static DecCache instance;
    return instance;
}

qint64 DecCache::ttlMinutes() const
{
    const QVariant v = UserDefaults::shared().object(ttlKey);
    if (const auto minutes = variantInteger(v)) return *minutes;
    // The settings file keeps numbers as text; only a plain integer counts as one.
    if (v.typeId() == QMetaType::QString) {
        // Eighteen digits fit in a qint64, so toLongLong cannot overflow; a longer text fails the
        // match and gives the default.
        static const QRegularExpression integer(QStringLiteral("^-?[0-9]{1,18}$"));
        const QString s = v.toString();
        if (integer.match(s).hasMatch()) return s.toLongLong();
    }
    return defaultTtlMinutes;
}

void DecCache::setTtl(qint64 minutes)
{
    UserDefaults::shared().set(ttlKey, minutes);
    // An entry that expired under 5 minutes but was not looked up since would become valid again
    // under 30, so the old entries go.
    clearAll();
    logInfo(QStringLiteral("[DecCache] 解密快取有效期已設為 %1 分鐘").arg(minutes));
}

void DecCache::store(const QString& fileId, const PlainMap& params)
{
    if (ttlMinutes() < 1) return;
    m_cache.insert(fileId, Entry{params, Clock::shared().nowMs()});
}

std::optional<PlainMap> DecCache::fileKey(const QString& fileId)
{
    const qint64 ttl = ttlMinutes();
    if (ttl <= 0) return std::nullopt;
    const auto it = m_cache.find(fileId);
    if (it == m_cache.end()) return std::nullopt;
    // With a lifetime of 5 the limit is 300 s: an age of 299.9 s is a hit, 300 s is expired.
    // Doubles keep the product with 60 from overflowing for a huge stored lifetime.
    const double ageSec = double(Clock::shared().nowMs() - it->tsMs) / 1000.0;
    if (ageSec >= double(ttl) * 60.0) {
        m_cache.erase(it);
        return std::nullopt;
    }
    return it->fileKeyData;
}

void DecCache::clearAll()
{
    // Taken before clearing, because the log line needs it.
    const int n = count();
    m_cache.clear();
    if (n > 0) logInfo(QStringLiteral("[DecCache] 已清除 %1 個快取項目").arg(n));
}
