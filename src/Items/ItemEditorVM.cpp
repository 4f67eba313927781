#include "Items/ItemEditorVM.h"

#include <QMetaObject>
#include <QPointer>

bool ItemEditorVM::isSaving() const
{
    const SaveSequencer& saves = core().saves();
    return saves.isShown() || saves.isQueued();
}

void ItemEditorVM::detach()
{
    core().detachScreen();
    releaseIfUnheld();
}

void ItemEditorVM::releaseIfUnheld()
{
    if (core().releaseIfUnheld()) deleteLater();
}

void ItemEditorVM::requestClose()
{
    // A save on its way that carries everything the editor holds takes the tab to the version it
    // saved once written, as every save does that nothing was typed after. Leaving before would
    // show the version the edit started from, and what is typed meanwhile would go nowhere.
    if (core().saveCarriesAll()) return;
    if (changesToAskAbout()) {
        core().askToClose();
        return;
    }
    leaveEditor();
}

void ItemEditorVM::answerDontSave()
{
    core().answerDontSave([this] { leaveEditor(); });
}

void ItemEditorVM::answerSave()
{
    core().answerSave(whyNotSavable(), [this] { startSave(); });
}

void ItemEditorVM::focusTitleLater()
{
    QPointer<ItemEditorVM> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) Q_EMIT self->titleFocusRequested();
        },
        Qt::QueuedConnection);
}

#include "moc_ItemEditorVM.cpp"
