#pragma once

// The cell-by-cell comparison of two versions of a spreadsheet note, for the revision pane.
//
// The pane creates it with the earlier version (none for a first version), the later version,
// its pane and its detail tab id (empty: the scroll position is not remembered), and calls
// setVersions() again when the selected revision changes. It compares the active tab of each
// version, classifies every cell as unchanged, inserted, deleted or changed, and shows "No
// changes" when nothing differs. It reports nothing; a clicked cell's texts can be copied with
// the platform's copy keys.

#include "Sheets/Grid/SheetGridCanvas.h"
#include "Sheets/SheetModel.h"
#include "Tabs/DetailTabType.h"

#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedLayout;
class DetailScrollBridge;

class SheetRevisionDiffV : public QWidget {
    Q_OBJECT
public:
    static constexpr double cellH = 32;
    static constexpr double cellMinW = 80;
    static constexpr double rowHeaderW = 38;
    static constexpr double colHeaderH = 26;

    enum class CellDiffType { equal, insert, remove, modify };
    struct CellDiff {
        CellDiffType type = CellDiffType::equal;
        QString oldText;
        QString newText;
        bool operator==(const CellDiff&) const = default;
    };
    struct Result {
        int maxRows = 0;
        int maxCols = 0;
        QList<QList<CellDiff>> rows;
        bool hasChanges() const;
    };

    static Result computeDiff(const std::optional<SheetData>& oldSheet, const SheetData& newSheet);
    // Width of column c: the later version's stored width, at least 80; 80 where none is stored.
    static double columnWidth(const SheetData& newSheet, int col);

    SheetRevisionDiffV(std::optional<SheetData> oldSheet, SheetData newSheet, PaneId pane, QString detailTabId,
                       QWidget* parent = nullptr);

    void setVersions(std::optional<SheetData> oldSheet, SheetData newSheet);
    const Result& result() const { return m_result; }
    bool showsEmptyState() const;
    // The grid of changes (also present while the empty state shows).
    SheetGridCanvas* grid() const;

private:
    class Grid;
    void rebuild();

    std::optional<SheetData> m_old;
    SheetData m_new;
    PaneId m_pane;
    QString m_tabId;
    Result m_result;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_empty = nullptr;
    Grid* m_grid = nullptr;
    DetailScrollBridge* m_bridge = nullptr;
};
