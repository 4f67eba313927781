/*
 * Builds the delete or exit-share warning, with exitShare choosing its title, message and confirm
 * button, opens it without blocking and reports the clicked button as a yes or no.
 */
#include "Items/Views/ItemDeleteQuestion.h"

#include "Tabs/TabLook.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace ItemDeleteQuestion {

QMessageBox* open(QWidget* owner, bool exitShare, const Texts& texts, std::function<void(bool confirmed)> answered)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("ItemDeleteQuestion", text); };
    auto* box = new QMessageBox(owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(exitShare ? tr("Exit Share") : texts.deleteTitle);
    box->setText(exitShare ? tr("Exit Share") : texts.deleteTitle);
    box->setInformativeText(exitShare ? texts.exitMessage : texts.deleteMessage);
    // Qt's inner label is found by its object name and exists only once an informative text is
    // set, so this comes after setInformativeText(); if none is found, the format stays Qt's
    // default.
    if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        info->setTextFormat(Qt::PlainText);
    QPushButton* confirm = box->addButton(exitShare ? tr("Exit Share") : tr("Delete"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Return pressed at once cancels instead of deleting.
    box->setDefaultButton(cancel);
    TabLook::fitQuestion(box);
    QObject::connect(box, &QMessageBox::buttonClicked, owner,
                     [confirm, answered = std::move(answered)](QAbstractButton* b) { answered(b == confirm); });
    box->open();
    return box;
}

}  // namespace ItemDeleteQuestion
