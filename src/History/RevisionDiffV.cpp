/*
 * Shows a change list as coloured, word-wrapped diff rows. RevisionDiffV numbers the changes once,
 * stores them in the model and leaves measuring and painting to the delegate, which takes the rows
 * directly from the model rather than through item roles. Both use the same layout function and
 * width arithmetic, so that a row is as tall as the text drawn in it. Measured heights are cached
 * for one viewport width and have to be dropped when the font changes. An embedded diff fixes its
 * own height to that of its rows; otherwise the list scrolls.
 */
#include "History/RevisionDiffV.h"

#include "History/RevisionLook.h"
#include "History/RevisionPaneVM.h"
#include "History/RevisionStateViews.h"
#include "Sheets/Grid/SheetCellCopy.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/SecretText.h"
#include "Tabs/TabLook.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <functional>

namespace {

constexpr int kMarkerW = 18;
constexpr int kDividerW = 5;  // 2 points either side of a 1-point line
// Kept free to the right of the text.
constexpr int kTrailing = 8;

QString kindText(DiffChangeType t)
{
    switch (t) {
    case DiffChangeType::insert: return revisionText("Inserted line");
    case DiffChangeType::delete_: return revisionText("Deleted line");
    case DiffChangeType::equal: break;
    }
    return revisionText("Unchanged line");
}

// Joins the segments in order with nothing between them. layOutDiffText counts its format offsets
// on exactly this string.
QString lineText(const CharDiffLine& line)
{
    QString out;
    for (const CharDiffSegment& s : line.segments) out += s.text;
    return out;
}

// A line with no visible segment draws a single space.
bool hasContent(const CharDiffLine& line)
{
    return line.segments.size() > 1 || (line.segments.size() == 1 && !line.segments.first().text.isEmpty());
}

}  // namespace

// ---- model ------------------------------------------------------------------------------------

void RevisionDiffModel::setRows(QList<NumDiffLine> rows, bool concealed)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_concealed = concealed;
    endResetModel();
}

// A flat list: a valid parent is a row, and rows have no children.
int RevisionDiffModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RevisionDiffModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const NumDiffLine& row = m_rows[index.row()];
    switch (role) {
    case LineRole: return QVariant::fromValue(index.row());
    // A concealed diff gives an empty string here, so whatever reads the list through its standard
    // roles does not get the text.
    case Qt::DisplayRole: return m_concealed ? QString() : lineText(row.charLine);
    case Qt::AccessibleTextRole: {
        // The number in the new text is preferred, and only a deleted line falls back to its old
        // one. An unchanged line that moved from 7 to 9 is read as 9.
        const std::optional<qint64> num = row.newLineNum ? row.newLineNum : row.oldLineNum;
        QString text = kindText(row.charLine.lineType) + u' ' + QString::number(num.value_or(0));
        if (!m_concealed) text += QStringLiteral(": ") + lineText(row.charLine);
        return text;
    }
    default: return {};
    }
}

// ---- delegate ---------------------------------------------------------------------------------

RevisionDiffDelegate::RevisionDiffDelegate(QListView* view, bool showLineNums, double lineNumW)
    : QStyledItemDelegate(view), m_view(view), m_showLineNums(showLineNums), m_lineNumW(lineNumW)
{
}

// One line of text plus one pixel above and one below, the same margins that paint takes off the
// row's rectangle.
int RevisionDiffDelegate::rowHeight() const
{
    return QFontMetrics(RevisionLook::mono(m_view, 12)).height() + 2;
}

// Everything left of the text. With number columns 40 wide this is 2 * 40 + 5 + 18 = 103; without
// numbers only the 18 of the marker remain.
int RevisionDiffDelegate::leadingWidth() const
{
    return (m_showLineNums ? int(2 * m_lineNumW) + kDividerW : 0) + kMarkerW;
}

