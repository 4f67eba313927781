#pragma once

// The editing state of one spreadsheet editor (an existing sheet note's edit tab or a new sheet's
// tab) around the editing session the notes view model keeps for it: the title and tags, the text
// of the cell being edited and where it belongs, the grid's focus and in-cell editor requests,
// the selection commands, copy, paste and clear, the keyboard commands of the grid and of the
// value field, the working copies of the column and tab settings panels, the drafts written on a
// delay of the injected clock, saving and the close paths with their question.
//
// A save runs once at a time and sends the sheet as it was when it started; what is changed while
// it travels stays in the editor and in its draft. A sheet whose stored body could not be read is
// shown read-only: nothing here saves or drafts over it.
//
// It is the edit session of its tab: every screen the tab shows attaches to the same one
// (attach()), so that a screen shown while a save travels shows it running, and its typing
// (title, tags, cells, text not yet committed) is what the save's end finds.
//
// Headless and GUI-thread only; the editor widget draws from it and forwards input to it.

#include "Items/EditorCore.h"
#include "Notes/NoteEditorKind.h"
#include "Notes/NotesVM.h"
#include "Sheets/Grid/SheetGridOverlayTypes.h"
#include "Sheets/SheetCfgPanels.h"
#include "Sheets/SheetEditVM.h"
#include "Tabs/DetailTabType.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class Clock;
class DraftMgr;
class QKeyEvent;

class SheetFormVM : public ItemEditorVMOf<NoteEditorKind> {
    Q_OBJECT
public:
    struct Inputs {
        std::optional<NoteData> noteData;  // nothing for a new sheet
        PaneId paneId = PaneId::left;
        std::optional<QString> tabId;  // a new sheet's tab uuid
        std::function<void()> onDismiss;
        std::function<void(const DetailTabType& saved)> onSavedAndClose;
    };

    struct UsedRange {
        int minRow = 0, minCol = 0, maxRow = 0, maxCol = 0;
        bool operator==(const UsedRange&) const = default;
    };

    static constexpr qint64 titleDraftDelayMs = 300;
    static constexpr qint64 sheetDraftDelayMs = 200;
    static constexpr qint64 draftWriteDelayMs = 350;
    static inline const QStringList formulaNames{QStringLiteral("SUM"), QStringLiteral("AVG"), QStringLiteral("COUNT"),
                                                 QStringLiteral("MIN"), QStringLiteral("MAX")};
    static const QStringList& paletteColors();
    // A palette colour as its swatch names it to the user (the colour text for any other).
    static QString paletteColorName(const QString& color);

    // `drafts` and `clock` default to the shared ones.
    SheetFormVM(NotesVM& vm, Inputs inputs, DraftMgr* drafts = nullptr, Clock* clock = nullptr, QObject* parent = nullptr);
    ~SheetFormVM() override;

    // The edit session of the tab `inputs` names, for a screen of that tab: the one the tab keeps
    // (another screen shows it, or a save of it travels), else a new one the tab keeps from now on.
    // The screen detaches when it goes; the session goes once neither a screen nor a save holds it.
    static SheetFormVM* attach(NotesVM& vm, Inputs inputs, DraftMgr* drafts = nullptr, Clock* clock = nullptr);

    // ---- state
    SheetEditVM& edit() const { return *m_edit; }
    const std::shared_ptr<SheetEditVM>& session() const { return m_edit; }
    const QString& title() const { return m_title; }
    const QStringList& tags() const { return m_tags; }
    const QString& origTitle() const { return m_origTitle; }
    const QStringList& origTags() const { return m_origTags; }
    const std::optional<NoteData>& noteData() const { return m_in.noteData; }
    const std::optional<NoteData>& workingData() const { return m_workingData; }
    std::optional<NoteData> effectiveNote() const { return m_workingData ? m_workingData : m_in.noteData; }
    PaneId paneId() const { return m_in.paneId; }
    const std::optional<QString>& tabId() const { return m_in.tabId; }
    bool isEditMode() const { return effectiveNote().has_value(); }
    // The file id when editing, else the new sheet's tab id (empty without one).
    QString sessionId() const;
    // "note_<id>" or "new_note_<uuid>": where the grid remembers its scroll position.
    QString viewportTabId() const;
    // Changed title, tags or cells, or text in the cell editor that is not committed yet.
    bool hasUnsavedChanges() const;
    // The cell editor holds text the user typed that its cell would take when committed.
    bool hasPendingCellText() const;
    bool hasTitle() const;
    bool isShared() const;
    bool isReadOnly() const { return m_edit->isReadOnly(); }
    bool showDeleteRowConfirm() const { return m_showDeleteRowConfirm; }
    bool showArchiveRowConfirm() const { return m_showArchiveRowConfirm; }

