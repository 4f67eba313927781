#pragma once

// Hands the sheet editor the column and tab settings panels through its factory registry.

namespace SheetConfigViews {

void registerFactories();

}  // namespace SheetConfigViews
