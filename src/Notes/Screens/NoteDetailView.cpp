#include "Notes/Screens/NoteDetailView.h"

#include "Core/AppServices.h"
#include "Notes/Markdown/MdLinks.h"
#include "Notes/Markdown/SearchableTextView.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Notes/Screens/NoteScreenLook.h"
#include "Notes/Screens/NoteScreenParts.h"
#include "Tabs/ScreenKeys.h"
#include "Platform/Clock.h"
#include "Platform/KeyMap.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"
#include "Platform/NotificationHub.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabNotifications.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QToolButton* iconButton(const QString& face, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(face);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}


bool isDark(const QWidget* w)
{
    return w->palette().color(QPalette::Window).lightness() < 128;
}


}  // namespace

NoteDetailView::NoteDetailView(const DetailContentContext& context, QWidget* parent)
    : DetailTabContentV(parent), m_ctx(context), m_data(*context.tab.noteData()), m_search(context.search)
{
    setObjectName(QStringLiteral("noteDetailView"));
    setMinimumHeight(300);
    build();
    fill();
    NotificationHub::shared().observe(TabNotifications::paneFocusChanged, this, [this](const Notification& n) {
        if (n.object.metaType() != QMetaType::fromType<PaneId>()) return;
        m_isPaneFocused = n.object.value<PaneId>() == m_ctx.paneId;
        fill();
    });
    m_keys = new ScreenKeys(this);
    m_keys->bindDesigned(
        u"⌘E",
        [this] {
            if (m_ctx.onEdit) m_ctx.onEdit();
        },
        [this] { return m_isPaneFocused && canEdit(); });
}

NoteDetailView::~NoteDetailView() = default;

bool NoteDetailView::canEdit() const
{
    // The tab holds a fetched and decrypted body: only then may an edit start from it.
    return NoteRowFormat::detailActions(m_data.item).edit && bool(m_ctx.onEdit);
}

void NoteDetailView::build()
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QWidget(this);
    auto* hc = new QVBoxLayout(header);
    hc->setContentsMargins(20, 20, 20, 20);
    hc->setSpacing(4);
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(8);
    m_title = new QLabel(header);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("noteTitle"));
    m_title->setFont(TabLook::font(header, 20, true));
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row1->addWidget(m_title, 1);
    m_chips = new TagChipsRow(TagsMgr::shared(), m_data.item.tags, 3, false, header);
    m_chips->setObjectName(QStringLiteral("noteTags"));
    row1->addWidget(m_chips);
    hc->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(12);
    m_dates = new QLabel(header);
    m_dates->setObjectName(QStringLiteral("noteDates"));
    m_dates->setFont(TabLook::font(header, 11));
    m_dates->setWordWrap(true);
    row2->addWidget(m_dates, 1);
    m_version = iconButton(QString(), tr("View revision history"), header);
    m_version->setObjectName(QStringLiteral("versionButton"));
    m_version->setFont(TabLook::font(header, 11));
    connect(m_version, &QToolButton::clicked, this, [this] {
        if (m_ctx.onShowRevisions) m_ctx.onShowRevisions();
    });
    row2->addWidget(m_version);
    m_ownerBadge = new ShareBadgeView(ShareBadgeSpec{}, header);
    m_ownerBadge->setObjectName(QStringLiteral("ownerBadge"));
    row2->addWidget(m_ownerBadge);
    m_recipientsSlot = new QWidget(header);
    m_recipientsSlot->setLayout(new QHBoxLayout);
    m_recipientsSlot->layout()->setContentsMargins(0, 0, 0, 0);
    row2->addWidget(m_recipientsSlot);
    m_share = iconButton(tr("Share"), tr("Share"), header);
    m_share->setObjectName(QStringLiteral("shareButton"));
    connect(m_share, &QToolButton::clicked, this, &NoteDetailView::openShare);
    row2->addWidget(m_share);
    m_copyLink = iconButton(tr("Link"), tr("Copy Share Link"), header);
    m_copyLink->setObjectName(QStringLiteral("copyLinkButton"));
    connect(m_copyLink, &QToolButton::clicked, this, &NoteDetailView::copyLink);
    row2->addWidget(m_copyLink);
    m_copyContent = iconButton(tr("Copy"), tr("Copy Content"), header);
    m_copyContent->setObjectName(QStringLiteral("copyContentButton"));
    connect(m_copyContent, &QToolButton::clicked, this, [this] {
        MdHooks::copySensitive(m_data.content);
        showCopied();
    });
    row2->addWidget(m_copyContent);
    hc->addLayout(row2);
    col->addWidget(header);
    col->addWidget(NoteScreenLook::divider(this));

    m_body = new SearchableTextView(this);
    m_body->setObjectName(QStringLiteral("noteBody"));
    m_body->setAccessibleName(tr("Note"));
    auto* bodyBox = new QWidget(this);
    auto* bc = new QVBoxLayout(bodyBox);
    bc->setContentsMargins(20, 12, 20, 12);
    bc->addWidget(m_body);
    col->addWidget(bodyBox, 1);
    connect(m_body, &SearchableTextView::checkboxToggled, this, [this](int line, bool checked) {
        if (m_ctx.onCheckboxToggle) m_ctx.onCheckboxToggle(line, checked);
    });
    connect(m_body, &SearchableTextView::matchCountChanged, this, [this](int count) {
        if (m_ctx.onDetailSearchCount) m_ctx.onDetailSearchCount(count);
    });
    col->addWidget(NoteScreenLook::divider(this));

    auto* footer = new QWidget(this);
    m_footer = footer;
    footer->setObjectName(QStringLiteral("noteDetailFooter"));
    footer->setAutoFillBackground(true);
    auto* fr = new QHBoxLayout(footer);
    fr->setContentsMargins(20, 12, 20, 12);
    fr->setSpacing(16);
    m_destructive = new QPushButton(footer);
    m_destructive->setObjectName(QStringLiteral("destructiveButton"));
    connect(m_destructive, &QPushButton::clicked, this, &NoteDetailView::askDestructive);
    fr->addWidget(m_destructive);
    fr->addStretch(1);
    m_edit = new QPushButton(tr("Edit"), footer);
    m_edit->setObjectName(QStringLiteral("editButton"));
    m_edit->setAccessibleName(tr("Edit"));
    m_edit->setToolTip(tr("Edit (%1)").arg(NoteScreenLook::hint(u"⌘E")));
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (m_ctx.onEdit) m_ctx.onEdit();
    });
    fr->addWidget(m_edit);
    m_editHint = new QLabel(NoteScreenLook::hint(u"⌘E"), footer);
    m_editHint->setFont(TabLook::font(footer, 10, false));
    fr->addWidget(m_editHint);
    col->addWidget(footer);
}

