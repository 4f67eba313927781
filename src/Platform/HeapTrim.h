#pragma once

// Hands the heap memory that large one-off work freed (a full list load decodes, copies and
// drops tens of MiB) back to the system. glibc keeps freed memory inside the process unless
// asked; other C libraries return it by themselves or offer no such call.

// True when the C library was asked to give memory back (glibc); false where nothing is done.
bool returnFreedHeapMemory();
