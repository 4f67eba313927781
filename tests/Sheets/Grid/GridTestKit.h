#pragma once

// Shared pieces of the grid tests: light and dark palettes, pixel probes of a grabbed widget,
// clicks at a cell's centre and a recorder of cell signals.

#include "SheetCellBuilders.h"
#include "Sheets/CellRef.h"
#include "Sheets/Grid/SheetCellCopy.h"
#include "Sheets/Grid/SheetGridCanvas.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QTest>

#include <gtest/gtest.h>

namespace gridtest {

using namespace sheettest;

inline QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xececec));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Button, QColor(0xf0f0f0));
    p.setColor(QPalette::Mid, QColor(0xc0c0c0));
    p.setColor(QPalette::Highlight, QColor(0x007AFF));
    return p;
}

inline QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b2b2b));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x1e1e1e));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(0x353535));
    p.setColor(QPalette::Mid, QColor(0x505050));
    p.setColor(QPalette::Highlight, QColor(0x0A84FF));
    return p;
}

// Whether two colours are within `tol` on every channel.
inline bool near(QColor a, QColor b, int tol = 6)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

// The source colour `over` laid at `alpha` over `base`.
inline QColor blend(QColor base, QColor over, double alpha)
{
    return QColor(int(base.red() * (1 - alpha) + over.red() * alpha + 0.5),
                  int(base.green() * (1 - alpha) + over.green() * alpha + 0.5),
                  int(base.blue() * (1 - alpha) + over.blue() * alpha + 0.5));
}

// The viewport as an image.
inline QImage grabViewport(SheetGridCanvas& g)
{
    return g.viewport()->grab().toImage();
}

// A point inside a cell, near its top-left corner, clear of outline and text.
inline QPoint cellCorner(const SheetGridCanvas& g, const CellRef& c)
{
    const QRectF r = g.cellViewportRect(c);
    return QPoint(int(r.left() + 4), int(r.top() + 4));
}

inline QPoint cellCenter(const SheetGridCanvas& g, const CellRef& c)
{
    return g.cellViewportRect(c).center().toPoint();
}

inline void click(SheetGridCanvas& g, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::mouseClick(g.viewport(), Qt::LeftButton, mods, at);
}

// How many distinct colours an image shows (a flat image shows one).
inline int distinctColours(const QImage& img)
{
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 3) {
        for (int x = 0; x < img.width(); x += 3) {
            seen.insert(img.pixel(x, y));
            if (seen.size() > 8) return int(seen.size());
        }
    }
    return int(seen.size());
}

}  // namespace gridtest

namespace gridtest {
// Records what reaches the concealed cell copy while it lives.
struct ConcealedCopies {
    QStringList texts;
    ConcealedCopies() { SheetCellCopy::setConcealedCopy([this](const QString& t) { texts << t; }); }
    ~ConcealedCopies() { SheetCellCopy::setConcealedCopy({}); }
    ConcealedCopies(const ConcealedCopies&) = delete;
    ConcealedCopies& operator=(const ConcealedCopies&) = delete;
};

// Puts a merge at (row, col) over cs x rs cells and empties the cells it covers.
inline void mergeAt(SheetData& d, int row, int col, int cs, int rs, const SheetCellVal& inner,
                    std::optional<SheetCellStyle> style = {})
{
    for (int r = row; r < row + rs; ++r) {
        for (int c = col; c < col + cs; ++c) d.setCell(r, c, SheetCellVal());
    }
    d.setCell(row, col, SheetCellVal::merge(inner, cs, rs, style));
}
}  // namespace gridtest
