#include "Notes/Screens/NotesList.h"

#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Platform/KeyMap.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tabs/OutsideText.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"
#include "Tabs/TabLook.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kRowHeight = 52;
constexpr int kPadX = 10;
constexpr int kMinuteMs = 60'000;

QString shortcutText(int n)
{
    return KeyMap::hint(KeyMap::foldedSequence(KeyMap::Chord{KeyMap::Command, Qt::Key_0 + n}));
}

std::optional<ShareBadgeSpec> badgeOf(const NoteItem& n)
{
    return shareBadgeSpec(n.shareFields(), ShareBadgePlace::listRow);
}

// The case-insensitive occurrences of every distinct token, as (start, length).
QList<std::pair<int, int>> hits(const QString& text, const QStringList& tokens)
{
    QList<std::pair<int, int>> out;
    QStringList seen;
    for (const QString& t : tokens) {
        if (t.isEmpty() || seen.contains(t)) continue;
        seen << t;
        for (qsizetype at = text.indexOf(t, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(t, at + t.size(), Qt::CaseInsensitive))
            out.append({int(at), int(t.size())});
    }
    return out;
}

}  // namespace

// ---- model ----------------------------------------------------------------------------------------

NotesListModel::NotesListModel(NotesScreenVM& screen, QObject* parent) : QAbstractListModel(parent), m_screen(screen)
{
    m_rows = int(m_screen.notesVM().filteredNotes().size());
    connect(&m_screen.notesVM(), &NotesVM::filteredNotesChanged, this, [this] {
        beginResetModel();
        m_rows = int(m_screen.notesVM().filteredNotes().size());
        endResetModel();
    });
    connect(&m_screen, &NotesScreenVM::changed, this, &NotesListModel::refreshRows);
}

int NotesListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

void NotesListModel::refreshRows()
{
    if (m_rows > 0) Q_EMIT dataChanged(index(0), index(m_rows - 1));
}

QVariant NotesListModel::data(const QModelIndex& index, int role) const
{
    const QList<NoteItem>& notes = m_screen.notesVM().filteredNotes();
    if (!index.isValid() || index.row() >= notes.size() || index.row() >= m_rows) return {};
    const NoteItem& n = notes[index.row()];
    const std::optional<ShareBadgeSpec> badge = badgeOf(n);
    const std::optional<int> shortcut = NoteRowFormat::shortcutNumber(index.row(), m_screen.showShortcuts());
    switch (role) {
    case Qt::DisplayRole:
    case titleRole:
        return n.title;
    case ageRole:
        return NoteRowFormat::relativeTime(n.updatedAt, Clock::shared().nowMs());
    case badgeRole:
        return badge ? QVariant::fromValue(*badge) : QVariant();
    case shortcutRole:
        return shortcut ? QVariant(*shortcut) : QVariant();
    case sheetRole:
        return n.isSheet();
    case selectedRole:
        return m_screen.selectedTabFileId() == std::optional<QString>(n.id);
    case tagsRole:
        return n.tags;
    case Qt::AccessibleTextRole: {
        QStringList parts{n.title, NoteRowFormat::relativeTime(n.updatedAt, Clock::shared().nowMs())};
        if (badge) parts << ShareBadgePaint::accessibleText(*badge);
        if (const QString chips = TagChipsRowPaint::accessibleText(m_screen.tags().tags(n.tags)); !chips.isEmpty())
            parts << chips;
        if (shortcut) parts << shortcutText(*shortcut);
        return parts.join(QStringLiteral(", "));
    }
    case Qt::ToolTipRole:
        return OutsideText::toolTip(n.title);
    default:
        return {};
    }
}

// ---- delegate --------------------------------------------------------------------------------------

NoteRowView::NoteRowView(NotesScreenVM& screen, QObject* parent) : QStyledItemDelegate(parent), m_screen(screen)
{
}

QSize NoteRowView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, kRowHeight + 1);
}

