#pragma once

// What the item editors (note, sheet, password) share around their own fields: the column they
// fill from the top, the bottom bar at its end (Back or Close, the version, Save), the "Unsaved
// Changes" question following the editor's model, and the model's appearance while the editor
// shows (and disappearance once it is hidden). Each kind gives its model's appearance and
// disappearance, its fields and its bar's texts and actions.

#include "Items/Views/EditorBottomBarV.h"
#include "Items/Views/EditorCloseQuestion.h"
#include "Tabs/DetailTabContentV.h"

#include <QMessageBox>
#include <QPointer>

class DeletedEditBarV;
class EditorStripV;
class QLineEdit;
class QMessageBox;
class QVBoxLayout;

class ItemEditorV : public DetailTabContentV {
    Q_OBJECT
public:
    ~ItemEditorV() override;

    QToolButton* backButton() const { return m_bar->backButton(); }
    QPushButton* saveButton() const { return m_bar->saveButton(); }
    QLabel* versionLabel() const { return m_bar->versionLabel(); }
    // The "Unsaved Changes" question while it is shown.
    QMessageBox* closeQuestion() const { return m_question; }
    // The strip of an edit whose item was deleted on another device (hidden while it was not).
    DeletedEditBarV* deletedBar() const { return m_deletedBar; }
    // The strip that says the last save did not save (hidden otherwise).
    EditorStripV* saveFailedBar() const { return m_saveFailedBar; }

protected:
    ItemEditorV(const DetailContentContext& context, QWidget* parent);

    // The editor's column, filled from the top.
    QVBoxLayout* column() const { return m_column; }
    // Ends the column with the bottom bar.
    EditorBottomBarV* addBottomBar(EditorBottomBarV::Config config);
    EditorBottomBarV* bottomBar() const { return m_bar; }
    // Shows the question while `asking`, closes it otherwise.
    void followCloseQuestion(bool asking, EditorCloseQuestion::Answers answers);

    // Puts the form's value in one of its fields when it differs. A field the user is not in, too
    // narrow for its text, shows the start of what it holds (the scheme and host of an address, a
    // title's first words), not the end that setting a text scrolls to: in a narrow pane the end
    // alone reads as a cut word. The keyboard coming to it later still finds the caret at the end.
    static void showFieldText(QLineEdit* field, const QString& text);

    virtual void editorAppears() = 0;
    virtual void editorDisappears() = 0;
    // Between the editor's appearance and its disappearance.
    bool isShowing() const { return m_showing; }
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

    DetailContentContext m_ctx;
    QPointer<QMessageBox> m_question;

private:
    QVBoxLayout* m_column;
    EditorBottomBarV* m_bar = nullptr;
    DeletedEditBarV* m_deletedBar = nullptr;
    EditorStripV* m_saveFailedBar = nullptr;
    bool m_showing = false;
};
