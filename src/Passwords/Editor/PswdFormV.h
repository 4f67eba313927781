#pragma once

// The editor of one password in a detail tab (an existing password's edit tab or a new
// password's tab): the unconfirmed-draft strip when it applies, then in a scrolling form the
// title, the tag picker, the website, username and password rows with their buttons and the
// strength bars, and the notes; below, a footer with Back, the version and Save. The state and
// every rule live in PswdFormVM; this widget shows it and forwards input.
//
// Every control is named for assistive technology by its label or tooltip; the password field's
// name is its label and never its value.

#include "Passwords/Editor/PswdFormVM.h"
#include "Items/Views/ItemEditorV.h"
#include "Tabs/DetailViewportStore.h"

#include <QUuid>

#include <QPointer>

class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class PswdChoiceBarV;
class PswdEditorKeys;
#include "Passwords/Editor/PswdGeneratorView.h"
class PswdStrengthIndicator;
class TagPickerView;
class TagsMgr;

class PswdFormV : public ItemEditorV {
    Q_OBJECT
public:
    // The strip over an editor whose draft awaits review; none installed: a plain strip.
    using BannerFactory = std::function<QWidget*(std::function<void()> onConfirm, QWidget* parent)>;
    static void setUnconfirmedBannerFactory(BannerFactory factory);

    // `drafts`, `tags` and `trust` default to the shared ones.
    PswdFormV(PswdsVM& vm, const DetailContentContext& context, DraftMgr* drafts = nullptr, TagsMgr* tags = nullptr,
              TrustGate* trust = nullptr, QWidget* parent = nullptr);
    ~PswdFormV() override;

    bool updateTab(const DetailTabType& tab) override;

    PswdFormVM* formVM() const { return m_form; }
    QLineEdit* titleField() const { return m_title; }
    QLineEdit* urlField() const { return m_url; }
    QLineEdit* usernameField() const { return m_username; }
    QLineEdit* pswdField() const { return m_pswd; }
    QPlainTextEdit* notesField() const { return m_notes; }
    TagPickerView* tagPicker() const { return m_tags; }
    QToolButton* openLinkButton() const { return m_openLink; }
    QToolButton* copyUsernameButton() const { return m_copyUser; }
    QToolButton* copyPswdButton() const { return m_copyPswd; }
    QToolButton* revealButton() const { return m_reveal; }
    QToolButton* generatorButton() const { return m_generate; }
    QLabel* urlNote() const { return m_urlNote; }
    PswdStrengthIndicator* strength() const { return m_strength; }
    // The strips under the username and password fields while another device changed them too.
    PswdChoiceBarV* usernameChoice() const { return m_userChoice; }
    PswdChoiceBarV* pswdChoice() const { return m_pswdChoice; }
    PswdChoiceBarV* notesChoice() const { return m_notesChoice; }
    QWidget* unconfirmedBanner() const { return m_unconfirmed; }
    PswdGeneratorView* generatorSheet() const { return m_generator; }
    PswdEditorKeys* keys() const { return m_keys; }

protected:
    // Where the keyboard starts: the title, the form's first field.
    void takeKeyboardFirst() override;
    void editorAppears() override;
    void editorDisappears() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void refresh();
    void applySymbols();
    void showFields();
    void showCloseQuestion();
    void showGenerator();
    void focusField(PswdFormVM::Field field);
    // The notes' caret and selection, kept per tab and pane as the note editor's are: the tab's
    // next form (a tab switch, a move to the other pane) puts them back.
    void storeNotesCaret();
    void restoreNotesCaret();
    std::optional<PswdFormVM::Field> fieldOf(QObject* widget) const;

    PswdFormVM* m_form;
    QWidget* m_unconfirmed = nullptr;
    QWidget* m_bannerLine = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLineEdit* m_title = nullptr;
    TagPickerView* m_tags = nullptr;
    QLineEdit* m_url = nullptr;
    QToolButton* m_openLink = nullptr;
    QLabel* m_urlNote = nullptr;
    QLineEdit* m_username = nullptr;
    QToolButton* m_copyUser = nullptr;
    QLineEdit* m_pswd = nullptr;
    QToolButton* m_reveal = nullptr;
    QToolButton* m_generate = nullptr;
    QToolButton* m_copyPswd = nullptr;
    PswdStrengthIndicator* m_strength = nullptr;
    PswdChoiceBarV* m_userChoice = nullptr;
    PswdChoiceBarV* m_pswdChoice = nullptr;
    PswdChoiceBarV* m_notesChoice = nullptr;
    DetailViewportKey m_caretKey;
    QUuid m_caretToken;
    QPlainTextEdit* m_notes = nullptr;
    QLabel* m_notesPlaceholder = nullptr;
    QPointer<PswdGeneratorView> m_generator;
    PswdEditorKeys* m_keys = nullptr;
    QList<QWidget*> m_slots;
};
