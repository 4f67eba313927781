#include "Passwords/Screens/PswdGroupList.h"

#include "Net/API.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/FaviconView.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Platform/KeyMap.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tabs/OutsideText.h"
#include "Tabs/TabLook.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

constexpr int kPswdRowHeight = 52;
constexpr int kPswdRowPadX = 10;
constexpr int kPswdTile = 32;

QString pswdRowShortcutText(int n)
{
    return KeyMap::hint(KeyMap::foldedSequence(KeyMap::Chord{KeyMap::Command, Qt::Key_0 + n}));
}

// The share badge of a single-password row.
std::optional<ShareBadgeSpec> pswdRowBadge(const PswdItem& item)
{
    if (item.shareId && item.shareOwnerNick)
        return ShareBadgeSpec{*item.shareOwnerNick, item.sharePerm.value_or(QStringLiteral("r")), item.shareOwnerSafeId,
                              false};
    if (item.sharedTo && item.sharedTo->size() == 1) {
        const SharedToEntry& e = item.sharedTo->first();
        return ShareBadgeSpec{e.nick, e.perm, e.safeId, true};
    }
    if (item.sharedTo && item.sharedTo->size() >= 2)
        return ShareBadgeSpec{QCoreApplication::translate("PswdsV", "%1 people").arg(item.sharedTo->size()), QString(),
                              std::nullopt, true};
    return std::nullopt;
}

// The case-insensitive occurrences of every distinct token, as (start, length).
QList<std::pair<int, int>> pswdRowHits(const QString& text, const QStringList& tokens)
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

