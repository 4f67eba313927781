#pragma once

// The badge of one recipient of an item the user shares: a person symbol, the recipient's Safe
// ID (when known) and nick, and a clock while the share waits for the recipient's answer.
// RecipientBadge is the clickable badge; ShareMgmtBadges (ShareMgmtBadges.h) places one per
// recipient with the popover that changes the permission or revokes access.

#include "Sharing/ShareRecipient.h"

#include <QAbstractButton>
#include <QFont>
#include <QPalette>

class QPainter;

namespace RecipientBadgePaint {
QSize size(const ShareRecipient& r, const QFont& base);
void paint(QPainter& p, const QRect& rect, const ShareRecipient& r, const QPalette& palette, const QFont& base);
// "Bo (S-12), Read Only, Pending" for accessible texts.
QString accessibleText(const ShareRecipient& r);
}  // namespace RecipientBadgePaint

class RecipientBadge : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecipientBadge(ShareRecipient recipient, QWidget* parent = nullptr);
    const ShareRecipient& recipient() const { return m_recipient; }
    void setRecipient(const ShareRecipient& r);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ShareRecipient m_recipient;
};
