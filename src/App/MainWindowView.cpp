/*
 * Builds the main window and connects its parts: sidebar, stacked screens, view models, tab
 * restore, closed-tab history and key routing. MainWindowVM decides what to show; its changed()
 * leads to refresh, which gets the wanted widget from screen(), where a maker builds it on first
 * use. The screens refer to the notes and passwords sections, which must therefore outlive the
 * stack. showEvent starts the key routing, the restores and the first keyboard placement, and
 * hideEvent makes that start repeatable once the whole window is hidden.
 */
#include "App/MainWindowView.h"

#include "App/AppState.h"
#include "App/ChromeLook.h"
#include "App/ClosedTabHistory.h"
#include "App/ColorHelpers.h"
#include "App/NetworkStatusBar.h"
#include "App/HeapTrimAfterLoad.h"
#include "App/NotesSection.h"
#include "App/PswdsSection.h"
#include "App/SidebarV.h"
#include "App/SidebarVM.h"
#include "App/WelcomeView.h"
#include "App/WindowKeyRouter.h"
#include "App/WindowRestore.h"
#include "Nearby/NearbyModeVM.h"
#include "Nearby/NearbyOfflineHintBar.h"
#include "Nearby/NearbySidebarMark.h"
#include "Net/API.h"
#include "Notes/Markdown/LinewiseClipboardRegistry.h"
#include "Notes/NotesVM.h"
#include "Import/Screens/ImportSheetV.h"
#include "Items/Views/ItemSectionV.h"
#include "Notes/Screens/NotesView.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "Records/DraftMgr.h"
#include "Records/UnlockMgr.h"
#include "Settings/SettingsView.h"
#include "Sheets/FormulaEngine.h"
#include "Sharing/Views/SharePendingV.h"
#include "Tabs/DetailSearchState.h"
#include "Tabs/DetailTabServices.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/FocusMarks.h"
#include "Tabs/KeyboardOrder.h"
#include "Tabs/TabStateMgr.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagLook.h"
#include "Tags/Views/TagsSettingsView.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// The tag list of a full list fetch, unless a logout came in between.
QCoro::Task<void> refreshTagsFrom(ShellListFetch fetch)
{
    TagsMgr& tags = TagsMgr::shared();
    // Remembered before the wait: if a logout changes the session number meanwhile, the rows
    // belong to the old session and are dropped. A fetch without rows leaves the tags as they
    // were.
    const qint64 session = tags.session();
    const std::optional<PlainRows> rows = co_await fetch();
    if (rows && tags.session() == session) tags.applyFileList(*rows, false);
}

// The inbox's list of pending shares, answered through the session.
QWidget* pendingSharesView(AppState& state, QWidget* parent)
{
    // The operations hold the AppState by reference, so it must outlive the view.
    SharePendingSource source;
    source.list = [&state] { return state.pendingShares(); };
    source.accept = [&state](QString id) { return state.acceptShare(std::move(id)); };
    source.reject = [&state](QString id) { return state.rejectShare(std::move(id)); };
    auto* view = new SharePendingV(std::move(source), parent);
    // The view model is the receiver, so the connection ends with it when the view is destroyed.
    QObject::connect(&state, &AppState::pendingSharesChanged, &view->viewModel(), &SharePendingVM::reload);
    return view;
}

// The unlock key's state as the detail panes' placeholders follow it.
class UnlockMgrSource final : public UnlockStateSource {
public:
    UnlockMgrSource(UnlockMgr& mgr, QObject* parent) : UnlockStateSource(parent), m_mgr(mgr)
    {
        connect(&mgr, &UnlockMgr::stateChanged, this, &UnlockStateSource::unlockStateChanged);
    }
    UnlockState unlockState() const override { return m_mgr.state(); }
    void retryIfFailed() override { m_mgr.retryIfFailed(); }

private:
    UnlockMgr& m_mgr;
};

