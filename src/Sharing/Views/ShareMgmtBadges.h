#pragma once

// The recipients of an item the user shares, as badges (one per recipient, wrapping): clicking
// a badge opens a popover with the recipient's details, the permission toggle and "Revoke Access";
// either choice closes the popover and asks for confirmation before anything is sent. Shows
// nothing when the item has no recipients.
//
// Detail panes place it for the user's own items (no share id of their own) and call setFileId()
// when another item is shown:
//
//     auto* badges = new ShareMgmtBadges(item.id, header);   // owns its recipients model
//     headerLayout->addWidget(badges);

#include "Sharing/ShareRecipient.h"

#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class API;
class FlowLayout;
class QLabel;
class QPushButton;
class RecipientBadge;
class ShareMgmtVM;

class ShareMgmtBadges : public QWidget {
    Q_OBJECT
public:
    // `api` nullptr: the shared server client.
    explicit ShareMgmtBadges(const QString& fileId, QWidget* parent = nullptr, API* api = nullptr);
    ~ShareMgmtBadges() override;

    ShareMgmtVM& viewModel() const { return *m_vm; }
    // Shows another item's recipients; a pending confirmation is dropped.
    void setFileId(const QString& fileId);

    QList<RecipientBadge*> badges() const { return m_badges; }
    // The open popover and the open confirmation, or nullptr.
    QFrame* popover() const { return m_popover; }
    QMessageBox* confirmation() const { return m_confirm; }
    const std::optional<QString>& pendingRevokeId() const { return m_pendingRevokeId; }
    const std::optional<std::pair<QString, QString>>& pendingPermChange() const { return m_pendingPermChange; }

    // What the popover's two choices do (also reachable without the popover).
    void askChangePerm(const QString& shareId, const QString& newPerm);
    void askRevoke(const QString& shareId);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void rebuild();
    void openPopover(RecipientBadge* badge);
    void closePopover();
    void closeConfirmation();
    QMessageBox* confirmBox(const QString& title, const QString& message);

    ShareMgmtVM* m_vm;
    FlowLayout* m_flow;
    QList<RecipientBadge*> m_badges;
    QPointer<QFrame> m_popover;
    QPointer<QMessageBox> m_confirm;
    std::optional<QString> m_pendingRevokeId;
    std::optional<std::pair<QString, QString>> m_pendingPermChange;
};

// The popover's content for one recipient.
class RecipientPopover : public QWidget {
    Q_OBJECT
public:
    explicit RecipientPopover(const ShareRecipient& r, QWidget* parent = nullptr);
    QPushButton* permButton() const { return m_perm; }
    QPushButton* revokeButton() const { return m_revoke; }

Q_SIGNALS:
    void changePerm(const QString& newPerm);
    void revoke();

private:
    QPushButton* m_perm;
    QPushButton* m_revoke;
    QLabel* m_pending = nullptr;
};
