/*
 * Supplies the default actions behind the session's store slots. Each action looks up its manager
 * when it is called, so building the set touches none of them. Several actions work in two steps:
 * the in-memory manager clears itself, then leftover user-defaults keys or files in the support
 * folder are removed. The set returned by shared() is mutable and lives as long as the process.
 */
#include "App/SessionStores.h"

#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Records/DecCache.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/TrustGate.h"
#include "Records/UnlockMgr.h"
#include "Platform/AppLogger.h"
#include "Platform/UserDefaults.h"
#include "Sheets/FormulaEngine.h"

#include <QFile>

#include <algorithm>
#include <QStandardPaths>

namespace {

const QString kTabState = QStringLiteral("TabState");
const QString kDraftPrefix = QStringLiteral("draft_");
const QString kCellPosPrefix = QStringLiteral("sheetCellPos_");

// The user-defaults keys with `prefix` (all of them when `prefix` is empty).
int removeDefaultsWithPrefix(const QString& prefix)
{
    UserDefaults& d = UserDefaults::shared();
    int removed = 0;
    for (const QString& key : d.keys()) {
        if (!key.startsWith(prefix)) continue;
        d.remove(key);
        ++removed;
    }
    if (removed > 0) d.sync();
    return removed;
}

// True when the file is absent afterwards.
bool removeSupportFile(const QString& name)
{
    const QString path = SessionFiles::supportDir() + QLatin1Char('/') + name;
    return !QFile::exists(path) || QFile::remove(path);
}

// Draft stubs in user defaults are "draft_" + kind + Safe id + "_" + tab or file id.
void clearDraftStubsOf(const QString& safeId)
{
    for (const char* kind : {"note_", "edit_note_", "pswd_", "edit_pswd_"})
        removeDefaultsWithPrefix(kDraftPrefix + QLatin1String(kind) + safeId + QLatin1Char('_'));
}

// No prefix here is the beginning of another ("draft_edit_note_" does not start with
// "draft_note_"), so a key is counted once at most. The kinds must stay the same as in
// clearDraftStubsOf, or the count and the clearing would disagree.
int countDraftStubsOf(const QString& safeId)
{
    int n = 0;
    const QStringList keys = UserDefaults::shared().keys();
    for (const char* kind : {"note_", "edit_note_", "pswd_", "edit_pswd_"}) {
        const QString prefix = kDraftPrefix + QLatin1String(kind) + safeId + QLatin1Char('_');
        for (const QString& k : keys)
            if (k.startsWith(prefix)) ++n;
    }
    return n;
}

}  // namespace

namespace {
QString g_supportDir;
}

void SessionFiles::setSupportDir(const QString& dir)
{
    // Takes effect for paths built from now on; files already in the former folder are not moved.
    g_supportDir = dir;
}

QString SessionFiles::supportDir()
{
    if (!g_supportDir.isEmpty()) return g_supportDir;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/app.mirvanta.macos");
}

SessionStores SessionStores::defaults()
{
    SessionStores s;
    s.discardPendingDrafts = [] { DraftMgr::shared().discardPendingOnLock(); };
    s.persistPendingDrafts = [] { DraftMgr::shared().flushPendingDrafts(); };
    // The draft manager clears its own file and stubs; stubs and files left in the session's
    // folder by anything else go too.
    s.clearSafeDrafts = [](const QString& safeId) {
        DraftMgr::shared().clearNoteDrafts(safeId);
        DraftMgr::shared().clearPswdDrafts(safeId);
        clearDraftStubsOf(safeId);
    };
    s.clearAllDrafts = [] {
        DraftMgr::shared().clearAll();
        // The bare prefix reaches the stubs of every Safe, unlike the per-Safe clearing above.
        removeDefaultsWithPrefix(kDraftPrefix);
        removeSupportFile(SessionFiles::draftCacheFile);
    };
    // The manager and the stubs can describe the same drafts, so the larger count is taken, not
    // the sum: 3 in the manager and 2 stubs give 3.
    s.draftCount = [](const QString& safeId) { return std::max(DraftMgr::shared().draftCount(safeId), countDraftStubsOf(safeId)); };

    s.clearCellPositions = [](const QString& safeId) {
        // The underscore after the id again keeps Safe 12 from clearing the positions of Safe 123.
        const int n = removeDefaultsWithPrefix(kCellPosPrefix + safeId + QLatin1Char('_'));
        logInfo(QStringLiteral("[SheetCellPosMgr] 已清除 %1 筆儲存格位置").arg(n));
    };
    // An empty lambda, not an unset slot: calling an unset std::function throws
    // std::bad_function_call.
    s.flushCellPositions = [] {};

    s.resetTrustGate = [] { TrustGate::shared().reset(); };
    s.clearDecCache = [] { DecCache::shared().clearAll(); };
    s.clearUnlockKey = [] { UnlockMgr::shared().clear(); };
    s.clearLocalDecCache = [] {
        LocalDecCache::shared().clearAll();
        removeSupportFile(SessionFiles::decCacheFile);
    };
    s.clearLocalDecCacheForEpochChange = [] {
        // Stored first so that the file is removed even when the cache reports failure; the result
        // is true only when both steps succeed.
        const bool cleared = LocalDecCache::shared().clearForEpochChange();
        return removeSupportFile(SessionFiles::decCacheFile) && cleared;
    };
    s.startUnlock = [](const QString& safeId) { UnlockMgr::shared().startEnsure(safeId); };
    s.waitForUnlock = []() -> QCoro::Task<bool> { co_return co_await UnlockMgr::shared().waitForUnlock(); };
    s.isUnlocked = [] { return UnlockMgr::shared().isUnlocked(); };

    s.clearTabState = [] {
        UserDefaults::shared().remove(kTabState);
        UserDefaults::shared().sync();
        logInfo(QStringLiteral("[TabStateMgr] 已清除狀態"));
    };
    s.clearFavicons = [] {};
    s.resetTickets = [] {};
    s.consumeInterruptedEvals = [] { FormulaEngine::consumeInterruptedEvalFileIds(UserDefaults::shared()); };
    s.clearEvalInProgress = [] { FormulaEngine::clearEvalInProgress(UserDefaults::shared()); };
    return s;
}

SessionStores& SessionStores::shared()
{
    // Built on the first call, and only once even if several threads arrive together.
    static SessionStores stores = defaults();
    return stores;
}
