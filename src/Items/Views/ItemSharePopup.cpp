#include "Items/Views/ItemSharePopup.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace ItemSharePopup {

namespace {

// Keeps the popup inside the room it is given: the window of the screen that opened it (and the
// screen), also when its content grows (a found recipient adds a card and Send).
class SharePopupPlacement final : public QObject {
public:
    SharePopupPlacement(QWidget* popup, QWidget* owner) : QObject(popup), m_popup(popup), m_owner(owner)
    {
        popup->installEventFilter(this);
    }
    void place()
    {
        if (!m_popup || !m_owner || m_placing) return;
        m_placing = true;
        QRect room = m_owner->window()->geometry();
        if (const QScreen* screen = m_owner->screen()) room &= screen->availableGeometry();
        const QRect frame = m_popup->frameGeometry();
        const int x = std::max(room.left(), std::min(frame.x(), room.right() + 1 - frame.width()));
        const int y = std::max(room.top(), std::min(frame.y(), room.bottom() + 1 - frame.height()));
        if (x != frame.x() || y != frame.y()) m_popup->move(m_popup->pos() + QPoint(x - frame.x(), y - frame.y()));
        m_placing = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_popup && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
        return false;
    }

private:
    QPointer<QWidget> m_popup;
    QPointer<QWidget> m_owner;
    bool m_placing = false;
};

}  // namespace

void open(QWidget* owner, QWidget* shareButton, const std::function<QWidget*(std::function<void()> close, QWidget* popup)>& makeForm)
{
    auto* popup = new QWidget(owner, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(8, 8, 8, 8);
    QPointer<QWidget> guard(popup);
    layout->addWidget(makeForm(
        [guard] {
            if (guard) guard->close();
        },
        popup));
    popup->adjustSize();
    // Under the button, moved in where it would run past the window's edges.
    popup->move(shareButton->mapToGlobal(QPoint(0, shareButton->height())));
    auto* placement = new SharePopupPlacement(popup, owner);
    popup->show();
    placement->place();
}

}  // namespace ItemSharePopup
