#include "History/RevisionScreens.h"

#include "History/NoteRevisionV.h"
#include "History/PswdRevisionV.h"

namespace RevisionScreens {

void registerFactories()
{
    DetailScreens::setFactory(DetailTabType::Kind::revisionNote, [](const DetailContentContext& c) -> DetailTabContentV* {
        const NoteData* data = c.tab.noteData();
        if (!data) return nullptr;
        return new NoteRevisionV(new NoteRevisionVM(*data, c.onNoteRestore), c.paneId, c.detailTabId, c.onClose);
    });
    DetailScreens::setFactory(DetailTabType::Kind::revisionPswd, [](const DetailContentContext& c) -> DetailTabContentV* {
        const PswdData* data = c.tab.pswdData();
        if (!data) return nullptr;
        return new PswdRevisionV(new PswdRevisionVM(*data, c.onPswdRestore), c.paneId, c.detailTabId, c.onClose);
    });
}

}  // namespace RevisionScreens
