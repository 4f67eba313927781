#include "Sheets/Screens/SheetHooks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace SheetHooks {
namespace {

SensitiveCopy& sheetCopyHook()
{
    static SensitiveCopy fn;
    return fn;
}

ReadText& sheetReadHook()
{
    static ReadText fn;
    return fn;
}

}  // namespace

void setSensitiveCopy(SensitiveCopy fn)
{
    sheetCopyHook() = std::move(fn);
}

void setReadText(ReadText fn)
{
    sheetReadHook() = std::move(fn);
}

void copySensitive(const QString& text)
{
    if (sheetCopyHook()) sheetCopyHook()(text);
}

std::optional<QString> readText()
{
    if (sheetReadHook()) return sheetReadHook()();
    const QClipboard* board = QGuiApplication::clipboard();
    const QMimeData* data = board ? board->mimeData() : nullptr;
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

}  // namespace SheetHooks
