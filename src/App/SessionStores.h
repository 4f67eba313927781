#pragma once

// The stores that keep state of one session, seen from the session object: what logout, the
// lock after a secure-storage failure and the local-data wipe do to each of them, what the quit
// question counts, and what a restored session starts.
//
// Every entry is a plain function so that each store's owner can install its own. The defaults
// (SessionStores::defaults()) work on the forms that are already on disk today: the user-defaults
// keys of drafts, saved tabs and cell positions, the sealed cache files in the application-data
// folder and the trust state in secure storage. The in-memory managers of the records layer
// (decrypted-key cache, unlock key, draft queue, trust gate) replace the slots marked "records"
// when they exist; until then those slots do nothing.

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

struct SessionStores {
    // --- drafts (records: DraftMgr)
    // Try once to write every pending draft, drop the rest of the queue.
    std::function<void()> discardPendingDrafts;
    // Write every pending draft now (quitting).
    std::function<void()> persistPendingDrafts;
    // Delete one Safe's drafts of new and edited notes and passwords.
    std::function<void(const QString& safeId)> clearSafeDrafts;
    // Delete every draft of every Safe.
    std::function<void()> clearAllDrafts;
    // The number of unsaved drafts of one Safe, after writing the pending ones.
    std::function<int(const QString& safeId)> draftCount;

    // --- spreadsheet cell positions (SheetCellPosMgr)
    std::function<void(const QString& safeId)> clearCellPositions;
    std::function<void()> flushCellPositions;

    // --- records: trust gate, key caches, unlock key
    std::function<void()> resetTrustGate;
    std::function<void()> clearDecCache;
    std::function<void()> clearUnlockKey;
    std::function<void()> clearLocalDecCache;
    // Clears the item cache of an older trust epoch; true when the old cache file is gone.
    std::function<bool()> clearLocalDecCacheForEpochChange;
    // Starts obtaining the unlock key for a restored session.
    std::function<void(const QString& safeId)> startUnlock;
    // Resolves once the unlock key is known to be there or not; unset: no unlock manager.
    std::function<QCoro::Task<bool>()> waitForUnlock;
    // The unlock key is available (the unlock state is "unlocked").
    std::function<bool()> isUnlocked;

    // --- other session state
    std::function<void()> clearTabState;   // TabStateMgr.clear
    std::function<void()> clearFavicons;   // FaviconCache.removeAll
    std::function<void()> resetTickets;    // TixVM.reset
    // The formula engine's record of interrupted evaluations (launch: read and clear; quit: clear).
    std::function<void()> consumeInterruptedEvals;
    std::function<void()> clearEvalInProgress;

    // The stores as they exist today (see above).
    static SessionStores defaults();
    // The application's stores; AppState reads them at every call, so replacing an entry takes
    // effect at once.
    static SessionStores& shared();
};

namespace SessionFiles {
// The application-data folder of the sealed local files.
QString supportDir();
// Another folder (a try-out or a test); empty restores the default.
void setSupportDir(const QString& dir);
inline const QString decCacheFile = QStringLiteral("dec_cache.enc");
inline const QString draftCacheFile = QStringLiteral("draft_cache.enc");
}  // namespace SessionFiles