// The draft store's unsaved new items as the window reopens them.
template <typename Draft>
QList<NewItemDraft> newItemDrafts(const QList<Draft>& drafts, bool sheets)
{
    QList<NewItemDraft> out;
    for (const Draft& d : drafts) {
        bool isSheet = false;
        // The requires test lets draft types without an isSheet member compile, and they stay
        // false. Even with the member, a draft counts as a sheet only if the caller passes sheets
        // as true.
        if constexpr (requires { d.isSheet; }) isSheet = sheets && d.isSheet;
        out.append({d.tabId, d.title, isSheet});
    }
    return out;
}

}  // namespace

MainWindowView::MainWindowView(AppState& appState, ConnectionIndicator& indicator, QWidget* parent)
    : MainWindowView(appState, indicator, Options{}, parent)
{
}

MainWindowView::MainWindowView(AppState& appState, ConnectionIndicator& indicator, const Options& options,
                               QWidget* parent)
    : QWidget(parent), m_appState(appState), m_vm(new MainWindowVM(appState, this)),
      m_search(new DetailSearchState(this)),
      m_notes(std::make_unique<NotesVM>()), m_notesSection(std::make_unique<NotesSection>(*m_notes)),
      m_pswds(std::make_unique<PswdsVM>()), m_pswdsSection(std::make_unique<PswdsSection>(*m_pswds)),
      m_heapTrim(std::make_unique<HeapTrimAfterLoad>()),
      m_unlock(new UnlockMgrSource(options.unlock ? *options.unlock : UnlockMgr::shared(), this))
{
    setObjectName(QStringLiteral("mainWindowView"));
    // Options may replace the shared object. Use this reference from here on and not
    // NearbyModeVM::shared(), or a window given its own would mix the two.
    NearbyModeVM& nearby = options.nearby ? *options.nearby : NearbyModeVM::shared();
    // Tag chips and share marks read colour texts the way every other view does.
    TagLook::setColorReader(colorFromHex);

    // The window's own operations.
    m_history = new ClosedTabHistory(appState, *m_vm, *m_notesSection, *m_pswdsSection, this);
    m_history->install();
    m_restore = new WindowRestore(appState, *m_vm, *m_notesSection, *m_pswdsSection, TabStateMgr::shared(), this);
    m_restore->install();
    // The restored tabs come once the lists have loaded: the keyboard goes into the shown one
    // unless the user has put it somewhere meanwhile.
    connect(m_restore, &WindowRestore::tabsReopened, this, [this] { placeKeyboard(true); });
    m_restore->setEvalInterrupted([](const QString& fileId) { return FormulaEngine::wasEvalInterrupted(fileId); });
    m_restore->setAccessDeniedPresenter([this](const QString& owner) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(tr("Access Denied"));
        box.setText(tr("Access Denied"));
        // The SafeID comes from the server: shown as written, never read as markup.
        box.setInformativeText(Qt::convertFromPlainText(
            tr("This item requires owner authorization. Contact the owner (SafeID: %1) to request access.").arg(owner)));
        QPushButton* copy = box.addButton(tr("Copy SafeID"), QMessageBox::AcceptRole);
        box.addButton(tr("OK"), QMessageBox::RejectRole);
        box.exec();
        // Only the copy button leads on; leaving the box by OK or Escape touches no clipboard.
        if (box.clickedButton() == static_cast<QAbstractButton*>(copy)) {
            QClipboard* board = QGuiApplication::clipboard();
            board->clear();
            board->setText(owner);
        }
    });
    WindowDraftHooks& drafts = m_restore->drafts();
    drafts.migrateDrafts = [](const QString& safeId) { DraftMgr::shared().migrateDrafts(safeId); };
    drafts.reconcileEditDrafts = [](const QString& prefix, const QSet<QString>& ids, const QSet<QString>& kept) {
        DraftMgr::shared().reconcileEditDrafts(prefix, ids, kept);
    };
    drafts.noteDrafts = [](const QString& safeId) { return newItemDrafts(DraftMgr::shared().noteDrafts(safeId), true); };
    drafts.pswdDrafts = [](const QString& safeId) { return newItemDrafts(DraftMgr::shared().pswdDrafts(safeId), false); };
    // Edit drafts are sealed under the unlock key: they are read again once it arrives.
    connect(m_unlock, &UnlockStateSource::unlockStateChanged, this, [this] {
        // Reacts to the step into the unlocked state, not to each signal: further changes while
        // unlocked do nothing, and a lock followed by an unlock runs the restore again.
        const bool unlocked = m_unlock->unlockState().kind == UnlockState::Kind::unlocked;
        if (unlocked && !m_wasUnlocked) m_vm->unlocked();
        m_wasUnlocked = unlocked;
    });
    // Only created here. It is installed in showEvent, because window() may still be another
    // widget until this one has been placed and shown.
    m_keys = new WindowKeyRouter(*m_vm, *m_search, this);
    // Single members are assigned, not the whole struct, so hooks installed by others stay in
    // place.
    MainWindowHooks& hooks = m_vm->hooks();
    hooks.resetViewportStore = [] { DetailViewportStore::shared().reset(); };
    hooks.clearLinewiseClipboard = [] { LinewiseClipboardRegistry::shared().clear(); };
    hooks.toggleTagFilter = [](int index) { TagsMgr::shared().toggleFilter(index); };

    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    // Sidebar.
    m_sidebarVM = new SidebarVM(appState, *m_vm, this);
    API& api = API::shared();
    m_sidebarVM->setDevServerProvider([&api] { return api.useDevServer(); });
    connect(&api, &API::useDevServerChanged, m_sidebarVM, &SidebarVM::changed);
    m_statusBar = new NetworkStatusBar(false, indicator, this);
    m_statusBar->nearbyMarkSlot()->layout()->addWidget(new NearbySidebarMark(&nearby, m_statusBar->nearbyMarkSlot()));
    m_sidebar = new SidebarV(*m_sidebarVM, m_statusBar, this);
    split->addWidget(m_sidebar);
    m_sidebar->inboxButton()->setContentFactory([&appState](QWidget* parent) { return pendingSharesView(appState, parent); });

    // Content column: the Nearby hint bar over the chosen screen.
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("contentColumn"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_nearbySlot = new QWidget(content);
    m_nearbySlot->setObjectName(QStringLiteral("nearbyHintSlot"));
    auto* hint = new QVBoxLayout(m_nearbySlot);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->addWidget(new NearbyOfflineHintBar(&nearby, m_nearbySlot));
    col->addWidget(m_nearbySlot);
    m_stack = new QStackedWidget(content);
    // The stretch gives the screen all the height that the hint bar leaves. The content column
    // gets the spare width beside the sidebar in the same way.
    col->addWidget(m_stack, 1);
    split->addWidget(content, 1);

    // Bundles what the detail panes of one section need. Each caller passes one tab view model and
    // null for the other kind, but both share the search state, the unlock source and the
    // closed-tab history, so tabs closed in either section end up in one history.
    const auto detail = [this](NotesTabsVM* notes, PswdsTabsVM* pswds, WindowSection& section) {
        DetailAreaV::Inputs in;
        in.lists = &section.lists();
        in.search = m_search;
        in.notesVM = notes;
        in.pswdsVM = pswds;
        in.unlock = m_unlock;
        in.onTabClosed = [this](const ClosedDetailTab& tab) { m_history->appendClosedTab(tab); };
        return in;
    };
    // Registering a maker calls refresh, which runs it at once if its screen is the wanted one, as
    // with notes in a session that is already signed in. Whatever a maker uses, here the history,
    // search and unlock source, must therefore exist before this call.
    setScreenMaker(ContentScreen::notes, [this, detail] {
        return new NotesView(*m_notes, detail(m_notes.get(), nullptr, *m_notesSection), nullptr, nullptr, this);
    });
    setScreenMaker(ContentScreen::passwords, [this, detail] {
        return new PswdsV(*m_pswds, detail(nullptr, m_pswds.get(), *m_pswdsSection), nullptr, nullptr, this);
    });
    // A window on a scripted list (tests) reloads the tags from that list too.
    std::function<void()> tagsRefresh;
    // The task is started and not awaited; the session check inside it deals with a logout that
    // comes first. Without a scripted list the function stays empty.
    if (options.listFetch) tagsRefresh = [fetch = options.listFetch] { (void)refreshTagsFrom(fetch); };
    setScreenMaker(ContentScreen::tags, [this, tagsRefresh = std::move(tagsRefresh)] {
        return createTagsSettingsPage(this, tagsRefresh);
    });
    // Must come before the settings maker is registered, since that maker dereferences
    // m_settingsVM and may run immediately.
    makeSettingsVM();
    setScreenMaker(ContentScreen::settings, [this, &nearby] { return settingsScreen(nearby); });
    setScreenMaker(ContentScreen::welcome, [this, &appState] { return new WelcomeView(appState, this); });

    // The control with the keyboard is ringed wherever it is in the window: the sidebar's rows,
    // flat tool buttons and the blue New buttons draw no focus of their own, or one too faint
    // on their fill to see.
    new FocusMarks(this);

    connect(m_vm, &MainWindowVM::changed, this, &MainWindowView::refresh);
    // Direct connections run in the order they were made. The view model connected in its
    // constructor, so its session hooks have run by now, and the two sections connected below hear
    // of the change after the screen has been switched.
    connect(&m_appState, &AppState::isAuthenticatedChanged, this, &MainWindowView::refresh);
    connect(&m_appState, &AppState::isAuthenticatedChanged, m_notes.get(),
            [this] { m_notes->authenticationChanged(m_appState.isAuthenticated()); });
    connect(&m_appState, &AppState::isAuthenticatedChanged, m_pswds.get(),
            [this] { m_pswds->authenticationChanged(m_appState.isAuthenticated()); });
    // Both sections decode the whole list on a load; what they drop goes back to the system.
    const auto loadEnded = [this] {
        // The signal also fires when a load starts, and the sections load independently, so
        // nothing is reported until both are idle. With 300 notes and 200 passwords the last one
        // to finish reports 500.
        if (!m_notes->isLoading() && !m_pswds->isLoading())
            m_heapTrim->loadEnded(m_notesSection->itemCount() + m_pswdsSection->itemCount());
    };
    connect(m_notes.get(), &NotesVM::isLoadingChanged, this, loadEnded);
    connect(m_pswds.get(), &PswdsVM::isLoadingChanged, this, loadEnded);
    refresh();
}