namespace {

// The room a row's text has in a row `width` wide (never less than a few characters).
int diffTextRoom(int width, int leading)
{
    // A row 400 wide with 103 leading leaves 400 - 103 - 8 = 289 for the text. At a width of 100
    // the difference would be -11, and the minimum of 40 applies.
    return std::max(40, width - leading - kTrailing);
}

// A row's text laid out in `room`, wrapping at word boundaries (anywhere within a word longer
// than the room), with the colours of its changed and unchanged parts.
void layOutDiffText(QTextLayout& layout, const CharDiffLine& line, int room, const QColor& lineColor,
                    const std::function<std::pair<QColor, QColor>(bool inserted)>& changed)
{
    QList<QTextLayout::FormatRange> formats;
    // The ranges follow one another without gaps, each starting where the last ended, counted in
    // QString units as QTextLayout expects.
    int at = 0;
    for (const CharDiffSegment& s : line.segments) {
        QTextLayout::FormatRange r;
        r.start = at;
        r.length = int(s.text.size());
        if (s.type == DiffChangeType::equal) {
            r.format.setForeground(lineColor);
        } else {
            const auto [ink, mark] = changed(s.type == DiffChangeType::insert);
            r.format.setForeground(ink);
            r.format.setBackground(mark);
        }
        formats << r;
        at += r.length;
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    // createLine returns an invalid line once the text is used up. Each line has to be given its
    // width before its height is read, and y stacks the lines below one another.
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(room);
        l.setPosition(QPointF(0, y));
        y += l.height();
    }
    layout.endLayout();
}

}  // namespace

// The height of a row at a given list width. With a font 15 high, a text on one line takes 17 and
// a text wrapped into three lines takes 3 * 15 + 2 = 47.
int RevisionDiffDelegate::heightOf(const NumDiffLine& line, int width) const
{
    const QFont mono = RevisionLook::mono(m_view, 12);
    const QFontMetrics fm(mono);
    const int room = diffTextRoom(width, leadingWidth());
    const QString text = lineText(line.charLine);
    // Most lines fit on one: only a longer one is laid out.
    if (!hasContent(line.charLine) || fm.horizontalAdvance(text) <= room) return rowHeight();
    // Only the number of lines matters here, and colours do not move a line break, so empty ones
    // are passed.
    QTextLayout layout(text, mono);
    layOutDiffText(layout, line.charLine, room, QColor(), [](bool) { return std::pair<QColor, QColor>(); });
    return std::max(1, layout.lineCount()) * fm.height() + 2;
}

QSize RevisionDiffDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const RevisionDiffModel*>(index.model());
    const int width = m_view->viewport()->width();
    if (!model || index.row() >= model->rows().size()) return {width, rowHeight()};
    // A new width can change the wrapping of any row, so the whole cache goes at once. It does not
    // notice a font change; updateMetrics clears it for that.
    if (width != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = width;
    }
    auto it = m_heights.constFind(index.row());
    // A row is measured the first time its size is asked for, and later requests at this width
    // reuse the result.
    if (it == m_heights.constEnd()) it = m_heights.insert(index.row(), heightOf(model->rows()[index.row()], width));
    return {width, *it};
}

