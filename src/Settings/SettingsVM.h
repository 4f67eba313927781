#pragma once

// The settings screen's shared state and actions, headless: the page menu with its Command+digit
// keys, the device page (version with the hidden server switch, access point name editing,
// appearance, decrypted-key cache lifetime), the update section, the Logs page (format, copy,
// clear, send with its cooldown) and sign-out. What only the application shell knows (the
// access point name and its save, the appearance) comes in through hooks set at wiring time.
// GUI thread.

#include "Packages/Tamsel/UpdateMgr.h"
#include "Platform/Clock.h"
#include "Settings/SettingsLogs.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class API;
class TixVM;
class DebugReportAPI;

enum class SettingsMenu { device, import_, feedback, shortcuts, logs };

namespace SettingsMenus {
// Menu order; the first five answer Command+1 to Command+5.
const QList<SettingsMenu>& all();
QString title(SettingsMenu menu);
SettingsMenu fromIndex(int index);
int indexOf(SettingsMenu menu);
bool needsSession(SettingsMenu menu);
// The platform's text of the page's Command+digit chord in brackets ("[Ctrl+1]"), or empty.
QString shortcutLabel(SettingsMenu menu);
}  // namespace SettingsMenus

enum class AppearanceChoice { system = 0, light = 1, dark = 2 };

struct SettingsHooks {
    std::function<std::optional<QString>()> appName;
    // Sends, stores and publishes the new name; true when all of that worked.
    std::function<QCoro::Task<bool>(QString)> updateDeviceName;
    std::function<AppearanceChoice()> appearance;
    // Stores the choice and applies it at once.
    std::function<void(AppearanceChoice)> setAppearance;
    std::function<std::optional<QString>()> appDataFileId;
    std::function<QByteArray()> encPk;
    std::function<QString()> hostName;
    std::function<void(const QString&)> copyText;
    std::function<void(const QUrl&)> openUrl;
};

// What the update section shows and offers for one update status.
struct UpdateSectionState {
    enum class Display { nothing, spinner, upToDate, available, progress, ready, warning };
    enum class Action { none, checkNow, downloadAndInstall, installAndRelaunch };
    Display display = Display::nothing;
    QString displayText;
    double progress = 0;
    QString buttonLabel;
    bool buttonEnabled = true;
    bool prominent = false;
    Action action = Action::none;
    // A warning shown beside the status whatever it is: the last installed update did not take
    // effect. Empty when there is none.
    QString notice{};

    static UpdateSectionState forStatus(const TamselStatus& status);
};

class SettingsVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(int selectedMenu READ selectedMenuIndex NOTIFY changed)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY changed)
    Q_PROPERTY(bool editingAppName READ editingAppName NOTIFY changed)
    Q_PROPERTY(QString appNameText READ appNameText WRITE setAppNameText NOTIFY changed)
    Q_PROPERTY(bool isSavingAppName READ isSavingAppName NOTIFY changed)
    Q_PROPERTY(int decCacheTtlMin READ decCacheTtlMin NOTIFY changed)
    Q_PROPERTY(bool isSigningOut READ isSigningOut NOTIFY changed)
    Q_PROPERTY(bool isSendingLogs READ isSendingLogs NOTIFY changed)
    Q_PROPERTY(bool sendLogsFailed READ sendLogsFailed NOTIFY changed)
    Q_PROPERTY(qint64 logCooldown READ logCooldown NOTIFY changed)
