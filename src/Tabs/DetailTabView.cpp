/*
 * Shows one pane's tab strip and, below it, the selected tab's screen, with the search bar, match
 * feedback and drop surfaces stacked over it. Changes in the view model lead to refresh, which
 * compares a key for the wanted content with that of the shown one, then updates or rebuilds the
 * screen, the overlays and the search inputs. Screens answer through callbacks bound to the view
 * model and a tab. While the pane is shown, an application-wide event filter gives it clicks,
 * focus moves, drags and keys. Replacing a screen parks the keyboard first and hands it on
 * afterwards, so the order of steps there matters.
 */
#include "Tabs/DetailTabView.h"
#include "Core/AppServices.h"
#include "Platform/EventTarget.h"
#include "Tabs/DetailTabText.h"

#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "Tabs/DetailPaneVM.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailSearchBar.h"
#include "Tabs/DetailSearchState.h"
#include "Tabs/DetailTabBarV.h"
#include "Tabs/DetailTabContentV.h"
#include "Tabs/DetailTabServices.h"
#include "Tabs/PlaceholderContentV.h"
#include "Tabs/ScreenKeys.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabPlaceholders.h"
#include "Tabs/TabNotifications.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

using ViewKind = DetailTabType::Kind;

// A null widget gives false, since qobject_cast passes null through, so callers may hand in the
// current focus widget unchecked.
bool isTextControl(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

bool textHasFocus()
{
    return isTextControl(QApplication::focusWidget());
}

// The dot keeps the two numbers apart: kind 1 with failure 12 gives "1.12", kind 11 with failure 2
// gives "11.2".
QString unlockKey(UnlockState s)
{
    return QString::number(int(s.kind)) + QLatin1Char('.') + QString::number(int(s.failure));
}

// The icon and tint of an item's loading and error cards.
std::pair<QString, QColor> itemIcon(const DetailTabType& tab)
{
    if (const PswdItem* p = tab.pswdItem()) return {QStringLiteral("key.fill"), TabLook::itemColor(titleColor(p->title))};
    const NoteItem* n = tab.noteItem();
    if (n && n->isSheet()) return {QStringLiteral("tablecells"), TabLook::teal()};
    // A tab bound to neither a password nor a note also ends here, coloured as an empty title
    // would be.
    return {QStringLiteral("note.text"), TabLook::itemColor(titleColor(n ? n->title : QString()))};
}

// Which commands of the focused pane a key is.
enum class PaneKey { none, selectTab, closeTab, previousTab, nextTab, pageDown, pageUp, pageHome, pageEnd };

// The first match wins, so the order of the tests decides when two commands share a key. The
// position is written only for selectTab, as 1 to 9; for other results the caller's value stays as
// it was.
PaneKey paneKeyOf(const QKeyEvent& e, int* position)
{
    for (int n = 1; n <= 9; ++n) {
        if (KeyMap::matches(e, "detail.selectTab" + std::to_string(n))) {
            *position = n;
            return PaneKey::selectTab;
        }
    }
    if (KeyMap::matches(e, "detail.closeTab")) return PaneKey::closeTab;
    if (KeyMap::matches(e, "detail.previousTab") || KeyMap::matches(e, "detail.previousTabAlt")) {
        return PaneKey::previousTab;
    }
    if (KeyMap::matches(e, "detail.nextTab") || KeyMap::matches(e, "detail.nextTabAlt")) return PaneKey::nextTab;
    if (KeyMap::matches(e, "detail.pageDown")) return PaneKey::pageDown;
    if (KeyMap::matches(e, "detail.pageUp")) return PaneKey::pageUp;
    if (KeyMap::matches(e, "detail.pageHome")) return PaneKey::pageHome;
    if (KeyMap::matches(e, "detail.pageEnd")) return PaneKey::pageEnd;
    return PaneKey::none;
}

}  // namespace

// --- drop surfaces -----------------------------------------------------------------------------

