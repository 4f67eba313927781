#include "App/MirvantaApp.h"

#include "App/AppDelegate.h"
#include "App/AppNet.h"
#include "App/AppWiring.h"
#include "App/ColorHelpers.h"
#include "App/Symbols.h"
#include "App/WindowFrame.h"
#include "App/AppState.h"
#include "App/ClipboardMgr.h"
#include "App/ConnectionIndicator.h"
#include "App/MainWindowView.h"
#include "App/MsgBannerView.h"
#include "Tabs/DetailTabBarV.h"
#include "App/SingleInstance.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Notes/Screens/NotesView.h"
#include "Platform/AppLogger.h"
#include "Records/TrustGate.h"
#include "Platform/Clock.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QUrl>

// ---- root view ------------------------------------------------------------------------------------

ContentView::ContentView(AppState& appState, ConnectionIndicator& indicator, const MainWindowView::Options& options,
                         QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("contentView"));
    m_main = new MainWindowView(appState, indicator, options, this);
    m_banners = new MsgBannerView(MsgBannerCenter::shared(), this);
    m_banners->installEventFilter(this);
    setMinimumSize(MirvantaWindow::minWidth, MirvantaWindow::minHeight);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_main->setGeometry(rect());
    placeBanners();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_banners && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        QMetaObject::invokeMethod(this, &ContentView::placeBanners, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void ContentView::placeBanners()
{
    // 8 from the trailing edge and 8 below the top, above everything else, but clear of the tab
    // strips at the top of the detail area: a banner never hides the strip's buttons.
    int top = 8;
    for (const DetailTabBarV* strip : m_main->findChildren<DetailTabBarV*>()) {
        if (!strip->isVisibleTo(this)) continue;
        const int bottom = strip->mapTo(this, QPoint(0, strip->height())).y();
        if (bottom < height() / 3) top = std::max(top, bottom + 8);
    }
    const QSize hint = m_banners->sizeHint();
    m_banners->setGeometry(width() - hint.width() - 8, top, hint.width(), hint.height());
    m_banners->raise();
}

// ---- window -----------------------------------------------------------------------------------------

MirvantaWindow::MirvantaWindow(AppState& appState, AppDelegate& delegate, ConnectionIndicator& indicator,
                               const MainWindowView::Options& options)
    : m_appState(appState), m_delegate(delegate), m_content(new ContentView(appState, indicator, options, this))
{
    setObjectName(QStringLiteral("mirvantaWindow"));
    setWindowTitle(QStringLiteral("Mirvanta"));
    setWindowIcon(QIcon(Symbols::appIcon(64)));
    setCentralWidget(m_content);
    resize(defaultWidth, defaultHeight);
    buildMenus();
    m_frame = new WindowFrameKeeper(this);
}

QSize MirvantaWindow::leastSize() const
{
    // The window's own layout knows the menu bar's height: 900 x 700 for the window as a whole
    // would take the bar's height off the content and cut the bottom of every screen.
    return QSize(minWidth, minHeight).expandedTo(layout() ? layout()->totalMinimumSize() : QSize());
}

void MirvantaWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The desktop's theme changed: "system" follows its light or dark, and in every mode the
    // chosen palette is laid again over the class palettes (menu bar, menus) the platform theme
    // has just put back, or the menu bar would show the desktop's colours.
    if (event->type() == QEvent::ThemeChange) m_appState.applyAppearance();
}

