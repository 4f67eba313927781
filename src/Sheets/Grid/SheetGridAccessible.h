#pragma once

// How a painted sheet grid appears to assistive technology: a table whose children are its
// cells in reading order, each with its row, column, text and selection, and whose column
// headers are the column letters.

namespace SheetGridAccessible {
// Registers the grid's interfaces (once; every grid calls it).
void install();
}  // namespace SheetGridAccessible
