#pragma once

// The state of a domain-group tab: every password of one site, decrypted in one batch that the
// Safe approves, shown as cards. It loads on appearing (withdrawing any request still pending for
// the same passwords first), drops a late answer of a cancelled or superseded load, keeps the
// cards current with newer versions saved in the passwords' own tabs, and carries out the cards'
// actions: Edit (select an open tab of the password, else open its editor), History (its
// revision tab), and Delete. Delete of a password shared with the user leaves the share instead:
// an item another user owns is never deleted from here.
//
// Headless, GUI thread; the pane widget draws from it.

#include "Passwords/PswdTypes.h"
#include "Platform/Clock.h"
#include "Tabs/DetailTabType.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class PswdsVM;

class PswdGroupVM : public QObject {
    Q_OBJECT
public:
    enum class State { loading, failed, cards, empty };

    PswdGroupVM(PswdsVM& vm, QString rootDomain, std::function<void()> onClose, QObject* parent = nullptr);
    ~PswdGroupVM() override;

    const QString& rootDomain() const { return m_rootDomain; }
    PswdsVM& pswdsVM() const { return m_vm; }
    // The ids of the group's listed passwords, recomputed at every use.
    QStringList groupFileIds() const;
    // The number of the group's listed passwords (not of the decrypted cards).
    int pswdCount() const;
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& loadErr() const { return m_loadErr; }
    const QList<PswdData>& pswdDataList() const { return m_pswdDataList; }
    // The cards as shown: the decrypted passwords brought up to date with the list.
    QList<PswdData> cards() const;
    State state() const;

    void loadGroup();
    void applyFetchResult(const std::optional<QHash<QString, PswdData>>& result, const QStringList& fileIds);
    void cancelFetch();
    void cancelAndClose();
    void addPassword();
    void syncCards(const DetailTabList& tabs);
    void openEditTab(const PswdData& data);
    void openRevisionTab(const PswdData& data);
    // A shared-in password is left, an own one soft-deleted; on success its card and tabs go,
    // and the tab closes after its last card.
    void deletePassword(const PswdData& data);

Q_SIGNALS:
    void changed();

private:
    PswdsVM& m_vm;
    QString m_rootDomain;
    std::function<void()> m_onClose;
    QList<PswdData> m_pswdDataList;
    bool m_isLoading = true;
    std::optional<QString> m_loadErr;
    std::optional<CancelToken> m_fetch;
};
