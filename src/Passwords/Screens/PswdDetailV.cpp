/*
 * Shows one password in a detail pane: a scrolling PswdCardV whose header carries the actions for
 * adding, deleting or leaving, sharing, copying the link and editing. The constructor builds the
 * widgets once; fill() sets their faces, tooltips and visibility from m_data and runs again when
 * updateTab() accepts a newer tab. Editing, deleting, adding and revisions go out through the
 * callbacks in m_ctx, while the link copy and the share popup are handled here.
 */
#include "Passwords/Screens/PswdDetailV.h"

#include "Core/AppServices.h"
#include "Items/Views/ItemDeleteQuestion.h"
#include "Items/Views/ItemSharePopup.h"
#include "Passwords/PswdHooks.h"
#include "Tabs/ScreenKeys.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "Sharing/Views/ShareMgmtBadges.h"
#include "Sharing/Views/ShareSendV.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/TabNotifications.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// The tab must already hold password data: it is dereferenced here without a check.
PswdDetailV::PswdDetailV(const DetailContentContext& context, QWidget* parent)
    : DetailTabContentV(parent), m_ctx(context), m_data(*context.tab.pswdData())
{
    setObjectName(QStringLiteral("pswdDetailView"));
    setMinimumHeight(400);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    // The content follows the viewport's width, so a narrowed pane reaches the card's own
    // resizeEvent and its actions can move under the title.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(m_scroll);
    auto* cc = new QVBoxLayout(content);
    m_content = cc;
    cc->setContentsMargins(20, 20, 20, 20);
    m_card = new PswdCardV(m_data, true, content);
    cc->addWidget(m_card);
    cc->addStretch(1);
    m_bridge = new DetailScrollBridge(QStringLiteral("password_") + m_data.item.id, m_ctx.paneId,
                                      QStringLiteral("detail"), true, content);
    m_bridge->setFixedSize(0, 0);
    m_scroll->setWidget(content);
    col->addWidget(m_scroll);

    QLayout* actions = m_card->actionsRow();
    m_newPswd = pswdHeaderButton(QStringLiteral("+"), tr("New Password"), false, m_card);
    m_newPswd->setObjectName(QStringLiteral("newSameSiteButton"));
    connect(m_newPswd, &QToolButton::clicked, this, [this] {
        if (m_ctx.onAddSameDomain) m_ctx.onAddSameDomain();
    });
    actions->addWidget(m_newPswd);
    m_destructive = pswdHeaderButton(QStringLiteral("🗑"), tr("Delete"), true, m_card);
    m_destructive->setObjectName(QStringLiteral("destructiveButton"));
    connect(m_destructive, &QToolButton::clicked, this, &PswdDetailV::askDestructive);
    actions->addWidget(m_destructive);
    // An empty slot that keeps the badges' place between delete and share; fill() puts them in
    // once the password proves to be the user's own.
    m_recipients = new QWidget(m_card);
    m_recipients->setObjectName(QStringLiteral("recipientsSlot"));
    auto* rl = new QHBoxLayout(m_recipients);
    rl->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(m_recipients);
    m_share = pswdHeaderButton(QStringLiteral("👤+"), tr("Share"), false, m_card);
    m_share->setObjectName(QStringLiteral("shareButton"));
    connect(m_share, &QToolButton::clicked, this, &PswdDetailV::openShare);
    actions->addWidget(m_share);
    m_copyLink = pswdHeaderButton(QStringLiteral("🔗"), tr("Copy Share Link"), false, m_card);
    m_copyLink->setObjectName(QStringLiteral("copyLinkButton"));
    connect(m_copyLink, &QToolButton::clicked, this, &PswdDetailV::copyLink);
    actions->addWidget(m_copyLink);
    m_edit = pswdHeaderButton(QStringLiteral("✎"), tr("Edit (%1)").arg(KeyMap::hint(KeyMap::foldedSequence(KeyMap::parse(u"⌘E")))),
                              false, m_card);
    m_edit->setObjectName(QStringLiteral("editButton"));
    // pswdHeaderButton made the whole tooltip the accessible name; this takes the shortcut hint
    // out of it again.
    m_edit->setAccessibleName(tr("Edit"));
    connect(m_edit, &QToolButton::clicked, this, [this] {
        if (m_ctx.onEdit) m_ctx.onEdit();
    });
    actions->addWidget(m_edit);
    connect(m_card, &PswdCardV::revisionsRequested, this, [this] {
        if (m_ctx.onShowRevisions) m_ctx.onShowRevisions();
    });

    // Focus moving to another pane also arrives here and clears the flag, so with several panes
    // open only the focused one answers the edit key.
    NotificationHub::shared().observe(TabNotifications::paneFocusChanged, this, [this](const Notification& n) {
        if (n.object.metaType() != QMetaType::fromType<PaneId>()) return;
        m_isPaneFocused = n.object.value<PaneId>() == m_ctx.paneId;
    });
    m_keys = new ScreenKeys(this);
    m_keys->bindDesigned(
        u"⌘E",
        [this] {
            if (m_ctx.onEdit) m_ctx.onEdit();
        },
        [this] { return m_isPaneFocused && canEdit(); });
    fill();
}