// Draws a text with the search hits marked; answers its width.
int pswdRowDrawHighlighted(QPainter* p, const QRect& r, const QString& text, const QStringList& tokens,
                           const QFont& font, const QColor& color, const QWidget* w)
{
    const QFontMetrics fm(font);
    const QString shown = fm.elidedText(text, Qt::ElideRight, r.width());
    for (const auto& [at, len] : pswdRowHits(shown, tokens)) {
        const int from = fm.horizontalAdvance(shown.left(at));
        const int width = fm.horizontalAdvance(shown.mid(at, len));
        p->fillRect(QRect(r.left() + from, r.top(), width, fm.height()), TabLook::withAlpha(TabLook::accent(w), 0.3));
    }
    p->setFont(font);
    p->setPen(color);
    p->drawText(QRect(r.left(), r.top(), r.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    return fm.horizontalAdvance(shown);
}

}  // namespace

// ---- model ----------------------------------------------------------------------------------------

PswdListModel::PswdListModel(PswdsScreenVM& screen, QObject* parent) : QAbstractListModel(parent), m_screen(screen)
{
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
    return parent.isValid() ? 0 : m_rows;
}

const PswdGroup* PswdListModel::groupAt(int row) const
{
    const QList<PswdGroup>& groups = m_screen.pswdsVM().groupedPswds();
    if (row < 0 || row >= groups.size() || row >= m_rows) return nullptr;
    return &groups[row];
}

void PswdListModel::refreshRows()
{
    if (m_rows > 0) Q_EMIT dataChanged(index(0), index(m_rows - 1));
}

QVariant PswdListModel::data(const QModelIndex& index, int role) const
{
    const PswdGroup* g = index.isValid() ? groupAt(index.row()) : nullptr;
    if (!g || g->items.isEmpty()) return {};
    const bool single = g->items.size() == 1;
    const int shortcut = m_screen.shortcutNumber(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return OutsideText::toolTip(single ? g->items.first().title : g->rootDomain);
    case rowIdRole:
        return single ? g->items.first().id : QStringLiteral("group_") + g->rootDomain;
    case selectedRole:
        return m_screen.isGroupSelected(*g);
    case shortcutRole:
        return shortcut > 0 ? QVariant(shortcut) : QVariant();
    case Qt::AccessibleTextRole:
        return OutsideText::toolTip(single ? g->items.first().title : g->rootDomain);
    case Qt::AccessibleDescriptionRole: {
        QStringList parts;
        if (single) {
            const PswdItem& item = g->items.first();
            if (!item.username.isEmpty()) parts << item.username;
            if (const auto badge = pswdRowBadge(item)) parts << ShareBadgePaint::accessibleText(*badge);
            if (const QString chips = TagChipsRowPaint::accessibleText(m_screen.tags().tags(item.tags)); !chips.isEmpty())
                parts << chips;
            if (parts.isEmpty()) parts << tr("Password");
        } else {
            parts << tr("%1 passwords").arg(g->items.size());
            if (const QString chips = TagChipsRowPaint::accessibleText(m_screen.tags().tags(g->unionTagIds));
                !chips.isEmpty())
                parts << chips;
        }
        if (shortcut > 0) parts << pswdRowShortcutText(shortcut);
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

QSize PswdRowV::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, kPswdRowHeight + 1);
}

void PswdRowV::requestIcon(const QString& host) const
{
    // Once per host while this list shows it; a failure is asked again after the list changes.
    if (m_requested.contains(host)) return;
    m_requested.insert(host);
    const std::optional<QUrl> address = FaviconFetch::requestUrl(API::shared().baseUrl(), host);
    if (!address) return;
    [](QPointer<PswdRowV> self, QUrl address, QString host) -> QCoro::Task<void> {
        std::optional<QImage> image = co_await FaviconFetch::fetch(address);
        if (!image) co_return;
        FaviconImages::shared().insert(host, *image);
        if (self) Q_EMIT self->iconArrived();
    }(QPointer<PswdRowV>(const_cast<PswdRowV*>(this)), *address, host);
}

void PswdRowV::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const PswdListModel*>(index.model());
    const PswdGroup* g = model ? model->groupAt(index.row()) : nullptr;
    if (!g || g->items.isEmpty()) return;
    const bool single = g->items.size() == 1;
    const auto* w = option.widget;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(0, 0, 0, -1);
    const bool selected = index.data(PswdListModel::selectedRole).toBool();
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
    const QRect inner = card.adjusted(kPswdRowPadX, 8, -kPswdRowPadX, -8);

    // The tile.
    const QString url = single ? g->items.first().url : g->rootDomain;
    const QString tileTitle = single ? g->items.first().title : g->rootDomain;
    std::optional<QImage> image;
    if (const std::optional<QString> host = FaviconFetch::fetchableHost(url)) {
        image = FaviconImages::shared().image(*host);
        if (!image) requestIcon(*host);
    }
    const QRectF tile(inner.left(), inner.center().y() - kPswdTile / 2.0, kPswdTile, kPswdTile);
    FaviconPaint::paint(*p, tile, tileTitle, image);
    const int textLeft = inner.left() + kPswdTile + 10;

    // Trailing: the position shortcut, else a chevron.
    const QVariant shortcut = index.data(PswdListModel::shortcutRole);
    const QFont trailFont = TabLook::font(w, 10, true);
    int trailWidth = 10;
    p->setFont(trailFont);
    if (shortcut.isValid()) {
        const QString text = pswdRowShortcutText(shortcut.toInt());
        trailWidth = QFontMetrics(trailFont).horizontalAdvance(text);
        p->setPen(TabLook::secondary(w));
        p->drawText(QRect(inner.right() - trailWidth, inner.top(), trailWidth, inner.height()),
                    Qt::AlignVCenter | Qt::AlignRight, text);
    } else {
        const QPointF c(inner.right() - 4, inner.center().y());
        p->setPen(QPen(TabLook::withAlpha(TabLook::secondary(w), 0.6), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->drawPolyline(QList<QPointF>{c + QPointF(-3, -4), c + QPointF(1, 0), c + QPointF(-3, 4)});
    }
    int textRight = inner.right() - trailWidth - 8;
    const QStringList tokens = m_screen.searchTokens();
    const QFont titleFont = TabLook::font(w, 13, true);
    const QFont smallFont = TabLook::font(w, 11);
    const QFontMetrics tm(titleFont);
    const QFontMetrics sm(smallFont);

    if (!single) {
        // The count badge before the trailing mark.
        const QString count = QString::number(g->items.size());
        const QFont countFont = TabLook::font(w, 11, true);
        const QFontMetrics cm(countFont);
        const QRect badge(textRight - cm.horizontalAdvance(count) - 12, inner.center().y() - cm.height() / 2 - 2,
                          cm.horizontalAdvance(count) + 12, cm.height() + 4);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(badge), badge.height() / 2.0, badge.height() / 2.0);
        p->fillPath(capsule, TabLook::withAlpha(TabLook::secondary(w), 0.15));
        p->setFont(countFont);
        p->setPen(TabLook::secondary(w));
        p->drawText(badge, Qt::AlignCenter, count);
        textRight = badge.left() - 8;
        const int top = inner.center().y() - tm.height() / 2;
        int x = textLeft;
        x += pswdRowDrawHighlighted(p, QRect(x, top, textRight - x, tm.height()), g->rootDomain, tokens, titleFont,
                                    TabLook::primary(w), w)
             + 6;
        const QList<Tag> tags = m_screen.tags().tags(g->unionTagIds);
        if (!tags.isEmpty() && x < textRight) {
            const QSize want = TagChipsRowPaint::size(tags, 3, true, smallFont);
            TagChipsRowPaint::paint(*p,
                                    QRect(x, inner.center().y() - want.height() / 2, std::min(want.width(), textRight - x),
                                          want.height()),
                                    tags, 3, true, option.palette, smallFont);
        }
        p->restore();
        return;
    }

    const PswdItem& item = g->items.first();
    const int line1 = inner.top();
    pswdRowDrawHighlighted(p, QRect(textLeft, line1, textRight - textLeft, tm.height()), item.title, tokens, titleFont,
                           TabLook::primary(w), w);
    const int line2 = line1 + tm.height() + 2;
    int x = textLeft;
    if (!item.username.isEmpty()) {
        x += pswdRowDrawHighlighted(p, QRect(x, line2, textRight - x, sm.height()), item.username, tokens, smallFont,
                                    TabLook::secondary(w), w)
             + 6;
    }
    if (const auto badge = pswdRowBadge(item); badge && x < textRight) {
        const QSize want = ShareBadgePaint::size(*badge, smallFont);
        const QRect r(x, line2 + (sm.height() - want.height()) / 2, std::min(want.width(), textRight - x), want.height());
        ShareBadgePaint::paint(*p, r, *badge, option.palette, smallFont);
        x += r.width() + 6;
    }
    const QList<Tag> tags = m_screen.tags().tags(item.tags);
    if (!tags.isEmpty() && x < textRight) {
        const QSize want = TagChipsRowPaint::size(tags, 3, false, smallFont);
        TagChipsRowPaint::paint(*p,
                                QRect(x, line2 + (sm.height() - want.height()) / 2, std::min(want.width(), textRight - x),
                                      want.height()),
                                tags, 3, false, option.palette, smallFont);
    }
    p->restore();
}

// ---- view ------------------------------------------------------------------------------------------

PswdGroupList::PswdGroupList(PswdsScreenVM& screen, QWidget* parent)
    : QListView(parent), m_screen(screen), m_model(new PswdListModel(screen, this)),
      m_delegate(new PswdRowV(screen, this))
{
    setObjectName(QStringLiteral("pswdsList"));
    setAccessibleName(tr("Passwords"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    setSpacing(1);
    setUniformItemSizes(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setViewportMargins(12, 8, 12, 8);
    viewport()->setAutoFillBackground(false);
    connect(this, &QListView::activated, this, [this](const QModelIndex& index) { activateRow(index.row(), false); });
    connect(&m_screen, &PswdsScreenVM::changed, this, &PswdGroupList::revealSelectedTab);
    connect(&m_screen, &PswdsScreenVM::groupsChanged, this, [this] { m_delegate->resetRequests(); });
    connect(m_delegate, &PswdRowV::iconArrived, viewport(), qOverload<>(&QWidget::update));
}

PswdGroupList::~PswdGroupList() = default;

int PswdGroupList::rowOf(const QString& rowId) const
{
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (m_model->index(i).data(PswdListModel::rowIdRole).toString() == rowId) return i;
    return -1;
}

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

void PswdGroupList::mouseReleaseEvent(QMouseEvent* e)
{
    QListView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(e->position().toPoint());
    if (!index.isValid()) {
        // A click on the empty area takes the focus from the search field.
        if (QWidget* f = window()->focusWidget()) f->clearFocus();
        return;
    }
    const bool option = (e->modifiers() & KeyMap::platformModifiers(KeyMap::Option)) != Qt::NoModifier;
    activateRow(index.row(), option);
}

void PswdGroupList::revealSelectedTab()
{
    const std::optional<QString> file = m_screen.selectedTabFileId();
    const std::optional<QString> group = m_screen.selectedGroupDomain();
    if (file != m_revealedFile) {
        m_revealedFile = file;
        if (file) {
            if (const int row = rowOf(*file); row >= 0) scrollTo(m_model->index(row), QAbstractItemView::PositionAtCenter);
        }
    }
    if (group != m_revealedGroup) {
        m_revealedGroup = group;
        if (group) {
            if (const int row = rowOf(QStringLiteral("group_") + *group); row >= 0)
                scrollTo(m_model->index(row), QAbstractItemView::PositionAtCenter);
        }
    }
}

#include "moc_PswdGroupList.cpp"
