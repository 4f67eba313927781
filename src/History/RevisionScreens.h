#pragma once

// Registers the revision panes as the screens of the note and password revision tabs.

namespace RevisionScreens {
void registerFactories();
}  // namespace RevisionScreens
