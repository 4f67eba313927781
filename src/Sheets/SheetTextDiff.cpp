#include "Sheets/SheetTextDiff.h"

#include "Sheets/SheetTextForm.h"

#include "Revisions/LineDiff.h"

#include <QString>

#include <optional>

namespace {

// The text of the sheet when the text holds all of it, else nothing.
std::optional<QString> wholeText(const SheetData& sheet)
{
    QString text = sheetToText(sheet);
    const auto back = sheetFromText(text);
    if (!back || !(*back == sheet)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<QString> sheetTextDiff(const SheetData& oldSheet, const SheetData& newSheet)
{
    const auto a = wholeText(oldSheet);
    if (!a) return std::nullopt;
    const auto b = wholeText(newSheet);
    if (!b) return std::nullopt;
    return LineDiff::makePatch(*a, *b);
}
