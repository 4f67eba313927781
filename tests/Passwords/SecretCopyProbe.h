#pragma once

// Every way a person copies text shown in a widget: a mouse drag across it, the context menu's
// Copy, and Ctrl+C and Ctrl+Insert delivered to its window (the focus decides where they land).
// The tests of the password screens run them on each shown secret and then check that nothing
// reached the clipboard or the primary selection as plain text: every copy must have gone
// through the screens' sensitive copy hook.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <gtest/gtest.h>

namespace secretcopy {

inline const QString plainBefore = QStringLiteral("clipboard before");
inline const QString primaryBefore = QStringLiteral("primary before");

// Puts known texts on the clipboard and (where the platform has one) the primary selection.
inline void resetBoards()
{
    QClipboard* board = QGuiApplication::clipboard();
    board->setText(plainBefore);
    if (board->supportsSelection()) board->setText(primaryBefore, QClipboard::Selection);
}

inline void dragAcross(QWidget* w)
{
    const int y = w->height() / 2;
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(2, y));
    QTest::mouseMove(w, QPoint(w->width() / 2, y));
    QTest::mouseMove(w, QPoint(w->width() - 2, y));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(w->width() - 2, y));
}

// Right-clicks the widget and triggers the Copy of the menu it opens; false without one.
inline bool contextMenuCopy(QWidget* w)
{
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(4, 4), w->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(w, &ev);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return false;
    bool done = false;
    for (QAction* a : menu->actions()) {
        const QString text = a->text().section(QLatin1Char('\t'), 0, 0);
        if (!done && a->isEnabled() && (a->objectName() == QLatin1String("edit-copy") || text == QLineEdit::tr("&Copy"))) {
            a->trigger();
            done = true;
        }
    }
    menu->close();
    return done;
}

inline void keysToWindow(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods)
{
    QTest::keyClick(w->window()->windowHandle(), key, mods);
}

// Drags across the widget (which also gives it the keyboard, as a click does), then copies with
// the context menu, Ctrl+C and Ctrl+Insert. `selectAll` selects a field's whole text before the
// keys, as a person would.
inline void copyEveryWay(QWidget* w, bool selectAll = false)
{
    dragAcross(w);
    if (auto* field = qobject_cast<QLineEdit*>(w); field && selectAll) field->selectAll();
    contextMenuCopy(w);
    keysToWindow(w, Qt::Key_C, Qt::ControlModifier);
    keysToWindow(w, Qt::Key_Insert, Qt::ControlModifier);
}

// Neither the clipboard nor the primary selection got anything but through the copy hook.
inline void expectNoPlainCopy(const QString& secret)
{
    QClipboard* board = QGuiApplication::clipboard();
    EXPECT_EQ(board->text(), plainBefore) << "a plain copy of " << secret.toStdString();
    if (board->supportsSelection()) {
        EXPECT_FALSE(board->text(QClipboard::Selection).contains(secret)) << "the primary selection";
    }
}

// Text views (QTextEdit, QPlainTextEdit) whose selection may hold a secret.

// Selects the first occurrence of `part` in the view's text; false when it has none.
template <class TextView>
inline bool selectPart(TextView* view, const QString& part)
{
    const QTextCursor found = view->document()->find(part);
    if (found.isNull()) return false;
    view->setTextCursor(found);
    return true;
}

// What the view hands out as its selection's data: the primary selection (which the offscreen
// platform lacks) and a drag take what its own copy slot writes. The boards are reset after.
template <class TextView>
inline QString handedOutText(TextView* view)
{
    view->copy();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const QString text = data ? data->text() : QString();
    resetBoards();
    return text;
}

}  // namespace secretcopy
