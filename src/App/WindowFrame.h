#pragma once

// The main window's size and position, remembered between runs. The frame is written when the
// window moves, resizes or closes, and restored at start-up; a frame that no longer fits the
// screens of this run (a monitor was unplugged, the resolution dropped) is moved onto the screen
// it overlaps most, or the first one, and shrunk to fit it.

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;
class UserDefaults;

namespace WindowFrame {

inline const QString defaultsKey = QStringLiteral("MainWindowFrame");

// The stored text of a frame ("x,y,width,height") and its reader (nothing for anything else).
QString encode(const QRect& frame);
std::optional<QRect> decode(const QString& text);

// Where a saved frame goes among the available screen areas (the first is the primary screen):
// onto the screen that holds it, else the one it overlaps most (the first when it overlaps none);
// no larger than that screen and at least `minSize` where the screen allows; moved as little as
// possible to lie inside it. A frame that lies on a screen and is large enough stays as it was.
QRect fit(const QRect& saved, const QList<QRect>& screens, const QSize& minSize);

}  // namespace WindowFrame

// Keeps one window's frame in the user defaults.
class WindowFrameKeeper : public QObject {
    Q_OBJECT
public:
    // Restores the stored frame onto the current screens (or leaves the window's default size,
    // centred on the primary screen), then follows the window's moves and resizes.
    WindowFrameKeeper(QWidget* window, UserDefaults* defaults = nullptr);

    // Writes the window's frame now.
    void save();
    // The frame restored at start-up, when there was one.
    const std::optional<QRect>& restored() const { return m_restored; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UserDefaults& defaults() const;
    QWidget* m_window;
    UserDefaults* m_defaults;
    std::optional<QRect> m_restored;
};
