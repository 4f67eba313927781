/*
 * Matches key events in the host's window against a list of bindings, using an event filter on the
 * whole application. A second filter, on the host itself, switches that one on at Show and off at
 * Hide. ShortcutOverride and KeyPress go through the same checks, but only KeyPress runs the
 * action.
 */
#include "Passwords/Editor/PswdEditorKeys.h"

#include "Platform/EventTarget.h"
#include "Platform/KeyMap.h"

#include <QApplication>
#include <QKeyEvent>

PswdEditorKeys::PswdEditorKeys(QWidget* host) : QObject(host), m_host(host)
{
    host->installEventFilter(this);
    // A host that is already visible sends no Show event to start from.
    if (host->isVisible()) setInstalled(true);
}

PswdEditorKeys::~PswdEditorKeys()
{
    setInstalled(false);
}

void PswdEditorKeys::bind(std::string_view id, std::function<void()> action, std::function<bool()> live)
{
    // The id is kept as a view, so its text must outlive this object.
    m_bindings.push_back({id, std::move(action), std::move(live)});
}

bool PswdEditorKeys::handle(const QKeyEvent& event, bool apply)
{
    // The first live match wins; one that is not live leaves the chord to later bindings.
    for (const Binding& b : m_bindings) {
        if (!KeyMap::matches(event, b.id)) continue;
        if (b.live && !b.live()) continue;
        if (apply) b.action();
        return true;
    }
    return false;
}

void PswdEditorKeys::setInstalled(bool installed)
{
    if (installed == m_installed || !qApp) return;
    m_installed = installed;
    if (installed) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool PswdEditorKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host) {
        if (event->type() == QEvent::Show) setInstalled(true);
        if (event->type() == QEvent::Hide) setInstalled(false);
        return false;
    }
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
    QWidget* w = eventWidget(watched);
    if (!w || !m_host || !m_host->isVisible() || w->window() != m_host->window()) return false;
    // Each press reaches the filter once for every object it passes; only the focus target counts.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == w->window() ? w != focus : w != w->window()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!handle(*key, event->type() == QEvent::KeyPress)) return false;
    // Accepting a ShortcutOverride makes Qt deliver the chord as a KeyPress instead of triggering
    // a shortcut.
    event->accept();
    return true;
}

#include "moc_PswdEditorKeys.cpp"