    // Cell editor state.
    const QString& cellEditorText() const { return m_cellEditorText; }
    const std::optional<CellRef>& prevCell() const { return m_prevCell; }
    bool cellEditorFocused() const { return m_cellEditorFocused; }
    bool gridFocused() const { return m_gridFocused; }
    // The archive view has the keyboard: the editor's Undo and Redo chords are taken there.
    void setArchiveFocused(bool focused) { m_archiveFocused = focused; }
    int inlineFocusToken() const { return m_inlineFocusToken; }
    bool inlineSelectAll() const { return m_inlineSelectAll; }
    std::optional<double> inlineCaretX() const { return m_inlineCaretX; }
    // Grows each time a key selects a cell, the one selected already too.
    int revealCount() const { return m_revealCount; }
    bool inlineNavHandled() const { return m_inlineNavHandled; }
    const std::optional<SheetGridPendingOverlay>& pendingOverlay() const { return m_pendingOverlay; }
    double gridViewportHeight() const { return m_gridViewportHeight; }

    // Settings panels.
    bool showColCfg() const { return m_showColCfg; }
    bool showTabCfg() const { return m_showTabCfg; }
    const QSet<int>& editingCols() const { return m_editingCols; }
    SheetColCfgCopies& colCopies() { return m_col; }
    SheetTabCfgCopies& tabCopies() { return m_tab; }
    bool showTextColorPop() const { return m_showTextColorPop; }
    bool showBgColorPop() const { return m_showBgColorPop; }

    // ---- input
    void setTitle(const QString& title);
    void setTags(const QStringList& tags);
    void setCellEditorText(const QString& text);
    // Text the in-cell editor hands over: only while the cell is open in it (once the form has
    // closed it, what the editor still held is no longer the user's typing for any cell).
    void setInlineEditorText(const QString& text);
    void setCellEditorFocused(bool focused);
    void setGridFocused(bool focused);
    void clearPendingOverlay() { m_pendingOverlay.reset(); }
    // The tab's note was replaced by a newer version.
    void applyServerUpdate(const NoteData& data);

    // ---- lifecycle
    // A screen of the session comes on or leaves the screen; the first to come loads the edit,
    // the last to leave keeps it in the view model and the draft.
    void appear();
    void disappear();
    void willTerminate();

    // ---- drafts
    void autosaveDraft();
    void confirmUnconfirmedDraft() { confirmDraft(); }

    // ---- saving and closing
    // Waits for a save in flight (the user's, or the one after archiving on open); does nothing
    // without a title.
    QCoro::Task<void> save();
    QCoro::Task<void> saveAfterAutoArchive(NoteData data);
    // Leaves without saving.
    void closeEditor() { leaveEditor(); }
    // The "Unsaved Changes" question's answers, as the sheet editor's buttons name them.
    void discardAndClose() { answerDontSave(); }
    void saveAndClose() { answerSave(); }
    void cancelCloseRequest() { answerCancel(); }

    // The tab strip picked, added or deleted a sheet tab: the pending text goes into its cell
    // first.
    void switchTab(int index);
    void addTab();
    void deleteTab(int index);

    // ---- cell editing
    bool isFrozenRow(int row) const;
    bool isAutoDateHeaderCell(int row, int col) const;
    bool isTimerTextCell(int row, int col) const;
    void commitCellEditor();
    void commitEditorAndMoveDown(int row, int col);
    void commitEditorAndMoveRight(int row, int col);
    void commitEditorAndMoveBy(int dRow, int dCol);
    void beginCellEdit(bool replace, const std::optional<QString>& text, std::optional<double> caretX);
    void startInlineEdit(bool replace, const std::optional<QString>& text, std::optional<double> caretX);
    void handleInlineCmd(SheetInlineEditCmd cmd);

