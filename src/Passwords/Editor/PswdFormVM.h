#pragma once

// The editing state of one password editor (an existing password's edit tab or a new password's
// tab): the six working values against the baseline the edit started from, the live values the
// passwords view model keeps so that a tab shown again finds them, the encrypted drafts that let
// an edit survive a closed tab or a restart, the link check of the website field, saving, and
// the close paths with their question.
//
// A save runs once at a time: a second request while one is in flight waits for it. A save
// sends the values as they were when it started; what is typed while it travels stays in the
// editor and in the draft, and the draft is dropped only when nothing changed since the send.
//
// It is the edit session of its tab: every screen the tab shows attaches to the same one
// (attach()), so that a screen shown while a save travels shows it running and its typing is
// what the save's end finds.
//
// Secrets: the password and the notes never reach a log line from here.
//
// Headless and GUI-thread only; the editor widget draws from it and forwards input to it.

#include "Items/EditorCore.h"
#include "Passwords/PswdEditorKind.h"
#include "Passwords/PswdsVM.h"
#include "Tabs/DetailTabType.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class DraftMgr;
class TrustGate;

class PswdFormVM : public ItemEditorVMOf<PswdEditorKind> {
    Q_OBJECT
public:
    // Keyboard focus targets, in focus order.
    enum class Field { title, url, username, password, notes };

    struct Inputs {
        std::optional<PswdData> pswdData;  // nothing for a new password
        PaneId paneId = PaneId::left;
        std::optional<QString> tabId;      // a new password's tab uuid
        QString detailTabId;               // "password_<id>" or "new_password_<uuid>"
        QString prefillTitle;
        QString prefillUrl;
        std::function<void(const DetailTabType& saved)> onSavedAndClose;
        std::function<void()> onDismiss;
    };

    static constexpr qint64 draftDelayMs = 350;

    // `drafts` and `trust` default to the shared ones.
    PswdFormVM(PswdsVM& vm, Inputs inputs, DraftMgr* drafts = nullptr, TrustGate* trust = nullptr,
               QObject* parent = nullptr);
    ~PswdFormVM() override;

    // The edit session of the tab `inputs` names, for a screen of that tab: the one the tab keeps
    // (another screen shows it, or a save of it travels), else a new one the tab keeps from now on.
    // The screen detaches when it goes; the session goes once neither a screen nor a save holds it.
    static PswdFormVM* attach(PswdsVM& vm, Inputs inputs, DraftMgr* drafts = nullptr, TrustGate* trust = nullptr);

    // ---- state
    const QString& title() const { return m_values.title; }
    const QString& url() const { return m_values.url; }
    const QString& username() const { return m_values.username; }
    const QString& password() const { return m_values.password; }
    const QString& notes() const { return m_values.notes; }
    const QStringList& tags() const { return m_values.tags; }
    const PswdEditSnapshot& values() const { return m_values; }
    const PswdEditSnapshot& baseline() const { return m_orig; }
    bool showPswd() const { return m_showPswd; }
    bool showPswdGenerator() const { return m_showPswdGenerator; }
    const QString& urlConvertedFrom() const { return m_urlConvertedFrom; }
    std::optional<Field> focusedField() const { return m_focusedField; }
    const std::optional<PswdData>& pswdData() const { return m_in.pswdData; }
    const std::optional<PswdData>& workingData() const { return m_workingData; }
    PaneId paneId() const { return m_in.paneId; }
    const std::optional<QString>& tabId() const { return m_in.tabId; }

    // The password being edited: the working copy once set, else the tab's password.
    std::optional<PswdData> editedPswd() const { return m_workingData ? m_workingData : m_in.pswdData; }
    bool isEditMode() const { return editedPswd().has_value(); }
    bool hasChanges() const { return m_values != m_orig; }
    // The title without blanks around it is not empty (line breaks are not blanks).
    bool canSave() const;
    // The version of the password the tab was opened with, in an edit.
    std::optional<qint64> shownVersion() const;
    // The view model's live values of the edited password, when it keeps some.
    std::optional<PswdEditSnapshot> liveSnapshot() const;
    // The other device's value of the user name or the password, while the user changed it too
    // and has not chosen (the field holds the user's value meanwhile).
    std::optional<QString> otherValue(PswdChoiceField field) const;

    // ---- input
    void setTitle(const QString& v);
    void setUrl(const QString& v);
    void setUsername(const QString& v);
    void setPassword(const QString& v);
    void setNotes(const QString& v);
    void setTags(const QStringList& v);
    // Keyboard focus moved (nothing: left the form's fields). Leaving the website field replaces
    // a full link by its host name.
    void setFocusedField(std::optional<Field> field);
    // Return in a single-line field: the next field of the chain, or nothing after the password.
    static std::optional<Field> nextField(Field field);
    void toggleShowPswd();
    void setShowPswdGenerator(bool show);
    // The generator sheet's chosen password replaces the typed one and is shown in clear.
    void acceptGeneratedPswd(const QString& generated);
    // The tab's password was replaced (a merge, a server update).
    void setPswdData(const PswdData& data);
    // The choice of a field changed on both devices: the form's value stays, or the other
    // device's replaces it.
    void keepMine(PswdChoiceField field);
    void useTheirs(PswdChoiceField field);

    // ---- link of the website field
    // Whether the link may be opened: any text of a new password; in an edit only the stored
    // link of a password whose list record and trust verdict are verified.
    bool canOpenLink(const QString& link) const;
    // Checks again and opens the link in the browser.
    void openLink(const QString& link);
    void copyUsername() const;
    void copyPassword() const;

    // ---- lifecycle
    // A screen of the session comes on or leaves the screen; the first to come loads the edit,
    // the last to leave keeps it in the view model and the draft.
    void appear();
    void disappear();

    // ---- saving
    // Waits for a save in flight; does nothing when the title is blank.
    QCoro::Task<void> beginSave();

Q_SIGNALS:
    void generatorRequested();

private:
    bool changesToAskAbout() override { return hasChanges(); }
    void startSave() override { beginSave(); }
    std::optional<QString> whyNotSavable() const override;

    void fieldsChanged();
    void persistDraft();
    void onEditStateChanged();
    void takeSnapshot(const PswdEditSnapshot& s);
    void normaliseUrl();
    // The steps of this editor's save on the core's save road.
    Core::SaveSteps saveSteps();
    // The password as a save of `sent` over `base` wrote it.
    static PswdData savedPswd(const PswdData& base, const PswdEditSnapshot& sent, const FileUpdateResult& r);
    // Typed while the save travelled: the edit goes on over the saved version, or as an edit of
    // the created password.
    void editOnSaved(const PswdData& saved);
    void editOnCreated(const PswdData& created);
    QVariantMap draftFields() const;
    // A further screen of the tab attaches with the inputs of its pane and tab.
    void takeScreenInputs(Inputs in);

    PswdsVM& m_vm;
    Inputs m_in;
    DraftMgr* m_drafts;
    TrustGate* m_trust;
    PswdEditSnapshot m_values;
    PswdEditSnapshot m_orig;
    // What the last save took from the editor.
    std::optional<PswdEditSnapshot> m_sending;
    bool m_showPswd = false;
    bool m_showPswdGenerator = false;
    QString m_urlConvertedFrom;
    std::optional<PswdData> m_workingData;
    std::optional<Field> m_focusedField;
    std::optional<Field> m_prevFocusedField;
    // The choices last shown, to tell the widgets when the view model's change.
    PswdEditChoices m_shownChoices;
};
