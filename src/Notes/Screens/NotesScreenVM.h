#pragma once

// The view state of the notes screen around the notes view model: the search text, the last
// chosen row, where a note opens (an open tab, the left pane or the right pane), new-note and
// new-sheet tabs, refresh, the position shortcuts and the list state the screen shows. The tab
// lists and their selections belong to the view model; the focused pane and the moves between
// the panes to the panes' shared state.
//
// Headless and GUI-thread only; the widgets of the screen draw from it and forward input to it.

#include "Items/ItemScreenVM.h"
#include "Records/ItemRecords.h"
#include "Tabs/DetailTabType.h"

#include <QObject>
#include <QString>

#include <optional>

class API;
class DetailPanes;
class NotesVM;
class TagsMgr;

class NotesScreenVM : public ItemScreenVMOf<NotesVM> {
    Q_OBJECT
    Q_PROPERTY(int selectedNoteIndex READ selectedNoteIndex NOTIFY selectionChanged)

public:
    // `api` and `tags` default to the shared ones.
    NotesScreenVM(NotesVM& vm, DetailPanes& panes, API* api = nullptr, TagsMgr* tags = nullptr,
                  QObject* parent = nullptr);

    NotesVM& notesVM() const { return m_vm; }

    const std::optional<NoteItem>& selectedNote() const { return m_selectedNote; }
    int selectedNoteIndex() const { return m_selectedNoteIndex; }

    // ---- actions
    // Opens a note: its open tab in either pane is selected; otherwise it opens in the right
    // pane when asked (or when the right pane is shown and focused), else in the left one.
    void openNote(const QString& fileId, bool inSplit) { openItem(fileId, inSplit); }
    // A row was chosen (Option held: `inSplit`).
    void selectAndOpen(int position, const NoteItem& note, bool inSplit);
    // Return in the search field.
    void openFirstMatch();
    // Command-1 ... Command-9 (position 0 ... 8).
    void openNoteAtPosition(int position);
    void openNewNoteTab(bool isSheet);
    // The filtered list changed: keeps the chosen row in range.
    void syncSelection();

private:
    bool filteredListIsEmpty() const override;

    std::optional<NoteItem> m_selectedNote;
    int m_selectedNoteIndex = 0;
};
