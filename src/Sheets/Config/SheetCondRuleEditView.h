#pragma once

// The rule editor of the column settings panel: the operator, one or two values, background and
// text colours, bold and italic, and a preview. Every control writes into the panel's rule being
// edited; confirming marks it for the panel to commit when the editor closes.

#include "Sheets/SheetModel.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class SheetColCfgVM;

class SheetCondRuleEditView : public QDialog {
    Q_OBJECT
public:
    SheetCondRuleEditView(SheetColCfgVM* vm, SheetColType colType, QWidget* parent);

    void refresh();

    QComboBox* operatorPicker() const { return m_op; }
    QLineEdit* valueField() const { return m_value; }
    QLineEdit* value2Field() const { return m_value2; }
    QList<QToolButton*> bgSwatches() const { return m_bgSwatches; }     // no colour first
    QList<QToolButton*> textSwatches() const { return m_textSwatches; } // no colour first
    QCheckBox* boldSwitch() const { return m_bold; }
    QCheckBox* italicSwitch() const { return m_italic; }
    QLabel* preview() const { return m_preview; }
    QToolButton* confirmButton() const { return m_confirm; }
    QToolButton* cancelButton() const { return m_cancel; }

private:
    SheetColCfgVM* m_vm;
    QComboBox* m_op = nullptr;
    QLineEdit* m_value = nullptr;
    QLineEdit* m_value2 = nullptr;
    QList<QToolButton*> m_bgSwatches;
    QList<QToolButton*> m_textSwatches;
    QCheckBox* m_bold = nullptr;
    QCheckBox* m_italic = nullptr;
    QLabel* m_preview = nullptr;
    QToolButton* m_confirm = nullptr;
    QToolButton* m_cancel = nullptr;
};
