#pragma once

// The strip an editor shows while its note's server history cannot be proved: why the draft
// cannot be merged, and the two ways out (keep the draft as a conflict copy, or throw it away and
// load the server's version after a confirming second press). It keeps no state of its own: the
// editor passes the recovery entry every time it changes.

#include "Notes/NotesVM.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

class NoteChainRecoveryBannerV : public QWidget {
    Q_OBJECT
public:
    NoteChainRecoveryBannerV(std::function<void()> onSaveCopy, std::function<void()> onDiscard, QWidget* parent = nullptr);

    void setState(const NoteChainRecoveryState& state);
    QLabel* message() const { return m_message; }
    QPushButton* saveCopyButton() const { return m_saveCopy; }
    QPushButton* discardButton() const { return m_discard; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_message;
    QPushButton* m_saveCopy;
    QPushButton* m_discard;
};