void NoteDetailView::fill()
{
    const NoteItem& item = m_data.item;
    const NoteRowFormat::DetailActions actions = NoteRowFormat::detailActions(item);
    m_title->setText(item.title);
    m_title->setAccessibleName(item.title);
    m_dates->setText(NoteRowFormat::detailDatesLine(item.createdAt, item.updatedAt));
    // The history arrow is drawn (before the version: a tool button puts its icon first) rather
    // than a glyph a font may lack.
    TabLook::setSymbol(m_version, QStringLiteral("arrow.counterclockwise"), QStringLiteral("v%1").arg(item.version), 12);
    m_version->setEnabled(bool(m_ctx.onShowRevisions));

    const NoteScreenParts& parts = NoteScreenParts::shared();
    m_chips->setTagIds(item.tags);
    if (const std::optional<ShareBadgeSpec> badge = shareBadgeSpec(item.shareFields(), ShareBadgePlace::detailHeader)) {
        m_ownerBadge->setSpec(*badge);
        m_ownerBadge->setVisible(true);
    } else {
        m_ownerBadge->setVisible(false);
    }
    if (m_recipientsSlot->layout()->count() == 0 && actions.recipientBadges && parts.recipientBadges)
        m_recipientsSlot->layout()->addWidget(parts.recipientBadges(item.id, m_recipientsSlot));
    m_recipientsSlot->setVisible(actions.recipientBadges);
    m_share->setVisible(actions.share && bool(parts.shareSend));

    m_destructive->setText(actions.destructiveIsExit ? tr("Exit Share") : tr("Delete"));
    m_destructive->setAccessibleName(m_destructive->text());
    m_destructive->setVisible(bool(m_ctx.onDelete));
    const bool edit = canEdit();
    m_edit->setVisible(edit);
    m_editHint->setVisible(edit);
    QPalette hp = m_editHint->palette();
    hp.setColor(QPalette::WindowText, m_isPaneFocused ? TabLook::secondary(this) : QColor(Qt::transparent));
    m_editHint->setPalette(hp);
    m_dates->setForegroundRole(QPalette::PlaceholderText);
    QPalette fp = m_footer->palette();
    fp.setColor(QPalette::Window, TabLook::withAlpha(TabLook::controlBackground(this), 0.5));
    m_footer->setPalette(fp);

    SearchableTextViewProps props;
    props.text = m_data.content;
    props.renderMarkdown = true;
    props.tabId = QStringLiteral("note_") + item.id;
    props.paneId = paneName(m_ctx.paneId);
    props.searchText = m_search.active ? m_search.query : QString();
    props.currentMatchIndex = m_search.matchIndex;
    props.navigateSignal = int(m_search.navigateSignal);
    props.isDark = isDark(this);
    if (!(m_body->props().text == props.text && m_body->props().searchText == props.searchText
          && m_body->props().currentMatchIndex == props.currentMatchIndex
          && m_body->props().navigateSignal == props.navigateSignal && m_body->props().isDark == props.isDark
          && m_body->props().tabId == props.tabId))
        m_body->update(props);
}

