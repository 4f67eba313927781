/*
 * Shows the pane's revisions as painted rows and turns clicks and keys into selections. Which
 * version is selected or current is known by the view model alone: the rows ask it through the
 * model's roles, and input reaches it through selectAt. Its changed signal comes back twice, first
 * to refresh the model's copy of the list, then to move the keyboard's row onto the selected
 * version. Two flags keep that movement, and the one a mouse press causes, from being taken for a
 * choice made with the keyboard.
 */
#include "History/RevisionListV.h"

#include "Platform/KeyMap.h"
#include "History/RevisionLook.h"
#include "History/RevisionPaneVM.h"
#include "Tabs/TabLook.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {
constexpr int kPadH = 12;
constexpr int kPadV = 8;
}  // namespace

// ---- model ------------------------------------------------------------------------------------

RevisionListModel::RevisionListModel(RevisionPaneVM* vm, QObject* parent) : QAbstractListModel(parent), m_vm(vm)
{
    connect(vm, &RevisionPaneVM::changed, this, &RevisionListModel::sync);
    m_shown = vm->revisions();
}

// Resets only when the entries differ by id, version or time, since a reset makes the view drop
// its current index and scroll state.
void RevisionListModel::sync()
{
    if (!m_vm) return;
    if (m_vm->revisions() != m_shown) {
        beginResetModel();
        m_shown = m_vm->revisions();
        endResetModel();
    } else if (!m_shown.isEmpty()) {
        // The same entries may still have a new selected or current version, which data() asks of
        // the view model, so the rows are announced as changed. An empty list is left out because
        // it has no first or last index to name.
        Q_EMIT dataChanged(index(0), index(int(m_shown.size()) - 1));
    }
}

int RevisionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

// Out-of-range rows give nullptr, including the -1 of an invalid index. The pointer leads into
// m_shown and must not be kept past the next sync.
const RevisionItem* RevisionListModel::itemAt(int row) const
{
    return row >= 0 && row < m_shown.size() ? &m_shown[row] : nullptr;
}

QString RevisionListModel::timeText(PointInTime t)
{
    static const QLocale locale;  // one formatter for every row
    // The time is in seconds and Qt wants milliseconds: 1.5 becomes 1500.
    return locale.toString(QDateTime::fromMSecsSinceEpoch(qint64(t * 1000.0)), QLocale::ShortFormat);
}

QStringList RevisionListModel::timeParts(PointInTime t)
{
    static const QLocale locale;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(t * 1000.0));
    return {locale.toString(at.date(), QLocale::ShortFormat), locale.toString(at.time(), QLocale::ShortFormat)};
}

QVariant RevisionListModel::data(const QModelIndex& index, int role) const
{
    const RevisionItem* r = itemAt(index.row());
    if (!r || !m_vm) return {};
    const bool current = m_vm->isCurrent(*r);
    switch (role) {
    case CurrentRole: return current;
    case SelectedRole: return m_vm->isSelected(*r);
    case VersionRole: return r->ver;
    case Qt::DisplayRole: return revisionText("v%1").arg(r->ver);
    case Qt::AccessibleTextRole: {
        QString text = revisionText("v%1").arg(r->ver) + QStringLiteral(", ") + timeText(r->mtime);
        if (current) text += QStringLiteral(", ") + revisionText("Current");
        return text;
    }
    default: return {};
    }
}

// ---- row --------------------------------------------------------------------------------------

RevisionRow::RevisionRow(QListView* view) : QStyledItemDelegate(view), m_view(view) {}

// The badge is its text plus 6 pixels left and right and 3 above and below, centred on the row's
// height. Text 20 wide gives a badge 32 wide.
QRect RevisionRow::badgeRect(const QRect& row, const QString& badge) const
{
    const QFontMetrics bfm(TabLook::font(m_view, 12, true));
    return {row.left() + kPadH, row.center().y() - (bfm.height() + 6) / 2, bfm.horizontalAdvance(badge) + 12,
            bfm.height() + 6};
}

// Repeats the horizontal sums of paint, so both must change together. With a viewport 200 wide and
// a badge 32 wide, the badge ends at pixel 43, the date starts at 52, and 199 - 52 - 12 leaves
// 135.
int RevisionRow::dateRoom(const QModelIndex& index) const
{
    const QRect row(0, 0, m_view->viewport()->width(), 1);
    const int x = badgeRect(row, index.data(Qt::DisplayRole).toString()).right() + 1 + 8;
    return row.right() - x - kPadH;
}

