/*
 * Shows the password groups as a list of rows, where a group of one is drawn and opened as that
 * password and a larger one as its domain. PswdListModel keeps only a row count and reads the
 * groups from the screen's model; PswdRowV paints the rows and asks for icons that are not cached
 * yet; PswdGroupList joins the two, opens rows and scrolls to a newly selected tab. A
 * groupsChanged signal resets the model, while changed only renews the rows' data.
 */
#include "Passwords/Screens/PswdGroupList.h"

#include "Net/API.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/FaviconView.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tabs/OutsideText.h"
#include "Tabs/TabLook.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

// Side of the site tile. The text starts 10 pixels after it, so 42 from the row's inner left edge.
constexpr int kPswdTile = 32;

// The share badge of a single-password row.
std::optional<ShareBadgeSpec> pswdRowBadge(const PswdItem& item)
{
    // A password shared with the user is tested first and shows its owner; a missing permission
    // counts as read-only.
    if (item.shareId && item.shareOwnerNick)
        return ShareBadgeSpec{*item.shareOwnerNick, item.sharePerm.value_or(QStringLiteral("r")), item.shareOwnerSafeId,
                              false};
    // A single recipient is named, while three give "3 people" without a permission. An empty list
    // falls through to no badge.
    if (item.sharedTo && item.sharedTo->size() == 1) {
        const SharedToEntry& e = item.sharedTo->first();
        return ShareBadgeSpec{e.nick, e.perm, e.safeId, true};
    }
    if (item.sharedTo && item.sharedTo->size() >= 2)
        return ShareBadgeSpec{QCoreApplication::translate("PswdsV", "%1 people").arg(item.sharedTo->size()), QString(),
                              std::nullopt, true};
    return std::nullopt;
}

}  // namespace

// ---- model ----------------------------------------------------------------------------------------

PswdListModel::PswdListModel(PswdsScreenVM& screen, QObject* parent) : QAbstractListModel(parent), m_screen(screen)
{
    // The count is stored because the groups have already changed when the signal arrives: the
    // view may see a new count only between beginResetModel() and endResetModel().
    m_rows = int(m_screen.pswdsVM().groupedPswds().size());
    connect(&m_screen, &PswdsScreenVM::groupsChanged, this, [this] {
        beginResetModel();
        m_rows = int(m_screen.pswdsVM().groupedPswds().size());
        endResetModel();
    });
    connect(&m_screen, &PswdsScreenVM::changed, this, &PswdListModel::refreshRows);
}

int PswdListModel::rowCount(const QModelIndex& parent) const
{
    // Rows of a flat list have no children, so a valid parent has to report 0.
    return parent.isValid() ? 0 : m_rows;
}

// Checks the row against both the current groups and the stored count, which can differ until the
// reset: with 5 rows stored and 3 groups left, row 4 gives nullptr. The pointer leads into the
// list itself, so use it at once and do not keep it across a change of the groups.
const PswdGroup* PswdListModel::groupAt(int row) const
{
    const QList<PswdGroup>& groups = m_screen.pswdsVM().groupedPswds();
    if (row < 0 || row >= groups.size() || row >= m_rows) return nullptr;
    return &groups[row];
}

void PswdListModel::refreshRows()
{
    // An empty list has no last row to name. No roles are passed, which tells the view that any of
    // them may have changed.
    if (m_rows > 0) Q_EMIT dataChanged(index(0), index(m_rows - 1));
}