// Deletes the stack by hand. As a child widget it would otherwise go in QWidget's destructor,
// which runs after the members that own the sections are already destroyed.
MainWindowView::~MainWindowView()
{
    // The screens lean on the sections; they go first.
    delete m_stack;
    // A signal that still reaches refresh during the rest of the destruction finds null and
    // returns.
    m_stack = nullptr;
}

WindowSection& MainWindowView::notesSection() const
{
    return *m_notesSection;
}

WindowSection& MainWindowView::pswdsSection() const
{
    return *m_pswdsSection;
}

// The settings view model is made with the window, not with the settings screen, because the
// sidebar's update entry follows its UpdateMgr even if the settings are never opened. Its hooks
// capture the AppState pointer, so that object must outlive the view model.
void MainWindowView::makeSettingsVM()
{
    SettingsVM::Deps deps;
    AppState* app = &m_appState;
    deps.hooks.appName = [app] { return app->appName(); };
    deps.hooks.updateDeviceName = [app](QString name) { return app->updateDeviceName(std::move(name)); };
    // The two appearance enums are cast into each other through int, here and in the setter below,
    // so their values must be changed together.
    deps.hooks.appearance = [app] { return AppearanceChoice(int(app->appearanceMode())); };
    deps.hooks.setAppearance = [app](AppearanceChoice mode) { app->setAppearanceMode(AppearanceMode(int(mode))); };
    deps.hooks.copyText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    deps.hooks.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    auto* vm = new SettingsVM(std::move(deps), this);
    m_settingsVM = vm;
    // The braces deduce a single pointer type, so only signals with the same signature can join
    // this loop.
    for (auto signal : {&AppState::identityChanged, &AppState::appearanceModeChanged, &AppState::currSafeIdChanged})
        connect(&m_appState, signal, vm, &SettingsVM::sessionChanged);
    connect(&m_appState, &AppState::isAuthenticatedChanged, vm, &SettingsVM::sessionChanged);

    // The sidebar's update entry follows the same update status (both list the states in order).
    static_assert(int(TamselStatus::Kind::error) == int(UpdateCheckStatus::error) &&
                  int(TamselStatus::Kind::readyToInstall) == int(UpdateCheckStatus::readyToInstall));
    UpdateMgr& updates = vm->updates();
    const auto mirror = [this, &updates] {
        m_sidebarVM->setUpdateState(
            {UpdateCheckStatus(int(updates.checkStatus().kind)), updates.availableVer(), updates.notTakenNotice()});
    };
    connect(&updates, &UpdateMgr::checkStatusChanged, this, mirror);
    connect(&updates, &UpdateMgr::availableVerChanged, this, mirror);
    connect(&updates, &UpdateMgr::notTakenChanged, this, mirror);
    // Signals report only later changes, so the state already reached is copied once by hand.
    mirror();
    // The flag picks the step: an update that is ready is installed with a relaunch, otherwise it
    // is downloaded first.
    m_sidebarVM->setUpdateStarter([&updates](bool isReady) {
        if (isReady)
            updates.driver().installAndRelaunch();
        else
            updates.driver().downloadAndInstall();
    });
}