    // ---- selection, copy, paste, clear
    void selectCell(int row, int col, bool extend);
    // The grid holds the keyboard and no cell is selected: the cell remembered for the tab, else
    // A1, is selected, so that arrows, typing, Return and F2 act at once. Nothing while a cell is
    // selected or before the edit has loaded (the remembered cell comes with the load).
    void selectKeyboardCell();
    void extendSelection(int dRow, int dCol);
    void selectAllCells();
    std::optional<UsedRange> usedRange() const;
    CellRef dataEdge(int row, int col, int dRow, int dCol) const;
    std::optional<int> lastFilledCol(int row) const;
    bool cellHasContent(int row, int col) const;
    bool isBatchWritable(int row, int col) const;
    QString selectionText() const;
    void copySelection();
    // Writes the tab-separated text from (row, col) on, as far as the tab's limits reach; what
    // lies past them is not written, and a warning says how much of it was pasted.
    void pasteText(const QString& text, int row, int col);
    // The warnings of a paste cut at the tab's limits: one for rows, one for columns, each only
    // when some did not fit.
    static QStringList pasteCutTexts(qsizetype rowsPasted, qsizetype rowsGiven, qsizetype colsPasted, qsizetype colsGiven);
    void clearSelection();

    // ---- keys: true when consumed
    bool handleKeyDown(const QKeyEvent& event);
    bool handleGridKey(const QKeyEvent& event);
    bool handleEditorKey(const QKeyEvent& event);
    // The rows one Page Up or Page Down moves.
    int pageRows() const;

    // ---- grid callbacks
    void cellTapped(CellRef cell);
    void cellDoubleTapped(CellRef cell, double caretX);
    void cellShiftTapped(CellRef cell);
    void cellCmdTapped(CellRef cell);
    void cellDragStarted(CellRef cell);
    void cellDragMoved(CellRef cell);
    void fillHandleReleased(CellRef cell);
    void colHeaderTapped(int col);
    void colHeaderShiftTapped(int col);
    void colHeaderCmdTapped(int col);
    void rowHeaderTapped(int row);
    void timerValueSet(int row, int col, double seconds);
    void dateChosen(int row, int col, const QString& text);
    void selectOptionChosen(int row, int col, const QString& text);
    void overlayDismissed();
    void viewportSizeChanged(double width, double height);

