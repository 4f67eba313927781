#pragma once

// The decryption parameters ({"fk": file key, "nd": data nonce}) of items the Safe released,
// kept in memory only for a lifetime the user chooses, so that opening an item again within it
// needs no new release. The lifetime is read at every lookup and counts from storing; there is
// no timer: an entry found expired is removed then. GUI thread only.

#include "Packages/Tervin/PlainValue.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

enum class DecCacheTtlOption : int { off = 0, min5 = 5, min30 = 30, hour1 = 60, hour8 = 480, day1 = 1440, day7 = 10080 };

namespace DecCacheTtl {
// The options in the order the settings screen lists them.
const QList<DecCacheTtlOption>& all();
// Only the seven minute counts build an option.
std::optional<DecCacheTtlOption> fromMinutes(qint64 minutes);
// The localised label ("Off", "5 min", ...).
QString label(DecCacheTtlOption option);
}  // namespace DecCacheTtl

class DecCache {
public:
    static inline const QString ttlKey = QStringLiteral("decCacheTtlMin");
    static constexpr qint64 defaultTtlMinutes = 5;

    static DecCache& shared();

    // From user defaults: 5 when missing or not an integer; 0 or less means off.
    qint64 ttlMinutes() const;
    // Stores the lifetime, empties the cache and logs the new lifetime.
    void setTtl(qint64 minutes);
    // Stores or replaces the parameters of one item with the current time (nothing while off).
    void store(const QString& fileId, const PlainMap& params);
    // The stored parameters while younger than the lifetime; an expired entry is removed.
    std::optional<PlainMap> fileKey(const QString& fileId);
    // Empties the cache (logout, local-data wipe, storage failure, trust-epoch change).
    void clearAll();
    int count() const { return int(m_cache.size()); }

private:
    struct Entry {
        PlainMap fileKeyData;
        qint64 tsMs = 0;
    };
    QHash<QString, Entry> m_cache;
};
