#pragma once

// The editing state of one note editor (an existing note's edit tab or a new note's tab): the
// title, body and tags being edited against the base the edit started from, the live values the
// notes view model keeps for other editors of the same note, the encrypted drafts that let an
// edit survive a closed tab or a restart, saving, the close paths with their question, and the
// two ways out of a note whose server history cannot be proved.
//
// A save runs once at a time: a second request while one is in flight waits for it and then
// writes what the editor holds by then. A save sends the values as they were when it started;
// what is typed while it travels stays in the editor and in the draft, and the draft is dropped
// only when nothing changed since the send.
//
// It is the edit session of its tab: every screen the tab shows attaches to the same one
// (attach()), so that a screen shown while a save travels shows it running and its typing is
// what the save's end finds.
//
// Headless and GUI-thread only; the editor widget draws from it and forwards input to it.

#include "Items/EditorCore.h"
#include "Notes/NoteEditorKind.h"
#include "Notes/NotesVM.h"
#include "Tabs/DetailTabType.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class DraftMgr;

class NoteFormVM : public ItemEditorVMOf<NoteEditorKind> {
    Q_OBJECT
public:
    // What a save of an existing note asks before it writes: which title to keep when another
    // device renamed the note too, and whether to write conflict blocks still in the text.
    enum class SaveQuestion { none, titleChoice, conflictBlocks };

    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY changed)
    Q_PROPERTY(QStringList tags READ tags WRITE setTags NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(int wordCount READ wordCount NOTIFY changed)
    Q_PROPERTY(bool draftUnconfirmed READ draftUnconfirmed NOTIFY changed)
    Q_PROPERTY(bool isPaneFocused READ isPaneFocused NOTIFY changed)

public:
    struct Inputs {
        std::optional<NoteData> noteData;  // nothing for a new note
        PaneId paneId = PaneId::left;
        std::optional<QString> tabId;        // a new note's tab uuid
        std::optional<QString> detailTabId;  // "note_<id>" or "new_note_<uuid>"
        std::function<void()> onDismiss;     // closes the form's tab
        std::function<void(const DetailTabType& saved)> onSavedAndClose;
    };

    static constexpr qint64 draftDelayMs = 350;

    // `drafts` defaults to the shared draft manager.
    NoteFormVM(NotesVM& vm, Inputs inputs, DraftMgr* drafts = nullptr, QObject* parent = nullptr);
    ~NoteFormVM() override;

    // The edit session of the tab `inputs` names, for a screen of that tab: the one the tab keeps
    // (another screen shows it, or a save of it travels), else a new one the tab keeps from now on.
    // The screen detaches when it goes; the session goes once neither a screen nor a save holds it.
    static NoteFormVM* attach(NotesVM& vm, Inputs inputs, DraftMgr* drafts = nullptr);

    // ---- state
    const QString& title() const { return m_title; }
    const QString& content() const { return m_content; }
    const QStringList& tags() const { return m_tags; }
    const QString& origTitle() const { return m_origTitle; }
    const QString& origContent() const { return m_origContent; }
    const QStringList& origTags() const { return m_origTags; }
    int wordCount() const { return m_wordCount; }
    const std::optional<NoteData>& noteData() const { return m_in.noteData; }
    const std::optional<NoteData>& workingData() const { return m_workingData; }
    PaneId paneId() const { return m_in.paneId; }

    // The note the form edits: the working copy once set, else the tab's note.
    std::optional<NoteData> effectiveNote() const { return m_workingData ? m_workingData : m_in.noteData; }
    bool editsExistingNote() const { return effectiveNote().has_value(); }
    // The file id of the edited note, else the new note's tab uuid.
    QString itemId() const;
    // The id the toolbar, the web editor and their notifications share.
    std::optional<QString> editorTabId() const { return m_in.detailTabId ? m_in.detailTabId : m_in.tabId; }
    bool hasChanges() const;
    // A title and a body that are not blank (line breaks count as content).
    bool canSave() const;
    // The chain-recovery entry of the edited note, while there is one.
    std::optional<NoteChainRecoveryState> recovery() const;
    // The note's version as the tab was opened, for an existing note.
    std::optional<qint64> openedVersion() const;
    // The question a save asks while it asks.
    SaveQuestion saveQuestion() const { return m_saveQuestion; }
    // The title another device gave the note while the user renamed it too, while the user has
    // not chosen.
    std::optional<QString> otherTitle() const;

    // ---- input
    void setTitle(const QString& title);
    void setContent(const QString& content);
    void setTags(const QStringList& tags);
    // The tab's note was replaced (a server change the view model applied).
    void setNoteData(const NoteData& data);

    // ---- lifecycle
    // A screen of the session comes on or leaves the screen; the first to come loads the edit,
    // the last to leave keeps it in the view model and the draft.
    void appear();
    void disappear();

    // ---- saving
    // Waits for a save in flight; does nothing when the note cannot be saved.
    QCoro::Task<void> save();
    // The answers of a save's question: the user's title, the other device's, writing the
    // conflict blocks as they are, or no save.
    void keepMyTitle();
    void useOtherTitle();
    void saveWithConflictBlocks();
    void cancelSave();

    // ---- chain recovery
    QCoro::Task<void> saveConflictCopy();
    void discardAndLoadRemote();
    void loadServerCopy(const NoteData& remote);

Q_SIGNALS:
    // A save's question is to be shown or hidden (`saveQuestion`).
    void saveQuestionChanged();

private:
    struct Sent {
        QString title, content;  // as the editor held them
        QStringList tags;
        QString sentTitle, sentContent;  // as they went to the server
    };
    bool changesToAskAbout() override { return hasChanges(); }
    void startSave() override { save(); }
    std::optional<QString> whyNotSavable() const override;

    void fieldsChanged();
    void persistDraft();
    // The question a save must ask before it writes what the editor holds, if any.
    SaveQuestion questionBeforeSave() const;
    void setSaveQuestion(SaveQuestion q);
    bool unchangedSince(const Sent& sent) const;
    // The steps of this editor's save on the core's save road.
    Core::SaveSteps saveSteps();
    // Typed while the save travelled: the edit goes on over the saved version, or as an edit of
    // the created note.
    void editOnSaved(const NoteData& saved, bool merged);
    void editOnCreated(const NoteData& created);
    QVariantMap draftFields() const;
    // Applies what was typed since `sent` onto the version a save's merge produced.
    void rebaseOnto(const NoteData& merged, const Sent& sent);
    void setFields(const QString& title, const QString& content, const QStringList& tags);
    // A further screen of the tab attaches with the inputs of its pane and tab.
    void takeScreenInputs(Inputs in);

    NotesVM& m_vm;
    Inputs m_in;
    DraftMgr* m_drafts;
    QString m_title, m_content;
    QStringList m_tags;
    QString m_origTitle, m_origContent;
    QStringList m_origTags;
    // What the last save took from the editor.
    std::optional<Sent> m_sending;
    int m_wordCount = 0;
    SaveQuestion m_saveQuestion = SaveQuestion::none;
    // The user agreed to write the conflict blocks: the next save does.
    bool m_blocksAccepted = false;
    std::optional<NoteData> m_workingData;
    QList<quint64> m_observers;
};
