/*
 * Chooses the widget for a Markdown note's tab and registers that choice for the view, edit and
 * new-note kinds. Whatever make() cannot serve, such as a foreign view model, a spreadsheet or a
 * view tab without note data, ends in nullptr.
 */
#include "Notes/Screens/NoteScreens.h"

#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteFormView.h"

namespace NoteScreens {

DetailTabContentV* make(const DetailContentContext& c, DraftMgr* drafts)
{
    using K = DetailTabType::Kind;
    auto* vm = qobject_cast<NotesVM*>(c.notesVM);
    if (!vm || !c.tab.isMarkdownNote()) return nullptr;
    if (c.tab.kind() == K::note) return c.tab.noteData() ? new NoteDetailView(c) : nullptr;
    // An editor starts only from a fetched and decrypted body.
    if (c.tab.kind() == K::editNote && (!c.tab.noteData() || c.tab.noteData()->item.isDecFailed)) return nullptr;
    if (c.tab.kind() == K::editNote || c.tab.kind() == K::newNote) return new NoteFormView(*vm, c, drafts);
    return nullptr;
}

void registerFactories(DraftMgr* drafts)
{
    using K = DetailTabType::Kind;
    // Each factory keeps the bare drafts pointer, so a manager passed here has to outlive the
    // registration.
    for (K kind : {K::note, K::editNote, K::newNote})
        DetailScreens::setFactory(kind, [drafts](const DetailContentContext& c) { return make(c, drafts); });
}

void unregisterFactories()
{
    using K = DetailTabType::Kind;
    for (K kind : {K::note, K::editNote, K::newNote}) DetailScreens::setFactory(kind, {});
}

}  // namespace NoteScreens
