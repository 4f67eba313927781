#pragma once

// The state of a spreadsheet note's read-only detail: the parsed body (none when it is not a
// sheet: the screen then shows the raw text with a warning and offers no Edit), the tab shown and
// the tab the user picked (kept while the body text stays the same), the formula results of the
// shown tab published by the latest evaluation only, the merged cells, the archive switch, and
// the selection with its keys and its copy as tab-separated text.
//
// Headless and GUI-thread only; SheetDetailView draws it.

#include "Records/ItemRecords.h"
#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetEvaluator.h"
#include "Sheets/SheetMergeMap.h"
#include "Sheets/SheetModel.h"

#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

class QKeyEvent;

class SheetDetailVM : public QObject {
    Q_OBJECT
public:
    explicit SheetDetailVM(NoteData data, QObject* parent = nullptr);
    ~SheetDetailVM() override;

    const NoteData& noteData() const { return m_data; }
    // A newer copy of the item (metadata or body).
    void setNoteData(const NoteData& data);

    const std::optional<SheetData>& sheet() const { return m_sheet; }
    const FormulaEngine::Results& formulaResults() const { return m_results; }
    const SheetMergeMap& mergeMap() const { return m_mergeMap; }
    bool showArchive() const { return m_showArchive; }
    void setShowArchive(bool show);
    const std::optional<SheetTabPick>& tabPick() const { return m_tabPick; }
    // The shown tab: the active index clamped, or an empty placeholder without a sheet.
    SheetTab activeTab() const;
    int activeTabIdx() const { return m_sheet ? m_sheet->activeTabIdx : 0; }
    // Whether the Edit button and its shortcut are offered: a body that reads as a sheet, and no
    // read-only share.
    bool canEdit() const;
    bool isEvaluating() const { return m_evaluating; }

    void loadSheet();
    void selectTab(int index);

    // ---- selection
    const std::optional<CellRef>& selectedCell() const { return m_selectedCell; }
    const std::optional<CellRef>& selectionEnd() const { return m_selectionEnd; }
    const QSet<CellRef>& extraSelectedCells() const { return m_extra; }
    bool gridFocused() const { return m_gridFocused; }
    void setGridFocused(bool focused);
    QSet<CellRef> selectedCells() const;
    void cellTapped(CellRef cell);
    void cellShiftTapped(CellRef cell);
    void cellCmdTapped(CellRef cell);
    void extendSelection(int dRow, int dCol);
    void moveSelection(int dRow, int dCol);
    // The key monitor's part: true when the key was used (only while the grid has the focus).
    bool handleKeyEvent(const QKeyEvent& event);
    bool handleGridKey(const QKeyEvent& event);
    // The selection as tab-separated display texts (empty without a selection).
    QString selectionText() const;
    void copySelection();

Q_SIGNALS:
    void changed();
    void resultsChanged();

private:
    void startEvaluation();
    QString cellText(int row, int col) const;

    NoteData m_data;
    std::optional<SheetData> m_sheet;
    FormulaEngine::Results m_results;
    SheetMergeMap m_mergeMap;
    bool m_showArchive = false;
    std::optional<SheetTabPick> m_tabPick;
    QString m_shownJSON;
    std::optional<CellRef> m_selectedCell;
    std::optional<CellRef> m_selectionEnd;
    QSet<CellRef> m_extra;
    bool m_gridFocused = false;
    bool m_evaluating = false;
    SheetEvaluator m_evaluator;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
