/*
 * Turns a window's rectangle into text and back, fits a saved rectangle onto the screens at hand,
 * and ties both to a living window. The keeper's constructor reads, decodes, fits and applies the
 * stored frame; from then on an event filter writes the frame back. The functions in the namespace
 * work on their arguments alone, without touching a window or the store.
 */
#include "App/WindowFrame.h"

#include "Platform/UserDefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace WindowFrame {

QString encode(const QRect& f)
{
    return QStringLiteral("%1,%2,%3,%4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height());
}

std::optional<QRect> decode(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    // Exactly four numbers: "10, 20,800,600" passes, since the parts are trimmed, while
    // "10,20,800" does not.
    if (parts.size() != 4) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return std::nullopt;
    }
    // A frame of no size, or of an absurd one, is not a frame this window ever had.
    constexpr int kLimit = 100'000;
    if (v[2] <= 0 || v[3] <= 0 || v[2] > kLimit || v[3] > kLimit) return std::nullopt;
    // Negative positions are valid, as a screen may lie to the left of or above the primary one.
    if (std::abs(v[0]) > kLimit || std::abs(v[1]) > kLimit) return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

QRect fit(const QRect& saved, const QList<QRect>& screens, const QSize& minSize)
{
    if (screens.isEmpty()) return saved;
    qint64 bestArea = -1;
    QRect target = screens.first();
    for (const QRect& s : screens) {
        if (s.contains(saved)) {
            target = s;
            break;
        }
        const QRect overlap = s.intersected(saved);
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        // Only a real overlap replaces the target, so the first screen stays when none is touched;
        // on a tie the earlier screen wins.
        if (area > bestArea && area > 0) {
            bestArea = area;
            target = s;
        }
    }
    // The screen has the last word over the minimum: saved 1000, minimum 1200, screen 1024 gives
    // 1200, then 1024.
    const int w = std::min(std::max(saved.width(), minSize.width()), target.width());
    const int h = std::min(std::max(saved.height(), minSize.height()), target.height());
    // As w never exceeds the screen's width, the upper bound is not below the lower one, which
    // std::clamp requires. On a screen from 0 to 1920, a frame 800 wide saved at 1500 moves to
    // 1120.
    const int x = std::clamp(saved.x(), target.left(), target.left() + target.width() - w);
    const int y = std::clamp(saved.y(), target.top(), target.top() + target.height() - h);
    return QRect(x, y, w, h);
}

}  // namespace WindowFrame

WindowFrameKeeper::WindowFrameKeeper(QWidget* window, UserDefaults* store)
    : QObject(window), m_window(window), m_defaults(store)
{
    QList<QRect> screens;
    // The primary screen goes first because fit() falls back on the first entry.
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens << primary->availableGeometry();
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) screens << s->availableGeometry();

    const auto stored = defaults().string(WindowFrame::defaultsKey);
    // Text that cannot be decoded is treated like none stored.
    if (const auto frame = stored ? WindowFrame::decode(*stored) : std::nullopt) {
        m_restored = WindowFrame::fit(*frame, screens, window->minimumSize());
        window->resize(m_restored->size());
        window->move(m_restored->topLeft());
    } else if (!screens.isEmpty()) {
        QRect r(QPoint(), window->size());
        r.moveCenter(screens.first().center());
        window->move(WindowFrame::fit(r, screens, window->minimumSize()).topLeft());
    }
    // Installed last, so the restoring above is not itself written back.
    window->installEventFilter(this);
}

UserDefaults& WindowFrameKeeper::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

void WindowFrameKeeper::save()
{
    // pos() and size() match the move() and resize() of the constructor. The corner from
    // geometry() leaves out the window's border, and the window would creep at each restart.
    const QRect frame(m_window->pos(), m_window->size());
    defaults().set(WindowFrame::defaultsKey, WindowFrame::encode(frame));
}

bool WindowFrameKeeper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // Moves and resizes before the window is shown are not the user's and are not kept.
            if (m_window->isVisible()) save();
            break;
        case QEvent::Close:
        case QEvent::Hide:
            save();
            // Done only on closing or hiding, not at every step of a drag.
            defaults().sync();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

#include "moc_WindowFrame.cpp"
