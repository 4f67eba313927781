/*
 * Holds the state and actions behind the settings screen and tells its views about them through
 * one signal, `changed`. Managers' signals are forwarded to it, and actions here emit it after
 * altering their own fields, so a view can reread whatever it shows. What is read from the
 * session, the updater or the logger is fetched on each call, while the selected page, the name
 * being edited and the cooldown are kept here. `shown` and `hidden` bracket the cooldown ticking.
 * The two coroutines, for saving the name and sending logs, hold a busy flag across their wait and
 * check that the object still exists afterwards.
 */
#include "Settings/SettingsVM.h"

#include "Core/AppServices.h"
#include "Core/CryptoMgr.h"
#include "Net/API.h"
#include "Platform/AppLogger.h"
#include "Platform/KeyMap.h"
#include "Platform/PrivateText.h"
#include "Records/DecCache.h"
#include "Records/UnlockMgr.h"
#include "Settings/SettingsLogs.h"
#include "Settings/VerMgr.h"
#include "Support/DebugReportAPI.h"
#include "Support/TixVM.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSysInfo>

#include <cmath>

namespace {

// Puts the strings of the free functions and of `UpdateSectionState` in the same translation
// context as the class's own members.
QString tr(const char* text)
{
    return QCoreApplication::translate("SettingsVM", text);
}

// Stands in for an identifier or key that is absent, so that its row is not blank.
const QString kDash = QStringLiteral("—");

}  // namespace

namespace SettingsMenus {

const QList<SettingsMenu>& all()
{
    // The order is a contract: a page's position here is both its index and, plus one, its
    // Command+digit. Moving an entry moves its shortcut.
    static const QList<SettingsMenu> menus{SettingsMenu::device, SettingsMenu::import_, SettingsMenu::feedback,
                                           SettingsMenu::shortcuts, SettingsMenu::logs};
    return menus;
}

QString title(SettingsMenu menu)
{
    switch (menu) {
    case SettingsMenu::device: return tr("Device");
    case SettingsMenu::import_: return tr("Import");
    case SettingsMenu::feedback: return tr("Feedback");
    case SettingsMenu::shortcuts: return tr("Shortcuts");
    case SettingsMenu::logs: return tr("Logs");
    }
    return {};
}

SettingsMenu fromIndex(int index)
{
    // An index outside the list falls back to the device page, which needs no session.
    return index >= 0 && index < all().size() ? all().at(index) : SettingsMenu::device;
}

int indexOf(SettingsMenu menu)
{
    return int(all().indexOf(menu));
}

bool needsSession(SettingsMenu menu)
{
    return menu == SettingsMenu::import_ || menu == SettingsMenu::feedback;
}

QString shortcutLabel(SettingsMenu menu)
{
    const int pos = indexOf(menu) + 1;
    // A page absent from the list has index -1 and so position 0, which ends here with an empty
    // label. The last page, logs, has index 4 and gets digit 5.
    if (pos < 1 || pos > 5) return {};
    return u'[' + KeyMap::hint(KeyMap::foldedSequence({KeyMap::Command, Qt::Key_0 + pos})) + u']';
}

}  // namespace SettingsMenus

// A plain mapping from status to section with no side effects. `notice` stays empty here because
// it does not depend on the status; `updateSection` fills it in.
UpdateSectionState UpdateSectionState::forStatus(const TamselStatus& s)
{
    using K = TamselStatus::Kind;
    UpdateSectionState st;
    const QString check = tr("Check Update");
    switch (s.kind) {
    case K::idle:
        st = {Display::nothing, {}, 0, check, true, false, Action::checkNow};
        break;
    case K::checking:
        st = {Display::spinner, tr("Checking..."), 0, tr("Checking Update..."), false, false, Action::none};
        break;
    case K::upToDate:
        st = {Display::upToDate, tr("Up to date"), 0, check, true, false, Action::checkNow};
        break;
    case K::updateAvailable:
        st = {Display::available, tr("v%1").arg(s.text), 0, tr("Install"), true, true, Action::downloadAndInstall};
        break;
    case K::downloading:
        // Truncated, not rounded: a progress of 0.999 reads 99%, so 100% appears only once the
        // download is complete. The fraction itself goes along unrounded for the bar.
        st = {Display::progress, tr("%1%").arg(qint64(std::trunc(s.progress * 100))), s.progress, tr("Downloading..."),
              false, true, Action::none};
        break;
    case K::readyToInstall:
        st = {Display::ready, tr("Ready"), 0, tr("Update & Relaunch"), true, true, Action::installAndRelaunch};
        break;
    case K::error:
        // The button stays enabled and checks again, so an error can be retried.
        st = {Display::warning, {}, 0, check, true, false, Action::checkNow};
        break;
    }
    return st;
}

