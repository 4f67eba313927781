/*
 * Keeps at most one unsaved-changes box in step with a flag, using the caller's QPointer as the
 * record of whether a box is open and the box's finished signal to clear that record and pass on
 * one answer.
 */
#include "Items/Views/EditorCloseQuestion.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace EditorCloseQuestion {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("EditorCloseQuestion", text); }
}  // namespace

void follow(QWidget* owner, QPointer<QMessageBox>& question, bool asking, Answers answers)
{
    if (!asking) {
        // Closing also runs the finished handler below; neither Save nor Don't Save was clicked,
        // so stillAsking() decides whether this counts as a cancel.
        if (question) question->close();
        return;
    }
    if (question) return;
    auto* box = new QMessageBox(owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Unsaved Changes"));
    box->setText(tr("Unsaved Changes"));
    box->setInformativeText(tr("Do you want to save changes before closing?"));
    QPushButton* dontSave = box->addButton(tr("Don't Save"), QMessageBox::DestructiveRole);
    dontSave->setObjectName(QStringLiteral("dontSaveButton"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* save = box->addButton(tr("Save"), QMessageBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    box->setDefaultButton(save);
    box->setEscapeButton(cancel);
    question = box;
    QObject::connect(box, &QMessageBox::finished, owner, [box, dontSave, save, slot = &question, answers = std::move(answers)] {
        // The slot is emptied before any answer runs, so an answer that calls follow() again can
        // open a new box.
        QAbstractButton* chosen = box->clickedButton();
        *slot = nullptr;
        if (chosen == dontSave) {
            answers.dontSave();
        } else if (chosen == save) {
            answers.save();
        } else if (answers.stillAsking()) {
            answers.cancel();
        }
    });
    box->open();
}

}  // namespace EditorCloseQuestion
