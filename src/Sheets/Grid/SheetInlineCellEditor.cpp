/*
 * Turns typing in a plain text field into delayed text signals and edit commands. Each change of
 * the text restarts a one-shot timer, and when it fires the whole text goes out; a key that ends
 * the edit, or a loss of focus, publishes at once and then sends its command, except Escape, which
 * drops the pending text. Three flags keep these paths apart: one mutes text set from outside, one
 * marks a command being sent and one an open context menu, and the last two stop a focus loss from
 * ending the edit a second time or too early.
 */
#include "Sheets/Grid/SheetInlineCellEditor.h"

#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetCellCopy.h"
#include "Sheets/Grid/SheetGridLook.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTextBlock>


SheetInlineCellEditor::SheetInlineCellEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAccessibleName(tr("Cell editor"));
    // The default margin would shift the text against the edges of the field.
    document()->setDocumentMargin(0);
    // Viewport and widget both leave their background unfilled, and setLook() makes the Base
    // colour transparent, so what lies beneath shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    connect(this, &QPlainTextEdit::textChanged, this, &SheetInlineCellEditor::typed);
}

// Both timers are cancelled here; their callbacks also hold a QPointer, so one that still ran
// would find null and return.
SheetInlineCellEditor::~SheetInlineCellEditor()
{
    cancelPublish();
    if (m_focusTimer) Clock::shared().cancel(m_focusTimer);
}

void SheetInlineCellEditor::setLook(double fontSize, bool isNum, const QPalette& palette)
{
    m_isNum = isNum;
    setFont(SheetGridLook::font(fontSize, QFont::Normal, isNum));
    // The option is read, changed and set back because it belongs to the document; the alignment
    // then holds for whatever text comes later.
    QTextOption opt = document()->defaultTextOption();
    opt.setAlignment(isNum ? Qt::AlignRight : Qt::AlignLeft);
    opt.setWrapMode(QTextOption::NoWrap);
    document()->setDefaultTextOption(opt);
    QPalette p = palette;
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, SheetGridLook::cellText(palette));
    setPalette(p);
}

// Equal text returns early, so an echo of what was just published neither moves the caret nor
// clears the undo history, as setPlainText() would.
void SheetInlineCellEditor::setBoundText(const QString& text)
{
    if (isPublishPending() || toPlainText() == text) return;
    // setPlainText() emits textChanged before it returns; the flag makes typed() ignore that, or
    // the bound text would be published back as typing.
    m_settingText = true;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    m_settingText = false;
}

// A second request before the timer fires replaces the first, so just the latest selection mode
// and caret position count.
void SheetInlineCellEditor::requestFocus(bool selectAll, std::optional<double> caretX)
{
    if (m_focusTimer) Clock::shared().cancel(m_focusTimer);
    m_focusSelectAll = selectAll;
    m_focusCaretX = caretX;
    QPointer<SheetInlineCellEditor> self(this);
    m_focusTimer = Clock::shared().schedule(0, [self] {
        if (!self) return;
        // Cleared before takeFocus(), so that takeRequestedFocus() no longer sees a waiting
        // request.
        self->m_focusTimer = 0;
        self->takeFocus(self->m_focusSelectAll, self->m_focusCaretX);
    });
}

// Runs the waiting request early with its stored arguments. The result is the real focus state, so
// it is false when nothing waited and also when takeFocus() gave up on a hidden field.
bool SheetInlineCellEditor::takeRequestedFocus()
{
    if (!m_focusTimer) return false;
    Clock::shared().cancel(m_focusTimer);
    m_focusTimer = 0;
    takeFocus(m_focusSelectAll, m_focusCaretX);
    return hasFocus();
}

void SheetInlineCellEditor::takeFocus(bool selectAll, std::optional<double> caretX)
{
    // A hidden field drops the request for good: both callers have already cleared the timer id.
    if (!window() || !isVisible()) return;
    setFocus(Qt::OtherFocusReason);
    QTextCursor c = textCursor();
    if (selectAll) {
        c.select(QTextCursor::Document);
    } else if (!caretX) {
        c.movePosition(QTextCursor::End);
    } else {
        // The x is in viewport coordinates and the y is the middle of the viewport; with x 41.7
        // and height 20 the caret goes to the character nearest (41, 10).
        c = cursorForPosition(QPoint(int(*caretX), viewport()->height() / 2));
    }
    setTextCursor(c);
}

// Each change cancels the running timer and starts a new one, so a burst of keys closer together
// than publishDelayMs gives one signal after the last of them.
void SheetInlineCellEditor::typed()
{
    if (m_settingText) return;
    cancelPublish();
    QPointer<SheetInlineCellEditor> self(this);
    m_publishTimer = Clock::shared().schedule(publishDelayMs, [self] {
        if (!self) return;
        // Reset before the signal, so a receiver that answers with setBoundText() is not turned
        // away by isPublishPending().
        self->m_publishTimer = 0;
        Q_EMIT self->textPublished(self->toPlainText());
    });
}

