#include "App/WindowKeyRouter.h"

#include "App/MainWindowVM.h"
#include "Platform/EventTarget.h"
#include "Platform/KeyMap.h"
#include "Tabs/DetailSearchKeys.h"
#include "Tabs/DetailSearchState.h"
#include "Tabs/ScreenKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// The whole-number value 1 to 9 of the key (keypad and other scripts' digits included), or 0.
int digitOf(const QKeyEvent& e)
{
    if (e.key() >= Qt::Key_0 && e.key() <= Qt::Key_9) return e.key() - Qt::Key_0;
    const QString text = e.text();
    if (text.isEmpty()) return 0;
    const int v = text.at(0).digitValue();
    return v >= 1 && v <= 9 ? v : 0;
}

}  // namespace

WindowKeyRouter::WindowKeyRouter(MainWindowVM& window, DetailSearchState& search, QObject* parent)
    : QObject(parent), m_window(window), m_search(&search)
{
}

WindowKeyRouter::~WindowKeyRouter()
{
    remove();
}

bool WindowKeyRouter::isTextControl(const QObject* o)
{
    return qobject_cast<const QLineEdit*>(o) || qobject_cast<const QTextEdit*>(o) ||
           qobject_cast<const QPlainTextEdit*>(o);
}

bool WindowKeyRouter::searchKeyWouldAct(const QKeyEvent& e) const
{
    const auto target = m_search->searchShortcutTarget();
    if (!target) return false;
    if (KeyMap::matches(e, "window.searchFocus") || KeyMap::matches(e, "window.searchNext") ||
        KeyMap::matches(e, "window.searchPrevious"))
        return true;
    return KeyMap::matches(e, "window.searchClear") &&
           (m_search->isTarget(target->tabId, target->pane) || m_search->hasQuery(target->tabId));
}

bool WindowKeyRouter::handleKeyDown(const QKeyEvent& e, bool textHasFocus, bool apply)
{
    MainWindowHooks& hooks = m_window.hooks();
    if (KeyMap::matches(e, "window.reopenClosedTab")) {
        if (apply && hooks.reopenClosedTab) hooks.reopenClosedTab();
        return true;
    }
    if (m_search && m_search->searchShortcutTarget()) {
        if (!apply && searchKeyWouldAct(e)) return true;
        if (apply && DetailSearchKeys::handle(e, *m_search)) return true;
    }
    if (KeyMap::modsAre(e.modifiers(), KeyMap::Control)) {
        // With a text control focused the key belongs to it; every other Control-only key passes.
        if (textHasFocus) return false;
        const int digit = digitOf(e);
        if (digit == 0) return false;
        if (apply && hooks.toggleTagFilter) hooks.toggleTagFilter(digit - 1);
        return true;
    }
    if (KeyMap::modsAre(e.modifiers(), KeyMap::Control | KeyMap::Command)) {
        const int digit = digitOf(e);
        for (MenuItem m : allMenuItems) {
            if (menuItemPosition(m) != digit) continue;
            if (apply) m_window.selectSection(m);
            return true;
        }
    }
    return false;
}

void WindowKeyRouter::handleMouseDown(QWidget* focus, QWidget* hit)
{
    if (!focus || !isTextControl(focus)) return;
    // The widget the click gives the keyboard to, found the way the toolkit finds it: the first
    // one from the hit widget up that takes focus by clicks. A click inside a text control is that
    // control's normal focus change; a click that gives the focus to nothing (a toolbar button
    // that takes none, a label, empty space) leaves the keyboard where it was.
    for (QWidget* w = hit; w; w = w->parentWidget()) {
        if (isTextControl(w) || w == focus) return;
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            focus->clearFocus();
            return;
        }
        if (w->isWindow()) return;
    }
}

void WindowKeyRouter::install(QWidget* window)
{
    m_watched = window;
    if (m_installed) return;
    qApp->installEventFilter(this);
    m_installed = true;
}

void WindowKeyRouter::remove()
{
    if (!m_installed) return;
    qApp->removeEventFilter(this);
    m_installed = false;
}

bool WindowKeyRouter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        QWidget* w = eventWidget(watched);
        if (!w || !m_watched || w->window() != m_watched) break;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return and Enter press the button that has the keyboard, as Space does by itself.
        if (QAbstractButton* button = ScreenKeys::focusedButtonPressedBy(*key); button && key->key() != Qt::Key_Space) {
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) button->click();
            event->accept();
            return true;
        }
        const bool textFocus = isTextControl(QApplication::focusWidget());
        if (event->type() == QEvent::ShortcutOverride) {
            // Claimed before the application's shortcuts; acted on at the key press that follows.
            if (handleKeyDown(*key, textFocus, false)) {
                event->accept();
                return true;
            }
            break;
        }
        if (handleKeyDown(*key, textFocus, true)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        QWidget* w = eventWidget(watched);
        if (!w || !m_watched || w->window() != m_watched) break;
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) handleMouseDown(QApplication::focusWidget(), w);
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

#include "moc_WindowKeyRouter.cpp"
