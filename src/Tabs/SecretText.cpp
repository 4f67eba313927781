#include "Tabs/SecretText.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>

namespace {

bool isCopyKey(const QKeyEvent* e)
{
    return e->matches(QKeySequence::Copy);
}

bool isCutKey(const QKeyEvent* e)
{
    return e->matches(QKeySequence::Cut);
}

SecretCopyFn& installedCopy()
{
    static SecretCopyFn fn;
    return fn;
}

}  // namespace

void SecretText::setConcealedCopy(SecretCopyFn fn)
{
    installedCopy() = std::move(fn);
}

void SecretText::copyConcealed(const QString& text)
{
    if (installedCopy()) installedCopy()(text);
}

// ---- label ------------------------------------------------------------------------------------

SecretLabel::SecretLabel(SecretCopyFn copy, QWidget* parent) : QLabel(parent), m_copy(std::move(copy))
{
    setTextFormat(Qt::PlainText);
    // No text interaction: no mouse selection that could reach the primary selection, and none
    // of the label's own copy paths, which write plain text.
    setTextInteractionFlags(Qt::NoTextInteraction);
    // A click gives it the keyboard, so that Copy reaches it.
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void SecretLabel::copyText()
{
    if (m_copyable && !text().isEmpty() && m_copy) m_copy(text());
}

QMenu* SecretLabel::createContextMenu()
{
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(QCoreApplication::translate("SecretLabel", "Copy"));
    copy->setObjectName(QStringLiteral("edit-copy"));
    copy->setEnabled(m_copyable && !text().isEmpty());
    connect(copy, &QAction::triggered, this, [this] { copyText(); });
    return menu;
}

void SecretLabel::keyPressEvent(QKeyEvent* event)
{
    if (isCopyKey(event)) {
        copyText();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void SecretLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// ---- field ------------------------------------------------------------------------------------

SecretLineEdit::SecretLineEdit(SecretCopyFn copy, QWidget* parent) : QLineEdit(parent), m_copy(std::move(copy))
{
    // Dragging the selection out would hand it to another program as plain text.
    setDragEnabled(false);
}

void SecretLineEdit::copySelection()
{
    if (echoMode() != QLineEdit::Normal || !hasSelectedText() || !m_copy) return;
    m_copy(selectedText());
}

void SecretLineEdit::cutSelection()
{
    if (echoMode() != QLineEdit::Normal || !hasSelectedText() || isReadOnly()) return;
    copySelection();
    del();
}

QMenu* SecretLineEdit::createContextMenu()
{
    QMenu* menu = createStandardContextMenu();
    // The standard menu names its entries by their (translated) texts only, shortcut after a tab.
    const QString copyText = QLineEdit::tr("&Copy");
    const QString cutText = QLineEdit::tr("Cu&t");
    for (QAction* action : menu->actions()) {
        const QString text = action->text().section(QLatin1Char('\t'), 0, 0);
        if (text == copyText) action->setObjectName(QStringLiteral("edit-copy"));
        else if (text == cutText) action->setObjectName(QStringLiteral("edit-cut"));
        const QString name = action->objectName();
        if (name != QLatin1String("edit-copy") && name != QLatin1String("edit-cut")) continue;
        // The field's own handlers write plain text to the clipboard: replaced, not joined.
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        if (name == QLatin1String("edit-copy"))
            connect(action, &QAction::triggered, this, [this] { copySelection(); });
        else
            connect(action, &QAction::triggered, this, [this] { cutSelection(); });
    }
    return menu;
}

bool SecretLineEdit::event(QEvent* event)
{
    // Copy and Cut stay with the field even where a window shortcut uses the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isCopyKey(key) || isCutKey(key)) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void SecretLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (isCopyKey(event)) {
        copySelection();
        event->accept();
        return;
    }
    if (isCutKey(event)) {
        cutSelection();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
    // The field hands its selection to the primary selection after every key it handles, and
    // the key may have made the selection: taken back before any other program can ask for it
    // (no event is handled in between).
    revokePrimarySelection();
}

void SecretLineEdit::revokePrimarySelection()
{
    QClipboard* board = QGuiApplication::clipboard();
    if (!board->supportsSelection() || !hasSelectedText() || !board->ownsSelection()) return;
    if (board->text(QClipboard::Selection) == selectedText()) board->clear(QClipboard::Selection);
}

void SecretLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // The field hands a mouse selection to the primary selection when the button goes up: it
    // sees none, and the selection comes back unchanged afterwards.
    if (event->button() != Qt::LeftButton || !hasSelectedText()) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    const int start = selectionStart();
    const int length = int(selectedText().size());
    const bool cursorAtStart = cursorPosition() == start;
    {
        const QSignalBlocker quiet(this);
        deselect();
    }
    QLineEdit::mouseReleaseEvent(event);
    revokePrimarySelection();
    const QSignalBlocker quiet(this);
    if (cursorAtStart) setSelection(start + length, -length);
    else setSelection(start, length);
}

void SecretLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// ---- text views ----------------------------------------------------------------------------

template <class View>
SecretTextView<View>::SecretTextView(SecretCopyFn copy, QWidget* parent) : View(parent), m_copy(std::move(copy))
{
}

template <class View>
bool SecretTextView<View>::selectionHoldsSecret() const
{
    const QTextCursor c = this->textCursor();
    return c.hasSelection() && (!m_holdsSecret || m_holdsSecret(c));
}

template <class View>
void SecretTextView<View>::copySelection(bool cut)
{
    QTextCursor c = this->textCursor();
    if (!c.hasSelection() || !m_copy) return;
    m_copy(copiedText(c));
    if (cut && !this->isReadOnly()) c.removeSelectedText();
}

template <class View>
QString SecretTextView<View>::copiedText(const QTextCursor& selection) const
{
    // The document marks line breaks of a selection with the paragraph separator, and an image
    // (an icon) with the object replacement character, which is no text.
    return selection.selectedText()
        .replace(QChar::ParagraphSeparator, QLatin1Char('\n'))
        .remove(QChar::ObjectReplacementCharacter);
}

template <class View>
QMenu* SecretTextView<View>::createContextMenu(const QPoint& pos)
{
    QMenu* menu = this->createStandardContextMenu(pos);
    if (!selectionHoldsSecret()) return menu;
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        if (name != QLatin1String("edit-copy") && name != QLatin1String("edit-cut")) continue;
        // The view's own handlers put the selection's data on the clipboard: replaced, not joined.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        const bool cut = name == QLatin1String("edit-cut");
        QObject::connect(action, &QAction::triggered, this, [this, cut] { copySelection(cut); });
    }
    return menu;
}

template <class View>
bool SecretTextView<View>::event(QEvent* event)
{
    // Copy and Cut stay with the view even where a window shortcut uses the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isCopyKey(key) || isCutKey(key)) {
            event->accept();
            return true;
        }
    }
    return View::event(event);
}

template <class View>
void SecretTextView<View>::keyPressEvent(QKeyEvent* event)
{
    if ((isCopyKey(event) || isCutKey(event)) && selectionHoldsSecret()) {
        copySelection(isCutKey(event));
        event->accept();
        return;
    }
    View::keyPressEvent(event);
}

template <class View>
void SecretTextView<View>::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

template <class View>
QMimeData* SecretTextView<View>::createMimeDataFromSelection() const
{
    // Asked for the primary selection after every change of the selection, and for a drag.
    if (selectionHoldsSecret()) return new QMimeData;
    return View::createMimeDataFromSelection();
}

template class SecretTextView<QTextEdit>;
template class SecretTextView<QTextBrowser>;
template class SecretTextView<QPlainTextEdit>;