// Each dependency left null falls back to its shared instance. They are held by reference, so
// objects passed in must outlive this one.
SettingsVM::SettingsVM(Deps deps, QObject* parent)
    : QObject(parent),
      m_updates(deps.updates ? *deps.updates : UpdateMgr::shared()),
      m_api(deps.api ? *deps.api : API::shared()),
      m_tix(deps.tix ? *deps.tix : TixVM::shared()),
      m_reports(deps.reports ? *deps.reports : DebugReportAPI::shared()),
      m_clock(deps.clock),
      m_hooks(std::move(deps.hooks)),
      m_cooldownTicker(deps.clock)
{
    // These three hooks are called without a test, so they must be filled here. The other hooks
    // may stay empty and are tested at each use.
    if (!m_hooks.appDataFileId) m_hooks.appDataFileId = [] { return UnlockMgr::shared().appDataFileId(); };
    if (!m_hooks.encPk) m_hooks.encPk = [] { return CryptoMgr::shared().encPk(); };
    if (!m_hooks.hostName) m_hooks.hostName = [] { return QSysInfo::machineHostName(); };
    m_decCacheTtlMin = int(DecCache::shared().ttlMinutes());
    m_lastVerClickMs = clock().nowMs();
    connect(&m_updates, &UpdateMgr::checkStatusChanged, this, &SettingsVM::changed);
    connect(&m_updates, &UpdateMgr::disableAutoCheckChanged, this, &SettingsVM::changed);
    connect(&m_updates, &UpdateMgr::notTakenChanged, this, &SettingsVM::changed);
    connect(&m_api, &API::useDevServerChanged, this, &SettingsVM::changed);
    connect(&AppLogger::shared(), &AppLogger::recentLogsChanged, this, &SettingsVM::changed);
}

SettingsVM::~SettingsVM() = default;

bool SettingsVM::isAuthenticated() const
{
    return AppServices::session().isAuthenticated;
}

bool SettingsVM::isMenuDisabled(SettingsMenu menu) const
{
    return SettingsMenus::needsSession(menu) && !isAuthenticated();
}

void SettingsVM::select(SettingsMenu menu)
{
    // Selecting the current page again emits nothing.
    if (isMenuDisabled(menu) || m_selected == menu) return;
    m_selected = menu;
    Q_EMIT changed();
}

bool SettingsVM::handleMenuKey(int key, Qt::KeyboardModifiers mods, const QString& text)
{
    // The empty text is turned away first because the next line reads its first character.
    if (text.isEmpty() || !KeyMap::modsAre(mods, KeyMap::Command)) return false;
    // The key code decides when it is a digit; otherwise the typed character does, for layouts
    // whose digit keys report another code. `digitValue` gives -1 for a non-digit, which the range
    // test rejects. Digit 3 becomes index 2, the feedback page.
    int digit = key >= Qt::Key_1 && key <= Qt::Key_9 ? key - Qt::Key_0 : text.at(0).digitValue();
    if (digit < 1 || digit > 5) return false;
    const SettingsMenu menu = SettingsMenus::fromIndex(digit - 1);
    if (isMenuDisabled(menu)) return false;
    select(menu);
    return true;
}

void SettingsVM::shown()
{
    // Set before `tickCooldown`, which arms the next tick only while the screen is shown.
    m_shown = true;
    if (!m_updates.disableAutoCheck()) m_updates.checkInBackground();
    tickCooldown();
}

void SettingsVM::hidden()
{
    m_shown = false;
    m_cooldownTicker.stop();
}

void SettingsVM::sessionChanged()
{
    // Signing out while on a page that needs a session moves back to the device page. The signal
    // goes out even if the page stays, since names and ids read from the session may differ.
    if (isMenuDisabled(m_selected)) m_selected = SettingsMenu::device;
    Q_EMIT changed();
}

// ---- device page

QString SettingsVM::versionWithBuild() const
{
    return VerMgr::shared().versionWithBuild();
}

bool SettingsVM::useDevServer() const
{
    return m_api.useDevServer();
}

void SettingsVM::handleVersionClick()
{
    const qint64 now = clock().nowMs();
    // The limit applies between neighbouring clicks, not to the whole run: clicks at 0, 1500,
    // 3000, 4500 and 6000 ms count 1 to 5 and switch the server. A gap of exactly 2000 ms still
    // continues the run.
    m_verClickCount = now - m_lastVerClickMs > verClickResetMs ? 1 : m_verClickCount + 1;
    m_lastVerClickMs = now;
    if (m_verClickCount >= verClicksToToggle) {
        m_api.setUseDevServer(!m_api.useDevServer());
        m_tix.reset();
        showInfoBanner(QStringLiteral("Switched to %1 server").arg(m_api.useDevServer() ? "DEV" : "PROD"));
        // Starting over means that switching back takes another full run of clicks.
        m_verClickCount = 0;
    }
    Q_EMIT changed();
}

