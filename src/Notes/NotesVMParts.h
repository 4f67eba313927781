#pragma once

// Helpers shared by the source files of the notes view model.

#include "Notes/NotesVM.h"

namespace notes {

// The texts and log lines of notes: "[NotesVM] " lines, translations in the "NotesVM" context.
inline constexpr auto ui = &itemcore::KindLog<NoteKind>::ui;
inline constexpr auto info = &itemcore::KindLog<NoteKind>::info;
inline constexpr auto warn = &itemcore::KindLog<NoteKind>::warn;
inline constexpr auto error = &itemcore::KindLog<NoteKind>::error;

using itemcore::firstContentTab;

}  // namespace notes
