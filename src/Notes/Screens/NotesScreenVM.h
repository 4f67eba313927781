#pragma once

// The view state of the notes screen around the notes view model: the search text, the last
// chosen row, where a note opens (an open tab, the left pane or the right pane), new-note and
// new-sheet tabs, refresh, the position shortcuts and the list state the screen shows. The tab
// lists and their selections belong to the view model; the focused pane and the moves between
// the panes to the panes' shared state.
//
// Headless and GUI-thread only; the widgets of the screen draw from it and forward input to it.

#include "Records/ItemRecords.h"
#include "Tabs/DetailTabType.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class API;
class DetailPanes;
class NotesVM;
class TagsMgr;

class NotesScreenVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int selectedNoteIndex READ selectedNoteIndex NOTIFY selectionChanged)

public:
    // What the list pane shows below the search bar.
    enum class ListState { loading, empty, list };

    // `api` and `tags` default to the shared ones.
    NotesScreenVM(NotesVM& vm, DetailPanes& panes, API* api = nullptr, TagsMgr* tags = nullptr,
                  QObject* parent = nullptr);

    NotesVM& notesVM() const { return m_vm; }
    DetailPanes& panes() const { return m_panes; }
    TagsMgr& tags() const { return *m_tags; }

    const QString& searchText() const { return m_searchText; }
    // The field's text: kept here and handed to the view model's debounced query.
    void setSearchText(const QString& text);
    void clearSearch() { setSearchText(QString()); }
    const std::optional<NoteItem>& selectedNote() const { return m_selectedNote; }
    int selectedNoteIndex() const { return m_selectedNoteIndex; }

    // The item id of the tab the user looks at: the right pane's selection while it is focused
    // and has one, else the left pane's.
    std::optional<QString> selectedTabFileId() const;
    // The lower-cased tokens of the debounced query, which the rows highlight.
    QStringList searchTokens() const;
    ListState listState() const;
    // The position shortcuts exist while neither pane has a tab.
    bool showShortcuts() const;
    bool isLoading() const;

    // ---- actions
    void appear();
    // Opens a note: its open tab in either pane is selected; otherwise it opens in the right
    // pane when asked (or when the right pane is shown and focused), else in the left one, and
    // opening on the right leaves the left pane's selection as it was.
    void openNote(const QString& fileId, bool inSplit);
    // A row was chosen (Option held: `inSplit`).
    void selectAndOpen(int position, const NoteItem& note, bool inSplit);
    // Return in the search field.
    void openFirstMatch();
    // Command-1 ... Command-9 (position 0 ... 8).
    void openNoteAtPosition(int position);
    void openNewNoteTab(bool isSheet);
    void refresh();
    // The filtered list changed: keeps the chosen row in range.
    void syncSelection();

Q_SIGNALS:
    void searchTextChanged();
    void selectionChanged();
    // The list, its load state, the tabs or the focused pane changed: what is drawn may change.
    void changed();

private:
    NotesVM& m_vm;
    DetailPanes& m_panes;
    API* m_api;
    TagsMgr* m_tags;
    QString m_searchText;
    std::optional<NoteItem> m_selectedNote;
    int m_selectedNoteIndex = 0;
};
