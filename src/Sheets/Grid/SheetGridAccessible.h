#pragma once

// How a painted sheet grid appears to assistive technology: a table whose children are its
// cells in reading order, each with its row, column, text, selection and focus, followed by its
// column headers (the letters) and row headers (the numbers), which can be pressed like a
// click. The table reports the cell the keyboard is on as its focused child.

namespace SheetGridAccessible {
// Registers the grid's interfaces (once; every grid calls it).
void install();
}  // namespace SheetGridAccessible
