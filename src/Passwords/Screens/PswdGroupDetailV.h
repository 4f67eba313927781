#pragma once

// The domain-group tab: the site's tile, name and password count with Add Password and Refresh,
// over the phone-authorisation card or the waiting view while the batch is decrypted, the
// failure with Try Again, the cards of the decrypted passwords, or "No passwords found". Each
// card offers Delete (Exit Share for a password shared with the user), Edit (not for a read-only
// share or an undecryptable password) and the revision history.

#include "Passwords/PswdTypes.h"
#include "Tabs/DetailTabContentV.h"

#include <QPointer>

class PswdCardV;
class PswdGroupVM;
class PswdsVM;
class QLabel;
#include <QMessageBox>
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class TabAuthWaitingCard;

class PswdGroupDetailV : public DetailTabContentV {
    Q_OBJECT
public:
    PswdGroupDetailV(PswdsVM& vm, const DetailContentContext& context, QWidget* parent = nullptr);
    ~PswdGroupDetailV() override;

    bool updateTab(const DetailTabType& tab) override;

    PswdGroupVM* groupVM() const { return m_group; }
    QLabel* countLabel() const { return m_count; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* refreshButton() const { return m_refresh; }
    QWidget* currentStateView() const;
    QWidget* waitingView() const { return m_waiting; }
    TabAuthWaitingCard* authCard() const { return m_authCard; }
    QWidget* errorView() const { return m_error; }
    QLabel* errorLabel() const { return m_errorText; }
    QPushButton* tryAgainButton() const { return m_tryAgain; }
    QPushButton* cancelButton() const { return m_cancel; }
    QWidget* emptyView() const { return m_empty; }
    const QList<PswdCardV*>& cards() const { return m_cards; }
    // The card's header actions, by card.
    QToolButton* deleteButton(int card) const;
    QToolButton* editButton(int card) const;
    // The open confirmation, or nullptr.
    QMessageBox* confirmation() const { return m_confirm; }
    void askDelete(const PswdData& data);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void refresh();
    void rebuildCards();

    DetailContentContext m_ctx;
    PswdGroupVM* m_group;
    QLabel* m_count = nullptr;
    QToolButton* m_add = nullptr;
    QToolButton* m_refresh = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_waiting = nullptr;
    QPushButton* m_cancel = nullptr;
    TabAuthWaitingCard* m_authCard = nullptr;
    QWidget* m_error = nullptr;
    QLabel* m_errorText = nullptr;
    QPushButton* m_tryAgain = nullptr;
    QWidget* m_cardsView = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
    QWidget* m_empty = nullptr;
    QList<PswdCardV*> m_cards;
    QList<QToolButton*> m_deleteButtons;
    QList<QToolButton*> m_editButtons;
    QPointer<QMessageBox> m_confirm;
};
