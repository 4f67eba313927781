#pragma once

// A text as a QR code image (error correction level M), drawn black on white with sharp module
// edges, scaled to a square of the asked edge length.

#include <QImage>
#include <QString>

#include <optional>
#include <vector>

class QRCodeGenerator {
public:
    // The dark (true) and light modules, row by row, without a quiet zone; nothing on failure.
    static std::optional<std::vector<std::vector<bool>>> modules(const QString& text);
    // The code with a quiet zone of `quietModules` on every side, `size` pixels square; nothing
    // (and an error log line) on failure.
    static std::optional<QImage> generate(const QString& text, int size, int quietModules = 2);
};
