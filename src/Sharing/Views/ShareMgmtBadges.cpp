/*
 * Shows the recipients of a shared item as clickable badges and turns a click into a confirmed
 * change of permission or a revocation. The path runs from badge to popover to message box to
 * ShareMgmtVM: RecipientPopover only emits what was chosen, and ShareMgmtBadges closes it,
 * remembers the request and asks. The request reaches the model only from the box's finished
 * handler, and only if the confirming button was clicked. When the model reports changed
 * recipients, the badges are built anew. At most one popover and one confirmation are tracked at a
 * time, and opening another closes the one before.
 */
#include "Sharing/Views/ShareMgmtBadges.h"

#include "Sharing/ShareMgmtVM.h"
#include "Sharing/Views/RecipientBadge.h"
#include "Sharing/Views/ShareViewParts.h"
#include "Tabs/TabLook.h"
#include "Tags/Views/FlowLayout.h"
#include "Tags/Views/TagLook.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString shareMgmtBadgesUiText(const char* text)
{
    return QCoreApplication::translate("Sharing", text);
}

// Only "rw" gets the blue; any other value is shown in orange, as in the rest of the sharing
// views.
QString permButtonStyle(const QString& perm)
{
    const QColor c = perm == QLatin1String("rw") ? ShareParts::blue() : TabLook::orange();
    return QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 4px;"
                          " padding: 2px 7px; } QPushButton:focus { border: 1px solid palette(highlight); }")
        .arg(c.name());
}

}  // namespace

// ---- RecipientPopover --------------------------------------------------------------------------

RecipientPopover::RecipientPopover(const ShareRecipient& r, QWidget* parent)
    : QWidget(parent), m_perm(new QPushButton(sharePermLabel(r.perm).replace(QLatin1Char('&'), QStringLiteral("&&")), this)),
      m_revoke(new QPushButton(shareMgmtBadgesUiText("Revoke Access"), this))
{
    setFixedWidth(220);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* person = new ShareSymbol(QStringLiteral("person.circle.fill"), 22, 20, this);
    person->setDimmed(true);
    header->addWidget(person);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    if (!r.safeId.isEmpty()) {
        auto* id = new QLabel(r.safeId, this);
        // Safe ID and nick are data, not markup. Plain text keeps a label from interpreting tags
        // in them.
        id->setTextFormat(Qt::PlainText);
        id->setFont(TagLook::font(font(), 11, QFont::Bold, true));
        names->addWidget(id);
    }
    auto* nick = ShareParts::label(r.nick, 14, this, QFont::Medium);
    nick->setTextFormat(Qt::PlainText);
    names->addWidget(nick);
    header->addLayout(names);
    if (r.isPending()) {
        auto* pending = ShareParts::label(shareMgmtBadgesUiText("Pending"), 10, this);
        // Set only for a recipient who hasn't answered yet; the palette handler below tests it for
        // null.
        m_pending = pending;
        header->addWidget(pending);
    }
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(ShareParts::divider(this));

    auto* permRow = new QHBoxLayout;
    permRow->addWidget(ShareParts::label(shareMgmtBadgesUiText("Permission"), 12, this, QFont::Normal, true));
    permRow->addStretch(1);
    m_perm->setFont(TagLook::font(font(), 11));
    m_perm->setStyleSheet(permButtonStyle(r.perm));
    m_perm->setCursor(Qt::PointingHandCursor);
    m_perm->setAccessibleName(shareMgmtBadgesUiText("Permission") + QStringLiteral(": ") + sharePermLabel(r.perm));
    permRow->addWidget(m_perm);
    column->addLayout(permRow);

    m_revoke->setFont(TagLook::font(font(), 12));
    m_revoke->setIcon([] {
        QPixmap pm(24, 24);
        // 24 device pixels at a ratio of 2 make a 12 by 12 drawing area, which is why the symbol
        // is painted into a rectangle of 12.
        pm.setDevicePixelRatio(2);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        TagLook::paintSymbol(p, QRectF(0, 0, 12, 12), QStringLiteral("person.badge.minus"), TabLook::red());
        return QIcon(pm);
    }());
    m_revoke->setAccessibleName(shareMgmtBadgesUiText("Revoke Access"));
    column->addWidget(m_revoke);

    // The red and orange texts are deepened (or lightened) until they read on the popover's
    // window of the appearance of the moment, and again on every switch.
    TabLook::followPalette(this, [this] {
        const QColor window = palette().color(QPalette::Window);
        if (m_pending) {
            // The label's background is a translucent orange, so its text colour is chosen against
            // that tint already blended over the window. Both use 0.12 and have to change
            // together.
            const QColor behind = TabLook::blend(window, TabLook::orange(), 0.12);
            m_pending->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 3px; padding: 1px 5px;")
                                         .arg(TabLook::readableInk(TabLook::orange(), {behind}, 4.5).name(),
                                              TabLook::withAlpha(TabLook::orange(), 0.12).name(QColor::HexArgb)));
        }
        // One role of its own: the button's face keeps following the palette.
        QPalette red;
        red.setColor(QPalette::ButtonText,
                     TabLook::readableInk(TabLook::red(), {window, palette().color(QPalette::Button)}, 4.5));
        m_revoke->setPalette(red);
    });

    // The toggle proposes the other permission.
    const QString other = r.perm == QLatin1String("rw") ? QStringLiteral("r") : QStringLiteral("rw");
    connect(m_perm, &QPushButton::clicked, this, [this, other] { Q_EMIT changePerm(other); });
    connect(m_revoke, &QPushButton::clicked, this, &RecipientPopover::revoke);
}