void MirvantaWindow::bringForward()
{
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

QString MirvantaWindow::helpUrl()
{
    return UserDefaults::shared().string(QStringLiteral("helpURL")).value_or(QStringLiteral("https://mirvanta.app/help"));
}

void MirvantaWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    // The key makes a note while the notes section is shown (its screen takes the key first) and a
    // password everywhere else: the command says which, and a click does the same as the key.
    QAction* newItem = file->addAction(tr("New Password"));
    newItem->setObjectName(QStringLiteral("newPasswordAction"));
    newItem->setShortcut(KeyMap::sequence("menu.newPassword"));
    MainWindowView* main = m_content->mainWindowView();
    const auto makesNote = [main] { return main->viewModel().contentScreen() == ContentScreen::notes; };
    connect(newItem, &QAction::triggered, this, [main, makesNote] {
        if (!makesNote()) {
            NotificationHub::shared().post(MainWindowVM::newPasswordRequested);
            return;
        }
        if (NotesView* notes = main->notesScreen()) notes->screenVM()->openNewNoteTab(false);
    });
    const auto relabel = [newItem, makesNote] { newItem->setText(makesNote() ? tr("New Note") : tr("New Password")); };
    connect(&main->viewModel(), &MainWindowVM::changed, newItem, relabel);
    relabel();
    QAction* settings = file->addAction(tr("Settings…"));
    settings->setShortcut(KeyMap::sequence("menu.settings"));
    connect(settings, &QAction::triggered, this,
            [this] { m_content->mainWindowView()->viewModel().selectSection(MenuItem::settings); });
    file->addSeparator();
    // No key: closing the window quits, and the tab-closing key pressed once more than there are
    // tabs must not end the session.
    QAction* close = file->addAction(tr("Close Window"));
    close->setObjectName(QStringLiteral("closeWindowAction"));
    connect(close, &QAction::triggered, this, &QWidget::close);
    QAction* quit = file->addAction(tr("Quit Mirvanta"));
    quit->setShortcut(KeyMap::sequence("menu.quit"));
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* helpAction = help->addAction(tr("Mirvanta Help"));
    connect(helpAction, &QAction::triggered, this, [] {
        const QUrl url(helpUrl(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            logError(QStringLiteral("[App] 無法建立說明頁網址"));
            return;
        }
        QDesktopServices::openUrl(url);
    });
}

void MirvantaWindow::closeEvent(QCloseEvent* event)
{
    // Closing the last window quits, through the unsaved-drafts question.
    if (!m_delegate.shouldTerminate()) {
        event->ignore();
        return;
    }
    event->accept();
}

// ---- application --------------------------------------------------------------------------------------

namespace {

// Fusion with check boxes that show their box: Fusion outlines the box in a shade darker than the
// window, which on a dark window is all but black on black and on a light one faint; the box gets
// an outline in the palette's secondary text colour instead.
class AppStyle final : public QProxyStyle {
public:
    AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        const bool enabled = option->state & State_Enabled;
        painter->setPen(option->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::PlaceholderText));
        painter->drawRect(QRect(option->rect).adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

// The widget classes a platform theme may colour on its own.
constexpr const char* kThemedClasses[] = {"QToolButton", "QAbstractButton", "QCheckBox", "QRadioButton",
                                          "QHeaderView", "QAbstractItemView", "QMessageBoxLabel", "QTabBar",
                                          "QLabel",      "QGroupBox", "QMenu", "QMenuBar", "QTextEdit",
                                          "QTextControl", "QLineEdit"};

}  // namespace

void MirvantaApp::installStyle()
{
    QApplication::setStyle(new AppStyle);
}

void MirvantaApp::installAppearance()
{
    AppState::setAppearanceApplier([](AppearanceMode mode) {
        bool dark = mode == AppearanceMode::dark;
        if (mode == AppearanceMode::system) {
            // A palette that sets nothing resolves to the platform theme's own, which tells the
            // desktop's scheme; ours replaces it right after.
            QApplication::setPalette(QPalette());
            dark = AppPalette::systemPrefersDark(QApplication::palette());
        }
        const QPalette palette = dark ? AppPalette::dark() : AppPalette::light();
        QApplication::setPalette(palette);
        // A platform theme gives some classes palettes of their own (the menu bar, menus, check
        // boxes), and gives them again on every change of the desktop's theme: they take ours as
        // well, or they would keep the desktop's colours in our light or dark.
        for (const char* className : kThemedClasses) QApplication::setPalette(palette, className);
        // A menu bar has been seen keeping the colours of its last paint after a change, its new
        // palette already in place, until the pointer passed over it: it is asked to draw again.
        for (QWidget* widget : QApplication::allWidgets()) {
            if (qobject_cast<QMenuBar*>(widget)) widget->update();
        }
    });
}

MirvantaApp::MirvantaApp(SingleInstance* instance, QObject* parent) : QObject(parent)
{
    installStyle();
    installAppearance();
    // The trust gate and the light decryption of listed records come first: until they are
    // registered the server client hands no list metadata on.
    TrustGate::shared().configureAtLaunch();
    AppState& state = AppState::shared();
    AppWiring::install(state);
    m_indicator = std::make_unique<ConnectionIndicator>();
    m_delegate = std::make_unique<AppDelegate>(state, ClipboardMgr::shared());
    m_window = std::make_unique<MirvantaWindow>(state, *m_delegate, *m_indicator);
    m_delegate->setQuitQuestion([this](int count) {
        const std::unique_ptr<QMessageBox> box = quitQuestion(count, m_window.get());
        box->exec();
        return box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
    });
    if (instance) {
        connect(instance, &SingleInstance::linkReceived, m_delegate.get(), &AppDelegate::handleUrl);
        connect(instance, &SingleInstance::activationRequested, m_window.get(), &MirvantaWindow::bringForward);
    }
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app) {
        connect(app, &QGuiApplication::applicationStateChanged, m_delegate.get(), [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive) m_delegate->didBecomeActive();
        });
        connect(app, &QCoreApplication::aboutToQuit, m_delegate.get(), [this] {
            m_window->contentView()->mainWindowView()->viewModel().willTerminate();
            m_delegate->willTerminate();
        });
    }
}

MirvantaApp::~MirvantaApp() = default;

std::unique_ptr<QMessageBox> MirvantaApp::quitQuestion(int count, QWidget* parent)
{
    // Quitting loses nothing: the drafts stay in the draft store and their tabs come back at the
    // next start, which is what the question says.
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, tr("Unsaved Changes"),
        tr("You have %1 unsaved draft(s). They are kept and come back the next time you start Mirvanta.").arg(count),
        QMessageBox::NoButton, parent);
    box->addButton(tr("Quit Anyway"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setAccessibleName(tr("Unsaved Changes"));
    return box;
}

void MirvantaApp::launch(const QStringList& links)
{
    m_delegate->didFinishLaunching();
    for (const QString& link : links) m_delegate->handleUrl(link);
    m_window->show();
    QPointer<MirvantaWindow> window(m_window.get());
    Clock::shared().schedule(500, [window] {
        if (window) window->setMinimumSize(window->leastSize());
    });
}

#include "moc_MirvantaApp.cpp"
