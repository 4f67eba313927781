#pragma once

// The editing session of one open spreadsheet note: the sheet being edited and the version it
// was loaded or last saved as, the selection, the one running cell timer, the merged-cell
// lookup and the formula results of the active tab, and the undo history. Every edit the sheet
// editor makes goes through it; the screen shows its published fields and never changes the
// sheet itself.
//
// GUI thread only. Formula evaluation runs off the GUI thread on an immutable copy of the
// sheet; a result is published only while its request is still the latest one.
//
// Entry points for the owner of the note (the notes view model):
// - construct with the note body (or without, for a new sheet) and cache the session per file;
// - applyRemote() with every newer server version that parses (the user stays on the tab shown);
// - beginSave() / finishSave() around a save (one save at a time), draftBody() for drafts;
//   both give nothing for a sheet that opened read-only because its body could not be read;
// - takeUnmergedLocal() after applyRemote() could not merge: the local version to keep in the
//   draft;
// - sheetTextDiff / sheetThreeWayMerge (Sheets/SheetTextDiff.h) for the update's diff and for
//   merges outside an open editor, with origSheet() as the base.

#include "Sheets/CellRef.h"
#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetDateFmt.h"
#include "Sheets/SheetDecisions.h"
#include "Sheets/SheetEvaluator.h"
#include "Sheets/SheetHistoryMgr.h"
#include "Sheets/SheetMerge.h"
#include "Sheets/SheetMergeMap.h"
#include "Sheets/SheetModel.h"
#include "Sheets/SheetTextDiff.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QRegularExpression;

// The one running cell stopwatch of a sheet. Its total at a moment is `baseSeconds` plus the
// wall-clock time since `startedAt`.
struct SheetRunningTimer {
    CellRef cellRef;
    int tabIdx = 0;  // the tab that holds the cell, kept in step with tab deletions
    QDateTime startedAt;
    double baseSeconds = 0;
    bool operator==(const SheetRunningTimer&) const = default;

    double totalAt(const QDateTime& now) const;
};

// One save in flight: the sheet exactly as it was sent and its note body.
struct SheetSaveTicket {
    quint64 id = 0;
    SheetData sheet;
    QString body;
};

// A tab whose name or settings (column widths and types, frozen rows, ...) the user changed while
// another version changed them otherwise: the tab shows the other device's, and the user's wait.
struct SheetTabFieldsConflict {
    QString tabId;
    QString mineName, keptName;
    bool name = false;      // the names differ
    bool settings = false;  // the settings differ
    bool operator==(const SheetTabFieldsConflict&) const = default;
};

// What waits of the user's decisions, in the form an edit's draft keeps it across a restart: each
// tab that holds a decision on a cell, its name or its settings, once with the user's side of each
// (`mine`) and once with the other device's (`theirs`), both of the rows and columns of the sheet
// the draft holds; the rows, archived rows, columns and tabs kept against one side's taking them
// away, and the pairings only guessed (by their place in that sheet).
struct SheetWaitingDecisions {
    QList<SheetTab> mine;
    QList<SheetTab> theirs;
    QList<SheetLineConflict> lines;
    QList<SheetTabConflict> tabs;
    QList<SheetGuessWaiting> guesses;
    bool operator==(const SheetWaitingDecisions&) const = default;

    std::optional<QString> toJSON() const;
    // Nothing for text that is not such a record.
    static std::optional<SheetWaitingDecisions> fromJSON(const QString& json);
};

class SheetEditVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(SheetData sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(FormulaEngine::Results formulaResults READ formulaResults NOTIFY formulaResultsChanged)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY hasChangesChanged)
    Q_PROPERTY(std::optional<CellRef> selectedCell READ selectedCell WRITE setSelectedCell NOTIFY selectedCellChanged)
    Q_PROPERTY(bool isEditingCell READ isEditingCell WRITE setIsEditingCell NOTIFY isEditingCellChanged)
    Q_PROPERTY(std::optional<CellRef> selectionEnd READ selectionEnd WRITE setSelectionEnd NOTIFY selectionEndChanged)
    Q_PROPERTY(QSet<CellRef> extraSelectedCells READ extraSelectedCells WRITE setExtraSelectedCells NOTIFY
                   extraSelectedCellsChanged)
    Q_PROPERTY(std::optional<SheetRunningTimer> runningTimer READ runningTimer NOTIFY runningTimerChanged)
    Q_PROPERTY(SheetMergeMap mergeMap READ mergeMap NOTIFY mergeMapChanged)
    Q_PROPERTY(bool showArchive READ showArchive WRITE setShowArchive NOTIFY showArchiveChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
    Q_PROPERTY(bool isReadOnly READ isReadOnly NOTIFY isReadOnlyChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)

public:
    static constexpr int autoExpandThreshold = 5;

    // A new sheet that does not exist on the server yet (5 rows by 3 columns).
    explicit SheetEditVM(const std::optional<QString>& fileId, QObject* parent = nullptr);
    // An existing sheet note. A body that does not read opens read-only on an empty sheet, with
    // the banner "Sheet format error" once construction is over.
    SheetEditVM(const QString& content, const std::optional<QString>& fileId, QObject* parent = nullptr);
    ~SheetEditVM() override;

    // ---- Published fields ----
    const SheetData& sheet() const { return m_sheet; }
    const FormulaEngine::Results& formulaResults() const { return m_formulaResults; }
    bool hasChanges() const { return m_hasChanges; }
    // The sheet is `sheet` (its tabs and the active one), as a save sent it.
    bool holds(const SheetData& sheet) const;
    const std::optional<CellRef>& selectedCell() const { return m_selectedCell; }
    void setSelectedCell(const std::optional<CellRef>& cell);
    bool isEditingCell() const { return m_isEditingCell; }
    void setIsEditingCell(bool editing);
    const std::optional<CellRef>& selectionEnd() const { return m_selectionEnd; }
    void setSelectionEnd(const std::optional<CellRef>& cell);
    const QSet<CellRef>& extraSelectedCells() const { return m_extraSelectedCells; }
    void setExtraSelectedCells(const QSet<CellRef>& cells);
    const std::optional<SheetRunningTimer>& runningTimer() const { return m_runningTimer; }
    const SheetMergeMap& mergeMap() const { return m_mergeMap; }
    bool showArchive() const { return m_showArchive; }
    void setShowArchive(bool show);
    bool canUndo() const { return m_canUndo; }
    bool canRedo() const { return m_canRedo; }
    // The stored body could not be read: the sheet shown is a placeholder that no operation
    // changes, and nothing may be saved or drafted over the note. A readable newer version
    // replaces it outright.
    bool isReadOnly() const { return m_readOnly; }
    // Why the sheet is read-only (empty otherwise), for the screen to show.
    QString readOnlyReason() const;
    bool isSaving() const { return m_saving; }

    // ---- Session state ----
    const SheetData& origSheet() const { return m_origSheet; }
    const std::optional<QString>& fileId() const { return m_fileId; }
    bool didAutoArchiveOnOpen() const { return m_didAutoArchiveOnOpen; }
    bool autoArchiveConsumed() const { return m_autoArchiveConsumed; }
    void setAutoArchiveConsumed() { m_autoArchiveConsumed = true; }

    // ---- Session, tabs, selection, history, formulas, server versions ----
    void updateHasChanges();
    void setOrigSheet(const SheetData& s);
    void replaceSheet(const SheetData& s);
    void clampActiveTab();
    SheetTab currentTab() const;
    void switchTab(int index);
    void addTab();
    void deleteTab(int index);
    void renameTab(int index, const QString& name);
    QString selectedCellText() const;
    QSet<CellRef> selectedCells() const;
    QSet<CellRef> formulaRefCells() const;
    bool isSelectedCellMerged() const;
    void recordHistory();
    void clearHistory();
    void undo();
    void redo();
    void recomputeFormulas();
    void applyRemote(const SheetData& remote);
    // The local version that the last applyRemote() could not merge (see SheetMergeResult::
    // keptRemote), handed over once.
    // Where a cell of the sheet edited before the last applyRemote() is in the sheet it left:
    // nothing when the other device took its row or its column away. Text typed into a cell
    // follows its record through another device's inserts, deletions and moves.
    std::optional<CellRef> placeAfterRemote(const QString& tabId, const CellRef& cell) const
    {
        return sheetPlaceIn(m_remotePlaces, tabId, cell);
    }
    // Where a cell of the sheet shown will be once applyRemote() has met `version`, matched as it
    // will match them: nothing when the version takes its row or its column away. What tells
    // whether text typed into the cell has a record to follow.
    std::optional<CellRef> placeInVersion(const SheetData& version, const QString& tabId, const CellRef& cell) const;
    const std::optional<SheetData>& unmergedLocal() const { return m_unmergedLocal; }
    std::optional<SheetData> takeUnmergedLocal();
    // Cells that this edit and a newer server version changed differently, each on its record
    // wherever later edits and versions put it: the cell shows one side's value (the server's at
    // first) and the conflict keeps both, until the user decides: keepMine() and keepTheirs()
    // (undoable edits), or typing over the cell. The one Undo at the bottom of the history on each
    // such tab shows every user value of the tab (its name and settings too) and Redo the other
    // device's again; neither decides. Later versions, a restart, a sheet put back and tabs added
    // or deleted keep them waiting and that Undo in place.
    const QList<SheetCellConflict>& cellConflicts() const { return m_cellConflicts; }
    // Values of the user's, or rows, columns or tabs, wait for a decision: the edit counts as
    // changed while any does.
    bool holdsDisplacedValues() const { return !m_waiting.isEmpty(); }
    // Every decision that waits, by tab, in the order of the sheet's tabs; a tab that holds none
    // is absent.
    const QList<SheetTabWaiting>& waitingTabs() const { return m_publishedWaiting; }
    // The rows, archived rows and columns that one side took away while the other changed them,
    // where they are now: each stays (as the side that changed it has it) until the user keeps it
    // or deletes it. Marks follow their row or column through later edits and later versions;
    // deleting the line decides it. The one Undo of a merge leaves such a line where it is, marked
    // (taken away again by it, its decision would go and a save drop the other side's change).
    const QList<SheetLineConflict>& lineConflicts() const { return m_lineConflicts; }
    std::optional<SheetLineConflict> lineConflictAt(bool column, int index, bool archived = false) const;
    void keepLine(bool column, int index, bool archived = false);
    void deleteLine(bool column, int index, bool archived = false);
    // The rows and columns (data or archived) that a merge could pair with the other device's only
    // by a guess, where they are now (index -1: the tab alone names it): each waits until the user
    // keeps the tab's reading as it is or takes the other one (an undoable edit that changes the
    // tab as that reading has it and keeps what the user changed since). Marks follow their
    // records through later edits and versions, a restart, Undo and Redo.
    const QList<SheetGuessConflict>& guessConflicts() const { return m_guessConflicts; }
    // The guess on a line of the active tab (`index` -1: one the tab alone names).
    std::optional<SheetGuessConflict> guessConflictAt(bool column, bool archived, int index) const;
    void keepGuess(bool column, bool archived, int index);
    void takeOtherReading(bool column, bool archived, int index);
    // The tabs that one side deleted while the other changed them: kept until the user decides.
    const QList<SheetTabConflict>& tabConflicts() const { return m_tabConflicts; }
    std::optional<SheetTabConflict> tabConflictOf(const QString& tabId) const;
    void keepTab(const QString& tabId);
    void deleteTabOf(const QString& tabId);
    // The tabs whose name or settings wait for a decision: keepMyTabFields() puts the user's back
    // (as an undoable edit), keepTheirTabFields() keeps the other device's.
    QList<SheetTabFieldsConflict> tabFieldsConflicts() const;
    std::optional<SheetTabFieldsConflict> tabFieldsConflictOf(const QString& tabId) const;
    void keepMyTabFields(const QString& tabId);
    void keepTheirTabFields(const QString& tabId);
    // Every decision that waits taken at once: the user's side of each (their values back, what
    // they took away gone, what they changed kept, the pairings as shown) or the other device's
    // (a guessed pairing read the other way).
    void decideAll(bool mine);
    // The conflict of a cell of the active tab (of its archived rows with `archived`), if any.
    std::optional<SheetCellConflict> cellConflictAt(int row, int col, bool archived = false) const;
    void keepMine(int row, int col, bool archived = false);
    void keepTheirs(int row, int col, bool archived = false);
    // Holds what a merge of another version displaced of the user's, as applyRemote() does: the
    // merge's cells are marked as conflicts and the undo history becomes one Undo per tab that
    // gives the user's side back. For the owner that merged a version into this session's sheet
    // before the editor was shown (the session may still show another sheet, which the merged
    // one replaces later: what waits follows it).
    void holdDisplaced(const SheetMergeResult& merged);
    // What waits for the user's decisions now, for the edit's draft.
    SheetWaitingDecisions waitingDecisions() const;
    // An edit's draft restored with decisions that waited when it was written: the edit stands on
    // `base` again with the sheet `drafted` and what waited on it, and a version newer than the
    // draft's base (`newer`) meets it as it would have met the open editor.
    void restoreWaiting(const SheetData& base, const SheetData& drafted, const SheetWaitingDecisions& waiting,
                        const std::optional<SheetData>& newer);

    // ---- Saving and drafts ----
    // Flushes a running timer and gives what to send, or nothing while another save runs or
    // when the sheet is read-only (or does not encode). With `sheet`, that sheet is sent instead
    // of the one edited (the server's body with the rows archived on open).
    std::optional<SheetSaveTicket> beginSave(const std::optional<SheetData>& sheet = std::nullopt);
    // Ends the save of the ticket; a successful one makes the sheet as sent the new base, unless
    // a version newer than the one the save wrote has become the base meanwhile (`newerBase`):
    // that one stays, so that none of its changes counts as the user's.
    void finishSave(const SheetSaveTicket& ticket, bool succeeded, bool newerBase = false);
    // The body to keep as a draft (a running timer flushed first); nothing when read-only.
    std::optional<QString> draftBody();

    // ---- Cell commits and typed input ----
    // Commits typed text into a cell by its column type; gives the text the cell holds
    // afterwards in editing form (its unchanged text when the input was refused).
    QString commitCell(const QString& text, int row, int col, bool withHistory = true, bool withRecompute = true,
                       bool withExpand = true, const std::function<void()>& beforeChange = {});
    std::optional<QString> parseDateInput(const QString& text, int col) const;
    void ensureCellExists(int row, int col);
    void autoExpand(int row, int col);
    // A selected cell grows the table (ensureCellExists, then autoExpand). On a sheet without
    // changes the growth is no change of its own: a save would have nothing to write.
    void growToCell(int row, int col);
    void setSelectedCellText(const std::optional<QString>& text);
    void setSelectedCellFormula(const QString& formula);
    void toggleCheckbox(int row, int col);
    void moveSelectionDown();

    // ---- Rows, columns, merges and the auto-date column ----
    void insertRow();
    void deleteRow();
    // Without a column: right of the selected cell, and the selected cell's column.
    void insertCol();
    void deleteCol();
    // The new column takes index `at`; the selection keeps its cells.
    void insertCol(int at);
    void deleteCol(int at);
    void mergeCells();
    void unmergeCells();
    void refillAutoDate();
    void syncAutoDateAnchor();

    // ---- Cell timers ----
    void startTimer(int row, int col);
    void stopTimer();
    void flushRunningTimer();
    bool writeTimerValue(const SheetRunningTimer& timer, bool withHistory, double seconds);

    // ---- Column settings ----
    void setColWidth(int col, double width);
    void setColType(int col, SheetColType type);
    void setColSelectOpts(int col, const QList<SheetSelectOpt>& opts);
    void setColFmt(int col, const SheetFmt& fmt);
    void setColCondRules(int col, const QList<SheetCondRule>& rules);
    void setColValidation(int col, const std::optional<SheetValidation>& rule);
    void ensureColCfg(int col);
    void pruneColCfg(int col);

    // ---- Display support ----
    bool isErrCell(int row, int col) const;
    // The shared fixed-pattern formatters: "yyyy-MM-dd", "HH:mm", "yyyy-MM-dd HH:mm".
    static const SheetDateFormatter& dayFormatter();
    static const SheetDateFormatter& timeFormatter();
    static const SheetDateFormatter& dateTimeFormatter();
    // The typed date forms, tried in order (month-first before day-first).
    static const QList<SheetDateFormatter>& inputDateFormatters();
    // Typed duration text ("90", "1h30m", "1:30", "1:01:01") to seconds, or nothing.
    static std::optional<double> parseDurationText(const QString& text);

    // ---- Fill, batch edits and reference shifting ----
    bool applyBatchEdits(const QHash<CellRef, QString>& edits);
    void fillSelection(bool right);
    void fillDragged(int row, int col);
    QString fillValue(const QList<CellRef>& sources, int row, int col, bool vertical) const;
    QString shiftedCellText(int sourceRow, int sourceCol, int row, int col) const;
    static QString shiftRefs(const QString& formula, int rowDelta, int colDelta);
    static const QRegularExpression& refRegex();

    // ---- Automatic dates and archiving ----
    void setAutoDate(const std::optional<SheetAutoDate>& rule);
    void setAutoArchive(const std::optional<SheetAutoArchive>& rule);
    void applyAutoDateFill(int col, const QDateTime& anchor, int startRow);
    void autoDateOnOpen();
    void runAutoArchive();
    void archiveRow(int row);

    // ---- Tab settings, cell styles, remembered position ----
    void setFrozenRows(int count);
    void setFrozenCols(int count);
    void setRowHeight(int height);
    void setFontSize(int size);
    void setDefaultColCfg(const std::optional<SheetColCfg>& cfg);
    void setColStartRow(int col, std::optional<int> startRow);
    void setCellAlign(int row, int col, std::optional<SheetCellAlign> align);
    void setCellTextColor(int row, int col, const std::optional<QString>& color);
    void setCellBgColor(int row, int col, const std::optional<QString>& color);
    void saveCellPos();
    void restoreCellPos();
    void flushSavedCellPos();

Q_SIGNALS:
    void sheetChanged();
    void formulaResultsChanged();
    void hasChangesChanged();
    void selectedCellChanged();
    void isEditingCellChanged();
    void selectionEndChanged();
    void extraSelectedCellsChanged();
    void runningTimerChanged();
    void mergeMapChanged();
    void showArchiveChanged();
    void canUndoChanged();
    void canRedoChanged();
    void isReadOnlyChanged();
    void isSavingChanged();
    // The values waiting for the user's decision changed (cells or others).
    void cellConflictsChanged();

private:
    bool editable() const { return !m_readOnly; }
    // Every change of the sheet goes through these: the new value, then hasChanges, what waits
    // for a decision following its records (see followWaiting), then the notification. `shift`
    // names the row or column of the active tab that the change inserted or deleted.
    struct LineShift {
        bool rows = true;
        int at = 0;
        int delta = 0;
        bool archived = false;  // an archived row deleted at `at`
    };
    void assignSheet(SheetData s);
    template <typename F> void mutateSheet(F&& change, std::optional<LineShift> shift = std::nullopt)
    {
        SheetData before = m_sheet;
        change(m_sheet);
        sheetAssigned(before, shift);
    }
    void sheetAssigned(const SheetData& before, std::optional<LineShift> shift = std::nullopt);
    // The archive view of a tab whose archive a change emptied (Undo, a deleted archived row,
    // another device's version) has nothing left to show, nor the strip's toggle to leave it: the
    // tab's rows show instead.
    void leaveEmptyArchive();
    // The sheet and what waits on it, set together: nothing follows from the sheet before.
    void placeSheet(SheetData s, QList<SheetTabWaiting> waiting);
    // A version as this session meets it: stored sizes held, on the tab the user is on.
    SheetData heldVersion(const SheetData& remote) const;
    // The merge of the user's side (see withSide) with a version held so, or nothing when the
    // version is taken whole (nothing changed here and nothing waits).
    std::optional<SheetMergeResult> mergeWith(const SheetData& held) const;
    // What waits follows the user's change of the sheet from `before` to the sheet as it is now:
    // each decision moves with its record, and those the change made (a cell written, a row or
    // column taken away, a name or setting set) no longer wait.
    void followWaiting(const SheetData& before, std::optional<LineShift> shift);
    void setWaiting(QList<SheetTabWaiting> waiting);
    SheetTabWaiting waitingOf(const QString& tabId) const;
    // The decisions another version's merge (`merged`, of the user's side of the sheet and the
    // version `remote`) leaves on the merged sheet: what waited before, carried to where its
    // records are (`before` the sheet shown then), and what the merge adds.
    QList<SheetTabWaiting> waitingAfter(const SheetData& before, const SheetData& remote, SheetData& next,
                                        const std::optional<SheetMergeResult>& merged) const;
    // The decisions a merge makes on its own sheet, for the tabs of `next`.
    static QList<SheetTabWaiting> waitingOfMerge(const SheetMergeResult& merged, const SheetData& next);
    // The sheet with one side of every decision on it (rows and columns as they are).
    SheetData withSide(bool mine) const;
    // The undo history starts anew: one entry per tab shows the user's side of what waits on it.
    void resetHistory();
    // Records tab `i` (with what waits on it) before a change of it.
    void recordHistoryOf(int i);
    // A decision taken on tab `tabId`: recorded (its Undo brings the decision back), then what
    // waits on the tab changed by `change`.
    void takeDecision(const QString& tabId, const std::function<void(SheetTabWaiting&)>& change);
    // A decision taken on a cell, or on a tab's name and settings: the user's side or the other
    // device's, as an undoable edit.
    void decideCell(int row, int col, bool archived, bool mine);
    void decideTabFields(const QString& tabId, bool mine);
    void decideGuess(bool column, bool archived, int index, bool other);
    void setRunningTimer(const std::optional<SheetRunningTimer>& timer);
    void rebuildMergeMap();
    void syncUndoFlags();
    void applyHistoryEntry(const SheetHistoryEntry& entry);
    void acceptFormulaResults(quint64 generation, FormulaEngine::Results results);
    static QCoro::Task<void> publishEvaluation(QPointer<SheetEditVM> self, quint64 generation,
                                               QCoro::Task<std::optional<FormulaEngine::Results>> work);
    // Keeps a running timer on the active tab with its cell when a row (or column) is inserted
    // at `at` (delta 1) or deleted there (delta -1).
    void followLineEdit(bool rows, int at, int delta);
    // Keeps the selected cell and the selection's end on their cells across a column inserted
    // at `at` (delta 1) or deleted there (delta -1).
    void followColEdit(int at, int delta);
    // The first row an auto-date rule dates on the active tab.
    int firstAutoDateRow(int startRow) const;
    void writeCommitValue(const SheetCellVal& value, int row, int col, bool withHistory, bool withRecompute,
                          bool withExpand, bool stopsTimerOnCell, const std::function<void()>& beforeChange);
    void setSelectedCellValue(const SheetCellVal& value);
    void styleCell(int row, int col, const std::function<void(SheetCellStyle&)>& change);
    void keepSelectionInRows();
    // The bounding rectangle of the selection cut to the cells a tab can hold; nothing when the
    // selection is empty or lies wholly outside them.
    std::optional<std::array<int, 4>> selectionBoundsInLimits() const;
    void changeColCfg(int col, const std::function<void(SheetColCfg&)>& change);
    // The current Safe's id; empty while there is none.
    QString currentSafeId() const;

    // Published
    SheetData m_sheet;
    FormulaEngine::Results m_formulaResults;
    bool m_hasChanges = false;
    std::optional<CellRef> m_selectedCell;
    bool m_isEditingCell = false;
    std::optional<CellRef> m_selectionEnd;
    QSet<CellRef> m_extraSelectedCells;
    std::optional<SheetRunningTimer> m_runningTimer;
    SheetMergeMap m_mergeMap;
    bool m_showArchive = false;
    bool m_canUndo = false;
    bool m_canRedo = false;
    bool m_readOnly = false;
    bool m_saving = false;

    // Private
    SheetData m_origSheet;
    // The base grown by selecting cells at its edge before anything was changed: a sheet equal to
    // it has no changes either.
    std::optional<SheetData> m_grownOrig;
    quint64 m_formulaGeneration = 0;
    SheetEvaluator m_evaluator;
    SheetHistoryMgr m_history;
    std::optional<QString> m_fileId;
    bool m_didAutoArchiveOnOpen = false;
    bool m_autoArchiveConsumed = false;
    std::optional<SheetData> m_unmergedLocal;
    QList<SheetMergeResult::Places> m_remotePlaces;  // the moves of the last applyRemote()
    QList<SheetTabWaiting> m_waiting;                 // in the order of the sheet's tabs
    // The sheet m_waiting is on while the session still shows another (see holdDisplaced).
    std::optional<SheetData> m_waitingOn;
    QList<SheetCellConflict> m_cellConflicts;  // the cells of m_waiting
    QList<SheetLineConflict> m_lineConflicts;  // the lines of m_waiting
    QList<SheetTabConflict> m_tabConflicts;    // the tabs of m_waiting
    QList<SheetGuessConflict> m_guessConflicts; // the guesses of m_waiting
    bool m_waitPublished = false;              // whether cellConflictsChanged() last told of any wait
    QList<SheetTabWaiting> m_publishedWaiting; // what cellConflictsChanged() last told of
    quint64 m_saveCounter = 0;
};