// Draws from back to front and from left to right: the row's tint, then the two numbers and the
// divider if wanted, the marker, and the text. x moves along by the same widths that leadingWidth
// adds up.
void RevisionDiffDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const RevisionDiffModel*>(index.model());
    if (!model) return;
    const NumDiffLine& row = model->rows()[index.row()];
    const DiffChangeType type = row.charLine.lineType;
    const QColor green = RevisionLook::green(m_view);
    const QColor red = RevisionLook::red(m_view);
    // Text in green or red sits on its row's tint and a changed part's mark of the same colour:
    // its ink is deepened (lightened when dark) until it reads on the marked part.
    const QPalette& pal = m_view->palette();
    // The blends of 0.08 and 0.25 rebuild the tint and the mark that are painted below with those
    // same opacities. Changing one of these values means changing it in both places, or the ink is
    // chosen for a background that is not there. The ink must read on both the Base and the Window
    // colour.
    const auto inkOf = [&pal](const QColor& c) {
        const QColor onBase = TabLook::blend(TabLook::blend(pal.color(QPalette::Base), c, 0.08), c, 0.25);
        const QColor onWindow = TabLook::blend(TabLook::blend(pal.color(QPalette::Window), c, 0.08), c, 0.25);
        return TabLook::readableInk(c, {onBase, onWindow});
    };
    const QColor greenInk = inkOf(green);
    const QColor redInk = inkOf(red);
    const QColor primary = TabLook::primary(m_view);
    const QColor secondary = TabLook::secondary(m_view);
    QRect r = option.rect;
    // At least as wide as the viewport, so the tint reaches the right edge even if the item's
    // rectangle is narrower.
    r.setWidth(std::max(r.width(), m_view->viewport()->width()));
    p->save();
    if (type == DiffChangeType::insert) p->fillRect(r, TabLook::withAlpha(green, 0.08));
    if (type == DiffChangeType::delete_) p->fillRect(r, TabLook::withAlpha(red, 0.08));
    const QRect inner = r.adjusted(0, 1, 0, -1);
    // The numbers and the marker stand beside the first line of the text.
    const QRect first(inner.left(), inner.top(), inner.width(), rowHeight() - 2);
    int x = inner.left();
    if (m_showLineNums) {
        p->setFont(RevisionLook::mono(m_view, 11));
        p->setPen(TabLook::withAlpha(secondary, 0.6));
        for (const std::optional<qint64>& num : {row.oldLineNum, row.newLineNum}) {
            const QRect frame(x, first.top(), int(m_lineNumW), first.height());
            if (num) p->drawText(frame, Qt::AlignRight | Qt::AlignVCenter, QString::number(*num));
            // Moves on even when the number is absent, which leaves that column blank and keeps
            // the other one in place.
            x += int(m_lineNumW);
        }
        p->setPen(RevisionLook::separator(m_view));
        const int mid = first.center().y();
        // Two pixels in from the start of the five-pixel divider, with two left after the line,
        // and 16 tall around the middle of the first line.
        p->drawLine(x + 2, mid - 8, x + 2, mid + 8);
        x += kDividerW;
    }
    const QFont mono = RevisionLook::mono(m_view, 12);
    p->setFont(mono);
    const QColor lineColor = type == DiffChangeType::insert ? greenInk : type == DiffChangeType::delete_ ? redInk : primary;
    p->setPen(type == DiffChangeType::equal ? secondary : lineColor);
    p->drawText(QRect(x, first.top(), kMarkerW, first.height()), Qt::AlignCenter, diffMarker(type));
    x += kMarkerW;
    if (hasContent(row.charLine)) {
        QTextLayout layout(lineText(row.charLine), mono);
        layOutDiffText(layout, row.charLine, diffTextRoom(r.width(), leadingWidth()), lineColor, [&](bool inserted) {
            return std::pair<QColor, QColor>(inserted ? greenInk : redInk, TabLook::withAlpha(inserted ? green : red, 0.25));
        });
        const QFontMetrics fm(mono);
        // Each line centred in a line's height, as the marker beside the first one is.
        const double lead = (fm.height() - layout.lineAt(0).height()) / 2.0;
        // A first line taller than the font's height would give a negative lead; the limit keeps
        // it from being drawn above its row.
        layout.draw(p, QPointF(x, first.top() + std::max(0.0, lead)));
    }
    p->restore();
}

// ---- view -------------------------------------------------------------------------------------