QString SettingsVM::accessPointId() const
{
    return AppServices::session().currAppId.value_or(kDash);
}

QString SettingsVM::dataFileId() const
{
    return m_hooks.appDataFileId().value_or(kDash);
}

QString SettingsVM::apKey() const
{
    const QByteArray pk = m_hooks.encPk();
    return pk.isEmpty() ? kDash : QString::fromLatin1(pk.toBase64());
}

QString SettingsVM::appNameValue() const
{
    // The hook's name wins, then the host name, then a generic label.
    if (const auto name = m_hooks.appName ? m_hooks.appName() : std::nullopt) return *name;
    const QString host = m_hooks.hostName();
    return host.isEmpty() ? tr("Access Point") : host;
}

void SettingsVM::setAppNameText(const QString& text)
{
    // The equality test also ends the loop in which a field writes its text back on each
    // `changed`.
    if (m_appNameText == text) return;
    m_appNameText = text;
    Q_EMIT changed();
}

void SettingsVM::beginEditName()
{
    if (!isAuthenticated()) return;
    m_appNameText = appNameValue();
    m_editingAppName = true;
    Q_EMIT changed();
}

void SettingsVM::cancelEditName()
{
    m_editingAppName = false;
    Q_EMIT changed();
}

QCoro::Task<void> SettingsVM::saveAppName()
{
    // Return submits the field even while a save runs; one change sends one request.
    if (m_isSavingAppName) co_return;
    const QString name = m_appNameText.trimmed();
    const auto current = m_hooks.appName ? m_hooks.appName() : std::nullopt;
    // An empty or unchanged name closes the editor without a request. The comparison is with the
    // hook's name, not `appNameValue`: when no name is set, accepting the prefilled host name
    // still saves it.
    if (name.isEmpty() || (current && *current == name)) {
        m_editingAppName = false;
        Q_EMIT changed();
        co_return;
    }
    // The object may be destroyed during the wait, so no member may be touched after it until this
    // pointer is checked.
    QPointer<SettingsVM> self(this);
    m_isSavingAppName = true;
    Q_EMIT changed();
    const bool ok = m_hooks.updateDeviceName ? co_await m_hooks.updateDeviceName(name) : false;
    if (!self) co_return;
    m_isSavingAppName = false;
    if (ok) {
        m_editingAppName = false;
        showSuccessBanner(PrivateText(QStringLiteral("Updated: %1"), {name}));
    } else {
        // The editor is not closed on failure, so the typed name is still there for another try.
        logError(QStringLiteral("[Settings] 更新 App 名稱失敗"));
    }
    Q_EMIT changed();
}

AppearanceChoice SettingsVM::appearance() const
{
    return m_hooks.appearance ? m_hooks.appearance() : AppearanceChoice::system;
}

void SettingsVM::selectAppearance(AppearanceChoice mode)
{
    if (m_hooks.setAppearance) m_hooks.setAppearance(mode);
    Q_EMIT changed();
}

void SettingsVM::selectCacheTtl(int minutes)
{
    m_decCacheTtlMin = minutes;
    DecCache::shared().setTtl(minutes);
    Q_EMIT changed();
}

void SettingsVM::openProductSite()
{
    const QUrl url(productURL);
    if (url.isValid() && m_hooks.openUrl) m_hooks.openUrl(url);
}

void SettingsVM::signOut()
{
    if (!canSignOut()) return;
    m_isSigningOut = true;
    Q_EMIT changed();
    logInfo(QStringLiteral("[Settings] 正在開始登出流程"));
    // A logout that returns false shows no banner, but the busy flag is cleared either way so that
    // signing out can be tried again.
    if (AppServices::logout(0, true)) showSuccessBanner(QStringLiteral("Signed out successfully"));
    m_isSigningOut = false;
    sessionChanged();
}

// ---- update section

UpdateSectionState SettingsVM::updateSection() const
{
    UpdateSectionState st = UpdateSectionState::forStatus(m_updates.checkStatus());
    st.notice = m_updates.notTakenNotice();
    return st;
}

void SettingsVM::pressUpdateButton()
{
    // Worked out afresh at the press, so the action fits the status now and not the one last
    // drawn.
    const UpdateSectionState st = updateSection();
    if (!st.buttonEnabled) return;
    switch (st.action) {
    case UpdateSectionState::Action::checkNow: m_updates.checkNow(); break;
    case UpdateSectionState::Action::downloadAndInstall: m_updates.downloadAndInstall(); break;
    case UpdateSectionState::Action::installAndRelaunch: m_updates.installAndRelaunch(); break;
    case UpdateSectionState::Action::none: break;
    }
}

