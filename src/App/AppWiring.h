#pragma once

// The process-wide wiring of the libraries that stand beside the shell, done once at start-up:
// the Bluetooth road of the request pipeline, the Markdown views' concealed copy and viewport
// memory, the support clients' view of the session and version, and the session stores owned by
// the detail tabs, the spreadsheet cell positions and the support tickets (what logout, the wipe
// and quitting do to them). The Nearby model follows the session's signed-in state from here on.

#include "Notes/Markdown/MdViewportStore.h"

class AppState;
class DetailViewportStore;

namespace AppWiring {
void install(AppState& appState);
}  // namespace AppWiring

// The Markdown views' viewport memory kept in the detail tabs' store, so that a tab's reading
// position and editor selection go with the tab (closing it or ending the session forgets them).
class MdViewportOverDetailStore final : public MdViewportStore {
public:
    explicit MdViewportOverDetailStore(DetailViewportStore& store) : m_store(store) {}
    QUuid activate(const MdViewportKey& key) override;
    std::optional<MdScrollAnchor> anchor(const MdViewportKey& key) const override;
    std::optional<MdEditorSelection> selection(const MdViewportKey& key) const override;
    void storeAnchor(const MdScrollAnchor& anchor, const MdViewportKey& key, const std::optional<QUuid>& token) override;
    void storeSelection(const MdEditorSelection& selection, const MdViewportKey& key,
                        const std::optional<QUuid>& token) override;

private:
    DetailViewportStore& m_store;
};
