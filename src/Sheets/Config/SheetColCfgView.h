/*
 * Declares a widget that holds one view model and raw pointers to its controls, and hands them out
 * through accessors that neither create nor change anything. The conditional rule rows are kept as
 * a vector of small records next to a list of rules held by value. The rule editor is a separate
 * dialog that may or may not exist at a given moment, so it is tracked through a QPointer.
 */
#pragma once

// The column settings panel beside the sheet grid: type and format, select options, format start
// row, conditional formatting rules, data validation, column insertion and deletion, and the
// cancel and apply buttons. A thin view over SheetColCfgVM.

#include "Sheets/Config/SheetColCfgVM.h"
#include "Sheets/Config/SheetCondRuleEditView.h"

#include <QPointer>
#include <QWidget>

#include <vector>

// Forward declarations are enough for passing pointers around, so code that calls into a returned
// control must include that widget's header itself.
class QComboBox;
class QLabel;
class QLineEdit;
class QBoxLayout;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SheetCondRuleEditView;

namespace SheetCfgWidgets {
class TypeFmtGroup;
}

class SheetColCfgView : public QWidget {
    Q_OBJECT
public:
    // As with other Qt widgets, a non-null parent takes ownership; without one, the creator has to
    // delete the panel.
    SheetColCfgView(const SheetColCfgInputs& inputs, QWidget* parent = nullptr);
    ~SheetColCfgView() override;

    SheetColCfgVM* vm() const { return m_vm; }
    void refresh();

    QLabel* titleLabel() const { return m_title; }
    SheetCfgWidgets::TypeFmtGroup* typeFmt() const { return m_group; }
    QLabel* noRulesLabel() const { return m_noRules; }
    int ruleRowCount() const { return int(m_ruleRows.size()); }
    QToolButton* ruleEditButton(int i) const;
    QToolButton* ruleDeleteButton(int i) const;
    QToolButton* addRuleButton() const { return m_addRule; }
    // Null while no editor exists, so test the result before using it.
    SheetCondRuleEditView* ruleEditor() const { return m_ruleEditor; }
    QComboBox* validTypePicker() const { return m_validType; }
    QComboBox* validModePicker() const { return m_validMode; }
    QLineEdit* validMinField() const { return m_validMin; }
    QLineEdit* validMaxField() const { return m_validMax; }
    QLineEdit* validPatternField() const { return m_validPattern; }
    QLineEdit* validListField() const { return m_validList; }
    QLineEdit* validMsgField() const { return m_validMsg; }
    QToolButton* enableValidationButton() const { return m_enableValid; }
    QToolButton* clearValidationButton() const { return m_clearValid; }
    QToolButton* insertColButton() const { return m_insert; }
    QToolButton* deleteColButton() const { return m_delete; }
    QToolButton* cancelButton() const { return m_cancel; }
    QToolButton* applyButton() const { return m_apply; }

protected:
    void showEvent(QShowEvent* e) override;
    // Sees events only of objects that had this widget installed as their filter; returning true
    // stops an event from reaching its target.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Plain pointers without ownership: dropping a RuleRow from the vector does not delete its
    // widgets.
    struct RuleRow {
        QWidget* row = nullptr;
        QToolButton* edit = nullptr;
        QToolButton* del = nullptr;
    };
    void rebuildRuleRows();
    void syncRuleEditor();

    // The one pointer here without a default value, so the constructor has to set it before vm()
    // can be called.
    SheetColCfgVM* m_vm;
    QLabel* m_title = nullptr;
    SheetCfgWidgets::TypeFmtGroup* m_group = nullptr;
    QLabel* m_noRules = nullptr;
    QVBoxLayout* m_ruleRowsLayout = nullptr;
    std::vector<RuleRow> m_ruleRows;
    QList<SheetCondRule> m_shownRules;
    QToolButton* m_addRule = nullptr;
    // Resets itself to null when the dialog is destroyed, where a raw pointer would be left
    // dangling.
    QPointer<SheetCondRuleEditView> m_ruleEditor;
    QComboBox* m_validType = nullptr;
    QComboBox* m_validMode = nullptr;
    QLineEdit* m_validMin = nullptr;
    QLineEdit* m_validMax = nullptr;
    QLineEdit* m_validPattern = nullptr;
    QLineEdit* m_validList = nullptr;
    QLineEdit* m_validMsg = nullptr;
    QWidget* m_validPresent = nullptr;
    QToolButton* m_enableValid = nullptr;
    QToolButton* m_clearValid = nullptr;
    QToolButton* m_insert = nullptr;
    QToolButton* m_delete = nullptr;
    QBoxLayout* m_actions = nullptr;  // the column row: side by side, or stacked when too narrow
    QScrollArea* m_scroll = nullptr;
    QToolButton* m_cancel = nullptr;
    QToolButton* m_apply = nullptr;
};
