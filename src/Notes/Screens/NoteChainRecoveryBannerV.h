#pragma once

// The strip an editor shows while its note's server history cannot be proved: why the draft
// cannot be merged, and the two ways out (keep the draft as a conflict copy, or throw it away and
// load the server's version after a confirming second press). It keeps no state of its own: the
// editor passes the recovery entry every time it changes.

#include "Items/Views/EditorStripV.h"
#include "Notes/NotesVM.h"

#include <functional>

class NoteChainRecoveryBannerV : public EditorStripV {
    Q_OBJECT
public:
    NoteChainRecoveryBannerV(std::function<void()> onSaveCopy, std::function<void()> onDiscard, QWidget* parent = nullptr);

    void setState(const NoteChainRecoveryState& state);
    QPushButton* saveCopyButton() const { return m_saveCopy; }
    QPushButton* discardButton() const { return m_discard; }

private:
    QPushButton* m_saveCopy;
    QPushButton* m_discard;
};