PaneDropSurfaceV::PaneDropSurfaceV(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{
    setObjectName(kind == Kind::splitZone ? QStringLiteral("splitZone") : QStringLiteral("crossPaneOverlay"));
    setAcceptDrops(true);
    // Starts hidden; refreshOverlays shows it while the view model asks for it.
    hide();
}

void PaneDropSurfaceV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = TabLook::accent(this);
    if (m_kind == Kind::crossPane) {
        // Without a drag over it the overlay is practically invisible at alpha 0.001, so the
        // screen beneath still reads normally; the tint and the edge line appear once a drag
        // enters.
        p.fillRect(rect(), TabLook::withAlpha(accent, m_targeted ? 0.12 : 0.001));
        if (m_targeted) p.fillRect(QRect(0, 0, 2, height()), TabLook::withAlpha(accent, 0.4));
        return;
    }
    p.fillRect(rect(), TabLook::withAlpha(accent, m_targeted ? 0.18 : 0.05));
    p.fillRect(QRect(0, 0, 2, height()), TabLook::withAlpha(accent, m_targeted ? 0.5 : 0.15));
    const QColor fg = TabLook::withAlpha(accent, m_targeted ? 0.9 : 0.3);
    const QPointF c = rect().center();
    // Symbol and label are placed around the centre: the 28-pixel symbol ends 2 pixels above it
    // and the text starts 6 below, which leaves a gap of 8.
    TabLook::paintSymbol(p, QRectF(c.x() - 14, c.y() - 30, 28, 28), QStringLiteral("rectangle.split.2x1"), fg);
    p.setPen(fg);
    p.setFont(TabLook::font(this, 12, true));
    p.drawText(QRectF(0, c.y() + 6, width(), 20), Qt::AlignHCenter | Qt::AlignTop, detailTabText("Split Right"));
}