bool SettingsVM::autoUpdates() const
{
    return !m_updates.disableAutoCheck();
}

void SettingsVM::setAutoUpdates(bool on)
{
    // The manager keeps the opposite flag. Nothing is emitted here because its change signal is
    // already forwarded to `changed`.
    m_updates.setDisableAutoCheck(!on);
}

// ---- Logs page

QList<SettingsLogs::Line> SettingsVM::logLines() const
{
    return SettingsLogs::lines(AppLogger::shared().recentLogs());
}

QString SettingsVM::formattedLogs() const
{
    return SettingsLogs::joined(logLines());
}

int SettingsVM::logCount() const
{
    return int(AppLogger::shared().recentLogs().size());
}

bool SettingsVM::canSendLogs() const
{
    // Uses the cooldown as of the last tick, which is what the page displays; `sendLogs` asks the
    // uploader itself.
    return logCount() > 0 && m_logCooldown <= 0 && !m_isSendingLogs;
}

QString SettingsVM::sendLogsMessage() const
{
    return tr("Recent logs may contain item IDs, app and device identifiers, sync and pairing events, and error messages.") +
           u' ' + tr("They never contain your passwords, note contents, 2FA secrets, or encryption keys.") +
           QStringLiteral("\n\n") + tr("Your Safe ID, nickname, and app version are attached.") + QStringLiteral("\n\n") +
           tr("Send") + QStringLiteral(" → Vemra: ") + m_reports.endpoint().toString();
}

void SettingsVM::copyAllLogs()
{
    if (m_hooks.copyText) m_hooks.copyText(formattedLogs());
}

void SettingsVM::clearLogs()
{
    AppLogger::shared().setRecentLogs({});
}

void SettingsVM::openPrivacyPolicy()
{
    const QUrl url(privacyPolicyURL);
    if (url.isValid() && m_hooks.openUrl) m_hooks.openUrl(url);
}

qint64 SettingsVM::reportBudgetBytes()
{
    // Leaves room for the truncation note within the uploader's limit. The note is measured in
    // UTF-8 because the limit is in bytes, and a character can take several.
    return DebugReportAPI::logBudgetBytes - DebugReportAPI::truncationNote.toUtf8().size();
}

QCoro::Task<void> SettingsVM::sendLogs()
{
    const QList<LogEntry> entries = AppLogger::shared().recentLogs();
    // The button's state can lag behind by up to a tick, so the conditions are tested again here
    // against the live cooldown.
    if (m_isSendingLogs || m_reports.cooldownRemaining() != 0 || entries.isEmpty()) co_return;
    QPointer<SettingsVM> self(this);
    m_isSendingLogs = true;
    // The previous outcome is dropped before the signal, so an old code or failure is not shown
    // beside a send under way.
    m_sentLogCode.reset();
    m_sendLogsFailed = false;
    Q_EMIT changed();
    const QString text = SettingsLogs::reportText(entries, reportBudgetBytes());
    const DebugReportAPI::SendResult result = co_await m_reports.send(text);
    if (!self) co_return;
    if (result.ok()) {
        m_sentLogCode = QString::number(*result.code);
        showSuccessBanner(QStringLiteral("Debug logs sent. Code: %1").arg(*result.code));
    } else {
        m_sendLogsFailed = true;
        showDangerBanner(QStringLiteral("Failed to send debug logs"));
        // A failed result may carry no error; it is then logged as malformed.
        const auto kind = result.error ? result.error->kind : DebugReportAPI::SendErr::Case::malformed;
        logError(QStringLiteral("[DebugReport] 上傳失敗: ") + DebugReportAPI::SendErr::caseName(kind));
    }
    m_isSendingLogs = false;
    // Fetches the new cooldown before the last signal; otherwise `canSendLogs` could turn true
    // until the next tick. That signal is still needed, as `tickCooldown` emits only when the
    // number changes.
    tickCooldown();
    Q_EMIT changed();
}

void SettingsVM::tickCooldown()
{
    const qint64 remaining = m_reports.cooldownRemaining();
    if (remaining != m_logCooldown) {
        m_logCooldown = remaining;
        Q_EMIT changed();
    }
    // While shown, ticking goes on even at zero, so a cooldown that begins later is noticed. A
    // send that ends after the screen is hidden updates the number but does not restart the
    // ticking.
    if (!m_shown) return;
    QPointer<SettingsVM> self(this);
    m_cooldownTicker.start(1000, false, [self] {
        if (self) self->tickCooldown();
    });
}

#include "moc_SettingsVM.cpp"