// Both sizeHint and paint take their lines from here, so the height reserved for a row matches
// what is drawn in it.
QStringList RevisionRow::dateLines(const QModelIndex& index) const
{
    const auto* model = qobject_cast<const RevisionListModel*>(index.model());
    const RevisionItem* item = model ? model->itemAt(index.row()) : nullptr;
    if (!item) return {};
    const QString whole = RevisionListModel::timeText(item->mtime);
    if (QFontMetrics(TabLook::font(m_view, 11)).horizontalAdvance(whole) <= dateRoom(index)) return {whole};
    return RevisionListModel::timeParts(item->mtime);
}

QSize RevisionRow::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const QFontMetrics badge(TabLook::font(m_view, 12, true));
    const QFontMetrics date(TabLook::font(m_view, 11));
    const QFontMetrics curr(TabLook::font(m_view, 10));
    const int lines = std::max(1, int(dateLines(index).size()));
    // Room for the "Current" line is kept in every row, so a row's height does not depend on which
    // version is current. With a 14-pixel date line, a 12-pixel "Current" line and a 15-pixel
    // badge font, the column is 28, the badge 21, and the row 28 + 16 + 1 = 45, the last pixel
    // being the divider's.
    const int column = lines * date.height() + 2 + curr.height();
    return {m_view->viewport()->width(), std::max(badge.height() + 6, column) + 2 * kPadV + 1};
}

void RevisionRow::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const RevisionListModel*>(index.model());
    const RevisionItem* item = model ? model->itemAt(index.row()) : nullptr;
    if (!item) return;
    const bool isCurr = index.data(RevisionListModel::CurrentRole).toBool();
    const bool isSelected = index.data(RevisionListModel::SelectedRole).toBool();
    const bool isHovered = index.row() == m_hovered;
    const QColor accent = TabLook::accent(m_view);
    const QRect all = option.rect;
    const QRect row = all.adjusted(0, 0, 0, -1);  // the last pixel holds the divider
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (isSelected) {
        p->fillRect(row, TabLook::withAlpha(accent, 0.1));
    } else if (isHovered) {
        p->fillRect(row, TabLook::withAlpha(RevisionLook::separator(m_view), 0.3));
    }
    // The version badge.
    const QFont badgeFont = TabLook::font(m_view, 12, true);
    const QString badge = index.data(Qt::DisplayRole).toString();
    const QRect badgeRect = this->badgeRect(row, badge);
    // Being current outranks being selected here and in the text colour, so a current row that is
    // selected keeps its solid badge and shows the selection by its background.
    QColor fill = isCurr ? accent : isSelected ? TabLook::withAlpha(accent, 0.2) : TabLook::controlBackground(m_view);
    QPainterPath path;
    path.addRoundedRect(QRectF(badgeRect), 4, 4);
    p->fillPath(path, fill);
    p->setFont(badgeFont);
    p->setPen(isCurr ? QColor(Qt::white) : isSelected ? accent : TabLook::primary(m_view));
    p->drawText(badgeRect, Qt::AlignCenter, badge);
    // The date, and "Current" below it.
    const QFont dateFont = TabLook::font(m_view, 11);
    const QFont currFont = TabLook::font(m_view, 10);
    const int x = badgeRect.right() + 1 + 8;
    const int lineH = QFontMetrics(dateFont).height();
    const QStringList dates = dateLines(index);
    const int dateH = int(dates.size()) * lineH;
    const int currH = isCurr ? QFontMetrics(currFont).height() + 2 : 0;
    // Date lines and the optional "Current" line are centred as one block; currH already includes
    // the 2-pixel gap, which is why it is taken off again when the text is drawn.
    int y = row.center().y() - (dateH + currH) / 2;
    p->setFont(dateFont);
    p->setPen(TabLook::secondary(m_view));
    for (const QString& line : dates) {
        p->drawText(QRect(x, y, row.right() - x - kPadH, lineH), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineH;
    }
    if (isCurr) {
        y += 2;
        p->setFont(currFont);
        p->setPen(accent);
        p->drawText(QRect(x, y, row.right() - x - kPadH, currH - 2), Qt::AlignLeft | Qt::AlignVCenter,
                    revisionText("Current"));
    }
    // A divider after every row but the last.
    if (index.row() + 1 < index.model()->rowCount()) {
        p->setPen(RevisionLook::separator(m_view));
        p->drawLine(all.left() + kPadH, all.bottom(), all.right() - kPadH, all.bottom());
    }
    // The keyboard's row while the list has the keyboard: an outline in the accent colour.
    if (option.state.testFlag(QStyle::State_HasFocus) && m_view->hasFocus()) {
        // The pen is 2 wide and straddles its path, so the 2-pixel inset keeps the outline inside
        // the row.
        p->setPen(QPen(accent, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 4, 4);
    }
    p->restore();
}

// ---- list -------------------------------------------------------------------------------------

RevisionListV::RevisionListV(RevisionPaneVM* vm, QWidget* parent)
    : QListView(parent), m_vm(vm), m_model(new RevisionListModel(vm, this)), m_delegate(new RevisionRow(this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    // A row's height follows how many lines its date needs at the list's width, which a scroll
    // bar coming or going changes: the rows are laid out again on every resize.
    setResizeMode(QListView::Adjust);
    // The view's own selection is off because the highlight is painted from SelectedRole; the
    // current index serves only as the keyboard's position.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events would arrive only while a button is held and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(revisionText("Versions"));
    viewport()->setAutoFillBackground(false);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& i) {
        if (m_vm) m_vm->selectAt(i.row());
    });
    // The model connected to the same signal in its constructor, and Qt calls slots in the order
    // they were connected. The model's rows are therefore up to date when followSelection asks for
    // an index.
    connect(vm, &RevisionPaneVM::changed, this, &RevisionListV::followSelection);
    followSelection();
}

