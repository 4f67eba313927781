#pragma once

// Registers the password screens with the detail panes: the read-only pane for a password's view
// tab and the domain-group pane for a group tab, for panes whose passwords view model is the
// passwords view model.

class DetailTabContentV;
struct DetailContentContext;

namespace PswdScreens {
// The password screen for a tab, or nullptr when the tab is not one of these kinds or the pane
// has no passwords view model.
DetailTabContentV* make(const DetailContentContext& context);
void registerFactories();
void unregisterFactories();
}  // namespace PswdScreens