RevisionDiffV::RevisionDiffV(RevisionDiffInputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs))
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // Without changes no list, model or delegate is created, so the other methods check for them
    // before use.
    if (m_in.changes.isEmpty()) {
        v->addWidget(new RevisionNoChangesView(this));
        return;
    }
    m_list = new QListView(this);
    m_model = new RevisionDiffModel(m_list);
    // The rows are set before the delegate exists, so no cached height can belong to other rows.
    // Since the cache goes by row number, setting rows later would call for clearHeights.
    m_model->setRows(numberedLines(m_in.changes), m_in.concealed);
    m_delegate = new RevisionDiffDelegate(m_list, m_in.showLineNums, m_in.lineNumW);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // Rows are as tall as the lines their text wraps into at the list's width, laid out again
    // when the width changes; nothing is left to scroll sideways.
    m_list->setUniformItemSizes(false);
    m_list->setResizeMode(QListView::Adjust);
    // Items are laid out in batches with event handling in between, so a long diff does not block
    // the window until its last row is measured.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(0);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setAccessibleName(revisionText("Changes"));
    m_list->viewport()->setAutoFillBackground(false);
    // The list's own Copy writes the current row as plain text; the lines can be a secret.
    m_list->installEventFilter(this);
    v->setContentsMargins(0, 4, 0, 4);
    v->addWidget(m_list);
    // An embedded list never scrolls by itself, and the filter on its viewport reports the width
    // changes that alter its height. A list that scrolls is tied to its tab only if it was given a
    // tab id.
    if (m_in.embedded) {
        m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->viewport()->installEventFilter(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else if (!m_in.detailTabId.isEmpty()) {
        m_bridge = new DetailScrollBridge(m_in.detailTabId, m_in.paneId, m_in.viewportSlot, true, m_list->viewport());
    }
    // Comes last, because it needs the model and the delegate in place.
    updateMetrics();
}

const QList<NumDiffLine>& RevisionDiffV::rows() const
{
    // Static, so that the returned reference stays valid when there is no model.
    static const QList<NumDiffLine> none;
    return m_model ? m_model->rows() : none;
}

void RevisionDiffV::updateMetrics()
{
    if (!m_list) return;
    // Old heights must go before the layout at the end asks for new ones.
    m_delegate->clearHeights();
    if (m_in.embedded) {
        // As tall as the rows at the list's width: the host scrolls.
        const int width = m_list->viewport()->width();
        int h = 0;
        // Every row is measured here, since the fixed height needs the full sum.
        for (const NumDiffLine& row : m_model->rows()) h += m_delegate->heightOf(row, width);
        m_list->setFixedHeight(h);
        // The 8 are the layout's margins, 4 above and 4 below the list. Rows of 17, 17 and 47 make
        // a list 81 high in a widget 89 high.
        setFixedHeight(h + 8);
        // Remembered so that the resize caused by the new fixed height, which leaves the width as
        // it was, does not start another round of measuring.
        m_embeddedWidth = width;
    }
    m_list->doItemsLayout();
}

void RevisionDiffV::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // Both can change the height and width of the characters, and with them the wrapping of each
    // row.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) updateMetrics();
}

bool RevisionDiffV::eventFilter(QObject* watched, QEvent* e)
{
    // Embedded, the diff's height follows its width: the rows wrap anew.
    if (m_list && watched == m_list->viewport() && e->type() == QEvent::Resize && m_in.embedded &&
        m_list->viewport()->width() != m_embeddedWidth)
        updateMetrics();
    // Accepting the ShortcutOverride claims the key for the list, so it arrives as a key press
    // instead of triggering a shortcut elsewhere. Only the key press copies, which keeps one
    // stroke from copying twice.
    if (watched == m_list && (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress)
        && SheetCellCopy::isCopyKey(*static_cast<QKeyEvent*>(e))) {
        if (e->type() == QEvent::KeyPress) {
            // Nothing can be selected in this list, so the current row is the one copied, without
            // its number or marker. With no current row nothing is copied, but the key is still
            // consumed and the list's own Copy does not run.
            const QModelIndex current = m_list->currentIndex();
            if (current.isValid() && current.row() < m_model->rows().size())
                SecretText::copyConcealed(lineText(m_model->rows()[current.row()].charLine));
        }
        e->accept();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

#include "moc_RevisionDiffV.cpp"