// Moves the current index to the first selected version; with none selected it stays where it is.
// The repaint at the end is needed even when the index did not move, as the highlight may have.
void RevisionListV::followSelection()
{
    if (!m_vm) return;
    const QList<RevisionItem>& list = m_vm->revisions();
    for (int i = 0; i < list.size(); ++i) {
        if (!m_vm->isSelected(list[i])) continue;
        if (currentIndex().row() != i) {
            // setCurrentIndex calls currentChanged before it returns, and the flag stops that from
            // selecting the version anew.
            m_following = true;
            setCurrentIndex(m_model->index(i));
            m_following = false;
        }
        break;
    }
    viewport()->update();
}

void RevisionListV::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    // The keyboard moved the current row: that version becomes the selected one.
    if (!m_following && !m_pressing && current.isValid() && m_vm && !m_vm->isSelected(*m_model->itemAt(current.row())))
        m_vm->selectAt(current.row());
}

// The base class moves the current index during the press. The flag keeps currentChanged from
// selecting then, so the version is chosen once, by the click that follows the release.
void RevisionListV::mousePressEvent(QMouseEvent* e)
{
    m_pressing = true;
    QListView::mousePressEvent(e);
    m_pressing = false;
}

// Return, Enter and Space select the current row even if it is selected already, and go no
// further. Other keys reach the base class, where the arrows move the current index and so select
// through currentChanged.
void RevisionListV::keyPressEvent(QKeyEvent* e)
{
    const bool plain = KeyMap::modsAre(e->modifiers(), KeyMap::NoMod);
    if (plain && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
        if (m_vm && currentIndex().isValid()) m_vm->selectAt(currentIndex().row());
        e->accept();
        return;
    }
    QListView::keyPressEvent(e);
}

// Row -1 stands for no row. Returning early for an unchanged row spares a repaint on each small
// pointer movement.
void RevisionListV::setHovered(int row)
{
    if (row == m_delegate->hoveredRow()) return;
    m_delegate->setHoveredRow(row);
    // The pointing hand while over a row; leaving gives the cursor back to what it was before.
    if (row >= 0) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
    viewport()->update();
}

void RevisionListV::mouseMoveEvent(QMouseEvent* e)
{
    QListView::mouseMoveEvent(e);
    // Off the rows indexAt gives an invalid index, whose row is -1, so the hover is cleared there
    // too.
    setHovered(indexAt(e->position().toPoint()).row());
}

void RevisionListV::leaveEvent(QEvent* e)
{
    QListView::leaveEvent(e);
    setHovered(-1);
}

#include "moc_RevisionListV.cpp"
