#pragma once

// What the sidebar shows, without drawing it: who this computer is connected as, whether the
// inbox of pending shares and the update entry are shown and with what text, the version and the
// development-server badge of the footer. The sections and the collapsed form come from the main
// window. GUI thread.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AppState;
class MainWindowVM;

// The update check's states as the sidebar reads them.
enum class UpdateCheckStatus { idle, checking, upToDate, updateAvailable, downloading, readyToInstall, error };

struct UpdateEntryState {
    UpdateCheckStatus status = UpdateCheckStatus::idle;
    QString availableVer;
    QString notice{};  // the last installed update did not take effect; empty when it did
};

class SidebarVM : public QObject {
    Q_OBJECT
public:
    SidebarVM(AppState& appState, MainWindowVM& window, QObject* parent = nullptr);

    MainWindowVM& window() const { return m_window; }
    AppState& appState() const { return m_appState; }
    bool isCollapsed() const;

    // ---- identity
    bool isAuthenticated() const;
    std::optional<QString> safeIdLine() const;
    std::optional<QString> nicknameLine() const;
    // The Access Point's name (or this computer's, or "Access Point"), with " (" + app id + ")"
    // when the app id is known.
    QString accessPointLine() const;
    void setHostNameProvider(std::function<QString()> provider) { m_hostName = std::move(provider); }

    // ---- share inbox
    int pendingShareCount() const;
    bool showsInbox() const { return pendingShareCount() > 0; }

    // ---- update entry
    void setUpdateState(const UpdateEntryState& state);
    const UpdateEntryState& updateState() const { return m_update; }
    bool showsUpdate() const;
    bool isUpdateReady() const { return m_update.status == UpdateCheckStatus::readyToInstall; }
    QString updateLabel() const;  // expanded form
    QString updateHelp() const;   // collapsed form's help text
    // Runs the update driver: install and relaunch when ready, else download and install.
    void startUpdate();
    void setUpdateStarter(std::function<void(bool isReady)> start) { m_startUpdate = std::move(start); }

    // ---- footer
    QString versionText() const;
    bool showsDevBadge() const;
    void setDevServerProvider(std::function<bool()> provider);
    QString collapseHelp() const;
    void toggleSidebar();

Q_SIGNALS:
    void changed();

private:
    AppState& m_appState;
    MainWindowVM& m_window;
    UpdateEntryState m_update;
    std::function<QString()> m_hostName;
    std::function<void(bool)> m_startUpdate;
    std::function<bool()> m_devServer;
};
