/*
 * Installs two captureless factories, each of which creates its settings panel under the caller's
 * parent widget and returns it as a plain QWidget pointer.
 */
#include "Sheets/Config/SheetConfigViews.h"

#include "Sheets/Config/SheetColCfgView.h"
#include "Sheets/Config/SheetTabCfgView.h"
#include "Sheets/SheetCfgPanels.h"

namespace SheetConfigViews {

void registerFactories()
{
    SheetCfgPanels::setFactories(
        [](const SheetColCfgInputs& in, QWidget* parent) -> QWidget* { return new SheetColCfgView(in, parent); },
        [](const SheetTabCfgInputs& in, QWidget* parent) -> QWidget* { return new SheetTabCfgView(in, parent); });
}

}  // namespace SheetConfigViews