void PaneDropSurfaceV::dragEnterEvent(QDragEnterEvent* e)
{
    // A drag without text is refused here, and a widget that refuses the enter event gets no move
    // or drop from Qt. This is why the later handlers do not check the data again.
    if (!e->mimeData() || !e->mimeData()->hasText()) return e->ignore();
    m_targeted = true;
    update();
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

void PaneDropSurfaceV::dragMoveEvent(QDragMoveEvent* e)
{
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

void PaneDropSurfaceV::dragLeaveEvent(QDragLeaveEvent*)
{
    m_targeted = false;
    update();
}

void PaneDropSurfaceV::dropEvent(QDropEvent* e)
{
    // Qt sends a drop in place of a leave event, so the highlight has to be cleared here too.
    m_targeted = false;
    update();
    e->setDropAction(Qt::MoveAction);
    e->accept();
    // The signal carries no data: the dragged text is not read, and the view model slot it is
    // connected to works out which tab moves. It comes last because that slot may change the tabs
    // and the overlays.
    Q_EMIT dropped();
}

// --- the pane ----------------------------------------------------------------------------------

DetailTabView::DetailTabView(DetailPaneVM* vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("DetailTabView_") + paneName(vm->paneId()));
    // A click on the pane chooses it (the event filter below) but takes no keyboard focus of its
    // own: a click on something that takes none, like a toolbar button, leaves the keyboard where
    // it was.
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_bar = new DetailTabBarV(vm, this);
    col->addWidget(m_bar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    m_divider = divider;
    col->addWidget(m_divider);
    m_area = new QWidget(this);
    m_area->setObjectName(QStringLiteral("contentArea"));
    // Separate from the application-wide filter, which is there only while the pane is shown: this
    // one keeps the overlays laid out on any resize of the area.
    m_area->installEventFilter(this);
    col->addWidget(m_area, 1);

    // Both surfaces are children of the content area, so they share its coordinates and can be
    // raised above the screen and the search bar.
    m_splitZone = new PaneDropSurfaceV(PaneDropSurfaceV::Kind::splitZone, m_area);
    m_crossPane = new PaneDropSurfaceV(PaneDropSurfaceV::Kind::crossPane, m_area);
    connect(m_splitZone, &PaneDropSurfaceV::dropped, vm, &DetailPaneVM::performSplitDrop);
    connect(m_crossPane, &PaneDropSurfaceV::dropped, vm, &DetailPaneVM::performCrossPaneDrop);

    connect(vm, &DetailPaneVM::changed, this, &DetailTabView::refresh);
    connect(&vm->search(), &DetailSearchState::changed, this, [this] {
        refreshOverlays();
        pushSearchInputs();
    });
    connect(&vm->search(), &DetailSearchState::feedbackChanged, this, &DetailTabView::refreshOverlays);
    connect(vm, &DetailPaneVM::resignTextFocus, this, [this] {
        // A field of the list or of the other pane lets the view tab's page keys through; a field
        // of this pane's own screen (its search bar) is where the user put the keyboard.
        QWidget* f = QApplication::focusWidget();
        if (isTextControl(f) && f->window() == window() && !isAncestorOf(f)) f->clearFocus();
    });
    connect(vm, &DetailPaneVM::contentKeyboardRequested, this, [this] { giveContentKeyboard(); });
    connect(vm, &DetailPaneVM::editorKeyboardRequested, this, [this] { giveContentKeyboard(true); });
    connect(vm, &DetailPaneVM::restoredEditorKeyboardRequested, this, [this] {
        // A field the user is typing in meanwhile (the list's search) keeps the keyboard.
        if (QWidget* f = QApplication::focusWidget(); isTextControl(f) && f->window() == window() && !isAncestorOf(f)) return;
        giveContentKeyboard(true);
    });
    connect(vm, &DetailPaneVM::keyboardFocusRequested, this, [this] {
        // A control of this pane that has the keyboard (a field the user clicked or tabbed to,
        // which asked for its pane) keeps it: the request only brings the pane forward.
        if (QWidget* f = QApplication::focusWidget(); f && (f == this || isAncestorOf(f))) return;
        if (m_content) {
            m_content->setFocus(Qt::OtherFocusReason);
        } else {
            setFocus(Qt::OtherFocusReason);
        }
    });
    // Has to come last: refresh uses the bar, the divider, the area and both drop surfaces without
    // null checks.
    refresh();
}

DetailTabView::~DetailTabView()
{
    // Covers a pane destroyed while still shown: once the QWidget destructor runs, this class's
    // hideEvent can no longer be reached.
    if (m_filterInstalled) qApp->removeEventFilter(this);
}

void DetailTabView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Show events can come repeatedly, for example when a minimised window is restored. The flag
    // keeps the filter from being installed again, which would move it ahead of the other
    // application filters.
    if (!m_filterInstalled) {
        qApp->installEventFilter(this);
        m_filterInstalled = true;
    }
    m_vm->onPaneAppear();
}

void DetailTabView::hideEvent(QHideEvent* e)
{
    if (m_filterInstalled) {
        qApp->removeEventFilter(this);
        m_filterInstalled = false;
    }
    m_vm->onPaneDisappear();
    QWidget::hideEvent(e);
}

// Signals raised by the work itself come back here and are dropped by the guard. Content goes
// first because the overlays are laid over it and the search inputs go to it. The waiting edit is
// served after the guard is lifted, since it can change the tabs and must be able to cause a full
// refresh.
void DetailTabView::refresh()
{
    if (m_refreshing) return;
    m_refreshing = true;
    const bool hasTabs = !m_vm->tabs().isEmpty();
    m_bar->setVisible(hasTabs);
    m_divider->setVisible(hasTabs);
    refreshContent();
    refreshOverlays();
    pushSearchInputs();
    m_refreshing = false;
    serveEditAsked();
}

// Offers a key to the edit requested while its item was still loading. With apply false it only
// reports whether the key would be taken; with apply true it also carries that out. Both calls
// must agree, because the filter asks first and acts on the key press.
bool DetailTabView::takeKeyForEditAsked(const QKeyEvent& key, bool apply)
{
    const std::optional<QString> selected = m_vm->selectedTabId();
    // Between a change of selection and the refresh, the shown screen may belong to another tab,
    // and its loading or editing state would then be the wrong one to judge by.
    if (!m_contentTab || !selected || m_contentTab->id() != *selected) return false;
    const bool editing = m_contentTab->kind() == ViewKind::editNote || m_contentTab->kind() == ViewKind::editPswd;
    const auto take = m_editAsked.take(key, *selected, m_contentTab->isLoading(), editing);
    if (take == EditAskedWhileLoading::Take::pass) return false;
    if (apply) m_editAsked.apply(take, key, *selected);
    return true;
}

// Moves a requested edit one stage on at each refresh: loading waits, a view gets its edit
// started, an editor receives the stored keys. The id stays the same through these stages because
// an item's loading, view and edit tabs share it. Another tab on show, or an error tab, ends the
// request.
void DetailTabView::serveEditAsked()
{
    const std::optional<QString> asked = m_editAsked.tabId();
    if (!asked) return;
    const std::optional<DetailTabType>& tab = m_contentTab;
    if (!tab || tab->id() != *asked || tab->kind() == ViewKind::errorNote || tab->kind() == ViewKind::errorPswd) {
        giveUpEditAsked();
        return;
    }
    if (tab->isLoading()) return;
    if (tab->kind() != ViewKind::editNote && tab->kind() != ViewKind::editPswd) {
        // The item's view is up: it starts the edit, once this refresh is over (the edit changes
        // the tabs that it shows).
        if (std::exchange(m_editStartQueued, true)) return;
        // The flag lets several refreshes queue a single start and is cleared first, so a refresh
        // caused by the start can queue another. The pane is the context object, so the call is
        // dropped if the pane is destroyed before it runs.
        QMetaObject::invokeMethod(this, [this] {
            m_editStartQueued = false;
            startEditAsked();
        }, Qt::QueuedConnection);
        return;
    }
    // The editor is up: it takes the keyboard where it starts, and what was typed for it.
    const std::vector<std::unique_ptr<QKeyEvent>> keys = m_editAsked.finish();
    // With nothing typed the keyboard is left where it is.
    if (keys.empty()) return;
    giveContentKeyboard(true);
    auto* screen = qobject_cast<DetailTabContentV*>(m_content.data());
    QWidget* target = window()->focusWidget();
    // The target must lie inside the screen; otherwise the stored keys would be typed into
    // whatever other control holds the keyboard. In that case the user is told that they are lost.
    if (!screen || !screen->placesKeysTypedEarly() || !target || !(target == screen || screen->isAncestorOf(target))) {
        showInfoBanner(tr("What was typed while the item was opening was not kept: the editor had no place for it."));
        return;
    }
    for (const std::unique_ptr<QKeyEvent>& k : keys) {
        // Each key goes where the keyboard is by then, as typed keys do: the first may hand it on
        // (typing in a sheet's grid opens the cell's own editor, which takes the next ones).
        if (QWidget* now = window()->focusWidget(); now && (now == screen || screen->isAncestorOf(now))) target = now;
        QKeyEvent press(QEvent::KeyPress, k->key(), k->modifiers(), k->text(), k->isAutoRepeat());
        // Delivered synchronously, so a focus change made by this key is already visible when the
        // target of the next one is chosen.
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, k->key(), k->modifiers(), k->text());
        QCoreApplication::sendEvent(target, &release);
    }
}

