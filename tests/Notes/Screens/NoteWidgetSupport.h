#pragma once

// What the widget tests of the note screens share: the light and dark palettes, a check that a
// grabbed widget drew something, accessible names, and real event-loop waits for the web engine.

#include "TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <memory>

namespace notewidgets {

inline QPalette lightPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

inline QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::AlternateBase, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x7c, 0xf6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// The widget drew more than one flat colour.
inline bool drawsSomething(QWidget& w)
{
    const QImage img = w.grab().toImage();
    if (img.isNull() || img.width() < 10 || img.height() < 10) return false;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (img.pixel(x, y) != first) return true;
    return false;
}

inline QString accessibleName(QObject* o)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(QAccessible::Name) : QString();
}

// Waits on a real event loop (the web engine works on threads and processes of its own).
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 20'000)
{
    return mvtest::waitOnLoop(pred, timeoutMs);
}

}  // namespace notewidgets