    // ---- toolbar
    // The cell the toolbar shows and acts on: the live grid's selected cell, none while the
    // archive view is shown (it offers no selection, and the live grid is out of sight).
    std::optional<CellRef> selected() const;
    // What the value field shows: the text of that cell (as typed), empty without one.
    QString valueFieldText() const;
    SheetColType selectedColType() const;
    QString cellRefLabel() const;
    bool canMerge() const;
    bool isCellEditorDisabled() const;
    bool isFormulaMenuEnabled() const;
    SheetCellAlign effectiveAlign() const;
    std::optional<QString> cellColor(bool background) const;
    void toggleTabSettings();
    void insertFormula(const QString& name);
    void toggleAlign(SheetCellAlign align);
    void toggleColorPop(bool background);
    void pickColor(bool background, const std::optional<QString>& color);
    void runHistoryStep(bool redo);
    // The conflict of the selected cell, if any: another device's version changed it too, and
    // the cell shows that version's value while the user's stays within reach.
    std::optional<SheetCellConflict> selectedConflict() const;
    // Where a cell conflict is, as its decision bar names it ("B2", or "Archived C1"), and whether
    // that cell shows the user's value.
    QString conflictPlace(const SheetCellConflict& c) const;
    bool conflictShowsMine(const SheetCellConflict& c) const;
    // The selected cell takes the user's value back (undoable), or keeps the other device's.
    void keepMyCellValue();
    void keepTheirCellValue();
    // The row or column of the selected cell that one side took away and the other changed,
    // waiting for the user to keep it or delete it (a row before a column), or in the archive
    // view the first such archived row of the tab; and the active tab, when it is such a tab.
    std::optional<SheetLineConflict> selectedLineConflict() const;
    // The pairing only guessed of the selected cell's row or column (a row before a column), or in
    // the archive view the first guessed archived row of the tab, or one the active tab alone names.
    std::optional<SheetGuessConflict> selectedGuess() const;
    // The selected guess decided: the tab's reading kept as shown, or the other one taken.
    void decideSelectedGuess(bool other);
    // A guess by its place ("Row 4 here may be the other device's row 5"), and one reading's cells
    // of its row or column as the bar and the question show them.
    static QString guessName(const SheetGuessConflict& g);
    static QString readingText(const QList<SheetCellVal>& cells);
    void keepSelectedLine();
    void deleteSelectedLine();
    std::optional<SheetTabConflict> activeTabConflict() const;
    void keepActiveTab();
    void deleteActiveTab();
    // The active tab's name or settings, changed here and otherwise on another device.
    std::optional<SheetTabFieldsConflict> activeTabFieldsConflict() const;
    // The one decision the bar above the grid offers for the selection, if any: the row or column
    // of the selected cell (taken away on one side, then paired by a guess), else the active tab
    // (taken away on one side), else a guess the tab alone names, else the active tab's name or
    // settings; none while the selected cell offers its own. `decideOnBar` takes the bar's first
    // choice (keep the line or tab, the reading shown, or the user's name and settings back) or
    // its second (delete it, take the other reading, or keep the other device's).
    struct BarDecision {
        std::optional<SheetLineConflict> line;
        std::optional<SheetTabConflict> tab;
        std::optional<SheetTabFieldsConflict> fields;
        std::optional<SheetGuessConflict> guess;
    };
    std::optional<BarDecision> barDecision() const;
    void decideOnBar(bool first);

    // ---- decisions another version left to the user
    enum class DecisionAnswer { review, mine, theirs, dontSave };
    // A save, or leaving, while decisions wait asks about them (by name) instead of going on:
    // the user reviews them in the grid, takes one side of all of them, or leaves without saving.
    bool showDecisionQuestion() const;
    // The question came from leaving (it offers to leave without saving).
    bool decisionQuestionLeaves() const { return showCloseConfirm(); }
    // What waits, each by its place and what happened there.
    QStringList waitingDecisions() const;
    // The tabs (by id) that hold any decision waiting (a cell, an archived cell, a row, an archived
    // row, a column, a guessed pairing, the tab's name or settings, the tab itself), each with
    // what waits on it in words: the strip marks them, and a tab's mark goes with its last one.
    QHash<QString, QString> tabMarks() const;
    void answerDecisions(DecisionAnswer answer);

    void requestDeleteRow();
    void requestArchiveRow();
    void answerDeleteRow(bool confirmed);
    void answerArchiveRow(bool confirmed);

    // ---- settings panels
    void loadColSettings(int col);
    SheetColCfgCopies colSettingsOf(int col) const;
    void applyColSettings();
    void loadTabSettings();
    void applyTabSettings();
    void confirmColSettings();
    void cancelColSettings();
    void finishTabSettings(bool apply);
    void closePanels();
    // The column panel's insert and delete: the copies stay with the columns they were loaded
    // from while the others move.
    void panelInsertCol();
    void panelDeleteCol();
    bool canDeleteCol() const;

Q_SIGNALS:
    // The grid is asked to open a pop-over (pendingOverlay()).
    void overlayRequested();
    // The value field should take the focus with the caret after the text.
    void cellEditorFocusRequested();

private:
    struct Sent {
        QString title;
        QStringList tags;
        SheetData sheet;
    };
    void leaveEditor() override;
    bool changesToAskAbout() override;
    void startSave() override { save(); }
    std::optional<QString> whyNotSavable() const override;