QWidget* MainWindowView::settingsScreen(NearbyModeVM& nearby)
{
    auto* view = new SettingsView(*m_settingsVM, &nearby, nullptr, this);
    view->setPageFactory(SettingsMenu::import_, [this](QWidget* parent) { return createImportPage(m_pswds.get(), parent); });
    return view;
}

// Puts a finished widget in place of a screen, whether that was already built or still waiting for
// its maker.
void MainWindowView::setScreen(ContentScreen screen, QWidget* widget)
{
    // Drops a waiting maker, which has no use once a widget is given.
    m_makers.erase(screen);
    if (auto it = m_screens.find(screen); it != m_screens.end()) {
        m_stack->removeWidget(it->second);
        // Deletion waits for the event loop, so the old screen may itself be what triggered this
        // call.
        it->second->deleteLater();
    }
    m_screens[screen] = widget;
    m_stack->addWidget(widget);
    refresh();
}

// Registers how to build a screen and discards one already built, so the next request uses the new
// maker. If the screen is the wanted one, refresh builds it right away.
void MainWindowView::setScreenMaker(ContentScreen screen, std::function<QWidget*()> make)
{
    if (auto it = m_screens.find(screen); it != m_screens.end()) {
        m_stack->removeWidget(it->second);
        it->second->deleteLater();
        m_screens.erase(it);
    }
    m_makers[screen] = std::move(make);
    refresh();
}

