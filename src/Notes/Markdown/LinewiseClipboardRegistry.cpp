/*
 * Shares one linewise clipboard text among the registered editor pages. Each entry carries the
 * generation of its latest registration; clear() moves the generation on, so a receiver must
 * register again before publish() accepts its text.
 */
#include "Notes/Markdown/LinewiseClipboardRegistry.h"

#include <algorithm>

LinewiseClipboardRegistry& LinewiseClipboardRegistry::shared()
{
    static LinewiseClipboardRegistry registry;
    return registry;
}

void LinewiseClipboardRegistry::prune()
{
    std::erase_if(m_receivers, [](const Entry& e) { return e.object.isNull(); });
}

void LinewiseClipboardRegistry::registerReceiver(LinewiseClipboardReceiver* receiver)
{
    prune();
    auto it = std::find_if(m_receivers.begin(), m_receivers.end(),
                           [receiver](const Entry& e) { return e.receiver == receiver; });
    if (it == m_receivers.end()) {
        m_receivers.push_back({receiver->linewiseReceiverObject(), receiver, m_generation});
    } else {
        it->generation = m_generation;
    }
    // A page that registers late catches up here; with no current text it is told nothing.
    if (m_currentText && receiver->hasLivePage()) receiver->setPageLinewiseText(m_currentText);
}

bool LinewiseClipboardRegistry::publish(const QString& text, LinewiseClipboardReceiver* sender)
{
    prune();
    const auto it = std::find_if(m_receivers.begin(), m_receivers.end(),
                                 [sender](const Entry& e) { return e.receiver == sender; });
    // Registered at generation 3, then clear() makes it 4: the sender is refused and m_currentText
    // stays unchanged.
    if (it == m_receivers.end() || it->generation != m_generation) return false;
    m_currentText = text;
    // Iterates over a copy, so a receiver that registers or unregisters during its call cannot
    // invalidate the loop.
    for (const Entry& e : std::vector<Entry>(m_receivers)) {
        if (e.receiver != sender && e.object && e.receiver->hasLivePage()) e.receiver->setPageLinewiseText(text);
    }
    return true;
}

void LinewiseClipboardRegistry::unregisterReceiver(LinewiseClipboardReceiver* receiver)
{
    std::erase_if(m_receivers, [receiver](const Entry& e) { return e.receiver == receiver || e.object.isNull(); });
}

void LinewiseClipboardRegistry::clear()
{
    prune();
    // Moved on before the calls below, so that a receiver registering again from within one gets
    // the new generation.
    ++m_generation;
    m_currentText.reset();
    for (const Entry& e : std::vector<Entry>(m_receivers)) {
        if (e.object && e.receiver->hasLivePage()) e.receiver->setPageLinewiseText(std::nullopt);
    }
}
