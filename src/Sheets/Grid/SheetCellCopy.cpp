/*
 * Takes over the copy and cut of a line edit, whether started by key or context menu, and sends
 * the selected text through SecretText. A guard object filters the field's events and also watches
 * the primary selection, which it clears when the field's text lands there. The key tests and the
 * menu rerouting are free functions, so other cell views can use the same rules without the guard.
 */
#include "Sheets/Grid/SheetCellCopy.h"
#include "Tabs/SecretText.h"

#include "Platform/KeyMap.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>


namespace SheetCellCopy {
namespace {

// Masks out bits such as the keypad flag, so they cannot make a chord comparison fail.
constexpr Qt::KeyboardModifiers kCopyKeyMods = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Compares the first chord of the configured sequence; an action without a shortcut matches no
// key.
bool isChord(const QKeyEvent& e, const char* id)
{
    const QKeySequence seq = KeyMap::sequence(id);
    if (seq.isEmpty()) return false;
    return e.key() == seq[0].key() && (e.modifiers() & kCopyKeyMods) == (seq[0].keyboardModifiers() & kCopyKeyMods);
}

// Watches one field for copies and cuts (see concealFieldCopies).
class FieldCopyGuard : public QObject {
public:
    // The field is also the parent, so the guard needs no other owner and goes when the field
    // does.
    explicit FieldCopyGuard(QLineEdit* field) : QObject(field), m_field(field)
    {
        field->installEventFilter(this);
        if (QClipboard* board = QGuiApplication::clipboard()) {
            connect(board, &QClipboard::selectionChanged, this, [this, board] {
                // Ownership and equal text are both required, so a selection made by another
                // program or another widget is left alone. Clearing may signal again, but the then
                // empty selection no longer equals the field's text.
                if (m_field && m_field->hasSelectedText() && board->ownsSelection()
                    && board->text(QClipboard::Selection) == m_field->selectedText())
                    board->clear(QClipboard::Selection);
            });
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != m_field) return false;
        if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            const bool copy = isCopyKey(*k);
            const bool cut = !copy && isCutKey(*k);
            if (!copy && !cut) return false;
            // Claimed at the override so no window shortcut takes it; acted on at the press.
            e->accept();
            if (e->type() == QEvent::KeyPress) copySelected(cut);
            return true;
        }
        if (e->type() == QEvent::ContextMenu) {
            auto* c = static_cast<QContextMenuEvent*>(e);
            // The menu is the field's child: if the field goes while the menu is open, so does the menu.
            QPointer<QMenu> menu(m_field->createStandardContextMenu());
            routeMenuCopies(menu, this, [this](bool cut) { copySelected(cut); });
            menu->exec(c->globalPos());
            // exec() runs a nested event loop in which the field, this guard and the menu can be
            // destroyed. From here on the code touches just the local pointer, and deleting a null
            // one does nothing.
            delete menu.data();
            return true;
        }
        return false;
    }

private:
    // The text is copied before it is deleted, since del() removes the selection. In a read-only
    // field a cut is therefore just a copy.
    void copySelected(bool cut)
    {
        if (!m_field || !m_field->hasSelectedText()) return;
        copyConcealed(m_field->selectedText());
        if (cut && !m_field->isReadOnly()) {
            // As typing would: the field reports the edit.
            m_field->del();
            Q_EMIT m_field->textEdited(m_field->text());
        }
    }

    QPointer<QLineEdit> m_field;
};

}  // namespace

void routeMenuCopies(QMenu* menu, QObject* context, const std::function<void(bool cut)>& copy)
{
    for (QAction* a : menu->actions()) {
        // A line edit's menu names its actions only by their (translated) texts.
        const QString label = a->text().section(QLatin1Char('\t'), 0, 0);
        const bool isCopy = a->objectName() == QLatin1String("edit-copy") || label == QLineEdit::tr("&Copy");
        const bool isCut = a->objectName() == QLatin1String("edit-cut") || label == QLineEdit::tr("Cu&t");
        if (!isCopy && !isCut) continue;
        // The field's own handler must go first; otherwise the action would also put the plain
        // text on the clipboard.
        QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
        QObject::connect(a, &QAction::triggered, context, [copy, isCut] { copy(isCut); });
    }
}

void concealFieldCopies(QLineEdit* field)
{
    if (field) new FieldCopyGuard(field);
}

void setConcealedCopy(ConcealedCopy fn)
{
    SecretText::setConcealedCopy(std::move(fn));
}

void copyConcealed(const QString& text)
{
    SecretText::copyConcealed(text);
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
