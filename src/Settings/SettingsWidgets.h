#pragma once

// Small building blocks of the settings pages: rounded cards, segmented pickers, info rows and
// the editable name row.

#include <QFrame>
#include <QList>
#include <QString>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace SettingsWidgets {

// A card: rounded, filled with the base colour, padded 16 by 14.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return m_row; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* m_row;
};

// A picker of exclusive choices drawn as one row of segments; `symbols`, when given, names the
// drawn symbol (a name of TabLook::paintSymbol) before each label.
class Segments : public QFrame {
    Q_OBJECT
public:
    Segments(const QString& accessibleName, const QStringList& labels, QWidget* parent = nullptr,
             const QStringList& symbols = {});
    void setChecked(int index);
    int checked() const;
    QAbstractButton* button(int index) const;
    std::function<void(int)> onChosen;

private:
    QButtonGroup* m_group;
};

// The leading icon of a card row: a coloured drawn symbol (a name of TabLook::paintSymbol) in a
// column 24 pixels wide.
QLabel* iconLabel(const QString& symbol, const QColor& color, QWidget* parent);
QLabel* titleLabel(const QString& text, QWidget* parent);

// A read-only row: icon, title, value at the trailing edge (selectable, monospaced).
class InfoRow : public Card {
    Q_OBJECT
public:
    InfoRow(const QString& symbol, const QColor& color, const QString& title, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QLabel* value() const { return m_value; }

private:
    QLabel* m_value;
};

// The same row with an in-place editor: pencil to edit, Return or the check to save, the cross
// to cancel; while a save runs the two buttons give way to a "Saving…" note.
class SettingsEditableField : public Card {
    Q_OBJECT
public:
    SettingsEditableField(const QString& symbol, const QColor& color, const QString& title, QWidget* parent = nullptr);
    void show(const QString& value, bool editing, const QString& editText, bool saving, bool enabled);
    QLineEdit* field() const { return m_field; }
    QToolButton* editButton() const { return m_edit; }
    QToolButton* saveButton() const { return m_save; }
    QToolButton* cancelButton() const { return m_cancel; }
    std::function<void()> onEdit;
    std::function<void()> onSave;
    std::function<void()> onCancel;
    std::function<void(const QString&)> onTextChanged;

private:
    QLabel* m_value;
    QLineEdit* m_field;
    QLabel* m_saving;
    QToolButton* m_edit;
    QToolButton* m_save;
    QToolButton* m_cancel;
    QString m_title;
};

}  // namespace SettingsWidgets
