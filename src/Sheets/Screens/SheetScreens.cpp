#include "Sheets/Screens/SheetScreens.h"

#include "Notes/NotesVM.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/SheetModel.h"

namespace SheetScreens {

DetailTabContentV* make(const DetailContentContext& c, DraftMgr* drafts, Clock* clock)
{
    using K = DetailTabType::Kind;
    auto* vm = qobject_cast<NotesVM*>(c.notesVM);
    if (!vm) return nullptr;
    if (c.tab.kind() == K::newNote) {
        const NewTabState* s = c.tab.newTab();
        return s && s->isSheet ? new SheetFormView(*vm, c, drafts, clock) : nullptr;
    }
    const NoteData* data = c.tab.noteData();
    if (!data || !data->item.isSheet()) return nullptr;
    if (c.tab.kind() == K::note) return new SheetDetailView(c);
    if (c.tab.kind() != K::editNote || data->item.isDecFailed) return nullptr;
    // A stored body that does not read as a sheet is never opened for editing: the tab shows it
    // read-only with its message, so no save can replace it.
    if (!SheetData::fromJSON(data->content)) return new SheetDetailView(c);
    return new SheetFormView(*vm, c, drafts, clock);
}

}  // namespace SheetScreens
