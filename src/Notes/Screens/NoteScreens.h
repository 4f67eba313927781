#pragma once

// Registers the note screens with the detail panes: the read-only view for a Markdown note tab
// and the editor for a Markdown note's edit tab and a new note's tab. Spreadsheet tabs are left
// to their own screens (or the pane's placeholder), and so is any pane whose notes view model is
// not the notes view model.

class DraftMgr;
class DetailTabContentV;
struct DetailContentContext;

namespace NoteScreens {
// The note screen for a tab, or nullptr when the tab is not a Markdown note's view, edit or
// new-note tab (a factory that serves these kinds for spreadsheets too asks this first).
DetailTabContentV* make(const DetailContentContext& context, DraftMgr* drafts = nullptr);
// `drafts` defaults to the shared draft manager.
void registerFactories(DraftMgr* drafts = nullptr);
void unregisterFactories();
}  // namespace NoteScreens