PswdDetailV::~PswdDetailV() = default;

// The width tested is the view's, not the card's: at 340 the margins stay 20, which leaves the
// card at most 300, under its own limit of 320, so it tightens its inner margins to 10.
void PswdDetailV::resizeEvent(QResizeEvent* e)
{
    DetailTabContentV::resizeEvent(e);
    // In a narrow pane (one of a split in a small window) the card keeps most of the width.
    const int margin = width() < 320 ? 8 : 20;
    m_content->setContentsMargins(margin, margin, margin, margin);
}

bool PswdDetailV::startEditAskedEarly()
{
    if (!canEdit()) return false;
    // No null check is needed, since canEdit() is false without this callback.
    m_ctx.onEdit();
    return true;
}

// A missing share permission does not block editing; only "r" does.
bool PswdDetailV::canEdit() const
{
    const PswdItem& item = m_data.item;
    const bool readOnly = item.sharePerm && *item.sharePerm == QLatin1String("r");
    return !readOnly && !item.isDecFailed && bool(m_ctx.onEdit);
}

void PswdDetailV::fill()
{
    m_card->setData(m_data);
    const bool sharedIn = isSharedIn();
    setPswdButtonFace(m_destructive, sharedIn ? QStringLiteral("⇥") : QStringLiteral("🗑"));
    m_destructive->setToolTip(sharedIn ? tr("Exit Share") : tr("Delete"));
    m_destructive->setAccessibleName(m_destructive->toolTip());
    m_destructive->setVisible(bool(m_ctx.onDelete));
    // fill() runs repeatedly, so the count check keeps a second set of badges from being added.
    if (!sharedIn && m_recipients->layout()->count() == 0)
        m_recipients->layout()->addWidget(new ShareMgmtBadges(m_data.item.id, m_recipients));
    m_recipients->setVisible(!sharedIn);
    m_share->setVisible(!sharedIn);
    m_edit->setVisible(canEdit());
}

// A tab of another kind, or one without password data, is refused before anything changes.
// Otherwise the tab and m_data are replaced together, while the callbacks and pane id stay.
bool PswdDetailV::updateTab(const DetailTabType& tab)
{
    if (tab.kind() != m_ctx.tab.kind() || !tab.pswdData()) return false;
    m_ctx.tab = tab;
    m_data = *tab.pswdData();
    fill();
    return true;
}

void PswdDetailV::askDestructive()
{
    m_confirm = ItemDeleteQuestion::open(
        this, isSharedIn(),
        {tr("Delete Password"), tr("Are you sure you want to delete this password? This action cannot be undone."),
         tr("Exit this shared password?")},
        [this](bool confirmed) {
            // Cleared before onDelete runs, so no member is written after the owner's callback.
            m_confirm = nullptr;
            if (confirmed && m_ctx.onDelete) m_ctx.onDelete();
        });
}

void PswdDetailV::copyLink()
{
    // A link names the item, not its secret: a plain copy that does not expire.
    PswdHooks::copy(PswdCardFormat::itemLink(m_data.item, AppServices::session().currSafeId), false);
    showSuccessBanner(tr("Link copied"));
}

void PswdDetailV::openShare()
{
    // The popup calls this builder with its close function; the item id and file key are read from
    // m_data at that moment.
    ItemSharePopup::open(this, m_share, [this](std::function<void()> close, QWidget* popup) {
        return new ShareSendV(m_data.item.id, m_data.fileKeyData, std::move(close), nullptr, popup);
    });
}

#include "moc_PswdDetailV.cpp"