// ---- ShareMgmtBadges -----------------------------------------------------------------------------

ShareMgmtBadges::ShareMgmtBadges(const QString& fileId, QWidget* parent, API* api)
    : QWidget(parent), m_vm(new ShareMgmtVM(fileId, api, this)), m_flow(new FlowLayout(this, 4))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(shareMgmtBadgesUiText("Shared with"));
    connect(m_vm, &ShareMgmtVM::recipientsChanged, this, &ShareMgmtBadges::rebuild);
    rebuild();
}

// The confirmation is parented to the window, not to this widget, and could otherwise stay open
// after the badges are gone.
ShareMgmtBadges::~ShareMgmtBadges()
{
    closePopover();
    closeConfirmation();
}

int ShareMgmtBadges::heightForWidth(int width) const
{
    return m_flow->heightForWidth(width);
}

void ShareMgmtBadges::setFileId(const QString& fileId)
{
    // The same id is no change: an open popover or confirmation stays.
    if (fileId == m_vm->fileId()) return;
    // The remembered requests and their dialogs go before the new item is loaded, so that an
    // answer meant for the old item can't be applied while another one is shown.
    m_pendingRevokeId.reset();
    m_pendingPermChange.reset();
    closePopover();
    closeConfirmation();
    m_vm->load(fileId);
}

// The popover is a child of the badge that opened it, so it is closed before the badges are
// deleted. m_badges owns the order shown and is refilled in the order of the model's recipients.
void ShareMgmtBadges::rebuild()
{
    closePopover();
    qDeleteAll(m_badges);
    m_badges.clear();
    for (const ShareRecipient& r : m_vm->recipients()) {
        auto* badge = new RecipientBadge(r, this);
        connect(badge, &QAbstractButton::clicked, this, [this, badge] { openPopover(badge); });
        m_flow->addWidget(badge);
        m_badges << badge;
    }
    updateGeometry();
}

