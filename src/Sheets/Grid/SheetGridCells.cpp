/*
 * Turns a sheet cell into pixels in two steps: sheetCellLook gathers value, styles, column context
 * and selection into a SheetCellLook, and paintSheetCell draws that look without going back to the
 * sheet. What is the same for a whole column sits in a SheetGridColumnContext, and
 * SheetGridColumnCache keeps these until the meta or the column count changes. textRowLayout
 * places text, star and link symbol for both the painting and sheetLinkSymbolRect, so the two
 * agree as long as they get the same rectangle, look and inset. Headers and the small symbols have
 * painters of their own.
 */
#include "Sheets/Grid/SheetGridCells.h"

#include "Sheets/Grid/SheetGridLook.h"
#include "Sheets/SheetFmt.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace SheetGridLook;

SheetGridColumnContext SheetGridColumnContext::of(const SheetMeta& meta, int col)
{
    SheetGridColumnContext c;
    c.type = meta.colType(col);
    c.align = meta.align(col);
    c.fmt = meta.fmt(col);
    // Option colours are parsed here, so that a cell needs only a lookup by its label.
    for (const SheetSelectOpt& o : meta.selectOpts(col)) c.selectColors.insert(o.label, colorFromHex(o.color));
    return c;
}

QList<SheetGridColumnContext> SheetGridColumnContext::build(const SheetMeta& meta, int count)
{
    QList<SheetGridColumnContext> out;
    out.reserve(count);
    for (int c = 0; c < count; ++c) out.append(of(meta, c));
    return out;
}

void SheetGridColumnCache::update(const SheetMeta& meta, int count)
{
    // The meta is compared by value, so an equal copy keeps the contexts. The first call builds
    // them, since m_meta is still unset.
    if (m_meta && *m_meta == meta && m_contexts.size() == count) return;
    m_contexts = SheetGridColumnContext::build(meta, count);
    m_meta = meta;
}

SheetGridColumnContext SheetGridColumnCache::at(int col) const
{
    // Columns beyond the cached count are worked out on the spot from the stored meta: with 5
    // cached, column 7 costs a fresh context at each call. Before the first update the result is a
    // default context.
    if (col >= 0 && col < m_contexts.size()) return m_contexts[col];
    return m_meta ? SheetGridColumnContext::of(*m_meta, col) : SheetGridColumnContext{};
}

