#pragma once

// The state an editor (note, password, spreadsheet) keeps about its save and its close, in three
// small parts that know nothing of the item kind:
// - SaveSequencer: one save runs at a time, and one more may wait behind it;
// - CloseQuestion: the "Unsaved Changes" question, whether the tab strip asked to close the tab,
//   and whether the running save is to close it;
// - TabSession: the edit session's place in its tab (the screens that show it, the key the tab
//   keeps it under, and whether the user has decided the edit's fate).
// EditorCoreBase holds the three for one editor; the editor core of a kind (EditorCore.h) runs
// them.
//
// Headless and GUI-thread only.

#include "Tabs/DetailTabType.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class EditSessions;

class SaveSequencer {
public:
    // `changed`: what the editor shows of its saves changed (saving, waiting, failed).
    explicit SaveSequencer(std::function<void()> changed) : m_changed(std::move(changed)) {}

    // A save travels (shown or not); it holds the edit session until it ends.
    bool isRunning() const { return m_running; }
    // The running save is one the editor shows, and its answer is not back yet.
    bool isShown() const { return m_running && m_shown; }
    // A save asked for while another ran waits for it to end.
    bool isQueued() const { return m_queued; }
    // The last save the editor showed went out and came back without saving; until the next.
    bool lastFailed() const { return m_lastFailed; }

    // A save asked for while one runs waits behind it (one waits at most).
    void queue();
    // A save goes out; `shown`: the editor shows it as saving (a save of its own accord, such as
    // the one after archiving on open, is not shown).
    void start(bool shown);
    // The running save's answer is back: `saved` or not. It still runs until end().
    void returned(bool saved);
    // The running save ended; true when the save that waited behind it is to go now.
    bool end();
    // The editor says why it does not save, not that the last save failed.
    void forgetFailure();

private:
    std::function<void()> m_changed;
    bool m_running = false;
    bool m_shown = false;
    bool m_queued = false;
    bool m_lastFailed = false;
};

class CloseQuestion {
public:
    // `shownChanged`: the question is to be shown or hidden.
    explicit CloseQuestion(std::function<void()> shownChanged) : m_shownChanged(std::move(shownChanged)) {}

    bool isShown() const { return m_shown; }
    // The tab strip asked to close the editor's tab (not the editor's own way back).
    bool fromTab() const { return m_fromTab; }
    // A save that ends with nothing changed since it went out closes the tab.
    bool closesAfterSave() const { return m_closeAfterSave; }

    // Leaving with changes: the question shows.
    void ask();
    // The tab strip asked to close the tab. While a save travels (`saving`) the tab closes once it
    // is saved, with no question about what that save writes; else the question shows.
    void tabAsked(bool saving);
    // An answer was given: the question goes.
    void hide();
    // "Cancel": the question goes and the tab strip's request is forgotten.
    void cancel();
    // "Save": the save closes the tab when the tab strip asked or the item is new.
    void saveChosen(bool isNew);
    // The close cannot go on (the save was refused or failed, or what the editor holds cannot be
    // saved): a later save keeps the editor open as usual.
    void withdraw();
    // More was typed while the save travelled: that save closes nothing, and a close the tab
    // strip asked for meanwhile asks about the new changes now.
    void keepOpen();
    // The tab closes or the edit is left: no request is pending any more.
    void closed();

private:
    void setShown(bool shown);

    std::function<void()> m_shownChanged;
    bool m_shown = false;
    bool m_fromTab = false;
    bool m_closeAfterSave = false;
    // The tab strip asked to close the tab while a save travelled: it closes with that save.
    bool m_closeWhenSaved = false;
};

class TabSession {
public:
    // `sessions`: where the tab keeps its edit session, in the view model `owner`; once that has
    // gone the session leaves no mark in it.
    TabSession(EditSessions& sessions, QObject* owner);
    ~TabSession();
    TabSession(const TabSession&) = delete;
    TabSession& operator=(const TabSession&) = delete;

    // Keeps `session` (the editor state) as its tab's edit session under `key`, the edited item's
    // id or a new item's tab uuid (an empty key: the session lives only while held).
    void keepForTab(QObject* session, const QString& key);
    // The session is also its tab's under `key` (a new item once created).
    void keepAlsoAs(const QString& key);
    // The tab keeps the session no longer: its next screen starts a session of its own.
    void forget();