QVariant PswdListModel::data(const QModelIndex& index, int role) const
{
    const PswdGroup* g = index.isValid() ? groupAt(index.row()) : nullptr;
    if (!g || g->items.isEmpty()) return {};
    const bool single = g->items.size() == 1;
    const int shortcut = m_screen.shortcutNumber(index.row());
    const QString& title = single ? g->items.first().title : g->rootDomain;
    switch (role) {
    // Type-ahead and screen readers take the title as it is written; only the tool tip, which Qt
    // would draw as markup, takes the escaped form.
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return title;
    case Qt::ToolTipRole:
        return OutsideText::toolTip(title);
    case rowIdRole:
        // revealSelectedTab() builds the same "group_" id, so the two have to change together. A
        // row's id changes when its group grows from one password to two.
        return single ? g->items.first().id : QStringLiteral("group_") + g->rootDomain;
    case selectedRole:
        return m_screen.isGroupSelected(*g);
    case shortcutRole:
        // An invalid value means no shortcut, and paint() tests for exactly that.
        return shortcut > 0 ? QVariant(shortcut) : QVariant();
    case Qt::AccessibleDescriptionRole: {
        QStringList parts;
        if (single) {
            const PswdItem& item = g->items.first();
            if (!item.username.isEmpty()) parts << item.username;
            if (const auto badge = pswdRowBadge(item)) parts << ShareBadgePaint::accessibleText(*badge);
            if (const QString chips = TagChipsRowPaint::accessibleText(m_screen.tags().tags(item.tags)); !chips.isEmpty())
                parts << chips;
            // Keeps the description from being empty. The shortcut is added after this, so a bare
            // row that has one reads "Password" and then the shortcut.
            if (parts.isEmpty()) parts << tr("Password");
        } else {
            parts << tr("%1 passwords").arg(g->items.size());
            if (const QString chips = TagChipsRowPaint::accessibleText(m_screen.tags().tags(g->unionTagIds));
                !chips.isEmpty())
                parts << chips;
        }
        if (shortcut > 0) parts << ItemRowPaint::shortcutText(shortcut);
        return parts.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

// ---- delegate --------------------------------------------------------------------------------------

PswdRowV::PswdRowV(PswdsScreenVM& screen, QObject* parent) : QStyledItemDelegate(parent), m_screen(screen)
{
}

// The index is not used, so the height cannot depend on whether a row is a password or a group;
// paint() has to fit both into it.
QSize PswdRowV::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return ItemRowPaint::sizeHint(option);
}

void PswdRowV::requestIcon(const QString& host) const
{
    // Once per host while this list shows it; a failure is asked again after the list changes.
    if (m_requested.contains(host)) return;
    // Noted before the address is known, so a host without one is not worked out again at each
    // repaint.
    m_requested.insert(host);
    const std::optional<QUrl> address = FaviconFetch::requestUrl(API::shared().baseUrl(), host);
    if (!address) return;
    // The lambda captures nothing on purpose: parameters are copied into the coroutine and live as
    // long as it does, while captures would be gone with the temporary lambda at the first wait.
    [](QPointer<PswdRowV> self, QUrl address, QString host) -> QCoro::Task<void> {
        std::optional<QImage> image = co_await FaviconFetch::fetch(address);
        if (!image) co_return;
        // The shared cache gets the image even if the delegate was destroyed during the wait; only
        // the signal needs the delegate.
        FaviconImages::shared().insert(host, *image);
        if (self) Q_EMIT self->iconArrived();
    }(QPointer<PswdRowV>(const_cast<PswdRowV*>(this)), *address, host);
}

void PswdRowV::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view has to use PswdListModel directly: behind a proxy model the cast gives null and the
    // row stays blank.
    const auto* model = qobject_cast<const PswdListModel*>(index.model());
    const PswdGroup* g = model ? model->groupAt(index.row()) : nullptr;
    if (!g || g->items.isEmpty()) return;
    const bool single = g->items.size() == 1;
    const auto* w = option.widget;
    // From here on each way out has to call restore(), the early return of the group rows
    // included.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect inner = ItemRowPaint::paintCard(p, option, index.data(PswdListModel::selectedRole).toBool());

    // The tile.
    const QString url = single ? g->items.first().url : g->rootDomain;
    const QString tileTitle = single ? g->items.first().title : g->rootDomain;
    std::optional<QImage> image;
    // An icon that is not cached is asked for and the tile is painted without it for now;
    // iconArrived later repaints the list.
    if (const std::optional<QString> host = FaviconFetch::fetchableHost(url)) {
        image = FaviconImages::shared().image(*host);
        if (!image) requestIcon(*host);
    }
    const QRectF tile(inner.left(), inner.center().y() - kPswdTile / 2.0, kPswdTile, kPswdTile);
    FaviconPaint::paint(*p, tile, tileTitle, image);
    const int textLeft = inner.left() + kPswdTile + 10;

    const QStringList tokens = m_screen.searchTokens();
    const QFont titleFont = TabLook::font(w, 13, true);
    const QFont smallFont = TabLook::font(w, 11);
    const QFontMetrics tm(titleFont);
    const QFontMetrics sm(smallFont);
    const int line1 = inner.top();
    const int line2 = line1 + tm.height() + 2;
    const QVariant shortcut = index.data(PswdListModel::shortcutRole);
    // A group row's one line is centred: its shortcut hint goes below that line, into the
    // row's lower edge, so that the name runs on over the hint's width to the count badge.
    const int titleBottom = inner.center().y() - tm.height() / 2 + tm.height();
    const QRect secondLine = single ? QRect(inner.left(), line2, inner.width(), sm.height())
                                    : QRect(inner.left(), titleBottom, inner.width(),
                                            QFontMetrics(TabLook::font(w, 10, true)).height());
    // Paints what stands at the row's end and returns how far to the right the text of each line
    // may run.
    const ItemRowPaint::TextRoom room = ItemRowPaint::paintTrailing(p, inner, secondLine, shortcut, w);
    int textRight = room.firstLine;

    if (!single) {
        // The count badge just before the chevron; or above the shortcut hint, at the row's end,
        // when there is one (and no chevron). The name runs up to the badge.
        const QString count = QString::number(g->items.size());
        const QFont countFont = TabLook::font(w, 11, true);
        const QFontMetrics cm(countFont);
        // The extra 2 is half of the 4 added to the badge's height, which keeps it centred: with a
        // text height of 14 and the centre at 30 it runs from 21 to 39.
        const int badgeTop = shortcut.isValid() ? inner.top() : inner.center().y() - cm.height() / 2 - 2;
        // QRect::right() is the last pixel inside, one short of the true edge, hence the + 1.
        const int badgeRight = shortcut.isValid() ? inner.right() + 1 : ItemRowPaint::chevronLeft(inner) - 6;
        const QRect badge(badgeRight - cm.horizontalAdvance(count) - 12, badgeTop, cm.horizontalAdvance(count) + 12,
                          cm.height() + 4);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(badge), badge.height() / 2.0, badge.height() / 2.0);
        p->fillPath(capsule, TabLook::withAlpha(TabLook::secondary(w), 0.15));
        p->setFont(countFont);
        p->setPen(TabLook::secondary(w));
        p->drawText(badge, Qt::AlignCenter, count);
        textRight = badge.left() - 8;
        const int top = inner.center().y() - tm.height() / 2;
        int x = textLeft;
        // paintHighlighted() returns the width it used, so x moves past the name and a gap of 6.
        // Tags are drawn only if that is still left of the badge.
        x += ItemRowPaint::paintHighlighted(p, QRect(x, top, textRight - x, tm.height()), g->rootDomain, tokens,
                                            titleFont, TabLook::primary(w), w)
             + 6;
        const QList<Tag> tags = m_screen.tags().tags(g->unionTagIds);
        if (!tags.isEmpty() && x < textRight)
            ItemRowPaint::paintTags(p, x, inner.center().y(), 0, textRight, tags, true, option.palette, smallFont);
        p->restore();
        return;
    }

    const PswdItem& item = g->items.first();
    ItemRowPaint::paintHighlighted(p, QRect(textLeft, line1, textRight - textLeft, tm.height()), item.title, tokens,
                                   titleFont, TabLook::primary(w), w);
    // The second line has its own right limit, as the shortcut hint may take room there.
    textRight = room.secondLine;
    int x = textLeft;
    // Without a username x stays at the left edge, and the badge or the tags start there.
    if (!item.username.isEmpty()) {
        x += ItemRowPaint::paintHighlighted(p, QRect(x, line2, textRight - x, sm.height()), item.username, tokens,
                                            smallFont, TabLook::secondary(w), w)
             + 6;
    }
    // Unlike paintHighlighted(), paintBadge() returns the new position and not a width, so x is
    // assigned.
    if (const auto badge = pswdRowBadge(item); badge && x < textRight)
        x = ItemRowPaint::paintBadge(p, x, line2, sm.height(), textRight, *badge, option.palette, smallFont);
    const QList<Tag> tags = m_screen.tags().tags(item.tags);
    if (!tags.isEmpty() && x < textRight)
        ItemRowPaint::paintTags(p, x, line2, sm.height(), textRight, tags, false, option.palette, smallFont);
    p->restore();
}

