#pragma once

// The spreadsheet screens of the detail panes: the read-only view of a spreadsheet note's tab,
// and the editor of its edit tab and of a new spreadsheet's tab. The note tab kinds are shared
// with Markdown notes: make() declines every tab that is not a spreadsheet's, so a factory that
// serves both asks it first.

class Clock;
class DraftMgr;
class DetailTabContentV;
struct DetailContentContext;

namespace SheetScreens {
// The spreadsheet screen for a tab, or nullptr when the tab is not a spreadsheet's view, edit or
// new-sheet tab. `drafts` and `clock` default to the shared ones.
DetailTabContentV* make(const DetailContentContext& context, DraftMgr* drafts = nullptr, Clock* clock = nullptr);
}  // namespace SheetScreens
