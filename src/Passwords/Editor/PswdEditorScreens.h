#pragma once

// Registers the password editor with the detail panes: the screen of an edit-password tab and
// of a new-password tab. A pane whose passwords view model is not the passwords view model, or
// an edit tab without a decrypted password, gets no editor (the pane's placeholder shows).

#include "Passwords/Editor/PswdFormV.h"

class DraftMgr;
class DetailTabContentV;
struct DetailContentContext;

namespace PswdEditorScreens {
DetailTabContentV* make(const DetailContentContext& context, DraftMgr* drafts = nullptr);
// `drafts` defaults to the shared draft manager; `banner` builds the strip over an editor whose
// draft awaits review (none: the editor's own plain strip).
void registerFactories(DraftMgr* drafts = nullptr, PswdFormV::BannerFactory banner = {});
void unregisterFactories();
}  // namespace PswdEditorScreens
