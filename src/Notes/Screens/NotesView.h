#pragma once

// The notes section of the main window: the list pane (new note, new sheet and refresh, the
// search field with the tag filter, and the loading view, the empty view or the notes list) beside
// the detail area with its one or two panes of tabs. The screen keeps only view state; its keys
// (new note, refresh, search focus and the position shortcuts while no tab is open) act while it
// is shown.

#include "Items/Views/ItemSectionV.h"

class API;
class TagsMgr;
class NotesList;
class NotesScreenVM;
class NotesVM;

class NotesView : public ItemSectionV {
    Q_OBJECT
public:
    // `detail` carries the window's search state, unlock source and closed-tab history; its
    // lists and notes view model are the notes view model's. `api` and `tags` default to the
    // shared ones (the view model's own).
    NotesView(NotesVM& vm, DetailAreaV::Inputs detail, API* api = nullptr, TagsMgr* tags = nullptr,
                 QWidget* parent = nullptr);
    ~NotesView() override;

    NotesScreenVM* screenVM() const { return m_screen; }
    NotesList* list() const { return m_list; }
    QPushButton* newNoteButton() const;
    QToolButton* newSheetButton() const { return m_newSheet; }

protected:
    void screenAppears() override;

private:
    void refresh();

    NotesScreenVM* m_screen;
    NotesList* m_list = nullptr;
    QToolButton* m_newSheet = nullptr;
};
