#include "App/MsgBannerView.h"

#include "App/ChromeAccessible.h"
#include "Tabs/OutsideText.h"
#include "Tabs/TabLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

namespace {

// Drawn rather than taken from a font, which may lack the glyph and show an empty box.
QString symbolOf(MsgBannerStyle style)
{
    switch (style) {
    case MsgBannerStyle::danger: return QStringLiteral("xmark");
    case MsgBannerStyle::warning: return QStringLiteral("exclamationmark.triangle");
    case MsgBannerStyle::info: return QStringLiteral("info.circle");
    case MsgBannerStyle::success: return QStringLiteral("checkmark");
    }
    return {};
}

}  // namespace

QColor ToastCard::styleColor(MsgBannerStyle style)
{
    switch (style) {
    case MsgBannerStyle::danger: return QColor::fromRgbF(0.87f, 0.23f, 0.23f);
    case MsgBannerStyle::warning: return QColor::fromRgbF(0.98f, 0.78f, 0.20f);
    case MsgBannerStyle::info: return QColor::fromRgbF(0.20f, 0.60f, 0.86f);
    case MsgBannerStyle::success: return QColor::fromRgbF(0.23f, 0.65f, 0.32f);
    }
    return Qt::gray;
}

ToastCard::ToastCard(const MsgBannerPayload& payload, QWidget* parent) : QWidget(parent), m_payload(payload)
{
    setObjectName(QStringLiteral("toastCard"));
    setAccessibleName(payload.message);
    setMaximumWidth(maxWidth);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // 8 outside the card, then 16 / 14 inside it.
    row->setContentsMargins(8 + 16, 14, 8 + 16, 14 + 4);
    row->setSpacing(12);
    // White on the card's colour whatever the palette, like the message.
    auto* icon = new SymbolView(symbolOf(payload.style), 20, this);
    icon->setObjectName(QStringLiteral("toastSymbol"));
    icon->setColor(Qt::white);
    auto* text = new QLabel(payload.message, this);
    text->setObjectName(QStringLiteral("toastMessage"));
    text->setToolTip(OutsideText::toolTip(payload.message));
    text->setTextFormat(Qt::PlainText);  // shown verbatim
    text->setWordWrap(true);
    QFont textFont = text->font();
    textFont.setPixelSize(15);
    textFont.setWeight(QFont::Medium);
    text->setFont(textFont);
    text->setMaximumHeight(QFontMetrics(textFont).lineSpacing() * 2 + 2);
    text->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    row->addWidget(icon);
    row->addWidget(text, 1);
    // At most two lines: a longer message ends in "…" instead of being cut off mid-line. A long
    // message widens the card to its maximum, so the text has the room the maximum leaves.
    const int room = maxWidth - row->contentsMargins().left() - row->contentsMargins().right() - row->spacing()
                     - icon->width();
    text->setText(twoLines(payload.message, textFont, room));
    // A wrapping label picks its own width, often narrower than its two lines need, and would
    // wrap into a third line that the card cuts off: a message longer than a line takes the
    // whole room, a shorter one the width of its line.
    const QFontMetrics metrics(textFont);
    int widest = 0;
    for (const QString& line : text->text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line) + 1);
    text->setMinimumWidth(std::min(widest, room));
}

QString ToastCard::twoLines(const QString& message, const QFont& font, int width)
{
    if (width <= 0) return message;
    QTextLayout layout(message, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return message;
    }
    first.setLineWidth(width);
    QTextLine second = layout.createLine();
    if (!second.isValid()) {
        layout.endLayout();
        return message;
    }
    second.setLineWidth(width);
    const int secondStart = second.textStart();
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    if (!more) return message;
    const QString rest = message.mid(secondStart);
    return message.left(secondStart).trimmed() + QLatin1Char('\n')
           + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

void ToastCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(8, 0, -8, -4);
    QPainterPath path;
    path.addRoundedRect(card, 14, 14);
    // The shadow: black at 15 %, 4 down.
    p.fillPath(path.translated(0, 4), QColor(0, 0, 0, 38));
    p.fillPath(path, styleColor(m_payload.style));
}

void ToastCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) dismiss();
}

void ToastCard::dismiss()
{
    Q_EMIT dismissRequested(m_payload.id);
}

MsgBannerView::MsgBannerView(MsgBannerCenter& center, QWidget* parent)
    : QWidget(parent), m_center(center), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("msgBannerView"));
    ChromeAccessible::install();
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignTop | Qt::AlignRight);
    connect(&m_center, &MsgBannerCenter::messagesChanged, this, &MsgBannerView::rebuild);
    rebuild();
}

QList<ToastCard*> MsgBannerView::cards() const
{
    return findChildren<ToastCard*>(Qt::FindDirectChildrenOnly);
}

void MsgBannerView::rebuild()
{
    // Cards keep their identity (the banner id): only the ones that came or went change.
    QList<ToastCard*> existing = cards();
    for (ToastCard* card : existing) {
        const bool still = std::any_of(m_center.messages().begin(), m_center.messages().end(),
                                       [&](const MsgBannerPayload& p) { return p.id == card->payload().id; });
        if (!still) {
            // Hidden before it leaves the column: a visible widget without a parent would stand
            // as a window of its own for a moment, and take the keyboard from the main window.
            m_layout->removeWidget(card);
            card->hide();
            card->setParent(nullptr);
            card->deleteLater();
        }
    }
    int index = 0;
    for (const MsgBannerPayload& p : m_center.messages()) {
        ToastCard* card = nullptr;
        for (ToastCard* c : cards())
            if (c->payload().id == p.id) card = c;
        if (!card) {
            card = new ToastCard(p, this);
            connect(card, &ToastCard::dismissRequested, this, [this](const QUuid& id) { m_center.dismiss(id); });
            card->show();
        }
        m_layout->insertWidget(index++, card, 0, Qt::AlignRight);
    }
    adjustSize();
    setVisible(!m_center.messages().isEmpty());
}

#include "moc_MsgBannerView.cpp"