public:
    static constexpr qint64 verClickResetMs = 2000;
    static constexpr int verClicksToToggle = 5;
    static inline const QString privacyPolicyURL = QStringLiteral("https://mirvanta.app/privacy");
    static inline const QString productURL = QStringLiteral("https://mirvanta.app");

    struct Deps {
        UpdateMgr* updates = nullptr;      // UpdateMgr::shared()
        API* api = nullptr;                // API::shared()
        TixVM* tix = nullptr;              // TixVM::shared()
        DebugReportAPI* reports = nullptr; // DebugReportAPI::shared()
        Clock* clock = nullptr;            // the shared clock
        SettingsHooks hooks;
    };
    explicit SettingsVM(Deps deps, QObject* parent = nullptr);
    ~SettingsVM() override;

    // ---- menu and keys
    SettingsMenu selectedMenu() const { return m_selected; }
    int selectedMenuIndex() const { return SettingsMenus::indexOf(m_selected); }
    bool isMenuDisabled(SettingsMenu menu) const;
    void select(SettingsMenu menu);
    // A key press while the screen is shown: Command+1..5 selects a page (consumed); anything
    // else, and a page that needs a session while none is signed in, passes on.
    bool handleMenuKey(int key, Qt::KeyboardModifiers mods, const QString& text);
    // The screen came on / went off screen.
    void shown();
    void hidden();
    bool isShown() const { return m_shown; }
    // The session changed (signed in or out, names, ids).
    void sessionChanged();
    bool isAuthenticated() const;

    // ---- device page
    QString versionWithBuild() const;
    bool useDevServer() const;
    void handleVersionClick();
    int verClickCount() const { return m_verClickCount; }
    QString accessPointId() const;
    QString dataFileId() const;
    QString apKey() const;
    QString appNameValue() const;
    bool editingAppName() const { return m_editingAppName; }
    const QString& appNameText() const { return m_appNameText; }
    void setAppNameText(const QString& text);
    bool isSavingAppName() const { return m_isSavingAppName; }
    void beginEditName();
    void cancelEditName();
    QCoro::Task<void> saveAppName();
    AppearanceChoice appearance() const;
    void selectAppearance(AppearanceChoice mode);
    int decCacheTtlMin() const { return m_decCacheTtlMin; }
    void selectCacheTtl(int minutes);
    void openProductSite();
    bool isSigningOut() const { return m_isSigningOut; }
    bool canSignOut() const { return !m_isSigningOut && isAuthenticated(); }
    void signOut();

    // ---- update section
    UpdateMgr& updates() { return m_updates; }
    UpdateSectionState updateSection() const;
    void pressUpdateButton();
    bool autoUpdates() const;
    void setAutoUpdates(bool on);

    // ---- Logs page
    // The recent log's lines, oldest first, each with its entry's id; the page shows them newest
    // first, as `formattedLogs` joins them for copying.
    QList<SettingsLogs::Line> logLines() const;
    QString formattedLogs() const;
    int logCount() const;
    bool isSendingLogs() const { return m_isSendingLogs; }
    const std::optional<QString>& sentLogCode() const { return m_sentLogCode; }
    bool sendLogsFailed() const { return m_sendLogsFailed; }
    qint64 logCooldown() const { return m_logCooldown; }
    bool canSendLogs() const;
    QString sendLogsMessage() const;
    void copyAllLogs();
    void clearLogs();
    void openPrivacyPolicy();
    QCoro::Task<void> sendLogs();
    // The byte budget the page cuts the report text to before the uploader sees it.
    static qint64 reportBudgetBytes();

Q_SIGNALS:
    void changed();

private:
    void tickCooldown();
    Clock& clock() const { return m_clock ? *m_clock : Clock::shared(); }

    UpdateMgr& m_updates;
    API& m_api;
    TixVM& m_tix;
    DebugReportAPI& m_reports;
    Clock* m_clock;
    SettingsHooks m_hooks;
    SettingsMenu m_selected = SettingsMenu::device;
    bool m_shown = false;
    bool m_editingAppName = false;
    QString m_appNameText;
    bool m_isSavingAppName = false;
    int m_decCacheTtlMin = 5;
    int m_verClickCount = 0;
    qint64 m_lastVerClickMs = 0;
    bool m_isSigningOut = false;
    bool m_isSendingLogs = false;
    std::optional<QString> m_sentLogCode;
    bool m_sendLogsFailed = false;
    qint64 m_logCooldown = 0;
    ClockTimer m_cooldownTicker;
};
