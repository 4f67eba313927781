/*
 * Passes copies on to SheetCellCopy and answers pastes from one process-wide reader, with the
 * application clipboard as the fallback.
 */
#include "Sheets/Screens/SheetHooks.h"

#include "Sheets/Grid/SheetCellCopy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace SheetHooks {
namespace {

ReadText& sheetReadHook()
{
    static ReadText fn;
    return fn;
}

}  // namespace

void setSensitiveCopy(SensitiveCopy fn)
{
    SheetCellCopy::setConcealedCopy(std::move(fn));
}

void setReadText(ReadText fn)
{
    sheetReadHook() = std::move(fn);
}

void copySensitive(const QString& text)
{
    SheetCellCopy::copyConcealed(text);
}

std::optional<QString> readText()
{
    // An installed reader has the last word: when it returns nothing, the application clipboard is
    // not tried.
    if (sheetReadHook()) return sheetReadHook()();
    const QClipboard* board = QGuiApplication::clipboard();
    const QMimeData* data = board ? board->mimeData() : nullptr;
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

}  // namespace SheetHooks
