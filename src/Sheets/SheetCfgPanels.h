#pragma once

// The column and tab settings panels of the sheet editor, seen from the editor: the copies of the
// settings they edit (the editor owns them and writes them into the sheet on confirm), the
// callbacks they report through, and a registry through which the panels' library hands the
// editor its widgets. The editor never names the panel widgets, so the two build apart; with no
// factory registered the side slot stays empty.

#include "Sheets/SheetModel.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Copies of one column's settings (bindings of the column panel).
struct SheetColCfgCopies {
    SheetColType colType = SheetColType::text;
    SheetFmt fmt;
    QList<SheetCondRule> condRules;
    std::optional<SheetValidation> validation;
    QList<SheetSelectOpt> selectOpts;
    std::optional<int> startRow;
};

struct SheetColCfgInputs {
    QSet<int> cols;                         // the columns the panel configures
    SheetColCfgCopies* copies = nullptr;    // edited in place; owned by the editor
    std::function<void()> onInsertCol;
    std::function<void()> onDeleteCol;
    bool canDeleteCol = false;
    std::function<void()> onDismiss;        // confirm: the editor applies the copies
    std::function<void()> onCancel;         // the editor reloads the copies
};

// Copies of the active tab's settings (bindings of the tab panel).
struct SheetTabCfgCopies {
    QString tabName;
    std::optional<SheetAutoDate> autoDate;
    std::optional<SheetAutoArchive> autoArchive;
    bool frozenRowEnabled = false;
    bool frozenColEnabled = false;
    QDate anchorDate;
    int rowHeight = 36;
    int fontSize = 13;
    std::optional<SheetColCfg> defaultColCfg;
};

struct SheetTabCfgInputs {
    SheetTab tab;                           // the active tab as it was when the panel was built
    SheetTabCfgCopies* copies = nullptr;    // edited in place; owned by the editor
    std::function<void()> onDismiss;
    std::function<void()> onCancel;
};

using SheetColCfgPanelFactory = std::function<QWidget*(const SheetColCfgInputs&, QWidget* parent)>;
using SheetTabCfgPanelFactory = std::function<QWidget*(const SheetTabCfgInputs&, QWidget* parent)>;

namespace SheetCfgPanels {
inline SheetColCfgPanelFactory& colFactory()
{
    static SheetColCfgPanelFactory factory;
    return factory;
}
inline SheetTabCfgPanelFactory& tabFactory()
{
    static SheetTabCfgPanelFactory factory;
    return factory;
}
inline void setFactories(SheetColCfgPanelFactory col, SheetTabCfgPanelFactory tab)
{
    colFactory() = std::move(col);
    tabFactory() = std::move(tab);
}
}  // namespace SheetCfgPanels