Qt::Alignment sheetCellAlignment(std::optional<SheetCellAlign> align, SheetColType type)
{
    // Without an explicit alignment, numbers go right and all other types left.
    if (!align) return type == SheetColType::number ? Qt::AlignRight : Qt::AlignLeft;
    switch (*align) {
    case SheetCellAlign::left: return Qt::AlignLeft;
    case SheetCellAlign::center: return Qt::AlignHCenter;
    case SheetCellAlign::right: return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

// The callbacks in `in` are optional, each with a fallback: no error, no conditional style, the
// raw text. `nowMs` matters only to a running timer.
SheetCellLook sheetCellLook(const SheetGridCellInputs& in, const SheetGridColumnContext& ctx, int row, int col,
                            const QString& todayText, SheetCellMode mode, const QPalette& pal, qint64 nowMs)
{
    SheetCellLook look;
    look.fontSize = in.fontSize;
    const CellRef here{row, col};
    const bool exact = in.selectedCell == here;
    const bool inSelection = !exact && in.selectedCells.contains(here);
    look.selected = exact || inSelection;
    // A selected cell gets no reference mark: paintSheetCell would draw the dashes on the same
    // rectangle as the selection frame.
    look.formulaRef = mode == SheetCellMode::editable && !look.selected && in.formulaRefCells.contains(here);

    // Frozen rows count as text whatever the column's type, so a heading above a checkbox column
    // shows its words. With one frozen row, row 0 is text and row 1 takes the column's type.
    const SheetColType type = row < in.sheet.frozenRowCount() ? SheetColType::text : ctx.type;
    const SheetCellVal value = in.sheet.cell(row, col);
    const SheetCellVal& inner = value.inner();
    const std::optional<SheetCellStyle> style = value.isPlain() ? std::nullopt : value.style();
    look.isErr = in.isErrCell ? in.isErrCell(row, col) : false;
    const std::optional<SheetCondStyle> cond = in.condStyle ? in.condStyle(row, col) : std::nullopt;
    const SheetDisplayHelper::DisplayVal display =
        in.displayVal ? in.displayVal(row, col) : SheetDisplayHelper::DisplayVal{inner.rawText(), std::nullopt};
    // Only the text kind counts here; a number in a select column gets neither an option colour
    // nor a label.
    const bool nonEmptyText = inner.kind() == SheetCellVal::Kind::text && !inner.str().isEmpty();

    std::optional<QColor> selectColor;
    // A conditional background takes precedence over the option's colour. A label that is not
    // among the options finds no colour and is filled like any other cell.
    if (type == SheetColType::select && nonEmptyText && !(cond && cond->bgColor)) {
        const auto it = ctx.selectColors.constFind(inner.str());
        if (it != ctx.selectColors.constEnd()) selectColor = *it;
    }
    look.hasSelectColor = selectColor.has_value();

    // Set when the fill comes from the cell's own style or a condition, so that the default text
    // colour below is chosen to suit it. The order is option colour, selection tint, own style,
    // condition, plain surface; a selected cell thus loses its own fill and takes the ordinary
    // text colour.
    bool ownFill = false;
    if (selectColor) look.background = *selectColor;
    else if (look.selected) look.background = withAlpha(accent(pal), 0.12);
    else if (style && style->bgColor) look.background = colorFromHex(*style->bgColor), ownFill = true;
    else if (cond && cond->bgColor) look.background = colorFromHex(*cond->bgColor), ownFill = true;
    else look.background = surface(pal);

    // An error is red whatever else applies. A colour set on the cell beats the condition's, which
    // beats the one that came with the display text.
    if (look.isErr) look.textColor = red(pal);
    else if (selectColor) look.textColor = Qt::white;
    else if (style && style->textColor) look.textColor = colorFromHex(*style->textColor);
    else if (cond && cond->textColor) look.textColor = colorFromHex(*cond->textColor);
    else if (display.textColor) look.textColor = colorFromHex(*display.textColor);
    else look.textColor = ownFill ? cellTextOn(look.background) : cellText(pal);

    std::optional<SheetCellAlign> align = style && style->align ? style->align : ctx.align;
    look.bold = cond && cond->bold.value_or(false);
    look.italic = cond && cond->italic.value_or(false);
    look.text = display.text;
    // The stored text is compared, not the displayed one, so a display format does not hide
    // today's date.
    look.today = in.autoDate && in.autoDate->col == col && nonEmptyText && inner.str() == todayText;

    // This comes before the read-only return, so both modes show a box. Any number but 0 is
    // checked; text or an empty cell is not.
    if (type == SheetColType::checkbox) {
        look.content = SheetCellLook::Content::checkbox;
        look.checked = inner.kind() == SheetCellVal::Kind::number && inner.num() != 0;
        look.align = Qt::AlignHCenter;
        return look;
    }
    look.align = sheetCellAlignment(align, type);
    // A read-only cell stops here: selects and timers keep their display text and default content,
    // without link or monospace, while the colours chosen above remain.
    if (mode == SheetCellMode::readOnly) return look;

    look.mono = inner.isFormula();
    look.link = ctx.fmt.isLink.value_or(false) && nonEmptyText;
    if (type == SheetColType::select) {
        look.content = nonEmptyText ? SheetCellLook::Content::selectLabel : SheetCellLook::Content::none;
        // The label is the stored text; it replaces the display text set above.
        look.text = inner.str();
        look.align = Qt::AlignHCenter;
    } else if (type == SheetColType::timer) {
        // Rows before the column's start row show plain text, aligned as in a text column instead
        // of centred.
        if (in.sheet.activeMeta().isBeforeStartRow(row, col)) {
            look.align = sheetCellAlignment(align, SheetColType::text);
            return look;
        }
        look.align = Qt::AlignHCenter;
        const SheetRunningTimer* t = in.runningTimer ? &*in.runningTimer : nullptr;
        // The tab is compared too, because the same row and column exist on other tabs.
        if (t && t->cellRef == here && t->tabIdx == in.activeTabIdx) {
            look.content = SheetCellLook::Content::runningTimer;
            // The total is worked out for `nowMs`, so a repaint with a later time moves the clock
            // on without a change to the sheet.
            look.seconds = t->totalAt(QDateTime::fromMSecsSinceEpoch(nowMs));
            look.text = formatDuration(SheetDurationFmt::hms, look.seconds);
        } else {
            look.content = SheetCellLook::Content::timer;
            look.seconds = inner.kind() == SheetCellVal::Kind::number ? inner.num() : 0;
            // Zero seconds give an empty text, for which paintSheetCell draws the symbol alone. A
            // stopped timer uses the column's duration format, a running one h:m:s.
            look.text = look.seconds != 0 ? formatDuration(ctx.fmt.durationFmt, look.seconds) : QString();
        }
    }
    return look;
}

void paintSheetSymbol(QPainter& p, SheetSymbol s, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Shapes are laid out on a grid of 16 units taken from the width, so the box should be square.
    // An 11 pixel box has u = 0.6875; its outline would be 0.96 wide and is held at 1.
    const double u = box.width() / 16.0;
    const QRectF inner = box.adjusted(2 * u, 2 * u, -2 * u, -2 * u);
    QPen pen(color, std::max(1.0, 1.4 * u));
    switch (s) {
    case SheetSymbol::checkboxOn: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(inner, 3 * u, 3 * u);
        QPen check(Qt::white, 1.8 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(check);
        p.setBrush(Qt::NoBrush);
        const QPointF pts[3] = {{inner.left() + 3 * u, inner.center().y()},
                                {inner.left() + 5.5 * u, inner.bottom() - 3 * u},
                                {inner.right() - 2.5 * u, inner.top() + 3 * u}};
        p.drawPolyline(pts, 3);
        break;
    }
    case SheetSymbol::checkboxOff:
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(inner, 3 * u, 3 * u);
        break;
    case SheetSymbol::star: {
        QPainterPath path;
        const QPointF c = box.center();
        const double ro = box.width() / 2, ri = ro * 0.45;
        // Ten corners, 36 degrees apart, alternate between outer and inner radius. The first is at
        // -90 degrees, which is straight up because y grows downwards.
        for (int i = 0; i < 10; ++i) {
            const double a = -M_PI / 2 + i * M_PI / 5;
            const double r = i % 2 ? ri : ro;
            const QPointF q(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
            if (i == 0) path.moveTo(q);
            else path.lineTo(q);
        }
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        break;
    }
    case SheetSymbol::link:
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(inner, 2 * u, 2 * u);
        p.drawLine(QPointF(inner.left() + 4 * u, inner.bottom() - 4 * u), QPointF(inner.right() - 3 * u, inner.top() + 3 * u));
        p.drawLine(QPointF(inner.right() - 3 * u, inner.top() + 3 * u), QPointF(inner.right() - 7 * u, inner.top() + 3 * u));
        p.drawLine(QPointF(inner.right() - 3 * u, inner.top() + 3 * u), QPointF(inner.right() - 3 * u, inner.top() + 7 * u));
        break;
    case SheetSymbol::timer:
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The dial is shifted down one unit to leave room for the bar at the top edge.
        p.drawEllipse(inner.adjusted(0, u, 0, u));
        p.drawLine(inner.center() + QPointF(0, u), inner.center() + QPointF(0, -3 * u));
        p.drawLine(QPointF(inner.center().x() - 2 * u, inner.top()), QPointF(inner.center().x() + 2 * u, inner.top()));
        break;
    case SheetSymbol::record:
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(inner);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(inner.adjusted(3 * u, 3 * u, -3 * u, -3 * u));
        break;
    case SheetSymbol::calendar:
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(inner, 2 * u, 2 * u);
        p.drawLine(QPointF(inner.left(), inner.top() + 4 * u), QPointF(inner.right(), inner.top() + 4 * u));
        break;
    case SheetSymbol::list:
        p.setPen(pen);
        for (int i = 0; i < 3; ++i) {
            // In a square box the lines fall at 2, 6 and 10 of the 12 inner units, evenly spread.
            const double y = inner.top() + (2 + 4 * i) * u;
            p.drawPoint(QPointF(inner.left() + u, y));
            p.drawLine(QPointF(inner.left() + 4 * u, y), QPointF(inner.right(), y));
        }
        break;
    case SheetSymbol::digits: {
        QFont f = font(box.height() * 0.7, QFont::DemiBold);
        p.setFont(f);
        p.setPen(color);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("123"));
        break;
    }
    }
    p.restore();
}

namespace {

// The text, today marker and link symbol of a text cell laid out in one line with the alignment.
struct TextRowLayout {
    QRectF text;
    QRectF star;
    QRectF link;
};

TextRowLayout textRowLayout(const QRectF& r, const SheetCellLook& look, double inset)
{
    const QRectF box = r.adjusted(inset, 0, -inset, 0);
    QFont f = font(look.fontSize, look.bold ? QFont::Bold : QFont::Normal, look.mono);
    f.setItalic(look.italic);
    // The star takes a gap of 3 plus 9, the link a gap of 3 plus 11.
    const double extra = (look.today ? 12 : 0) + (look.link ? 14 : 0);
    // Long text gives way so that the symbols stay in the cell. In a box 100 wide with both
    // symbols, text of 90 is cut to 74; the star then starts at 77 and the link at 89, ending
    // exactly at 100. A box narrower than the symbols leaves the text a width of 0.
    const double textW = std::min(QFontMetricsF(f).horizontalAdvance(look.text), std::max(box.width() - extra, 0.0));
    const double total = textW + extra;
    double x = box.left();
    // Text and symbols are aligned together as one block, so centred text moves left when a symbol
    // follows it.
    if (look.align & Qt::AlignRight) x = box.right() - total;
    else if (look.align & Qt::AlignHCenter) x = box.center().x() - total / 2;
    TextRowLayout out;
    out.text = QRectF(x, r.top(), textW, r.height());
    x += textW;
    if (look.today) {
        out.star = QRectF(x + 3, r.center().y() - 4.5, 9, 9);
        x += 12;
    }
    if (look.link) out.link = QRectF(x + 3, r.center().y() - 5.5, 11, 11);
    return out;
}

}  // namespace

QRectF sheetLinkSymbolRect(const QRectF& r, const SheetCellLook& look, double inset)
{
    // No link symbol is drawn in these cases, so the rectangle is empty and contains no point.
    if (!look.link || look.content != SheetCellLook::Content::text) return {};
    return textRowLayout(r, look, inset).link;
}

// Fill, content and border go on in this order, so the border stays on top. The painter's font,
// pen and brush are left changed; a caller that needs its own has to save them.
void paintSheetCell(QPainter& p, const QRectF& r, const SheetCellLook& look, const QPalette& pal, double inset)
{
    p.fillRect(r, look.background);
    using Content = SheetCellLook::Content;
    const QRectF textBox = r.adjusted(inset, 0, -inset, 0);
    switch (look.content) {
    case Content::checkbox: {
        const double s = 18;
        const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
        paintSheetSymbol(p, look.checked ? SheetSymbol::checkboxOn : SheetSymbol::checkboxOff, box,
                         look.checked ? accent(pal) : dimSymbol(pal));
        break;
    }
    case Content::selectLabel:
        p.setFont(font(look.fontSize - 1, QFont::Medium));
        p.setPen(look.isErr ? look.textColor : QColor(Qt::white));
        p.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine, look.text);
        break;
    case Content::timer:
    case Content::runningTimer: {
        const bool running = look.content == Content::runningTimer;
        const QFont f = font(look.fontSize - 1, QFont::Medium, true);
        const double textW = look.text.isEmpty() ? 0 : QFontMetricsF(f).horizontalAdvance(look.text);
        // Symbol 11, gap 4, then the text: 40 of text makes 55, centred as one block. Without text
        // the symbol alone is centred.
        const double total = 11 + (textW > 0 ? 4 + textW : 0);
        double x = r.center().x() - total / 2;
        paintSheetSymbol(p, running ? SheetSymbol::record : SheetSymbol::timer, QRectF(x, r.center().y() - 5.5, 11, 11),
                         running ? red(pal) : dimSymbol(pal));
        if (textW > 0) {
            p.setFont(f);
            p.setPen(running ? red(pal) : look.textColor);
            p.drawText(QRectF(x + 15, r.top(), textW + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       look.text);
        }
        break;
    }
    case Content::text: {
        QFont f = font(look.fontSize, look.bold ? QFont::Bold : QFont::Normal, look.mono);
        f.setItalic(look.italic);
        p.setFont(f);
        p.setPen(look.link ? accent(pal) : look.textColor);
        if (!look.today && !look.link) {
            p.drawText(textBox, look.align | Qt::AlignVCenter | Qt::TextSingleLine, look.text);
            break;
        }
        const TextRowLayout row = textRowLayout(r, look, inset);
        // Left-aligned on purpose: row.text already sits where the cell's alignment puts it.
        p.drawText(row.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, look.text);
        if (look.today) paintSheetSymbol(p, SheetSymbol::star, row.star, yellow(pal));
        if (look.link) paintSheetSymbol(p, SheetSymbol::link, row.link, withAlpha(accent(pal), 0.7));
        break;
    }
    case Content::none: break;
    }
    if (look.selected) {
        p.setPen(QPen(accent(pal), 2));
        p.setBrush(Qt::NoBrush);
        // The 2 pixel pen is centred on its path, so an inset of 1 keeps the frame inside the
        // cell, where neighbours painted later do not cover half of it. The thin grid line below
        // runs on the edge itself, shared with the neighbours.
        p.drawRect(r.adjusted(1, 1, -1, -1));
    } else {
        p.setPen(QPen(gridLine(pal), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
    }
    if (look.formulaRef) {
        QPen dash(orange(pal), 2);
        // Dash lengths are multiples of the pen width: 5 pixels drawn, 3 left out.
        dash.setDashPattern({2.5, 1.5});
        p.setPen(dash);
        p.drawRect(r.adjusted(1, 1, -1, -1));
    }
}

void paintSheetHeader(QPainter& p, const QRectF& r, const QString& text, const QPalette& pal, bool selected, bool semibold)
{
    if (selected) {
        p.fillRect(r, accent(pal));
    } else {
        p.fillRect(r, surface(pal));
        p.fillRect(r, headerTint(pal));
    }
    p.setPen(QPen(gridLine(pal), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    // An empty text, as for the corner, leaves just background and border.
    if (text.isEmpty()) return;
    p.setFont(font(13, semibold ? QFont::DemiBold : QFont::Medium));
    p.setPen(selected ? QColor(Qt::white) : headerText(pal));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
}