// ---- view ------------------------------------------------------------------------------------------

PswdGroupList::PswdGroupList(PswdsScreenVM& screen, QWidget* parent)
    : ItemRowListV(QStringLiteral("pswdsList"), tr("Passwords"), parent), m_screen(screen),
      m_model(new PswdListModel(screen, this)), m_delegate(new PswdRowV(screen, this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    connect(&m_screen, &PswdsScreenVM::changed, this, &PswdGroupList::revealSelectedTab);
    // Forgets which hosts were asked for, so that icons that failed get another try with the new
    // list.
    connect(&m_screen, &PswdsScreenVM::groupsChanged, this, [this] { m_delegate->resetRequests(); });
    // Item views draw on their viewport, so that is the widget to repaint; qOverload picks the
    // update() without arguments.
    connect(m_delegate, &PswdRowV::iconArrived, viewport(), qOverload<>(&QWidget::update));
}

PswdGroupList::~PswdGroupList() = default;

// Searches from the top and gives -1 if no row has the id. A password inside a larger group has no
// row of its own and is not found by its id.
int PswdGroupList::rowOf(const QString& rowId) const
{
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (m_model->index(i).data(PswdListModel::rowIdRole).toString() == rowId) return i;
    return -1;
}

// The option flag matters only for a single password; a group opens the same way with or without
// it.
void PswdGroupList::activateRow(int row, bool option)
{
    const PswdGroup* g = m_model->groupAt(row);
    if (!g || g->items.isEmpty()) return;
    if (g->items.size() > 1) {
        m_screen.openGroup(g->rootDomain);
    } else {
        m_screen.selectAndOpen(g->items.first(), option);
    }
}

// Runs on each changed signal but scrolls only when the selected tab differs from the one
// remembered; otherwise any change would pull the list back from where the user had scrolled.
// Having no selection is remembered too, so going from A to none and back to A reveals A again.
void PswdGroupList::revealSelectedTab()
{
    const std::optional<QString> file = m_screen.selectedTabFileId();
    const std::optional<QString> group = m_screen.selectedGroupDomain();
    if (file != m_revealedFile) {
        m_revealedFile = file;
        if (file) revealRow(rowOf(*file));
    }
    if (group != m_revealedGroup) {
        m_revealedGroup = group;
        if (group) revealRow(rowOf(QStringLiteral("group_") + *group));
    }
}

#include "moc_PswdGroupList.cpp"
