#pragma once

// The application as a whole: the one main window (root view with the banner column over the
// main window view), its menu commands from the key map, the delegate's launch, wake, activation
// and quit handling, the item-link receiver of second starts, and the appearance palettes.

#include "App/MainWindowView.h"

#include <QMainWindow>

#include <memory>

class AppDelegate;
class AppState;
class ClipboardMgr;
class ConnectionIndicator;
class MsgBannerView;
class QMessageBox;
class WindowFrameKeeper;
class SingleInstance;

// The root view: the main window view with the banner column laid over its top-trailing corner.
class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(AppState& appState, ConnectionIndicator& indicator, const MainWindowView::Options& options = {},
                QWidget* parent = nullptr);
    MainWindowView* mainWindowView() const { return m_main; }
    MsgBannerView* bannerView() const { return m_banners; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeBanners();
    MainWindowView* m_main;
    MsgBannerView* m_banners;
};

class MirvantaWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1200;
    static constexpr int defaultHeight = 800;
    static constexpr int minWidth = 900;
    static constexpr int minHeight = 700;

    MirvantaWindow(AppState& appState, AppDelegate& delegate, ConnectionIndicator& indicator,
                   const MainWindowView::Options& options = {});
    ContentView* contentView() const { return m_content; }
    WindowFrameKeeper* frameKeeper() const { return m_frame; }
    // The least size the window takes: its content keeps its least size of minWidth x minHeight,
    // with the menu bar above it where the window holds one.
    QSize leastSize() const;
    static QString helpUrl();
    // Shows the window (restored if minimised), raises it and gives it the focus.
    void bringForward();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenus();
    AppState& m_appState;
    AppDelegate& m_delegate;
    ContentView* m_content;
    WindowFrameKeeper* m_frame = nullptr;
};

class MirvantaApp : public QObject {
    Q_OBJECT
public:
    // Builds the session, the delegate and the window; `instance` (optional) delivers the links
    // of later starts and brings the window forward for each of them.
    explicit MirvantaApp(SingleInstance* instance = nullptr, QObject* parent = nullptr);
    ~MirvantaApp() override;

    // Runs the launch steps and shows the window; `links` are the item links of this start.
    void launch(const QStringList& links);
    MirvantaWindow& window() { return *m_window; }
    AppDelegate& delegate() { return *m_delegate; }

    // The light and dark palettes of the chosen appearance; "system" follows the desktop's colour
    // scheme as the platform theme reports it.
    static void installAppearance();
    // Fusion, with check boxes whose box shows in light and dark.
    static void installStyle();
    // The question asked before quitting with `count` unsaved drafts; its accepting button quits.
    static std::unique_ptr<QMessageBox> quitQuestion(int count, QWidget* parent = nullptr);

private:
    std::unique_ptr<ConnectionIndicator> m_indicator;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<MirvantaWindow> m_window;
};
