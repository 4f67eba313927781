#pragma once

// The editor of one Markdown note in a detail tab (an existing note's edit tab or a new note's
// tab): the recovery and unconfirmed-draft strips when they apply, the title, the tag picker, the
// formatting toolbar, the web editor, and a bottom bar with Back, the version, the word count and
// Save. The state and every rule live in NoteFormVM; this widget shows it and forwards input.

#include "Notes/Screens/NoteFormVM.h"
#include "Items/Views/ItemEditorV.h"

#include <QPointer>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QToolButton;
class CodeMirrorEditor;
class MdToolbar;
class NoteChainRecoveryBannerV;
class ScreenKeys;
class TagPickerView;

class NoteFormView : public ItemEditorV {
    Q_OBJECT
public:
    NoteFormView(NotesVM& vm, const DetailContentContext& context, DraftMgr* drafts = nullptr, QWidget* parent = nullptr);
    ~NoteFormView() override;

    void setSearchInputs(const DetailSearchInputs& inputs) override;
    bool updateTab(const DetailTabType& tab) override;
    void takeKeyboard(const QString& lastFocused) override;

    NoteFormVM* formVM() const { return m_form; }
    QLineEdit* titleField() const { return m_title; }
    CodeMirrorEditor* editor() const { return m_editor; }
    MdToolbar* toolbar() const { return m_toolbar; }
    QLabel* wordCountLabel() const { return m_words; }
    NoteChainRecoveryBannerV* recoveryBanner() const { return m_recovery; }
    QWidget* unconfirmedBanner() const { return m_unconfirmed; }
    QWidget* tagRow() const { return m_tagRow; }
    ScreenKeys* keys() const { return m_keys; }
    // The question a save asks before it writes (another device's title, conflict blocks), while
    // it is shown.
    QMessageBox* saveQuestion() const { return m_saveQuestion; }

protected:
    // A new note starts in its title while it has none, an existing one in its body.
    void takeKeyboardFirst() override;
    void editorAppears() override;
    void editorDisappears() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    void refresh();
    void showFields();
    void showCloseQuestion();
    void showSaveQuestion();
    void blur();

    NoteFormVM* m_form;
    QWidget* m_unconfirmed = nullptr;
    NoteChainRecoveryBannerV* m_recovery = nullptr;
    QLineEdit* m_title = nullptr;
    QWidget* m_tagRow = nullptr;
    QWidget* m_tagDivider = nullptr;
    TagPickerView* m_tagPicker = nullptr;
    MdToolbar* m_toolbar = nullptr;
    CodeMirrorEditor* m_editor = nullptr;
    QLabel* m_words = nullptr;
    ScreenKeys* m_keys = nullptr;
    QPointer<QMessageBox> m_saveQuestion;
};