    void scheduleTitleDraft();
    void scheduleSheetDraft();
    void cancelDebounces();
    // The user's save of an existing sheet found nothing to write: the edit ends as after a save.
    void finishUnchangedSave(const NoteData& current);
    void publishDirty();
    // A further screen of the tab attaches with the inputs of its pane and tab.
    void takeScreenInputs(Inputs in);
    QVariantMap draftFields(const QString& json) const;
    // The steps of a save on the core's save road, the user's or the one after archiving on open;
    // their ticket is the editing session's for the save.
    using TicketHolder = std::shared_ptr<std::optional<SheetSaveTicket>>;
    Core::SaveSteps saveSteps();
    void addLandingSteps(Core::SaveSteps& steps, const TicketHolder& ticket);
    // The save of `ticket` wrote `r` over `from`: the editing session ends the save, and the
    // version written.
    Core::Written wrote(const NoteData& from, const QString& title, const QStringList& tags,
                        const SheetSaveTicket& ticket, const FileUpdateResult& r);
    // The newest version of the note the edit took in (its base, or the working data), when it
    // is newer than `version`: one another device wrote on top of a save still travelling.
    std::optional<NoteData> newerVersionThan(const QString& id, qint64 version) const;
    // The version the edit goes on with after a save wrote: the written one, or a newer one
    // another device wrote meanwhile; a merged save's version is taken into the edit.
    NoteData tookWritten(const Core::Written& w);
    void editOnSaved(const NoteData& saved);
    void editOnCreated(const NoteData& created);
    void storeLiveState();
    void sheetChanged();
    // Selecting a cell (the editing session remembers its position).
    void select(const CellRef& cell);
    // The value field takes the selected cell (and its text).
    void syncEditorText();
    // Takes another version of the sheet into the editor (another device's, or a merged save's),
    // with the text typed into a cell kept on that cell's record.
    void applyToEdit(const SheetData& version);
    // The cell the value field's text belongs to is on the tab shown.
    bool isPrevCellShown() const;
    // The cell whose row and column the decision bar offers: the selected one, or, once Escape has
    // let it go (so that Tab can leave the grid for the bar), the one the keyboard was on.
    std::optional<CellRef> decisionCell() const;
    // The value field takes the selected cell's text, as nothing the user typed.
    void readCellText();
    void changeTabs(const std::function<void()>& change);
    bool cellInTab(int row, int col) const;
    bool isAutoDateCellFromStart(int row, int col) const;
    void openColPanelFor(int col);
    void notify() { Q_EMIT changed(); }
    // Selects the first place that waits for a decision, on its tab.
    void showFirstDecision();

    NotesVM& m_vm;
    Inputs m_in;
    DraftMgr* m_drafts;
    Clock* m_clock;
    std::shared_ptr<SheetEditVM> m_edit;

    QString m_title, m_origTitle;
    QStringList m_tags, m_origTags;
    std::optional<NoteData> m_workingData;
    // What the running save took, and the version newer than the one it wrote, if any.
    Sent m_sent;
    std::optional<NoteData> m_newerThanWritten;
    bool m_showDeleteRowConfirm = false;
    bool m_showArchiveRowConfirm = false;
    bool m_loaded = false;
    // The user's save waits for the save after archiving on open.
    bool m_publishedDirty = false;
    // The user's save waits for the answer about the decisions that wait.
    bool m_askDecisions = false;
    quint64 m_titleDebounce = 0;
    quint64 m_sheetDebounce = 0;

    QString m_cellEditorText;
    // The user typed the text (into the value field or over the cell): only then is it pending.
    bool m_cellTextTyped = false;
    std::optional<CellRef> m_prevCell;
    QString m_prevTabId;  // the tab of m_prevCell: typed text belongs to its tab as well as its cell
    bool m_cellEditorFocused = false;
    bool m_gridFocused = false;
    bool m_archiveFocused = false;
    int m_inlineFocusToken = 0;
    bool m_inlineSelectAll = false;
    std::optional<double> m_inlineCaretX;
    int m_revealCount = 0;
    bool m_inlineNavHandled = false;
    std::optional<SheetGridPendingOverlay> m_pendingOverlay;
    double m_gridViewportHeight = 0;

    bool m_showColCfg = false;
    bool m_showTabCfg = false;
    QSet<int> m_editingCols;
    SheetColCfgCopies m_col;
    SheetColCfgCopies m_colLoaded;  // the panel's copies as loaded: what the user changed is what differs
    SheetTabCfgCopies m_tab;
    bool m_showTextColorPop = false;
    bool m_showBgColorPop = false;
};
