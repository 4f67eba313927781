/*
 * Words the strip for a password, spreadsheet or note and connects its two buttons to the view
 * model. The wording is fixed at construction, while visibility and button state are read again
 * from DeletedEdits at each tabStateChanged. A click only passes on the item's id; the strip's
 * look changes when the view model signals.
 */
#include "Items/Views/DeletedEditBarV.h"

#include "Items/DeletedEdits.h"
#include "Tabs/DetailTabServices.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

namespace {

QString deletedBarText(const char* text)
{
    // Free functions have no tr() of their own; naming the class as context looks these texts up
    // beside its button labels.
    return QCoreApplication::translate("DeletedEditBarV", text);
}

bool deletedBarIsPassword(const DetailTabType& tab)
{
    return tab.kind() == DetailTabType::Kind::editPswd;
}

bool deletedBarIsSheet(const DetailTabType& tab)
{
    // noteData() is tested before use, and a tab without it gets the note wording.
    return !deletedBarIsPassword(tab) && tab.noteData() && tab.noteData()->item.isSheet();
}

QString deletedBarMessage(const DetailTabType& tab)
{
    if (deletedBarIsPassword(tab))
        return deletedBarText("This password was deleted on another device. Your changes are kept here until you "
                              "save them as a new password or discard them.");
    if (deletedBarIsSheet(tab))
        return deletedBarText("This spreadsheet was deleted on another device. Your changes are kept here until you "
                              "save them as a new spreadsheet or discard them.");
    return deletedBarText("This note was deleted on another device. Your text is kept here until you save it as a "
                          "new note or discard it.");
}

}  // namespace

// The tab is read only during construction. Later calls use the copied id, so the strip keeps no
// reference to the tab.
DeletedEditBarV::DeletedEditBarV(DetailItemsVM& vm, const DetailTabType& tab, QWidget* parent)
    : EditorStripV(deletedBarMessage(tab), parent), m_vm(&vm), m_fileId(tab.itemId())
{
    setObjectName(QStringLiteral("deletedEditBar"));
    setAccessibleName(tr("Deleted on another device"));
    message()->setObjectName(QStringLiteral("deletedEditMessage"));
    const QString keep = deletedBarIsPassword(tab) ? tr("Save as New Password")
                         : deletedBarIsSheet(tab)  ? tr("Save as New Spreadsheet")
                                                   : tr("Save as New Note");
    m_keep = addButton(keep, QStringLiteral("keepDeletedEditButton"));
    // The view model is looked up at click time, so a click after it is gone does nothing.
    connect(m_keep, &QPushButton::clicked, this, [this] {
        if (DeletedEdits* e = edits()) e->keepDeletedEdit(m_fileId);
    });
    m_discard = addButton(tr("Discard"), QStringLiteral("discardDeletedEditButton"));
    connect(m_discard, &QPushButton::clicked, this, [this] {
        if (DeletedEdits* e = edits()) e->discardDeletedEdit(m_fileId);
    });
    connect(&vm, &DetailItemsVM::tabStateChanged, this, &DeletedEditBarV::refresh);
    // The signal reports later changes only, so the first state is read here, once both buttons
    // exist, because refresh() uses them.
    refresh();
}

DeletedEdits* DeletedEditBarV::edits() const
{
    // Gives null when the view model was destroyed (the QPointer clears itself) or does not
    // implement DeletedEdits.
    return dynamic_cast<DeletedEdits*>(m_vm.data());
}

void DeletedEditBarV::refresh()
{
    const DeletedEdits* e = edits();
    const DeletedEdits::State state = e ? e->deletedEditState(m_fileId) : DeletedEdits::State::none;
    setVisible(state != DeletedEdits::State::none);
    // Only the waiting state accepts a choice. In any other state except none the strip stays
    // visible with both buttons disabled.
    const bool idle = state == DeletedEdits::State::waiting;
    m_keep->setEnabled(idle);
    m_discard->setEnabled(idle);
}

#include "moc_DeletedEditBarV.cpp"
