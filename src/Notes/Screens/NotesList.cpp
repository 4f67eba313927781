/*
 * Paints the filtered notes as a two-line list. The model reads its values live from the notes
 * view model, the delegate paints those roles, and the list widget maps ids to rows and opens
 * notes. All three share one NotesScreenVM: a change of the filtered list resets the model, while
 * the screen's own change signal has the rows drawn again and the selected tab's row revealed. The
 * model keeps its own row count, so views see a new size only through a reset.
 */
#include "Notes/Screens/NotesList.h"

#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tabs/OutsideText.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"
#include "Tabs/TabLook.h"

#include <QPainter>

namespace {

constexpr int kMinuteMs = 60'000;

std::optional<ShareBadgeSpec> badgeOf(const NoteItem& n)
{
    return shareBadgeSpec(n.shareFields(), ShareBadgePlace::listRow);
}

}  // namespace

// ---- model ----------------------------------------------------------------------------------------

NotesListModel::NotesListModel(NotesScreenVM& screen, QObject* parent) : QAbstractListModel(parent), m_screen(screen)
{
    // Read by hand, as no signal announces the notes that are already there.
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
    // Rows have no children, so a valid parent must report 0 or the list would look like a tree.
    return parent.isValid() ? 0 : m_rows;
}

void NotesListModel::refreshRows()
{
    // Without the guard an empty model would announce a range that ends at row -1. No roles are
    // named, which in Qt means that any of them may have changed.
    if (m_rows > 0) Q_EMIT dataChanged(index(0), index(m_rows - 1));
}

QVariant NotesListModel::data(const QModelIndex& index, int role) const
{
    const QList<NoteItem>& notes = m_screen.notesVM().filteredNotes();
    // Both limits matter: the notes may already have changed in number while m_rows still holds
    // the size of the last reset.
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
        // An invalid variant stands for "no badge"; paint() tests for exactly that.
        return badge ? QVariant::fromValue(*badge) : QVariant();
    case shortcutRole:
        return shortcut ? QVariant(*shortcut) : QVariant();
    case sheetRole:
        return n.isSheet();
    case selectedRole:
        // With no selected tab the left side is empty and equals no id, so no row is marked.
        return m_screen.selectedTabFileId() == std::optional<QString>(n.id);
    case tagsRole:
        return n.tags;
    case Qt::AccessibleTextRole: {
        // The row is painted, not built from widgets, so a screen reader gets its parts as one
        // text. Missing parts are left out: a plain note reads like "Title, 5 min. ago".
        QStringList parts{n.title, NoteRowFormat::relativeTime(n.updatedAt, Clock::shared().nowMs())};
        if (badge) parts << ShareBadgePaint::accessibleText(*badge);
        if (const QString chips = TagChipsRowPaint::accessibleText(m_screen.tags().tags(n.tags)); !chips.isEmpty())
            parts << chips;
        if (shortcut) parts << ItemRowPaint::shortcutText(*shortcut);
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
    return ItemRowPaint::sizeHint(option);
}

void NoteRowView::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* w = option.widget;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect inner = ItemRowPaint::paintCard(p, option, index.data(NotesListModel::selectedRole).toBool());
    const QFont titleFont = TabLook::font(w, 13, true);
    const QFontMetrics tm(titleFont);
    const QFont smallFont = TabLook::font(w, 11);
    const QFontMetrics sm(smallFont);
    const int line1 = inner.top();
    const int line2 = line1 + tm.height() + 2;
    // The trailing part goes first, because it returns the right edge at which the text of each
    // line has to stop.
    const ItemRowPaint::TextRoom room = ItemRowPaint::paintTrailing(
        p, inner, QRect(inner.left(), line2, inner.width(), sm.height()), index.data(NotesListModel::shortcutRole), w);

    // First line: the sheet symbol and the title with the search hits marked.
    int x = inner.left();
    if (index.data(NotesListModel::sheetRole).toBool()) {
        TabLook::paintSymbol(*p, QRectF(x, line1 + 2, 12, 12), QStringLiteral("tablecells"), TabLook::teal());
        // 12 px of symbol and a 4 px gap. The title's width below is measured from x, so it
        // shrinks by the same amount.
        x += 16;
    }
    ItemRowPaint::paintHighlighted(p, QRect(x, line1, room.firstLine - x, tm.height()),
                                   index.data(NotesListModel::titleRole).toString(), m_screen.searchTokens(), titleFont,
                                   TabLook::primary(w), w);

    // Second line: age, sharing badge, tag chips.
    const int textRight = room.secondLine;
    x = inner.left();
    p->setFont(smallFont);
    p->setPen(TabLook::secondary(w));
    const QString age = index.data(NotesListModel::ageRole).toString();
    p->drawText(QRect(x, line2, textRight - x, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, age);
    // From here x is the left edge of the next piece. Once it reaches textRight, the badge and the
    // tags are dropped instead of running into the trailing part.
    x += sm.horizontalAdvance(age) + 6;
    const QVariant badge = index.data(NotesListModel::badgeRole);
    if (badge.isValid() && x < textRight)
        x = ItemRowPaint::paintBadge(p, x, line2, sm.height(), textRight, badge.value<ShareBadgeSpec>(), option.palette,
                                     smallFont);
    const QList<Tag> tags = m_screen.tags().tags(index.data(NotesListModel::tagsRole).toStringList());
    if (!tags.isEmpty() && x < textRight)
        ItemRowPaint::paintTags(p, x, line2, sm.height(), textRight, tags, false, option.palette, smallFont);
    p->restore();
}

// ---- view ------------------------------------------------------------------------------------------

NotesList::NotesList(NotesScreenVM& screen, QWidget* parent)
    : ItemRowListV(QStringLiteral("notesList"), tr("Notes"), parent), m_screen(screen),
      m_model(new NotesListModel(screen, this))
{
    setModel(m_model);
    setItemDelegate(new NoteRowView(screen, this));
    connect(&m_screen, &NotesScreenVM::changed, this, &NotesList::revealSelectedTab);
    // The ages move on even when no note changes.
    m_minute.start(kMinuteMs, true, [this] { m_model->refreshRows(); });
}

NotesList::~NotesList() = default;

int NotesList::rowOf(const QString& id) const
{
    // Searches the list as it is now, so a row found here is valid only until the filtered notes
    // change.
    const QList<NoteItem>& notes = m_screen.notesVM().filteredNotes();
    for (int i = 0; i < notes.size(); ++i)
        if (notes[i].id == id) return i;
    return -1;
}

void NotesList::activateRow(int row, bool option)
{
    const QList<NoteItem>& notes = m_screen.notesVM().filteredNotes();
    // Checked against the notes themselves, not the model's count, since that list is what gets
    // indexed.
    if (row >= 0 && row < notes.size()) m_screen.selectAndOpen(row, notes[row], option);
}

// Scrolls once per change of tab. The screen's change signal can arrive again with the same tab
// selected, and remembering the last id keeps it from pulling the list away from where the user
// has scrolled. Losing the selection clears the memory, so the same tab is revealed again when it
// comes back.
void NotesList::revealSelectedTab()
{
    const std::optional<QString> id = m_screen.selectedTabFileId();
    if (id == m_revealed) return;
    m_revealed = id;
    if (!id) return;
    revealRow(rowOf(*id));
}

#include "moc_NotesList.cpp"
