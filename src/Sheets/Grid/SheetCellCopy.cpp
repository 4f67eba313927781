#include "Sheets/Grid/SheetCellCopy.h"

#include "Platform/KeyMap.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace SheetCellCopy {
namespace {

ConcealedCopy& installedCopy()
{
    static ConcealedCopy fn;
    return fn;
}

constexpr Qt::KeyboardModifiers kCopyKeyMods = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isChord(const QKeyEvent& e, const char* id)
{
    const QKeySequence seq = KeyMap::sequence(id);
    if (seq.isEmpty()) return false;
    return e.key() == seq[0].key() && (e.modifiers() & kCopyKeyMods) == (seq[0].keyboardModifiers() & kCopyKeyMods);
}

}  // namespace

void setConcealedCopy(ConcealedCopy fn)
{
    installedCopy() = std::move(fn);
}

void copyConcealed(const QString& text)
{
    if (installedCopy()) installedCopy()(text);
}

bool isCopyKey(const QKeyEvent& e)
{
    const Qt::KeyboardModifiers mods = e.modifiers() & kCopyKeyMods;
    return isChord(e, "sheet.copy") || e.matches(QKeySequence::Copy) || e.key() == Qt::Key_Copy
        || (e.key() == Qt::Key_Insert && mods == Qt::ControlModifier);
}

bool isCutKey(const QKeyEvent& e)
{
    const Qt::KeyboardModifiers mods = e.modifiers() & kCopyKeyMods;
    return isChord(e, "sheet.cut") || e.matches(QKeySequence::Cut) || e.key() == Qt::Key_Cut
        || (e.key() == Qt::Key_Delete && mods == Qt::ShiftModifier);
}

}  // namespace SheetCellCopy
