#pragma once

// What the view models of the note, password and spreadsheet editors show and answer alike: their
// saving state, the "Unsaved Changes" question with its three answers, the draft's confirmation,
// the pane focus, and the end of a screen of the edit's tab. The editor's kind core
// (EditorCore.h) keeps the state; the editor supplies its own way out, its save and why what it
// holds cannot be saved.
//
// Headless and GUI-thread only.

#include "Items/EditorState.h"

#include <QObject>
#include <QString>

#include <optional>

template <class Kind>
class EditorCore;

class ItemEditorVM : public QObject {
    Q_OBJECT
public:
    // A save travels, or one waits for it.
    bool isSaving() const;
    // The last save went out and did not save.
    bool lastSaveFailed() const { return core().saves().lastFailed(); }
    bool showCloseConfirm() const { return core().closing().isShown(); }
    bool closeReqFromTab() const { return core().closing().fromTab(); }
    bool shouldCloseAfterSave() const { return core().closing().closesAfterSave(); }
    bool draftUnconfirmed() const { return core().draftUnconfirmed(); }
    bool isPaneFocused() const { return core().isPaneFocused(); }
    // The user decided the edit's fate (left it, discarded it, or a save moved the tab on).
    bool isEnded() const { return core().session().isEnded(); }

    // A screen of the tab went; the session goes once neither a screen nor a save holds it.
    void detach();

    // ---- drafts
    // The user vouches for a draft written before the trust epoch.
    void confirmDraft() { core().confirmDraft(); }
    void discardDraft() { core().deleteDraft(); }
    // A pending draft is written now (the editor goes off screen).
    void flushDraft() { core().flushDraft(); }

    // Back (or its chord): leaves, after the question when there are changes. A save on its way
    // that carries everything the editor holds needs no question: the tab's session keeps the
    // save and its outcome.
    void requestClose();

    // ---- the three answers of the "Unsaved Changes" question
    void answerDontSave();
    void answerCancel() { core().answerCancel(); }
    void answerSave();

Q_SIGNALS:
    void changed();
    // The fields were set from outside (a restore, a server copy): the widgets show them anew.
    void fieldsReplaced();
    // The "Unsaved Changes" question is to be shown or hidden (`showCloseConfirm`).
    void closeConfirmChanged();
    // The title field should take the keyboard focus (a new item coming on screen).
    void titleFocusRequested();
    // A save that was started has run its end (or stopped without a result).
    void saveFinished();

protected:
    using QObject::QObject;

    virtual EditorCoreBase& core() = 0;
    virtual const EditorCoreBase& core() const = 0;
    // Leaves the editor without saving, the editor's own way.
    virtual void leaveEditor() { core().leave(); }
    // What leaving now would lose: the question asks about it.
    virtual bool changesToAskAbout() = 0;
    // Starts the editor's save.
    virtual void startSave() = 0;
    // Why what the editor holds cannot be saved as it stands, if it cannot.
    virtual std::optional<QString> whyNotSavable() const = 0;

    // A screen of the session comes on: true for the first on screen (which loads the edit).
    bool screenAppears() { return ++m_appearances == 1; }
    // A screen leaves: true for the last one on screen (which keeps the edit and its draft).
    bool screenDisappears() { return m_appearances > 0 && --m_appearances == 0; }
    int appearances() const { return m_appearances; }

private:
    template <class Kind>
    friend class EditorCore;
    // Deletes the editor state once nothing holds it (a screen went, or a save ended).
    void releaseIfUnheld();
    // Asks on the next turn for the title field to take the focus (a new item's editor).
    void focusTitleLater();

    int m_appearances = 0;
};
