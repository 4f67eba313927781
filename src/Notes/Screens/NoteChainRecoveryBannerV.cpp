/*
 * Builds a strip with two buttons and redraws them from whatever recovery state it is handed.
 * Clicks go straight to the two callbacks and change nothing here; the look follows with the next
 * setState().
 */
#include "Notes/Screens/NoteChainRecoveryBannerV.h"

#include "Tabs/TabLook.h"

#include <QPushButton>

NoteChainRecoveryBannerV::NoteChainRecoveryBannerV(std::function<void()> onSaveCopy, std::function<void()> onDiscard,
                                                   QWidget* parent)
    : EditorStripV(tr("This note's server history is beyond the retention window, so it can't be merged automatically"),
                   parent)
{
    setObjectName(QStringLiteral("noteChainRecoveryBanner"));
    setAccessibleName(tr("Server history"));
    m_saveCopy = addButton(tr("Save as conflict copy"), QStringLiteral("saveConflictCopyButton"));
    connect(m_saveCopy, &QPushButton::clicked, this, [f = std::move(onSaveCopy)] { f(); });
    // Created without a label: the setState() that ends the constructor gives it its text and
    // accessible name, so both buttons must exist before that call.
    m_discard = addButton(QString(), QStringLiteral("discardDraftButton"));
    connect(m_discard, &QPushButton::clicked, this, [f = std::move(onDiscard)] { f(); });
    setState(NoteChainRecoveryState{});
}

void NoteChainRecoveryBannerV::setState(const NoteChainRecoveryState& state)
{
    m_discard->setText(state.discardArmed ? tr("Confirm discard") : tr("Discard draft and load remote"));
    m_discard->setAccessibleName(m_discard->text());
    // Starts from the strip's palette, not the button's own, so the red of an armed discard does
    // not linger once the state is unarmed again.
    QPalette p = palette();
    if (state.discardArmed) p.setColor(QPalette::ButtonText, TabLook::red());
    m_discard->setPalette(p);
    m_saveCopy->setEnabled(!state.isBusy);
    m_discard->setEnabled(!state.isBusy);
}

#include "moc_NoteChainRecoveryBannerV.cpp"
