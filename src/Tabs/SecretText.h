#pragma once

// A secret shown on screen (a revealed password, a password's notes, a generated password, a
// note's hidden text). Every copy of it goes through the copy function it is given (the
// application's clipboard manager: concealed from clipboard managers and cleared after its
// delay), whether the keyboard (Copy, Cut) or the context menu asks, and none enters the
// X11/Wayland primary selection: the label's text is not mouse-selectable at all, and the
// fields' and views' selections of it are never handed to the primary selection.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>

#include <functional>

class QMenu;

using SecretCopyFn = std::function<void(const QString& text)>;

namespace SecretText {
// The application's concealed, expiring copy, installed once at start-up: the one road text that
// may be a secret takes to the clipboard when no screen gives its own. Without one nothing is
// copied.
void setConcealedCopy(SecretCopyFn fn);
void copyConcealed(const QString& text);
}  // namespace SecretText

class SecretLabel : public QLabel {
public:
    explicit SecretLabel(SecretCopyFn copy, QWidget* parent = nullptr);

    // Whether the shown text is the secret and may be copied (not while it shows a mask or a
    // message instead).
    void setCopyable(bool copyable) { m_copyable = copyable; }
    bool isCopyable() const { return m_copyable; }

    // The context menu: one "Copy" that copies the whole text through the copy function.
    QMenu* createContextMenu();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void copyText();

    SecretCopyFn m_copy;
    bool m_copyable = false;
};

class SecretLineEdit : public QLineEdit {
public:
    explicit SecretLineEdit(SecretCopyFn copy, QWidget* parent = nullptr);

    // The standard editing menu whose Copy and Cut go through the copy function.
    QMenu* createContextMenu();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The selected text, when the field shows its text in clear; hidden text is never copied.
    void copySelection();
    void cutSelection();
    void revokePrimarySelection();

    SecretCopyFn m_copy;
};

// A text view whose selection may hold a secret: a multi-line field holding one (a password's
// notes), or a view of text with secrets in it (a note's hidden text, as source or revealed). A
// selection that holds a secret takes the road of the other secret views: Copy and Cut, whether
// the keyboard or the context menu asks, go through the copy function, and what asks for the
// selection as data (the primary selection, a drag) gets none. Any other selection is the view's
// own as usual. Without a test of its own, every selection holds a secret.
template <class View>
class SecretTextView : public View {
public:
    using SecretTest = std::function<bool(const QTextCursor& selection)>;

    explicit SecretTextView(SecretCopyFn copy, QWidget* parent = nullptr);

    void setSecretTest(SecretTest test) { m_holdsSecret = std::move(test); }
    bool selectionHoldsSecret() const;

    // The standard editing menu; while the selection holds a secret, its Copy and Cut go through
    // the copy function.
    QMenu* createContextMenu(const QPoint& pos);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    // The text a copy of the selection carries: as it reads, line breaks as "\n", without the
    // object replacement character of an image.
    virtual QString copiedText(const QTextCursor& selection) const;

private:
    void copySelection(bool cut);

    SecretCopyFn m_copy;
    SecretTest m_holdsSecret;
};

extern template class SecretTextView<QTextEdit>;
extern template class SecretTextView<QTextBrowser>;
extern template class SecretTextView<QPlainTextEdit>;

// A multi-line field holding a secret (a password's notes), or showing text that may hold one.
class SecretPlainTextEdit : public SecretTextView<QPlainTextEdit> {
public:
    using SecretTextView<QPlainTextEdit>::SecretTextView;
};
