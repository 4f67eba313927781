/*
 * Ties the note and password revision tabs to their panes. Each factory checks the tab's data
 * before building anything, so a tab without it yields null. Otherwise it builds a view model with
 * the host's restore action, lets it follow the matching list, and wraps it in a view.
 */
#include "History/RevisionScreens.h"

#include "History/NoteRevisionV.h"
#include "History/PswdRevisionV.h"

namespace RevisionScreens {

void registerFactories()
{
    DetailScreens::setFactory(DetailTabType::Kind::revisionNote, [](const DetailContentContext& c) -> DetailTabContentV* {
        const NoteData* data = c.tab.noteData();
        if (!data) return nullptr;
        auto* vm = new NoteRevisionVM(*data, c.onNoteRestore);
        vm->follow(c.notesVM);
        return new NoteRevisionV(vm, c.paneId, c.detailTabId, c.onClose);
    });
    DetailScreens::setFactory(DetailTabType::Kind::revisionPswd, [](const DetailContentContext& c) -> DetailTabContentV* {
        const PswdData* data = c.tab.pswdData();
        if (!data) return nullptr;
        auto* vm = new PswdRevisionVM(*data, c.onPswdRestore);
        vm->follow(c.pswdsVM);
        return new PswdRevisionV(vm, c.paneId, c.detailTabId, c.onClose);
    });
}

}  // namespace RevisionScreens