void SheetInlineCellEditor::cancelPublish()
{
    if (!m_publishTimer) return;
    Clock::shared().cancel(m_publishTimer);
    m_publishTimer = 0;
}

// Emits even when no timer was running, so receivers must accept the same text twice.
void SheetInlineCellEditor::flush()
{
    cancelPublish();
    Q_EMIT textPublished(toPlainText());
}

void SheetInlineCellEditor::send(SheetInlineEditCmd cmd)
{
    // A receiver may hide the field or move the focus while it handles the command. The flag keeps
    // focusOutEvent() from adding a flush and a blur; after Escape that flush would publish the
    // very text being dropped.
    m_sending = true;
    Q_EMIT command(cmd);
    m_sending = false;
}

bool SheetInlineCellEditor::event(QEvent* e)
{
    // Tab must reach keyPressEvent instead of moving the focus.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Shift-Tab usually arrives as Key_Backtab, but keyPressEvent() also handles Key_Tab with
        // Shift held.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QPlainTextEdit::event(e);
}

void SheetInlineCellEditor::keyPressEvent(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers();
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Tested before Shift, so Return with both modifiers still inserts a line break.
        if (mods & KeyMap::platformModifiers(KeyMap::Option)) {
            textCursor().insertText(QStringLiteral("\n"));
        } else {
            // The text goes out before the command, so the receiver commits what is in the field
            // and not the last published state.
            flush();
            send((mods & Qt::ShiftModifier) ? SheetInlineEditCmd::commitPrevious : SheetInlineEditCmd::commit);
        }
        e->accept();
        return;
    case Qt::Key_Escape:
        cancelPublish();
        send(SheetInlineEditCmd::cancel);
        e->accept();
        return;
    case Qt::Key_Backtab:
        flush();
        send(SheetInlineEditCmd::shiftTab);
        e->accept();
        return;
    case Qt::Key_Tab:
        flush();
        send((mods & Qt::ShiftModifier) ? SheetInlineEditCmd::shiftTab : SheetInlineEditCmd::tab);
        e->accept();
        return;
    default:
        // Caught ahead of the base class, whose own copy would take the empty data of
        // createMimeDataFromSelection(). The key is accepted even when nothing is selected.
        if (SheetCellCopy::isCopyKey(*e) || SheetCellCopy::isCutKey(*e)) {
            copySelected(SheetCellCopy::isCutKey(*e));
            e->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
}

void SheetInlineCellEditor::copySelected(bool cut)
{
    QTextCursor c = textCursor();
    if (!c.hasSelection()) return;
    // The document marks line breaks of a selection with the paragraph separator.
    SheetCellCopy::copyConcealed(c.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    // In a read-only field a cut is just a copy. The removal fires textChanged, so it is published
    // like typing.
    if (cut && !isReadOnly()) c.removeSelectedText();
}

QMimeData* SheetInlineCellEditor::createMimeDataFromSelection() const
{
    // Whatever still asks for the selection as data (the primary selection, a drag) gets none:
    // copies go through copySelected().
    return new QMimeData;
}

void SheetInlineCellEditor::contextMenuEvent(QContextMenuEvent* e)
{
    // The menu is the field's child: if the field goes while the menu is open, the menu goes with it.
    QPointer<QMenu> menu(createStandardContextMenu(e->pos()));
    if (!menu) return;
    SheetCellCopy::routeMenuCopies(menu, this, [this](bool cut) { copySelected(cut); });
    // The menu takes the focus while it is open; the edit stays, and Paste lands in view.
    QPointer<SheetInlineCellEditor> self(this);
    // Set before exec(), because the focus leaves the field while the menu's nested event loop
    // runs.
    m_menuOpen = true;
    menu->exec(e->globalPos());
    // If the menu went with the field, the QPointer is null and the delete does nothing.
    delete menu.data();
    // The nested loop may have destroyed this object, so no member may be touched before this
    // test.
    if (!self) return;
    m_menuOpen = false;
    if (isVisible()) setFocus(Qt::PopupFocusReason);
    e->accept();
}

void SheetInlineCellEditor::focusOutEvent(QFocusEvent* e)
{
    QPlainTextEdit::focusOutEvent(e);
    if (m_sending || m_menuOpen || e->reason() == Qt::PopupFocusReason) return;
    // Pending text is published even when just the window loses the keyboard; the blur command
    // alone is held back in that case.
    flush();
    // Another window taking the keyboard leaves the edit open: the focus comes back to it with
    // the window, and what is typed then goes on from the text as it was.
    if (e->reason() == Qt::ActiveWindowFocusReason) return;
    send(SheetInlineEditCmd::blur);
}

#include "moc_SheetInlineCellEditor.cpp"
