#pragma once

// What one grid cell shows, worked out from the grid's inputs (`SheetCellLook`), and the
// painting of it. Both the read-only and the editable grid go through here, so a cell looks the
// same wherever a sheet is drawn; the editable grid adds select labels, timers, links, formula
// references and the monospaced formula text.

#include "Sheets/CellRef.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"

#include <QColor>
#include <QHash>
#include <QPalette>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

// Per-column render data, built once per change of the tab's settings.
struct SheetGridColumnContext {
    SheetColType type = SheetColType::text;
    std::optional<SheetCellAlign> align;
    SheetFmt fmt;
    QHash<QString, QColor> selectColors;  // option label -> colour; a later duplicate wins

    static SheetGridColumnContext of(const SheetMeta& meta, int col);
    // Contexts of columns 0 ..< count.
    static QList<SheetGridColumnContext> build(const SheetMeta& meta, int count);
};

using SheetDisplayFn = std::function<SheetDisplayHelper::DisplayVal(int row, int col)>;
using SheetErrFn = std::function<bool(int row, int col)>;
using SheetCondFn = std::function<std::optional<SheetCondStyle>(int row, int col)>;

// The inputs a cell reads, shared by the grids.
struct SheetGridCellInputs {
    SheetData sheet;
    SheetDisplayFn displayVal;
    SheetErrFn isErrCell;
    SheetCondFn condStyle;
    double fontSize = SheetMeta::defaultFontSize;
    std::optional<SheetAutoDate> autoDate;
    std::optional<CellRef> selectedCell;
    QSet<CellRef> selectedCells;
    QSet<CellRef> formulaRefCells;              // editable grid
    std::optional<SheetRunningTimer> runningTimer;  // editable grid
    int activeTabIdx = 0;
};

// The fields both grids' inputs share, copied into the cell inputs.
template <typename GridInputs> SheetGridCellInputs sheetCellInputsOf(const GridInputs& in)
{
    SheetGridCellInputs out;
    out.sheet = in.sheet;
    out.displayVal = in.displayVal;
    out.isErrCell = in.isErrCell;
    out.condStyle = in.condStyle;
    out.fontSize = in.fontSize;
    out.autoDate = in.autoDate;
    out.selectedCell = in.selectedCell;
    out.selectedCells = in.selectedCells;
    return out;
}

// Column contexts cached per tab settings: rebuilt only when the settings change; a column
// outside the cache gets a context computed on the spot.
class SheetGridColumnCache {
public:
    void update(const SheetMeta& meta, int count);
    SheetGridColumnContext at(int col) const;

private:
    QList<SheetGridColumnContext> m_contexts;
    std::optional<SheetMeta> m_meta;
};

struct SheetCellLook {
    enum class Content { text, checkbox, selectLabel, timer, runningTimer, none };
    Content content = Content::text;
    QColor background;
    QColor textColor;
    Qt::Alignment align = Qt::AlignLeft;
    QString text;
    bool bold = false;
    bool italic = false;
    bool mono = false;
    bool checked = false;
    bool today = false;
    bool link = false;
    bool selected = false;    // exact or in the selection: accent outline
    bool formulaRef = false;  // dashed orange outline
    bool isErr = false;
    bool hasSelectColor = false;
    double seconds = 0;
    double fontSize = SheetMeta::defaultFontSize;
};

// How cells are worked out: the read-only grid shows every non-checkbox type as text; the
// editable grid (also when display-only) shows select labels, timers and links.
enum class SheetCellMode { readOnly, editable };

// The look of cell (row, col). `nowMs` is for a running timer's elapsed time.
SheetCellLook sheetCellLook(const SheetGridCellInputs& in, const SheetGridColumnContext& ctx, int row, int col,
                            const QString& todayText, SheetCellMode mode, const QPalette& palette, qint64 nowMs);

// Horizontal alignment of a cell: the explicit one, else right for numbers and left otherwise.
Qt::Alignment sheetCellAlignment(std::optional<SheetCellAlign> align, SheetColType type);

// Paints a cell into `r` (background, content, outline). `inset` is the text padding.
void paintSheetCell(QPainter& p, const QRectF& r, const SheetCellLook& look, const QPalette& palette, double inset);

// Where the link symbol of a link cell is drawn (empty when the cell shows none).
QRectF sheetLinkSymbolRect(const QRectF& r, const SheetCellLook& look, double inset);

// Paints a row-number, letter or corner cell: surface, tint, outline and the centred text.
// `selected` fills with the accent colour and white text instead (selected columns).
void paintSheetHeader(QPainter& p, const QRectF& r, const QString& text, const QPalette& palette,
                      bool selected = false, bool semibold = false);

// The symbols the cells draw (checkbox, star, link, timer, record), in a square of `size`.
enum class SheetSymbol { checkboxOn, checkboxOff, star, link, timer, record, calendar, list, digits };
void paintSheetSymbol(QPainter& p, SheetSymbol s, const QRectF& box, const QColor& color);