// Runs from the event loop, after the refresh that queued it. The selection or the tab's state may
// have changed by then, so the conditions are checked again.
void DetailTabView::startEditAsked()
{
    const std::optional<QString> asked = m_editAsked.tabId();
    if (!asked || !m_contentTab || m_contentTab->id() != *asked || m_contentTab->isLoading()) return;
    auto* screen = qobject_cast<DetailTabContentV*>(m_content.data());
    // A stand-in for the view (its view model still to come) is not the view yet.
    if (!screen) return;
    if (!screen->startEditAskedEarly()) giveUpEditAsked();
}

void DetailTabView::giveUpEditAsked()
{
    // Calling finish takes the stored keys out even when no banner is needed; the message appears
    // only if something typed was lost.
    if (!m_editAsked.finish().empty())
        showInfoBanner(tr("The edit did not start: what was typed while the item was opening was not kept."));
}

// The key describes what the current widget was built for. A note view with id "n1" and its view
// model present gives "n1|1|vm0". An equal key keeps the widget and at most updates it; a
// different one replaces it.
void DetailTabView::refreshContent()
{
    QString key;
    std::optional<DetailTabType> tab;
    const UnlockState unlock = m_vm->unlockState();
    if (m_vm->tabs().isEmpty()) {
        key = QStringLiteral("empty|") + unlockKey(unlock);
    } else if (!(tab = m_vm->selectedTab())) {
        key = QStringLiteral("none");
    } else {
        key = tab->id() + QLatin1Char('|') + QString::number(int(tab->kind()));
        // Loading and error cards take these values when they are built and are not updated later,
        // so each value must be part of the key for a change to show.
        if (tab->isLoading() || tab->kind() == ViewKind::errorPswd || tab->kind() == ViewKind::errorNote) {
            key += QLatin1Char('|') + unlockKey(unlock) + QLatin1Char('|') + tab->title() + QLatin1Char('|') +
                   tab->errorMessage() + QLatin1Char('|') + QString::number(m_vm->showsWaitingCardForError(*tab));
        }
        key += QStringLiteral("|vm") + QString::number(m_vm->lacksViewModelFor(*tab));
    }
    if (key == m_contentKey && m_content) {
        auto* screen = qobject_cast<DetailTabContentV*>(m_content.data());
        // Cards are settled by the key alone. A screen is skipped only if its sharing state
        // matches as well, because tab equality leaves that out and a change of permission would
        // go unnoticed.
        if (!screen || !tab || (m_contentTab && *m_contentTab == *tab && m_contentTab->sameSharing(*tab))) return;
        // A screen that cannot take the new tab returns false and is rebuilt below, even though
        // the key is the same.
        if (screen->updateTab(*tab)) {
            m_contentTab = tab;
            return;
        }
    }
    // The screen that goes may hold the keyboard: it waits in the content area meanwhile, so that
    // hiding the screen does not hand it on to the next control of the window (a strip button
    // that a Space would press), and goes into the next screen. A moment without a screen (a new
    // item's tab on its way to becoming the item's) keeps it waiting for the screen after.
    std::optional<DetailTabType> before = m_contentTab;
    // Must run before m_content and m_contentTab are replaced, because it stores the keyboard's
    // place under the old tab's id.
    bool hadKeyboard = parkKeyboard();
    if (!hadKeyboard && !before && m_keyboardFrom && window()->focusWidget() == m_area) {
        hadKeyboard = true;
        before = m_keyboardFrom;
    }
    m_keyboardFrom = hadKeyboard && !tab ? before : std::nullopt;
    // A new item's tab that its first save turned into the item's tab is the same edit under
    // another id: the keyboard goes on in the control it was in (the title the user was still
    // typing, the body).
    if (hadKeyboard && before && before->newTab() && tab && tab->id() != before->id() &&
        std::none_of(m_vm->tabs().cbegin(), m_vm->tabs().cend(), [&](const DetailTabType& t) { return t.id() == before->id(); }) &&
        m_vm->panes().rememberedKeyboard(tab->id()).isEmpty())
        m_vm->panes().rememberKeyboard(tab->id(), m_vm->panes().rememberedKeyboard(before->id()));
    if (m_content) {
        m_content->hide();
        // Deferred because the refresh may have been set off by a callback of this very screen,
        // such as its close action, which still has to return.
        m_content->deleteLater();
    }
    m_pushedTabId.reset();
    m_contentKey = key;
    m_contentTab = tab;
    if (m_vm->tabs().isEmpty()) {
        QPointer<DetailPaneVM> vm(m_vm);
        m_content = new EmptyTabsView(unlock, [vm] {
            if (vm) vm->retryUnlock();
        }, m_area);
    } else if (tab) {
        m_content = buildContent(*tab);
    } else {
        m_content = nullptr;
    }
    if (m_content) {
        m_content->setParent(m_area);
        m_content->show();
        // A new child widget starts on top of its siblings; lowering it keeps the search bar and
        // the drop surfaces above it.
        m_content->lower();
    }
    layoutOverlays();
    // A screen follows the focused pane from the notifications (its chords act only there): a
    // screen built while its pane is shown learns where the focus is now, as the screens did
    // when the pane came on screen.
    if (qobject_cast<DetailTabContentV*>(m_content.data()) && m_vm->isOnScreen()) {
        NotificationHub::shared().post(TabNotifications::paneFocusChanged,
                                       QVariant::fromValue(m_vm->panes().focusedPane()));
    }
    // Only a keyboard that was in the old screen is passed on, so rebuilding a pane does not pull
    // it away from the list or the other pane.
    if (hadKeyboard) giveContentKeyboard();
}

