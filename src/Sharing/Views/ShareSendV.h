#pragma once

// The share sheet: who already has the item (recipient badges), the recipient's Safe ID with
// Search (Return in the field searches too), the remembered recipients, and once a recipient is
// found its card, the permission (Read Only or Read & Write) and Send. After a successful send it
// posts "ShareSendV.shareSent" (the recipient lists and the item lists reload) and closes.
// Closing the sheet, or handing it another item, while a lookup or send runs drops its outcome.
//
// The note, password and spreadsheet detail panes open it for the shown item:
//
//     openShareSheet(detailPane, item.id, fileKeyData);   // fileKeyData: {"fk": key, "nd": nonce}
//
// The sheet is window-modal over the pane's window and deletes itself when closed.

#include "Packages/Tervin/PlainValue.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class API;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ShareIconButton;
class ShareMgmtBadges;
class ShareSendVM;

// Opens the sheet for one item; `api` nullptr: the shared server client.
QDialog* openShareSheet(QWidget* parent, const QString& fileId, const PlainMap& fileKeyData, API* api = nullptr);

class ShareSendV : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 340;
    static inline const QString shareSentName = QStringLiteral("ShareSendV.shareSent");

    ShareSendV(QString fileId, PlainMap fileKeyData, std::function<void()> onDismiss, API* api = nullptr,
               QWidget* parent = nullptr);
    ~ShareSendV() override;

    ShareSendVM& viewModel() const { return *m_vm; }
    // Another item: the running lookup or send is dropped, the sheet starts over for it.
    void setItem(const QString& fileId, const PlainMap& fileKeyData);

    QLineEdit* safeIdField() const { return m_field; }
    QPushButton* searchButton() const { return m_search; }
    QLabel* lookingMark() const { return m_looking; }
    QLabel* errorLabel() const { return m_error; }
    QWidget* recentBox() const { return m_recents; }
    QList<ShareIconButton*> recentAddButtons() const { return m_recentAdds; }
    QWidget* foundCard() const { return m_found; }
    QPushButton* readOnlyButton() const { return m_readOnly; }
    QPushButton* readWriteButton() const { return m_readWrite; }
    QPushButton* sendButton() const { return m_send; }
    ShareIconButton* closeButton() const { return m_close; }
    ShareMgmtBadges* badges() const { return m_badges; }

    // The Send button's action.
    void sendNow();
    void closeSheet();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void refresh();
    void rebuildRecents();

    QString m_fileId;
    PlainMap m_fileKeyData;
    std::function<void()> m_onDismiss;
    API* m_api;
    ShareSendVM* m_vm;
    ShareMgmtBadges* m_badges;
    QLineEdit* m_field;
    QPushButton* m_search;
    QLabel* m_looking;
    QLabel* m_error;
    QWidget* m_recentSection;
    QWidget* m_recents;
    QVBoxLayout* m_recentsLayout;
    QList<ShareIconButton*> m_recentAdds;
    QWidget* m_found;
    QLabel* m_foundNick;
    QLabel* m_foundId;
    QPushButton* m_readOnly;
    QPushButton* m_readWrite;
    QPushButton* m_send;
    ShareIconButton* m_close;
};