void NoteDetailView::changeEvent(QEvent* e)
{
    DetailTabContentV::changeEvent(e);
    // Colours derived from the palette follow a switch between light and dark.
    if (e->type() == QEvent::PaletteChange && m_footer) fill();
}

void NoteDetailView::setSearchInputs(const DetailSearchInputs& inputs)
{
    if (inputs == m_search) return;
    m_search = inputs;
    fill();
}

bool NoteDetailView::updateTab(const DetailTabType& tab)
{
    if (tab.kind() != m_ctx.tab.kind() || !tab.noteData() || !tab.isMarkdownNote()) return false;
    m_ctx.tab = tab;
    m_data = *tab.noteData();
    fill();
    return true;
}

void NoteDetailView::askDestructive()
{
    const bool exit = NoteRowFormat::detailActions(m_data.item).destructiveIsExit;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(exit ? tr("Exit Share") : tr("Delete Note"));
    box->setText(exit ? tr("Exit Share") : tr("Delete Note"));
    box->setInformativeText(exit ? tr("Exit this shared note?")
                                 : tr("Are you sure you want to delete this note? This action cannot be undone."));
    QPushButton* confirm = box->addButton(exit ? tr("Exit Share") : tr("Delete"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box->setDefaultButton(cancel);
    TabLook::fitQuestion(box);
    m_confirm = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* b) {
        m_confirm = nullptr;
        if (b == confirm && m_ctx.onDelete) m_ctx.onDelete();
    });
    box->open();
}

void NoteDetailView::showCopied()
{
    // The copy is confirmed in place for 1.5 s: a green checkmark. A second copy meanwhile does
    // not extend it; each copy's own timer ends the confirmation it started.
    const QColor green(52, 199, 89);  // the system green
    m_copyContent->setIcon(TabLook::symbolIcon(QStringLiteral("checkmark"), green, 12));
    m_copyContent->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copyContent->setText(tr("Copied"));
    QPalette p = m_copyContent->palette();
    p.setColor(QPalette::ButtonText, green);
    m_copyContent->setPalette(p);
    QPointer<NoteDetailView> self(this);
    Clock::shared().schedule(kCopiedMs, [self] {
        if (!self) return;
        self->m_copyContent->setIcon(QIcon());
        self->m_copyContent->setToolButtonStyle(Qt::ToolButtonTextOnly);
        self->m_copyContent->setText(tr("Copy"));
        self->m_copyContent->setPalette(QPalette());
    });
}

void NoteDetailView::copyLink()
{
    const QString link = NoteRowFormat::itemLink(m_data.item, AppServices::session().currSafeId);
    QClipboard* board = QGuiApplication::clipboard();
    board->clear();
    board->setText(link);
    showSuccessBanner(tr("Link copied"));
}

void NoteDetailView::openShare()
{
    const auto& make = NoteScreenParts::shared().shareSend;
    if (!make) return;
    auto* popup = new QWidget(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(8, 8, 8, 8);
    QPointer<QWidget> guard(popup);
    layout->addWidget(make(m_data.item.id, m_data.fileKeyData, [guard] {
        if (guard) guard->close();
    }, popup));
    popup->adjustSize();
    popup->move(m_share->mapToGlobal(QPoint(0, m_share->height())));
    popup->show();
    // Kept on the screen (its size is final once shown): the button sits at the window's right edge.
    if (const QScreen* screen = m_share->screen()) {
        const QRect room = screen->availableGeometry();
        const int width = popup->frameGeometry().width();
        popup->move(std::max(room.left(), std::min(popup->x(), room.right() + 1 - width)), popup->y());
    }
}

#include "moc_NoteDetailView.cpp"