// Moves the keyboard from the screen to the content area and returns true, or returns false and
// changes nothing when the keyboard was elsewhere. The name of the control is remembered under the
// tab's id for giveContentKeyboard. The window's own focus widget is used, which is known even
// while the window is inactive.
bool DetailTabView::parkKeyboard()
{
    QWidget* focus = window()->focusWidget();
    if (!m_content || !focus || !isVisible() || !(focus == m_content || m_content->isAncestorOf(focus))) return false;
    if (m_contentTab) {
        m_vm->panes().rememberKeyboard(m_contentTab->id(), DetailTabContentV::keyboardName(m_content, focus));
    }
    m_area->setFocus(Qt::OtherFocusReason);
    return true;
}

// With first set the screen receives an empty name in place of the remembered control, as when an
// editor has just opened. Without it the keyboard returns to the control remembered for the tab.
void DetailTabView::giveContentKeyboard(bool first)
{
    if (!m_content) {
        m_area->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Already in the screen (a click on the selected tab, a field the user clicked): it stays.
    if (QWidget* focus = window()->focusWidget(); focus && (focus == m_content || m_content->isAncestorOf(focus))) {
        return;
    }
    if (auto* screen = qobject_cast<DetailTabContentV*>(m_content.data())) {
        screen->takeKeyboard(m_contentTab && !first ? m_vm->panes().rememberedKeyboard(m_contentTab->id()) : QString());
    } else {
        m_content->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* DetailTabView::buildContent(const DetailTabType& tab)
{
    QPointer<DetailPaneVM> vm(m_vm);
    const QString id = tab.id();
    const auto close = [vm, id] {
        if (vm) vm->closeTab(id, true);
    };
    if (tab.isLoading()) {
        const auto [icon, color] = itemIcon(tab);
        return new TabLoadingView(tab.title(), icon, color, m_vm->unlockState(), close, m_area);
    }
    if (tab.kind() == ViewKind::errorPswd || tab.kind() == ViewKind::errorNote) {
        const auto retry = [vm, tab] {
            if (vm) vm->retryTab(tab);
        };
        if (m_vm->showsWaitingCardForError(tab)) {
            // An error tab is built from either a password item or a note item, so when the first
            // pointer is null the second is set.
            const QString title = tab.pswdItem() ? tab.pswdItem()->title : tab.noteItem()->title;
            return new TabAuthWaitingCard(m_vm->unlockState(), title, retry, close, m_area);
        }
        const auto [icon, color] = itemIcon(tab);
        const QString title = tab.pswdItem() ? tab.pswdItem()->title : tab.noteItem()->title;
        return new TabErrView(title, icon, color, tab.errorMessage(), retry, close, m_area);
    }
    // Not a DetailTabContentV, so the search inputs skip it and a requested edit keeps waiting
    // until the real screen replaces it.
    if (m_vm->lacksViewModelFor(tab)) return new QWidget(m_area);
    const DetailContentContext ctx = contextFor(tab);
    if (DetailTabContentV* screen = DetailScreens::make(ctx)) {
        QPointer<DetailTabContentV> shown(screen);
        // Queued so that the screen is not replaced in the middle of its own signal. By the time
        // it arrives another screen may be up, hence the check; clearing the key then makes
        // refreshContent see a difference and rebuild.
        connect(screen, &DetailTabContentV::replaceRequested, this, [this, shown] {
            if (!shown || m_content != shown.data()) return;
            m_contentKey.clear();
            refresh();
        }, Qt::QueuedConnection);
        return screen;
    }
    return new PlaceholderContentV(ctx, m_area);
}

// Collects what a screen needs and the callbacks its kind may use; the rest stay unset. The
// callbacks keep copies of the tab or its id as they were when the screen was built, so they act
// on that tab even after the selection has moved.
DetailContentContext DetailTabView::contextFor(const DetailTabType& tab)
{
    DetailContentContext c(tab);
    c.paneId = m_vm->paneId();
    c.detailTabId = tab.id();
    c.notesVM = m_vm->notesVM();
    c.pswdsVM = m_vm->pswdsVM();
    c.unlockState = m_vm->unlockState();
    c.search = m_vm->search().inputs(tab.id());
    QPointer<DetailPaneVM> vm(m_vm);
    const QString id = tab.id();
    const auto close = [vm, id] {
        if (vm) vm->closeTab(id, true);
    };
    // These helpers capture by reference because they run only inside this function. The callbacks
    // they store outlive it and therefore capture by value.
    const auto viewActions = [&] {
        c.onEdit = [vm, tab] {
            if (vm) vm->switchToEdit(tab);
        };
        c.onDelete = [vm, tab] {
            if (vm) vm->deleteItem(tab);
        };
        c.onClose = close;
        c.onShowRevisions = [vm, tab] {
            if (!vm) return;
            // Set only for password and note views, so a tab without password data has note data
            // to dereference.
            if (tab.pswdData()) {
                vm->showRevisions(*tab.pswdData());
            } else {
                vm->showRevisions(*tab.noteData());
            }
        };
    };
    const auto searchResult = [&] {
        c.onDetailSearchResult = [vm, id](int count, int index) {
            if (vm) vm->reportMatch(count, index, id);
        };
    };
    const auto savedAndClose = [&] {
        c.onSavedAndClose = [vm, tab](const DetailTabType& saved) {
            // Both tabs are handed over because a first save changes the id: the new-item tab goes
            // by its uuid, the saved one by its item.
            if (vm) vm->recordSavedTab(saved, tab);
        };
    };
    // The payload pointers are dereferenced unchecked here: each kind's factory fixes the shape it
    // carries. A new kind needs its case placed according to its payload.
    switch (tab.kind()) {
    case ViewKind::pswd:
        viewActions();
        c.onAddSameDomain = [vm, data = *tab.pswdData()] {
            if (vm) vm->addSameDomainPassword(data);
        };
        break;
    case ViewKind::note:
        viewActions();
        if (tab.isMarkdownNote()) {
            c.onCheckboxToggle = m_vm->checkboxToggleAction(*tab.noteData());
            // The view reports only how many matches there are, while an editor reports the
            // current match too, through onDetailSearchResult.
            c.onDetailSearchCount = [vm, id](int count) {
                if (vm) vm->reportMatchCount(count, id);
            };
        }
        break;
    case ViewKind::editPswd:
    case ViewKind::editNote:
        c.onDismiss = close;
        if (tab.isMarkdownNote()) searchResult();
        break;
    case ViewKind::newPswd:
    case ViewKind::newNote:
        c.onDismiss = close;
        savedAndClose();
        if (tab.isMarkdownNote()) searchResult();
        break;
    case ViewKind::revisionNote:
        c.onClose = close;
        c.onNoteRestore = m_vm->noteRestoreAction(*tab.noteData());
        break;
    case ViewKind::revisionPswd:
        c.onClose = close;
        c.onPswdRestore = m_vm->pswdRestoreAction(*tab.pswdData());
        break;
    case ViewKind::pswdGroup:
        c.onClose = close;
        break;
    // Loading and error tabs do not get this far from buildContent, which returns their cards
    // before asking for a context.
    default:
        break;
    }
    return c;
}

// Passing the inputs to a screen can make it report matches, which may change the search state and
// call this again. The nested call only sets a flag, and the loop then repeats with the newest
// inputs, so the screen is not re-entered and no change is lost. The screen is looked up anew in
// each round.
void DetailTabView::pushSearchInputs()
{
    if (m_pushing) {
        m_pushAgain = true;
        return;
    }
    m_pushing = true;
    do {
        m_pushAgain = false;
        auto* screen = qobject_cast<DetailTabContentV*>(m_content.data());
        if (!screen || !m_contentTab || !m_contentTab->isMarkdownNote()) break;
        screen->setSearchInputs(m_vm->search().inputs(m_contentTab->id()));
    } while (m_pushAgain);
    m_pushing = false;
}

void DetailTabView::refreshOverlays()
{
    DetailSearchState& search = m_vm->search();
    const std::optional<QString> selected = m_vm->selectedTabId();
    const bool showBar = selected && m_vm->selectedTab() && search.isTarget(*selected, m_vm->paneId());
    // A search bar belongs to one tab id. Going from one searched tab to another therefore makes a
    // new bar, while a refresh on the same tab keeps the bar and the text being typed.
    if (showBar && (!m_searchBar || m_searchBar->tabId() != *selected)) {
        if (m_searchBar) m_searchBar->deleteLater();
        m_searchBar = new DetailSearchBar(&search, *selected, m_area);
        m_searchBar->show();
    } else if (!showBar && m_searchBar) {
        m_searchBar->hide();
        m_searchBar->deleteLater();
        m_searchBar = nullptr;
    }
    const bool showFeedback = showBar && search.feedbackTabId() == selected && !search.query().isEmpty();
    if (showFeedback) {
        if (!m_feedback) m_feedback = new DetailSearchFeedback(m_area);
        m_feedback->setResult(search.result(*selected));
        m_feedback->show();
    } else if (m_feedback) {
        // The feedback box is hidden and reused, unlike the search bar, because its result is set
        // afresh each time it is shown.
        m_feedback->hide();
    }
    m_splitZone->setVisible(m_vm->showsSplitZone());
    m_crossPane->setVisible(m_vm->showsCrossPaneOverlay());
    layoutOverlays();
}

// Stacks the overlays from the top right, 12 pixels from the edge. In an area 1000 wide, a bar 42
// high sits at x 608, y 10, and moves the feedback to y 60. Feedback text 80 wide needs 168, is
// widened to 200 and starts at x 788.
void DetailTabView::layoutOverlays()
{
    const QRect r = m_area->rect();
    if (m_content) m_content->setGeometry(r);
    int y = 10;
    if (m_searchBar) {
        const QSize s = m_searchBar->sizeHint().expandedTo(QSize(380, 42));
        m_searchBar->setGeometry(r.width() - 12 - 380, y, 380, s.height());
        m_searchBar->raise();
        y += s.height() + 8;
    }
    if (m_feedback) {
        const QFontMetrics fm(TabLook::font(m_feedback, 17, true));
        const int w = std::max(200, fm.horizontalAdvance(m_feedback->shownText()) + 62 + 26);
        m_feedback->setGeometry(r.width() - 12 - w, y, w, 70);
        m_feedback->raise();
    }
    // The width is the remainder, not a second half, so an odd pixel is covered: at width 801 the
    // zone starts at 400 and is 401 wide.
    m_splitZone->setGeometry(r.width() / 2, 0, r.width() - r.width() / 2, r.height());
    m_crossPane->setGeometry(r);
    // Raised after the search bar and the feedback, so a drag over those still reaches the drop
    // surfaces.
    m_splitZone->raise();
    m_crossPane->raise();
}

bool DetailTabView::isInContentArea(QObject* o) const
{
    auto* w = qobject_cast<QWidget*>(o);
    // The surfaces lie inside the content area too and must be left out, or the event filter would
    // swallow the drags meant for them. Objects that are not widgets give false.
    if (!w || w == m_splitZone || w == m_crossPane) return false;
    return m_area->isAncestorOf(w) && !m_splitZone->isAncestorOf(w) && !m_crossPane->isAncestorOf(w);
}

// Returns whether the pane claims the key, and acts on it only when apply is set. Each branch must
// give the same answer in both modes, since the filter calls it once to claim and once to act. A
// requested edit comes first so that typing ahead is not taken as commands.
bool DetailTabView::handleKey(QKeyEvent* key, bool apply)
{
    if (takeKeyForEditAsked(*key, apply)) return true;
    // Space and Return press the button that has the keyboard, before any page or card key.
    if (ScreenKeys::focusedButtonPressedBy(*key)) return false;
    int position = 0;
    const PaneKey k = paneKeyOf(*key, &position);
    const bool hasSelection = m_vm->selectedTabId().has_value();
    switch (k) {
    case PaneKey::selectTab:
        // With three tabs the key for position 5 is not claimed and goes on to whatever else
        // handles it. Positions count from 1, the view model's from 0.
        if (position > m_vm->tabs().size()) return false;
        if (apply) m_vm->selectTabAt(position - 1);
        return true;
    case PaneKey::closeTab:
        if (!hasSelection) return false;
        if (apply) m_vm->closeSelectedTab();
        return true;
    case PaneKey::previousTab:
        if (!hasSelection) return false;
        if (apply) m_vm->selectPreviousTab();
        return true;
    case PaneKey::nextTab:
        if (!hasSelection) return false;
        if (apply) m_vm->selectNextTab();
        return true;
    case PaneKey::pageDown:
    case PaneKey::pageUp:
    case PaneKey::pageHome:
    case PaneKey::pageEnd: {
        // In a text field these keys move the cursor, so they are left to the field.
        if (!m_vm->isFocusedViewTab() || textHasFocus()) return false;
        // Parallel to the enum from pageDown to pageEnd: pageHome lies 2 after pageDown and picks
        // "home". Reordering either list means reordering the other.
        static const char* const names[] = {"pageDown", "pageUp", "home", "end"};
        if (apply) m_vm->pageScroll(QString::fromLatin1(names[int(k) - int(PaneKey::pageDown)]));
        return true;
    }
    case PaneKey::none:
        break;
    }
    if (auto* keys = dynamic_cast<PlaceholderKeys*>(m_content.data())) {
        // The override only claims the key; the placeholder's button is pressed on the key press.
        return keys->handlePlaceholderKey(*key, textHasFocus(), apply);
    }
    return false;
}

// Sees the events of the whole application while the pane is shown, so each case checks for itself
// whether the event concerns this pane. Returning true keeps the event from its target; clicks and
// focus changes are noted and passed on.
bool DetailTabView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area) {
        if (event->type() == QEvent::Resize) layoutOverlays();
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        QWidget* w = eventWidget(watched);
        if (w && (w == this || isAncestorOf(w))) m_vm->focusPane();
        break;
    }
    case QEvent::FocusIn: {
        // The pane commands act where the keyboard is: the keyboard moving into the pane makes it
        // the focused one. The keyboard coming back with its window or after a pop-up did not
        // move, and leaves the choice a click may have made meanwhile.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QWidget* w = eventWidget(watched);
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && w && (w == this || isAncestorOf(w)))
            m_vm->focusPane();
        break;
    }
    case QEvent::MouseButtonRelease:
        // Unlike the press, the release is not limited to this pane's widgets: one that lands
        // elsewhere in the application is reported too.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && eventWidget(watched)) {
            m_vm->mouseReleased();
        }
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // A tab dragged over the pane's content is for the pane's drop surfaces, never for a text
        // field underneath.
        if (m_vm->panes().draggedTabId() && isInContentArea(watched)) {
            // Ignored as well as swallowed: an event stopped here but left accepted would count as
            // the field agreeing to the drop.
            event->ignore();
            return true;
        }
        break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        QWidget* w = eventWidget(watched);
        // Each shown pane has such a filter, so the test for the focused pane decides which one
        // acts. Keys typed in other windows, such as dialogs, are left alone.
        if (!w || w->window() != window() || !m_vm->isFocused() || !isVisible()) break;
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary press and not trigger a
        // shortcut. Nothing is carried out yet, or the command would run twice, here and on the
        // press that follows.
        if (event->type() == QEvent::ShortcutOverride) {
            if (handleKey(key, false)) {
                event->accept();
                return true;
            }
            break;
        }
        if (handleKey(key, true)) {
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

#include "moc_DetailTabView.cpp"
