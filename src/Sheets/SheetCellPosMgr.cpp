/*
 * Remembers a cell position per tab of each file, in a memory cache backed by UserDefaults. Reads
 * go through load(), which fills the cache from the stored JSON on first use. Changes land in the
 * cache at once and reach the store after a delay, restarted by each further change to the same
 * file. The cache and the pending writes share the key built by storeKey(), so dropping a file
 * means clearing both as well as the stored entry. Call flushPendingWrites() before the manager
 * goes away, since its destructor cancels waiting writes without saving them.
 */
#include "Sheets/SheetCellPosMgr.h"

#include "Platform/AppLogger.h"
#include "Platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {

// Underscore is escaped as well, because it separates the two ids in a key. Ids "a_b" and "c" give
// "a%5Fb_c", while "a" and "b_c" give "a_b%5Fc", so the pairs cannot collide.
QString escapedId(const QString& id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id, QByteArray(), QByteArrayLiteral("_")));
}

std::optional<int> wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The range is checked before the cast, as converting an out-of-range double to int is
    // undefined. 2.5 and 3e9 are both refused.
    if (d != std::trunc(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(d);
}

// All or nothing: one entry without a whole row and col discards the entire map, which load() then
// treats as empty.
std::optional<SheetCellPosMgr::PosMap> decode(const QByteArray& bytes)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    SheetCellPosMgr::PosMap map;
    const QJsonObject o = doc.object();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        if (!it->isObject()) return std::nullopt;
        const QJsonObject p = it->toObject();
        const auto row = wholeNumber(p.value(QLatin1String("row")));
        const auto col = wholeNumber(p.value(QLatin1String("col")));
        if (!row || !col) return std::nullopt;
        map.insert(it.key(), {*row, *col});
    }
    return map;
}

QByteArray encode(const SheetCellPosMgr::PosMap& map)
{
    QJsonObject o;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        o.insert(it.key(), QJsonObject{{QStringLiteral("row"), it->row}, {QStringLiteral("col"), it->col}});
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace

SheetCellPosMgr::~SheetCellPosMgr()
{
    // A write still waiting must not run against a manager that is gone.
    for (auto it = m_pendingWrites.cbegin(); it != m_pendingWrites.cend(); ++it) it->clock->cancel(it->id);
}

SheetCellPosMgr& SheetCellPosMgr::shared()
{
    static SheetCellPosMgr mgr;
    return mgr;
}

QString SheetCellPosMgr::storeKey(const QString& safeId, const QString& fileId)
{
    return keyPrefix + escapedId(safeId) + QLatin1Char('_') + escapedId(fileId);
}

SheetCellPosMgr::PosMap SheetCellPosMgr::load(const QString& safeId, const QString& fileId)
{
    const QString key = storeKey(safeId, fileId);
    if (auto it = m_maps.constFind(key); it != m_maps.constEnd()) return *it;
    PosMap map;
    if (const auto bytes = UserDefaults::shared().data(key)) map = decode(*bytes).value_or(PosMap());
    // An absent or unreadable entry is cached as an empty map too, so the store is not read again
    // for this key until forget() or clearAll() drops it.
    m_maps.insert(key, map);
    return map;
}

std::optional<SheetCellPosMgr::CellPos> SheetCellPosMgr::position(const QString& safeId, const QString& fileId, int tabIdx)
{
    const PosMap map = load(safeId, fileId);
    auto it = map.constFind(QString::number(tabIdx));
    if (it == map.constEnd()) return std::nullopt;
    return *it;
}

void SheetCellPosMgr::remember(const QString& safeId, const QString& fileId, int tabIdx, const CellPos& pos)
{
    PosMap map = load(safeId, fileId);
    const QString tabKey = QString::number(tabIdx);
    // An unchanged position neither schedules a write nor postpones one already waiting.
    if (auto it = map.constFind(tabKey); it != map.constEnd() && *it == pos) return;
    map.insert(tabKey, pos);
    const QString key = storeKey(safeId, fileId);
    m_maps.insert(key, map);
    scheduleWrite(key);
}

void SheetCellPosMgr::cancelPending(const QString& key)
{
    auto it = m_pendingWrites.find(key);
    if (it == m_pendingWrites.end()) return;
    it->clock->cancel(it->id);
    m_pendingWrites.erase(it);
}

void SheetCellPosMgr::scheduleWrite(const QString& key)
{
    cancelPending(key);
    Clock* clock = &Clock::shared();
    const Clock::TimerId id = clock->schedule(persistDelayMs, [this, key] { writeNow(key); });
    // The clock is kept with the id, so a cancel goes to the clock that issued it.
    m_pendingWrites.insert(key, {clock, id});
}

void SheetCellPosMgr::store(const QString& key)
{
    auto it = m_maps.constFind(key);
    if (it == m_maps.constEnd()) return;
    // The map is encoded at write time, so several quick changes end in one write of the latest
    // state.
    UserDefaults::shared().set(key, encode(*it));
}

void SheetCellPosMgr::writeNow(const QString& key)
{
    cancelPending(key);
    store(key);
}

void SheetCellPosMgr::flushPendingWrites()
{
    // Works on a copy of the keys, since writeNow() removes each entry from m_pendingWrites.
    const QStringList keys = m_pendingWrites.keys();
    for (const QString& key : keys) writeNow(key);
}

void SheetCellPosMgr::forget(const QString& safeId, const QString& fileId)
{
    const QString key = storeKey(safeId, fileId);
    cancelPending(key);
    m_maps.remove(key);
    UserDefaults::shared().remove(key);
}

void SheetCellPosMgr::clearAll(const QString& safeId)
{
    // The closing separator keeps safe "a" from also matching keys of safe "ab".
    const QString prefix = keyPrefix + escapedId(safeId) + QLatin1Char('_');
    for (const QString& key : m_pendingWrites.keys()) {
        if (key.startsWith(prefix)) cancelPending(key);
    }
    for (auto it = m_maps.begin(); it != m_maps.end();) {
        if (it.key().startsWith(prefix)) it = m_maps.erase(it);
        else ++it;
    }
    UserDefaults& defaults = UserDefaults::shared();
    int removed = 0;
    for (const QString& key : defaults.keys()) {
        if (!key.startsWith(prefix)) continue;
        defaults.remove(key);
        ++removed;
    }
    if (removed > 0) logInfo(QStringLiteral("[SheetCellPosMgr] 已清除 %1 個 sheet 位置條目").arg(removed));
}