// The frame is a popup that deletes itself on closing, also when the user dismisses it by clicking
// elsewhere; m_popover is a QPointer and then turns null by itself.
void ShareMgmtBadges::openPopover(RecipientBadge* badge)
{
    closePopover();
    auto* frame = new QFrame(badge, Qt::Popup);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    const ShareRecipient r = badge->recipient();
    auto* content = new RecipientPopover(r, frame);
    layout->addWidget(content);
    // The share id is captured by value because the popover, and after a rebuild the badge too,
    // may be gone when the answer comes. Closing the frame only schedules its deletion, so `perm`
    // is still valid for the next call.
    connect(content, &RecipientPopover::changePerm, this, [this, id = r.shareId](const QString& perm) {
        closePopover();
        askChangePerm(id, perm);
    });
    connect(content, &RecipientPopover::revoke, this, [this, id = r.shareId] {
        closePopover();
        askRevoke(id);
    });
    m_popover = frame;
    frame->adjustSize();
    // Opens 4 pixels below the badge, aligned with its left edge: for a badge 20 high that is y =
    // 24 in its own coordinates.
    frame->move(badge->mapToGlobal(QPoint(0, badge->height() + 4)));
    frame->show();
    content->permButton()->setFocus();
}

void ShareMgmtBadges::closePopover()
{
    if (m_popover) m_popover->close();
    m_popover = nullptr;
}

// Drops the open box without an answer. The box is disconnected before it closes, because its
// finished handler clears the remembered request, and askChangePerm() and askRevoke() store the
// new request before confirmBox() calls this.
void ShareMgmtBadges::closeConfirmation()
{
    if (!m_confirm) return;
    QMessageBox* box = m_confirm;
    m_confirm = nullptr;
    box->disconnect(this);
    box->close();
    box->deleteLater();
}

QMessageBox* ShareMgmtBadges::confirmBox(const QString& title, const QString& message)
{
    closeConfirmation();
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, window());
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_confirm = box;
    return box;
}

// Remembers the request and clears one of the other kind, so at most one of the two is pending.
void ShareMgmtBadges::askChangePerm(const QString& shareId, const QString& newPerm)
{
    m_pendingRevokeId.reset();
    m_pendingPermChange = std::make_pair(shareId, newPerm);
    QMessageBox* box =
        confirmBox(shareMgmtBadgesUiText("Change Permission"), shareMgmtBadgesUiText("Change permission to %1?").arg(sharePermLabel(newPerm)));
    QPushButton* confirm = box->addButton(shareMgmtBadgesUiText("Confirm"), QMessageBox::AcceptRole);
    box->addButton(shareMgmtBadgesUiText("Cancel"), QMessageBox::RejectRole);
    // Enter confirms here, unlike in askRevoke(), where the default is Cancel.
    box->setDefaultButton(confirm);
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        // The request is copied and cleared before the button is examined, so cancelling leaves
        // nothing pending either.
        const auto pending = m_pendingPermChange;
        m_pendingPermChange.reset();
        // m_confirm is cleared only if it still points to this box, which keeps a newer
        // confirmation tracked.
        if (m_confirm == box) m_confirm = nullptr;
        if (box->clickedButton() == confirm && pending) (void)m_vm->changePerm(pending->first, pending->second);
    });
    box->open();
}

// Mirrors askChangePerm() with only the share id to remember; the same order of storing first and
// opening the box second applies.
void ShareMgmtBadges::askRevoke(const QString& shareId)
{
    m_pendingPermChange.reset();
    m_pendingRevokeId = shareId;
    QMessageBox* box = confirmBox(shareMgmtBadgesUiText("Revoke Access"), shareMgmtBadgesUiText("This person will no longer have access to this file."));
    QPushButton* revoke = box->addButton(shareMgmtBadgesUiText("Revoke"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(shareMgmtBadgesUiText("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, revoke] {
        const auto pending = m_pendingRevokeId;
        m_pendingRevokeId.reset();
        if (m_confirm == box) m_confirm = nullptr;
        if (box->clickedButton() == revoke && pending) (void)m_vm->revoke(*pending);
    });
    box->open();
}

#include "moc_ShareMgmtBadges.cpp"
