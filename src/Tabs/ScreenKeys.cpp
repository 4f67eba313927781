/*
 * Matches key presses in the host's window against a list of bindings, through an event filter on
 * the application that is in place only while the host is shown. A key comes in two passes:
 * accepting the ShortcutOverride claims it, so that Qt delivers a KeyPress instead of firing a
 * shortcut, and the action runs on that KeyPress.
 */
#include "Tabs/ScreenKeys.h"

#include "Platform/EventTarget.h"
#include "Platform/KeyMap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

ScreenKeys::ScreenKeys(QWidget* host) : QObject(host), m_host(host)
{
    host->installEventFilter(this);
    // A host that is already visible sends no Show event now, so the filter has to be installed
    // here.
    if (host->isVisible()) setInstalled(true);
}

ScreenKeys::~ScreenKeys()
{
    setInstalled(false);
}

void ScreenKeys::bind(const QKeySequence& keys, std::function<void()> action, std::function<bool()> live)
{
    m_bindings.push_back({keys, std::move(action), std::move(live)});
}

void ScreenKeys::bindDesigned(QStringView designed, std::function<void()> action, std::function<bool()> live)
{
    bind(KeyMap::foldedSequence(KeyMap::parse(designed)), std::move(action), std::move(live));
}

QAbstractButton* ScreenKeys::focusedButtonPressedBy(const QKeyEvent& event)
{
    const int key = event.key();
    if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) return nullptr;
    // Enter on the number pad carries KeypadModifier, which must not count as a modifier held
    // down.
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    return button && button->isEnabled() && button->isVisible() ? button : nullptr;
}

bool ScreenKeys::handle(const QKeyEvent& event, bool apply)
{
    if (focusedButtonPressedBy(event)) return false;
    for (const Binding& b : m_bindings) {
        if (!KeyMap::matches(event, b.keys)) continue;
        // A binding that is not live does not end the search: a later one with the same keys can
        // still take the press.
        if (b.live && !b.live()) continue;
        if (apply) b.action();
        return true;
    }
    return false;
}

void ScreenKeys::setInstalled(bool installed)
{
    if (installed == m_installed || !qApp) return;
    m_installed = installed;
    if (installed) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool ScreenKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host) {
        if (event->type() == QEvent::Show) setInstalled(true);
        if (event->type() == QEvent::Hide) setInstalled(false);
        // The host itself may have the keyboard (a view takes it after a tab switch or a save):
        // its keys are the screen's like those of any widget inside it.
    }
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
    QWidget* w = eventWidget(watched);
    if (!w || !m_host || !m_host->isVisible() || w->window() != m_host->window()) return false;
    // Each press reaches the filter once for every object it passes; only the focus target counts.
    QWidget* focus = QApplication::focusWidget();
    // With the focus in this window only the focused widget passes; otherwise only the window
    // itself does.
    if (focus && focus->window() == w->window() ? w != focus : w != w->window()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!handle(*key, event->type() == QEvent::KeyPress)) return false;
    event->accept();
    return true;
}

#include "moc_ScreenKeys.cpp"
