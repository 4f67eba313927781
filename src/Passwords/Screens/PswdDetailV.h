#pragma once

// The read-only pane of one decrypted password in a detail tab: the password card in a scroll
// area, with the actions New Password (same site), Delete or Exit Share (a password shared with
// the user is left, never deleted), the recipients and Share (own passwords), Copy Share Link and
// Edit (not for a read-only share or a password whose list record failed to decrypt; Command-E
// edits while the pane has focus). History opens the password's revision tab through the pane.

#include "Passwords/Screens/PswdCardV.h"
#include "Tabs/DetailTabContentV.h"

#include <QPointer>

class ScreenKeys;
#include <QMessageBox>
class QScrollArea;
class QVBoxLayout;
class QToolButton;
class DetailScrollBridge;

class PswdDetailV : public DetailTabContentV {
    Q_OBJECT
public:
    explicit PswdDetailV(const DetailContentContext& context, QWidget* parent = nullptr);
    ~PswdDetailV() override;
    bool startEditAskedEarly() override;

    bool updateTab(const DetailTabType& tab) override;

    PswdCardV* card() const { return m_card; }
    QToolButton* newPswdButton() const { return m_newPswd; }
    QToolButton* destructiveButton() const { return m_destructive; }
    QToolButton* shareButton() const { return m_share; }
    QToolButton* copyLinkButton() const { return m_copyLink; }
    QToolButton* editButton() const { return m_edit; }
    QWidget* recipientsSlot() const { return m_recipients; }
    // The open confirmation, or nullptr.
    QMessageBox* confirmation() const { return m_confirm; }
    bool isPaneFocused() const { return m_isPaneFocused; }
    bool canEdit() const;
    bool isSharedIn() const { return m_data.item.shareId.has_value(); }

    void askDestructive();
    void copyLink();
    void openShare();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void fill();

    DetailContentContext m_ctx;
    PswdData m_data;
    bool m_isPaneFocused = true;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_content = nullptr;
    DetailScrollBridge* m_bridge = nullptr;
    PswdCardV* m_card = nullptr;
    QToolButton* m_newPswd = nullptr;
    QToolButton* m_destructive = nullptr;
    QWidget* m_recipients = nullptr;
    QToolButton* m_share = nullptr;
    QToolButton* m_copyLink = nullptr;
    QToolButton* m_edit = nullptr;
    ScreenKeys* m_keys = nullptr;
    QPointer<QMessageBox> m_confirm;
};
