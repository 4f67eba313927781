#pragma once

// Helpers of the tag and share view tests: the application's look (Fusion, its light or dark
// palette, its colour reader), a check that a widget draws something that is not one flat colour,
// and pixel reads of painted images.

#include "App/ColorHelpers.h"
#include "Tags/Views/TagLook.h"
#include "WidgetChecks.h"

#include <QApplication>
#include <QImage>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace viewstest {

enum class Look { light, dark };

inline QPalette paletteOf(Look look)
{
    return look == Look::dark ? AppPalette::dark() : AppPalette::light();
}

// The application's style and colour reader, installed once per test binary.
inline void useAppLook()
{
    static bool done = false;
    if (done) return;
    done = true;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    TagLook::setColorReader(colorFromHex);
}

inline void applyLook(QWidget& w, Look look)
{
    useAppLook();
    w.setPalette(paletteOf(look));
}

// Renders the widget; fails when the image is empty or one flat colour.
inline QImage expectDraws(QWidget& w, const char* what)
{
    w.ensurePolished();
    if (w.size().isEmpty()) w.resize(w.sizeHint().expandedTo(QSize(1, 1)));
    const QImage image = w.grab().toImage();
    EXPECT_FALSE(image.isNull()) << what;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 2) << what << ": drew one flat colour";
    return image;
}

// Switches the whole application between its appearances as the appearance setting does (light,
// dark, light again), with the screens already shown and no other repaint asked for, and expects
// every text and field of `windows()` to read at 3:1 or more against what lies behind it.
inline void expectReadableAcrossSwitches(const std::function<QList<QWidget*>()>& windows, const char* what)
{
    useAppLook();
    for (Look look : {Look::light, Look::dark, Look::light}) {
        QApplication::setPalette(paletteOf(look));
        QApplication::processEvents();
        QStringList low;
        for (QWidget* w : windows()) low << mvtest::lowContrastTexts(w, 3.0);
        EXPECT_EQ(low.join(u'\n').toStdString(), "") << what << (look == Look::dark ? " (dark)" : " (light)");
    }
    QApplication::setPalette(paletteOf(Look::light));
}

// How many pixels are close to `c` (each channel within `tolerance`).
inline int pixelsNear(const QImage& image, const QColor& c, int tolerance = 24)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance
                && std::abs(p.blue() - c.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
}

}  // namespace viewstest
