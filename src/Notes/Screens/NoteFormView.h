#pragma once

// The editor of one Markdown note in a detail tab (an existing note's edit tab or a new note's
// tab): the recovery and unconfirmed-draft strips when they apply, the title, the tag picker, the
// formatting toolbar, the web editor, and a bottom bar with Back, the version, the word count and
// Save. The state and every rule live in NoteFormVM; this widget shows it and forwards input.

#include "Notes/Screens/NoteFormVM.h"
#include "Tabs/DetailTabContentV.h"

#include <QPointer>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QToolButton;
class CodeMirrorEditor;
class EditorBottomBarV;
class MdToolbar;
class NoteChainRecoveryBannerV;
class ScreenKeys;
class TagPickerView;

class NoteFormView : public DetailTabContentV {
    Q_OBJECT
public:
    NoteFormView(NotesVM& vm, const DetailContentContext& context, DraftMgr* drafts = nullptr, QWidget* parent = nullptr);
    ~NoteFormView() override;

    void setSearchInputs(const DetailSearchInputs& inputs) override;
    bool updateTab(const DetailTabType& tab) override;

    NoteFormVM* formVM() const { return m_form; }
    QLineEdit* titleField() const { return m_title; }
    CodeMirrorEditor* editor() const { return m_editor; }
    MdToolbar* toolbar() const { return m_toolbar; }
    QToolButton* backButton() const;
    QPushButton* saveButton() const;
    QLabel* versionLabel() const;
    QLabel* wordCountLabel() const { return m_words; }
    NoteChainRecoveryBannerV* recoveryBanner() const { return m_recovery; }
    QWidget* unconfirmedBanner() const { return m_unconfirmed; }
    QWidget* tagRow() const { return m_tagRow; }
    // The "Unsaved Changes" question while it is shown.
    QMessageBox* closeQuestion() const { return m_question; }
    ScreenKeys* keys() const { return m_keys; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    void refresh();
    void showFields();
    void showCloseQuestion();
    void blur();

    DetailContentContext m_ctx;
    NoteFormVM* m_form;
    QWidget* m_unconfirmed = nullptr;
    NoteChainRecoveryBannerV* m_recovery = nullptr;
    QLineEdit* m_title = nullptr;
    QWidget* m_tagRow = nullptr;
    QWidget* m_tagDivider = nullptr;
    TagPickerView* m_tagPicker = nullptr;
    MdToolbar* m_toolbar = nullptr;
    CodeMirrorEditor* m_editor = nullptr;
    EditorBottomBarV* m_bar = nullptr;
    QLabel* m_words = nullptr;
    QPointer<QMessageBox> m_question;
    ScreenKeys* m_keys = nullptr;
    bool m_showing = false;
};