    void attachScreen() { ++m_screens; }
    // A screen of the tab went; true when nothing holds the session any more (no screen shows
    // it and no save of it travels, `saving`).
    bool detachScreen(bool saving);
    int screenCount() const { return m_screens; }
    bool isHeld(bool saving) const { return m_screens > 0 || saving; }
    // True when the tab held the session and nothing holds it any more: it is let go of (no
    // screen of the tab finds it again) and its owner deletes it.
    bool releaseIfUnheld(bool saving);

    // The user decided the edit's fate: left it, discarded it, or a save took the tab on. The
    // tab's next edit is a session of its own.
    void end();
    bool isEnded() const { return m_ended; }
    // Input reached a session the user had left while its item is edited in a tab again under
    // `key` (`tabEdits`) and no other session edits it there: it is that tab's edit once more.
    void resume(const QString& key, bool tabEdits);

private:
    EditSessions& m_sessions;
    QPointer<QObject> m_owner;
    QObject* m_session = nullptr;
    int m_screens = 0;
    bool m_ended = false;
    bool m_kept = false;       // the tab keeps the session under a key
    bool m_heldByTab = false;  // the session lives while a screen of its tab or a save holds it
};

// The state parts of one editor, and the answers and draft steps its kind's core supplies. The
// editor's view model reads the state from here (ItemEditorVM).
class EditorCoreBase {
public:
    // The ways out of the editor's tab, which a further screen of the tab may replace.
    struct WaysOut {
        std::function<void()> onDismiss;  // closes the tab
        std::function<void(const DetailTabType& saved)> onSavedAndClose;
    };

    EditorCoreBase(EditSessions& sessions, QObject* vm, PaneId paneId, WaysOut waysOut,
                   std::function<void()> changed, std::function<void()> closeConfirmChanged);
    virtual ~EditorCoreBase();
    EditorCoreBase(const EditorCoreBase&) = delete;
    EditorCoreBase& operator=(const EditorCoreBase&) = delete;

    const SaveSequencer& saves() const { return m_saves; }
    const CloseQuestion& closing() const { return m_close; }
    const TabSession& session() const { return m_session; }
    bool isPaneFocused() const { return m_isPaneFocused; }
    PaneId paneId() const { return m_paneId; }
    bool draftUnconfirmed() const { return m_draftUnconfirmed; }
    // A save travels and the editor holds nothing it does not carry: leaving needs no question.
    bool saveCarriesAll() const { return m_saves.isRunning() && m_runningUnchanged && m_runningUnchanged(); }

    // A screen of the tab went: true when nothing holds the session any more.
    bool detachScreen() { return m_session.detachScreen(m_saves.isRunning()); }
    bool releaseIfUnheld() { return m_session.releaseIfUnheld(m_saves.isRunning()); }

    // The pane focus moved: the editor's chords work while its pane has it.
    void setPaneFocused(bool focused);
    // Leaving with changes: the question shows.
    void askToClose() { m_close.ask(); }
    // A save the user asked for will not happen (a question before it was declined, a choice
    // is left to make): a "Save" answer's wish to close with it is over.
    void withdrawClose() { m_close.withdraw(); }

    // ---- what the kind's core supplies
    virtual void confirmDraft() = 0;
    virtual void deleteDraft() = 0;
    virtual void flushDraft() = 0;
    // Leaves without saving: an edit back to its detail, a new item's tab closed.
    virtual void leave() = 0;
    // The three answers of the "Unsaved Changes" question; `leaveEditor` is the editor's own way
    // out, `whyNot` why what it holds cannot be saved, `save` its save.
    virtual void answerDontSave(const std::function<void()>& leaveEditor) = 0;
    virtual void answerCancel() = 0;
    virtual void answerSave(const std::optional<QString>& whyNot, const std::function<void()>& save) = 0;

protected:
    std::function<void()> m_changed;
    SaveSequencer m_saves;
    CloseQuestion m_close;
    TabSession m_session;
    WaysOut m_waysOut;
    PaneId m_paneId;
    bool m_isPaneFocused = true;
    bool m_draftUnconfirmed = false;
    // Whether the editor holds just what the running save sent.
    std::function<bool()> m_runningUnchanged;
};
