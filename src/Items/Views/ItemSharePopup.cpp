#include "Items/Views/ItemSharePopup.h"

#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace ItemSharePopup {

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
    popup->move(shareButton->mapToGlobal(QPoint(0, shareButton->height())));
    popup->show();
    // Kept on the screen (its size is final once shown).
    if (const QScreen* screen = shareButton->screen()) {
        const QRect room = screen->availableGeometry();
        const int width = popup->frameGeometry().width();
        popup->move(std::max(room.left(), std::min(popup->x(), room.right() + 1 - width)), popup->y());
    }
}

}  // namespace ItemSharePopup
