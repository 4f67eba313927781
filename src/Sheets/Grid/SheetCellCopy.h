#pragma once

// The one road cell text takes to the clipboard. Cell text can be a secret, so it goes only
// through the concealed, expiring copy the shell installs (never as plain clipboard text and
// never into the primary selection), whichever key or menu starts the copy. Without an installed
// copy nothing is copied.

#include <QString>

#include <functional>

class QKeyEvent;
class QLineEdit;
class QMenu;
class QObject;

namespace SheetCellCopy {

using ConcealedCopy = std::function<void(const QString& text)>;

void setConcealedCopy(ConcealedCopy fn);
void copyConcealed(const QString& text);

// Every key that means Copy here: the editor's copy chord, the platform's copy keys
// (Ctrl+Insert on the PC keyboards) and a keyboard's own Copy key.
bool isCopyKey(const QKeyEvent& e);
// The same for Cut (Shift+Delete, a Cut key).
bool isCutKey(const QKeyEvent& e);

// Turns the Copy and Cut of a text field's standard context menu into calls of `copy` (with
// true for Cut), made while `context` lives.
void routeMenuCopies(QMenu* menu, QObject* context, const std::function<void(bool cut)>& copy);

// Makes a text field that shows cell text take the same road: its copy and cut keys and the
// Copy and Cut of its context menu go through the concealed copy, and what it puts into the
// primary selection is taken out again at once.
void concealFieldCopies(QLineEdit* field);

}  // namespace SheetCellCopy
