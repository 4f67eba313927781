/*
 * Tracks, for one editor, which save is running or waiting, whether the close question shows, and
 * whether the tab still holds the edit session. The three parts share no state and never call each
 * other, so the code that drives them must pass facts across, such as the `saving` flag. A save
 * goes through start(), returned() and end(), in that order, with queue() possible in between.
 * Callbacks fire after the fields are set, so a listener reads the new state.
 */
#include "Items/EditorState.h"

#include "Items/EditSessions.h"

#include <utility>

// ---- SaveSequencer -----------------------------------------------------------------------------

void SaveSequencer::queue()
{
    // A second request while one waits changes nothing, so listeners hear only of the first.
    if (std::exchange(m_queued, true)) return;
    m_changed();
}

void SaveSequencer::start(bool shown)
{
    m_running = true;
    m_shown = shown;
    // An unshown save leaves the failure mark of the last shown one standing.
    if (!shown) return;
    m_lastFailed = false;
    m_changed();
}

void SaveSequencer::returned(bool saved)
{
    // Clearing `m_shown` below makes a repeated answer, or one for an unshown save, a no-op.
    if (!m_running || !m_shown) return;
    m_shown = false;
    if (!saved) m_lastFailed = true;
    m_changed();
}

bool SaveSequencer::end()
{
    m_running = false;
    m_shown = false;
    // The waiting mark is used up here, so the caller that gets true must start that save itself.
    if (!std::exchange(m_queued, false)) return false;
    m_changed();
    return true;
}

void SaveSequencer::forgetFailure()
{
    if (std::exchange(m_lastFailed, false)) m_changed();
}

// ---- CloseQuestion -----------------------------------------------------------------------------

void CloseQuestion::setShown(bool shown)
{
    if (shown == m_shown) return;
    m_shown = shown;
    m_shownChanged();
}

void CloseQuestion::ask()
{
    setShown(true);
}

void CloseQuestion::tabAsked(bool saving)
{
    m_fromTab = true;
    if (saving) {
        m_closeAfterSave = true;
        // Kept apart from `m_closeAfterSave` so that keepOpen() can tell a close asked for during
        // a save from a "Save" answer.
        m_closeWhenSaved = true;
        return;
    }
    setShown(true);
}

void CloseQuestion::hide()
{
    setShown(false);
}

void CloseQuestion::cancel()
{
    m_fromTab = false;
    setShown(false);
}

void CloseQuestion::saveChosen(bool isNew)
{
    m_closeAfterSave = m_fromTab || isNew;
}

void CloseQuestion::withdraw()
{
    m_fromTab = false;
    m_closeAfterSave = false;
    m_closeWhenSaved = false;
}

void CloseQuestion::keepOpen()
{
    m_closeAfterSave = false;
    // After tabAsked(true), this shows the question, and `m_fromTab` stays true, so a later
    // saveChosen(false) still closes the tab.
    if (std::exchange(m_closeWhenSaved, false) && m_fromTab) setShown(true);
}

void CloseQuestion::closed()
{
    m_fromTab = false;
    m_closeWhenSaved = false;
}

// ---- TabSession --------------------------------------------------------------------------------

TabSession::TabSession(EditSessions& sessions, QObject* owner) : m_sessions(sessions), m_owner(owner) {}

TabSession::~TabSession()
{
    if (m_kept && m_owner) m_sessions.remove(m_session);
}

void TabSession::keepForTab(QObject* session, const QString& key)
{
    m_session = session;
    m_heldByTab = true;
    if (key.isEmpty()) return;
    m_kept = true;
    // An ended session is marked as kept but not registered; resume() can register it later.
    if (!m_ended) m_sessions.add(key, session);
}

void TabSession::keepAlsoAs(const QString& key)
{
    if (m_kept && !m_ended) m_sessions.add(key, m_session);
}

void TabSession::forget()
{
    if (m_kept && m_owner) m_sessions.remove(m_session);
    m_kept = false;
}

bool TabSession::detachScreen(bool saving)
{
    if (m_screens > 0) --m_screens;
    return !isHeld(saving);
}

bool TabSession::releaseIfUnheld(bool saving)
{
    // Clearing `m_heldByTab` below lets this return true once per keepForTab(), so the owner is
    // not told twice to delete itself.
    if (!m_heldByTab || isHeld(saving)) return false;
    forget();
    m_heldByTab = false;
    return true;
}

void TabSession::end()
{
    if (m_ended) return;
    m_ended = true;
    // `m_kept` stays true, unlike in forget(), because resume() relies on it to register the
    // session again.
    if (m_kept && m_owner) m_sessions.remove(m_session);
}

void TabSession::resume(const QString& key, bool tabEdits)
{
    if (!m_ended || !tabEdits || m_sessions.find(key)) return;
    m_ended = false;
    if (m_kept) m_sessions.add(key, m_session);
}

// ---- EditorCoreBase ----------------------------------------------------------------------------

EditorCoreBase::EditorCoreBase(EditSessions& sessions, QObject* vm, PaneId paneId, WaysOut waysOut,
                               std::function<void()> changed, std::function<void()> closeConfirmChanged)
    : m_changed(std::move(changed)),
      m_saves(m_changed),
      m_close(std::move(closeConfirmChanged)),
      m_session(sessions, vm),
      m_waysOut(std::move(waysOut)),
      m_paneId(paneId)
{
}

EditorCoreBase::~EditorCoreBase() = default;

void EditorCoreBase::setPaneFocused(bool focused)
{
    if (focused == m_isPaneFocused) return;
    m_isPaneFocused = focused;
    m_changed();
}
