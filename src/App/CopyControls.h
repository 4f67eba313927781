#pragma once

// The two copy controls of the item screens. Both copy through the clipboard manager and confirm
// in place for 1.5 s, with no banner and no sound.
//
// CopyButton: an icon-only button beside a value; the caller says whether the copy is
// sensitive (concealed, removed after 120 s).
// CopyFieldRow: a full-width row with an icon and a value that copies when clicked anywhere;
// every row copy is sensitive. A password row sets its value in a monospaced face and offers a
// reveal toggle whose state the caller owns.

#include "App/HoverButton.h"

#include <QWidget>

#include <functional>
#include <optional>

class ClipboardMgr;
class QLabel;

class CopyButton : public HoverButton {
    Q_OBJECT
public:
    static constexpr qint64 confirmMs = 1500;

    CopyButton(QString value, bool sensitive, QWidget* parent = nullptr);
    void setValue(const QString& value) { m_value = value; }
    // Another clipboard manager than the shared one (tests).
    void setClipboard(ClipboardMgr* mgr) { m_clipboard = mgr; }
    bool isCopied() const { return m_copied; }

    void copy();

private:
    void setCopied(bool on);

    QString m_value;
    bool m_sensitive;
    ClipboardMgr* m_clipboard = nullptr;
    bool m_copied = false;
};

class CopyFieldRow : public QWidget {
    Q_OBJECT
public:
    // The caller's reveal state: read it, and set it when the toggle is pressed.
    struct RevealBinding {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    CopyFieldRow(QString icon, QString value, std::optional<QString> copyVal, bool isPswd, RevealBinding showPswd,
                 QWidget* parent = nullptr);
    void setValue(const QString& value);
    void setCopyValue(std::optional<QString> copyVal) { m_copyVal = std::move(copyVal); }
    void setClipboard(ClipboardMgr* mgr) { m_clipboard = mgr; }

    bool isCopied() const { return m_copied; }
    bool isHovered() const { return m_hover->isHovered(); }
    // The whole-row button and the reveal toggle (nullptr unless a password row).
    QAbstractButton* rowButton() const { return m_row; }
    HoverButton* revealToggle() const { return m_reveal; }
    QString shownValue() const { return m_value; }
    bool showsCopiedLabel() const { return m_copied; }

    void copy();
    // Reads the caller's reveal state again (after it changed elsewhere).
    void refreshReveal();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void setCopied(bool on);

    QString m_icon;
    QString m_value;
    std::optional<QString> m_copyVal;
    bool m_isPswd;
    RevealBinding m_showPswd;
    ClipboardMgr* m_clipboard = nullptr;
    QAbstractButton* m_row;
    HoverButton* m_reveal = nullptr;
    HoverCursor* m_hover;
    bool m_copied = false;
};
