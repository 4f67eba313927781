/*
 * Sorts key presses for an edit that waits for its item. The const take only classifies a press,
 * and apply carries the answer out, so a caller can ask without changing anything. The wait begins
 * with ask and ends in finish.
 */
#include "Tabs/EditAskedWhileLoading.h"

#include "Platform/KeyMap.h"

#include <QKeySequence>

#include <utility>

namespace {

bool isEditChord(const QKeyEvent& key)
{
    // The chord of the item views' Edit.
    static const QKeySequence edit = KeyMap::foldedSequence(KeyMap::parse(u"⌘E"));
    return KeyMap::matches(key, edit);
}

// Typing: text, a line break or a Backspace, with no command modifier. Navigation, Tab and the
// chords go on to whatever has the keyboard.
bool isTyping(const QKeyEvent& key)
{
    // Shift is not in the mask, so capitals count as typing.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace: return true;
    default: break;
    }
    const QString text = key.text();
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

}  // namespace

EditAskedWhileLoading::Take EditAskedWhileLoading::take(const QKeyEvent& key, const QString& tabId, bool loading,
                                                        bool editing) const
{
    // With no edit waiting, only the chord on a loading tab is taken.
    if (!m_tabId) return loading && isEditChord(key) ? Take::ask : Take::pass;
    if (*m_tabId != tabId || editing) return Take::pass;
    if (isEditChord(key)) return Take::ask;
    if (key.key() == Qt::Key_Escape && !(key.modifiers() & ~Qt::KeypadModifier)) return Take::cancel;
    return isTyping(key) ? Take::keep : Take::pass;
}

void EditAskedWhileLoading::apply(Take take, const QKeyEvent& key, const QString& tabId)
{
    switch (take) {
    case Take::pass: return;
    case Take::ask:
        // Asking again on the same tab keeps the keys typed so far.
        if (m_tabId == tabId) return;
        m_tabId = tabId;
        m_keys.clear();
        return;
    // The event belongs to the caller, so a clone is kept.
    case Take::keep: m_keys.push_back(std::unique_ptr<QKeyEvent>(key.clone())); return;
    case Take::cancel: finish(); return;
    }
}

std::vector<std::unique_ptr<QKeyEvent>> EditAskedWhileLoading::finish()
{
    m_tabId.reset();
    // The exchange leaves the list empty, so the next edit starts without these keys.
    return std::exchange(m_keys, {});
}
