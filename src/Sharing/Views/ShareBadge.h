#pragma once

// Marks of a shared item: the compact outlined share badge of list rows and detail headers, and
// the wider "Shared by" row of the password detail.
//
// A badge is incoming (an item another user shares with this user: the owner's Safe ID and nick,
// and a lock when read only) or outgoing (an item this user shares: the one recipient, or
// "N people"). shareBadgeSpec() decides from an item's share fields; list rows paint it from their
// delegate, detail headers place a ShareBadgeView:
//
//     // delegate paint(), for a note or password row:
//     if (const auto badge = shareBadgeSpec(shareFieldsOf(item), ShareBadgePlace::listRow)) {
//         const QSize s = ShareBadgePaint::size(*badge, option.font);
//         ShareBadgePaint::paint(*painter, QRect(x, y, s.width(), s.height()), *badge,
//                                option.palette, option.font);
//     }
//     // detail header (incoming only; outgoing recipients show as ShareMgmtBadges):
//     if (const auto badge = shareBadgeSpec(fields, ShareBadgePlace::detailHeader))
//         header->addWidget(new ShareBadgeView(*badge));
//     // password detail, incoming: new ShareInfoRow(*shareInfoSpec(fields))

#include "Records/ItemRecords.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

struct ShareBadgeSpec {
    QString ownerNick;                   // the owner (incoming), the recipient or "N people"
    QString perm;                        // "r" or "rw"; empty for several recipients
    std::optional<QString> ownerSafeId;  // shown before the nick; absent for several recipients
    bool isOutgoing = false;
    double cornerRadius = 4;
    bool operator==(const ShareBadgeSpec&) const = default;

    // The lock of a read-only incoming share.
    bool showsLock() const { return !isOutgoing && perm == QLatin1String("r"); }
};

enum class ShareBadgePlace { listRow, detailHeader };

// The badge an item shows at a place, or nothing: incoming when the item has a share id and an
// owner nick (a missing permission reads "r"); outgoing (list rows only) for one or more entries
// of `sharedTo`.
std::optional<ShareBadgeSpec> shareBadgeSpec(const ShareFields& fields, ShareBadgePlace place);
// The "Shared by" row of an incoming share, or nothing for any other item.
struct ShareInfoSpec {
    QString ownerNick;
    QString perm;
    std::optional<QString> ownerSafeId;
    bool operator==(const ShareInfoSpec&) const = default;
};
std::optional<ShareInfoSpec> shareInfoSpec(const ShareFields& fields);

// The outlined badge both share badges and recipient badges are drawn as: a coloured symbol, an
// optional Safe ID (bold, monospaced), the nick, and an optional trailing symbol.
struct OutlinedBadge {
    QString symbol;
    QColor symbolColor;
    std::optional<QString> safeId;
    QString nick;
    QString trailingSymbol;  // empty: none
    QColor trailingColor;    // invalid: the dimmed text colour
    int trailingSize = 10;
    double cornerRadius = 4;
};

namespace OutlinedBadgePaint {
QSize size(const OutlinedBadge& badge, const QFont& base);
void paint(QPainter& p, const QRect& r, const OutlinedBadge& badge, const QPalette& palette, const QFont& base);
}  // namespace OutlinedBadgePaint

namespace ShareBadgePaint {
QSize size(const ShareBadgeSpec& spec, const QFont& base);
void paint(QPainter& p, const QRect& r, const ShareBadgeSpec& spec, const QPalette& palette, const QFont& base);
// "Shared by Ada, Read Only" / "Shared with Bo" / "Shared with 3 people", for accessible texts.
QString accessibleText(const ShareBadgeSpec& spec);
}  // namespace ShareBadgePaint

// The badge as a fixed-size widget.
class ShareBadgeView : public QWidget {
    Q_OBJECT
public:
    explicit ShareBadgeView(ShareBadgeSpec spec, QWidget* parent = nullptr);
    void setSpec(const ShareBadgeSpec& spec);
    const ShareBadgeSpec& spec() const { return m_spec; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ShareBadgeSpec m_spec;
};

// "Shared by" with the owner's Safe ID and nick, and the permission in words on a coloured tag.
class ShareInfoRow : public QWidget {
    Q_OBJECT
public:
    explicit ShareInfoRow(ShareInfoSpec spec, QWidget* parent = nullptr);
    void setSpec(const ShareInfoSpec& spec);
    const ShareInfoSpec& spec() const { return m_spec; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ShareInfoSpec m_spec;
};
