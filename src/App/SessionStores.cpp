#include "App/SessionStores.h"

#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Platform/AppLogger.h"
#include "Platform/UserDefaults.h"
#include "Sheets/FormulaEngine.h"

#include <QFile>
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
    s.discardPendingDrafts = [] {};
    s.persistPendingDrafts = [] {};
    s.clearSafeDrafts = [](const QString& safeId) { clearDraftStubsOf(safeId); };
    s.clearAllDrafts = [] {
        removeDefaultsWithPrefix(kDraftPrefix);
        removeSupportFile(SessionFiles::draftCacheFile);
    };
    s.draftCount = [](const QString& safeId) { return countDraftStubsOf(safeId); };

    s.clearCellPositions = [](const QString& safeId) {
        const int n = removeDefaultsWithPrefix(kCellPosPrefix + safeId + QLatin1Char('_'));
        logInfo(QStringLiteral("[SheetCellPosMgr] 已清除 %1 筆儲存格位置").arg(n));
    };
    s.flushCellPositions = [] {};

    s.resetTrustGate = [] {
        // The stored trust state goes with the session; a store that is not usable keeps it.
        SecureStorage& storage = Keychain::shared().storage();
        if (storage.stateKind() == SecureStorage::StateKind::ready)
            Keychain::shared().checkWrite(storage.commit({}, {QStringLiteral("mv.trust_state")}));
    };
    s.clearDecCache = [] {};
    s.clearUnlockKey = [] {};
    s.clearLocalDecCache = [] { removeSupportFile(SessionFiles::decCacheFile); };
    s.clearLocalDecCacheForEpochChange = [] { return removeSupportFile(SessionFiles::decCacheFile); };
    s.startUnlock = [](const QString&) {};
    s.isUnlocked = [] { return false; };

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
    static SessionStores stores = defaults();
    return stores;
}
