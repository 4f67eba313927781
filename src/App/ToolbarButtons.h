#pragma once

// The Save and Back buttons of the note, password and spreadsheet editors. The editor sets their
// state on every change; the buttons carry no shortcut of their own (the editor handles the
// keys) and show the key hint only when asked, rendered from the key map.

#include <QAbstractButton>
#include <QColor>

#include <optional>

class HoverCursor;
class QPalette;
class QVariantAnimation;

struct SaveButtonState {
    bool hasChanges = false;
    bool canSave = false;
    bool isSaving = false;
    bool showShortcut = false;
};

struct BackButtonState {
    bool isEditing = false;
    bool isSaving = false;
    bool showShortcut = false;
};

// What a toolbar button draws; absent colours are not drawn.
struct ToolbarButtonLook {
    bool enabled = true;
    std::optional<QColor> fill;
    std::optional<QColor> outline;
    QColor content;                 // symbol and text
    QString symbol;                 // "checkmark", "chevron.left", "xmark"; empty while the spinner shows
    bool spinner = false;
    std::optional<QString> hint;    // the shortcut hint, when shown
    QColor hintColor;
    QString toolTip;
    QString name;                   // what assistive technology calls the button
};

ToolbarButtonLook saveButtonLook(const SaveButtonState& s, bool hovered, const QPalette& palette);
ToolbarButtonLook backButtonLook(const BackButtonState& s, bool hovered, const QPalette& palette);

class ToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    bool isHovered() const;
    virtual ToolbarButtonLook look() const = 0;
    QSize sizeHint() const override;

protected:
    explicit ToolbarButton(QWidget* parent);
    // Re-reads the look (enabled state, tooltip, spinner) after a state change.
    void refresh();
    void paintEvent(QPaintEvent*) override;

private:
    HoverCursor* m_hover;
    QVariantAnimation* m_spin;
};

class SaveButton : public ToolbarButton {
    Q_OBJECT
public:
    explicit SaveButton(QWidget* parent = nullptr);
    void setState(const SaveButtonState& s);
    const SaveButtonState& state() const { return m_state; }
    ToolbarButtonLook look() const override;

private:
    SaveButtonState m_state;
};

class BackButton : public ToolbarButton {
    Q_OBJECT
public:
    explicit BackButton(QWidget* parent = nullptr);
    void setState(const BackButtonState& s);
    const BackButtonState& state() const { return m_state; }
    ToolbarButtonLook look() const override;

private:
    BackButtonState m_state;
};