// Returns the built screen, or builds it with its maker. Null means there is neither, or that the
// maker is still running further up the call stack.
QWidget* MainWindowView::screen(ContentScreen screen)
{
    if (auto it = m_screens.find(screen); it != m_screens.end()) return it->second;
    // Taken out of the map before it is called: if building the screen leads back here through
    // refresh, the nested call finds no maker and returns null instead of building a second copy.
    // The extracted node keeps the function alive while it runs.
    auto maker = m_makers.extract(screen);
    if (maker.empty()) return nullptr;
    QWidget* widget = maker.mapped()();
    m_screens[screen] = widget;
    m_stack->addWidget(widget);
    return widget;
}

QWidget* MainWindowView::currentScreen() const
{
    return m_stack->currentWidget();
}

// Like the three accessors below, this goes through screen(), so merely asking can build the
// screen. The result is null if setScreen has put a widget of another class there.
WelcomeView* MainWindowView::welcomeView()
{
    return qobject_cast<WelcomeView*>(screen(ContentScreen::welcome));
}

NotesView* MainWindowView::notesScreen()
{
    return qobject_cast<NotesView*>(screen(ContentScreen::notes));
}

PswdsV* MainWindowView::passwordsScreen()
{
    return qobject_cast<PswdsV*>(screen(ContentScreen::passwords));
}

