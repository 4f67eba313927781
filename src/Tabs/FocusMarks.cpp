#include "Tabs/FocusMarks.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>

namespace {

// The ring itself: a band `ringWidth` wide painted in the highlight colour, its mask the band
// alone so that the control under it draws and takes clicks as before.
class FocusRingBand final : public QWidget {
public:
    explicit FocusRingBand(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    // `inner`: the band lies inside the rectangle's edge rather than around it.
    void setBand(const QRect& outer, bool inner)
    {
        m_inner = inner;
        setGeometry(outer);
        setMask(QRegion(rect()).subtracted(QRegion(rect().adjusted(ringWidth(), ringWidth(), -ringWidth(), -ringWidth()))));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), ringWidth()));
        p.setBrush(Qt::NoBrush);
        const qreal half = ringWidth() / 2.0;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_inner ? 3 : 5, m_inner ? 3 : 5);
    }

private:
    static int ringWidth() { return FocusMarks::ringWidth; }
    bool m_inner = false;
};

}  // namespace

FocusMarks::FocusMarks(QWidget* scope) : QObject(scope), m_scope(scope)
{
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    follow(QApplication::focusWidget());
}

void FocusMarks::follow(QWidget* focus)
{
    if (focus && (!m_scope || !m_scope->isAncestorOf(focus) || focus->window() != m_scope->window())) focus = nullptr;
    if (focus == m_target && m_ring) {
        place();
        return;
    }
    if (m_target) m_target->removeEventFilter(this);
    m_target = focus;
    if (m_target) m_target->installEventFilter(this);
    place();
}

void FocusMarks::watchHolders(const QList<QWidget*>& holders)
{
    for (const QPointer<QWidget>& w : std::as_const(m_holders))
        if (w) w->removeEventFilter(this);
    m_holders.clear();
    for (QWidget* w : holders) {
        w->installEventFilter(this);
        m_holders << w;
    }
}

void FocusMarks::place()
{
    // Showing the ring lays out the containers around it, whose moves call this again: those
    // calls are answered by a few more passes once the ring stands, never by showing the ring
    // from inside its own showing.
    if (m_placing) {
        m_placeAgain = true;
        return;
    }
    m_placing = true;
    for (int pass = 0; pass < 3; ++pass) {
        m_placeAgain = false;
        placeOnce();
        if (!m_placeAgain) break;
    }
    m_placing = false;
}

void FocusMarks::placeOnce()
{
    QWidget* host = m_target ? m_target->parentWidget() : nullptr;
    if (!host || !m_target->isVisible()) {
        watchHolders({});
        if (m_ring) m_ring->hide();
        return;
    }
    const int gap = 1;
    const int out = ringWidth + gap;
    QRect control = m_target->geometry();
    // The ring belongs to the closest holder with room for it around the control: a control
    // flush with the edge of a plain container (a row of buttons, a section) has it drawn by
    // the section around that. The climb stops at the scope, at a window and at a scroll
    // area's viewport, so the ring still scrolls and clips with what it marks.
    QList<QWidget*> holders;
    while (!host->rect().contains(control.adjusted(-out, -out, out, out)) && host != m_scope && !host->isWindow()) {
        QWidget* up = host->parentWidget();
        auto* scroller = up ? qobject_cast<QAbstractScrollArea*>(up) : nullptr;
        if (!up || (scroller && scroller->viewport() == host)) break;
        control.translate(host->pos());
        holders << host;
        host = up;
    }
    watchHolders(holders);
    if (!m_ring || m_ring->parentWidget() != host) {
        // The ring is often placed while its holder is being shown, which walks a list of the
        // holder's children: the old ring goes once that is over, not from under it.
        if (m_ring) {
            m_ring->hide();
            m_ring->deleteLater();
        }
        m_ring = new FocusRingBand(host);
    }
    const QRect around = control.adjusted(-out, -out, out, out);
    // A control that fills what holds it all the way up would have its ring cut away: it gets
    // the ring inside its edge instead.
    const bool inside = !host->rect().contains(around);
    static_cast<FocusRingBand*>(m_ring.data())->setBand(inside ? control : around, inside);
    m_ring->show();
    m_ring->raise();
}

bool FocusMarks::eventFilter(QObject* watched, QEvent* event)
{
    const bool holder = std::any_of(m_holders.cbegin(), m_holders.cend(), [watched](const QPointer<QWidget>& w) {
        return w.data() == watched;
    });
    if (watched == m_target || holder) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            place();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

#include "moc_FocusMarks.cpp"