void NoteRowView::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* w = option.widget;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(0, 0, 0, -1);
    const bool selected = index.data(NotesListModel::selectedRole).toBool();
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    QColor fill = selected ? TabLook::withAlpha(TabLook::accent(w), 0.15) : TabLook::controlBackground(w);
    if (hovered && !selected) fill = fill.lighter(fill.lightness() < 128 ? 130 : 97);
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 8, 8);
    p->fillPath(path, fill);
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        p->setPen(QPen(TabLook::withAlpha(TabLook::accent(w), 0.6), 1));
        p->drawPath(path);
    }

    const QRect inner = card.adjusted(kPadX, 8, -kPadX, -8);
    // Trailing: the position shortcut, else a chevron.
    const QVariant shortcut = index.data(NotesListModel::shortcutRole);
    const QFont trailFont = TabLook::font(w, 10, true);
    int trailWidth = 10;
    p->setFont(trailFont);
    if (shortcut.isValid()) {
        const QString text = shortcutText(shortcut.toInt());
        trailWidth = QFontMetrics(trailFont).horizontalAdvance(text);
        p->setPen(TabLook::secondary(w));
        p->drawText(QRect(inner.right() - trailWidth, inner.top(), trailWidth, inner.height()),
                    Qt::AlignVCenter | Qt::AlignRight, text);
    } else {
        const QPointF c(inner.right() - 4, inner.center().y());
        p->setPen(QPen(TabLook::withAlpha(TabLook::secondary(w), 0.6), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->drawPolyline(QList<QPointF>{c + QPointF(-3, -4), c + QPointF(1, 0), c + QPointF(-3, 4)});
    }
    const int textRight = inner.right() - trailWidth - 8;

    // First line: the sheet symbol and the title with the search hits marked.
    const QFont titleFont = TabLook::font(w, 13, true);
    const QFontMetrics tm(titleFont);
    int x = inner.left();
    const int line1 = inner.top();
    if (index.data(NotesListModel::sheetRole).toBool()) {
        TabLook::paintSymbol(*p, QRectF(x, line1 + 2, 12, 12), QStringLiteral("tablecells"), TabLook::teal());
        x += 16;
    }
    const QString title = tm.elidedText(index.data(NotesListModel::titleRole).toString(), Qt::ElideRight, textRight - x);
    for (const auto& [at, len] : hits(title, m_screen.searchTokens())) {
        const int from = tm.horizontalAdvance(title.left(at));
        const int width = tm.horizontalAdvance(title.mid(at, len));
        p->fillRect(QRect(x + from, line1, width, tm.height()), TabLook::withAlpha(TabLook::accent(w), 0.3));
    }
    p->setFont(titleFont);
    p->setPen(TabLook::primary(w));
    p->drawText(QRect(x, line1, textRight - x, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, title);

    // Second line: age, sharing badge, tag chips.
    const QFont smallFont = TabLook::font(w, 11);
    const QFontMetrics sm(smallFont);
    const int line2 = line1 + tm.height() + 2;
    x = inner.left();
    p->setFont(smallFont);
    p->setPen(TabLook::secondary(w));
    const QString age = index.data(NotesListModel::ageRole).toString();
    p->drawText(QRect(x, line2, textRight - x, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, age);
    x += sm.horizontalAdvance(age) + 6;
    const QVariant badge = index.data(NotesListModel::badgeRole);
    if (badge.isValid() && x < textRight) {
        const ShareBadgeSpec spec = badge.value<ShareBadgeSpec>();
        const QSize want = ShareBadgePaint::size(spec, smallFont);
        const QRect r(x, line2 + (sm.height() - want.height()) / 2, std::min(want.width(), textRight - x), want.height());
        ShareBadgePaint::paint(*p, r, spec, option.palette, smallFont);
        x += r.width() + 6;
    }
    const QList<Tag> tags = m_screen.tags().tags(index.data(NotesListModel::tagsRole).toStringList());
    if (!tags.isEmpty() && x < textRight) {
        const QSize want = TagChipsRowPaint::size(tags, 3, false, smallFont);
        TagChipsRowPaint::paint(*p, QRect(x, line2 + (sm.height() - want.height()) / 2, std::min(want.width(), textRight - x),
                                          want.height()),
                                tags, 3, false, option.palette, smallFont);
    }
    p->restore();
}

// ---- view ------------------------------------------------------------------------------------------

NotesList::NotesList(NotesScreenVM& screen, QWidget* parent)
    : QListView(parent), m_screen(screen), m_model(new NotesListModel(screen, this))
{
    setObjectName(QStringLiteral("notesList"));
    setAccessibleName(tr("Notes"));
    setModel(m_model);
    setItemDelegate(new NoteRowView(screen, this));
    setFrameShape(QFrame::NoFrame);
    setSpacing(1);
    setUniformItemSizes(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setViewportMargins(12, 8, 12, 8);
    viewport()->setAutoFillBackground(false);
    connect(this, &QListView::activated, this, [this](const QModelIndex& index) {
        const QList<NoteItem>& notes = m_screen.notesVM().filteredNotes();
        if (index.row() < notes.size()) m_screen.selectAndOpen(index.row(), notes[index.row()], false);
    });
    connect(&m_screen, &NotesScreenVM::changed, this, &NotesList::revealSelectedTab);
    // The ages move on even when no note changes.
    m_minute.start(kMinuteMs, true, [this] { m_model->refreshRows(); });
}

NotesList::~NotesList() = default;

int NotesList::rowOf(const QString& id) const
{
    const QList<NoteItem>& notes = m_screen.notesVM().filteredNotes();
    for (int i = 0; i < notes.size(); ++i)
        if (notes[i].id == id) return i;
    return -1;
}

void NotesList::mouseReleaseEvent(QMouseEvent* e)
{
    QListView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(e->position().toPoint());
    if (!index.isValid()) {
        // A click on the empty area takes the focus from the search field.
        if (QWidget* f = window()->focusWidget()) f->clearFocus();
        return;
    }
    const QList<NoteItem>& notes = m_screen.notesVM().filteredNotes();
    if (index.row() >= notes.size()) return;
    const bool option = (e->modifiers() & KeyMap::platformModifiers(KeyMap::Option)) != Qt::NoModifier;
    m_screen.selectAndOpen(index.row(), notes[index.row()], option);
}

void NotesList::revealSelectedTab()
{
    const std::optional<QString> id = m_screen.selectedTabFileId();
    if (id == m_revealed) return;
    m_revealed = id;
    if (!id) return;
    const int row = rowOf(*id);
    if (row >= 0) scrollTo(m_model->index(row), QAbstractItemView::PositionAtCenter);
}

#include "moc_NotesList.cpp"
