#pragma once

// The editor drawn inside a text, number or timer cell while it is edited. It owns no data:
// the edited text belongs to the screen, which hands it in with setBoundText() and receives
// typed text through textPublished() (coalesced over 1/60 s, and flushed at once before any
// command). Keys that end or move the edit become commands: Return commits, Shift-Return
// commits upwards, Escape cancels (dropping unpublished typing), Tab and Shift-Tab move, and
// losing the focus blurs, except to the editor's own context menu, which keeps the edit open.
// Option-Return (Alt here) puts a line break into the text instead. Copy and Cut, by key or from
// the menu, take the cells' concealed copy; selected text never reaches the clipboard plain.

#include "Platform/Clock.h"
#include "Sheets/Grid/SheetGridOverlayTypes.h"

#include <QPlainTextEdit>

#include <optional>

class SheetInlineCellEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr qint64 publishDelayMs = 17;  // one frame at 60 Hz

    explicit SheetInlineCellEditor(QWidget* parent = nullptr);
    ~SheetInlineCellEditor() override;

    void setLook(double fontSize, bool isNum, const QPalette& palette);
    // The screen's text; ignored while typed text waits to be published.
    void setBoundText(const QString& text);
    // Takes the focus on the next turn: select all, or put the caret at x (end when absent).
    void requestFocus(bool selectAll, std::optional<double> caretX);
    // Takes the focus asked for now, if it waits for its turn; true when it did.
    bool takeRequestedFocus();
    bool isPublishPending() const { return m_publishTimer != 0; }
    // Publishes pending typing now.
    void flush();

Q_SIGNALS:
    void textPublished(const QString& text);
    void command(SheetInlineEditCmd cmd);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool event(QEvent* e) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void typed();
    void cancelPublish();
    void send(SheetInlineEditCmd cmd);
    void copySelected(bool cut);
    void takeFocus(bool selectAll, std::optional<double> caretX);

    Clock::TimerId m_publishTimer = 0;
    Clock::TimerId m_focusTimer = 0;
    bool m_focusSelectAll = false;          // of the focus asked for
    std::optional<double> m_focusCaretX;
    bool m_settingText = false;
    bool m_isNum = false;
    bool m_sending = false;
    bool m_menuOpen = false;
};
