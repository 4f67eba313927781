/*
 * Turns text into a module grid with libqrencode and paints that grid into a square image.
 * generate() relies on modules() for the encoding and treats an empty result as failure.
 */
#include "App/QRCodeGenerator.h"

#include "Platform/AppLogger.h"


#include <qrencode.h>

#include <memory>

std::optional<std::vector<std::vector<bool>>> QRCodeGenerator::modules(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty()) return std::nullopt;
    // Version 0 lets the library pick the symbol size. The code is freed through QRcode_free on
    // each return path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;
    const int w = code->width;
    std::vector<std::vector<bool>> rows(static_cast<std::size_t>(w), std::vector<bool>(static_cast<std::size_t>(w)));
    // Only the lowest bit of a module byte tells dark from light; the other bits carry flags about
    // the module's role and are masked off.
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) rows[std::size_t(y)][std::size_t(x)] = (code->data[y * w + x] & 1) != 0;
    return rows;
}

std::optional<QImage> QRCodeGenerator::generate(const QString& text, int size, int quietModules)
{
    if (size <= 0) return std::nullopt;
    const auto rows = modules(text);
    if (!rows) {
        logError(QStringLiteral("[QRCodeGenerator] 無法產生 QR code 輸出影像"));
        return std::nullopt;
    }
    // With 21 modules and a quiet zone of 2, n is 25. At size 250, pixel row 19 gives 1 - 2 = -1,
    // still quiet zone, and row 20 gives 2 - 2 = 0, the first module row.
    const int n = int(rows->size()) + 2 * quietModules;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Each pixel takes the colour of the module under its centre: no smoothing, so the modules
    // keep sharp edges at any size.
    for (int py = 0; py < size; ++py) {
        const int my = (py * n) / size - quietModules;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        for (int px = 0; px < size; ++px) {
            const int mx = (px * n) / size - quietModules;
            const bool dark = my >= 0 && mx >= 0 && my < int(rows->size()) && mx < int(rows->size())
                              && (*rows)[std::size_t(my)][std::size_t(mx)];
            if (dark) line[px] = qRgb(0, 0, 0);
        }
    }
    return image;
}