SettingsView* MainWindowView::settingsView()
{
    return qobject_cast<SettingsView*>(screen(ContentScreen::settings));
}

void MainWindowView::refresh()
{
    if (!m_stack) return;
    QWidget* w = screen(m_vm->contentScreen());
    // During construction the wanted screen may have no maker yet; the stack then stays as it is
    // until a later refresh.
    if (!w) return;
    m_stack->setCurrentWidget(w);
    // A screen that comes (a section chosen, the session signed in) takes the keyboard where it
    // shows something, rather than wherever the toolkit's order would leave it.
    if (w == m_shownScreen) return;
    m_shownScreen = w;
    // Before the first show, only the screen is recorded; showEvent places the keyboard once the
    // window appears.
    if (m_appeared) placeKeyboard(false);
}

// Puts the focus into the shown screen. Pass true when the user may have moved it meanwhile, as
// after the tabs are reopened, and false when a screen has just come up. An item section makes its
// own choice; for other screens true does nothing.
void MainWindowView::placeKeyboard(bool unlessMoved)
{
    QWidget* shown = m_stack->currentWidget();
    if (auto* section = qobject_cast<ItemSectionV*>(shown)) {
        section->placeKeyboard(unlessMoved);
        return;
    }
    // Another screen (the welcome screen, the settings, the tags) starts at its first stop, not
    // on a row of the sidebar that comes before it.
    if (unlessMoved || !shown) return;
    // focusWidget() also answers while the window is inactive, so a focus already set inside the
    // screen, for example while it was being built, is respected.
    if (QWidget* focus = window()->focusWidget(); focus && shown->isAncestorOf(focus)) return;
    const QList<QWidget*> order = KeyboardOrder::stops(window(), {shown});
    // The first stop is checked to lie inside the screen, so one without any stop doesn't send the
    // focus elsewhere.
    if (!order.isEmpty() && shown->isAncestorOf(order.first())) order.first()->setFocus(Qt::OtherFocusReason);
}

// Handles Tab and Shift+Tab for the window. The regions are visited in list order: sidebar, hint
// bar, the section's own regions if an item section is shown, then the stack for what remains. If
// KeyboardOrder makes no move, Qt's usual order applies.
bool MainWindowView::focusNextPrevChild(bool next)
{
    QList<QWidget*> regions{m_sidebar, m_nearbySlot};
    if (auto* section = qobject_cast<ItemSectionV*>(m_stack->currentWidget())) regions << section->keyboardRegions();
    regions << m_stack;
    return KeyboardOrder::move(window(), regions, next) || QWidget::focusNextPrevChild(next);
}

void MainWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events also come when a minimised window returns, and those must not install the keys
    // or run the restores again.
    if (m_appeared) return;
    // Set before appeared(), so a screen that the restore hooks switch to already gets the
    // keyboard through refresh.
    m_appeared = true;
    m_keys->install(window());
    m_vm->appeared();
    // Nothing else places the keyboard at a start: the window would give it to its first stop.
    placeKeyboard(false);
}

void MainWindowView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising sends a hide event while isVisible() stays true, so that case ends here.
    if (!m_appeared || isVisible()) return;
    // Gone from the screen (not merely minimised): the monitors go, a new appearance installs
    // them again.
    if (!window()->isVisible()) {
        m_keys->remove();
        // The next show event then counts as a first appearance: it installs the keys, calls
        // appeared() and places the keyboard again. If only this widget is hidden inside a visible
        // window, nothing is undone.
        m_appeared = false;
    }
}

#include "moc_MainWindowView.cpp"
