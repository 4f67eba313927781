#pragma once

// The model of the pending shares list: the shares other users offer this user, as the session
// keeps them, and the answer to each (accept or reject). Each row runs at most one answer at a
// time; other rows stay usable. What an answer does to the list (the row leaves on success, a
// banner on failure) is the session's business: the list is read again whenever the session
// reports a change (reload()).
//
// The model lives as long as the view showing it: a new view starts with every row idle, while
// an answer already started still completes through the session.
//
//     SharePendingSource src;
//     src.list = [&state] { return state.pendingShares(); };
//     src.accept = [&state](QString id) { return state.acceptShare(id); };
//     src.reject = [&state](QString id) { return state.rejectShare(id); };
//     auto* vm = new SharePendingVM(src, view);
//     QObject::connect(&state, &AppState::pendingSharesChanged, vm, &SharePendingVM::reload);

#include "Sharing/SharePendingItem.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

// What the session offers the list.
struct SharePendingSource {
    std::function<QList<SharePendingItem>()> list;
    std::function<QCoro::Task<void>(QString shareId)> accept;
    std::function<QCoro::Task<void>(QString shareId)> reject;
};

class SharePendingVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
public:
    explicit SharePendingVM(SharePendingSource source, QObject* parent = nullptr);
    ~SharePendingVM() override;

    const QList<SharePendingItem>& items() const { return m_items; }
    int count() const { return int(m_items.size()); }
    // The session's list changed.
    void reload();

    bool isAccepting(const QString& shareId) const { return m_accepting.contains(shareId); }
    bool isRejecting(const QString& shareId) const { return m_rejecting.contains(shareId); }
    bool isBusy(const QString& shareId) const { return isAccepting(shareId) || isRejecting(shareId); }
    // Start an answer; nothing while the row already runs one.
    void accept(const QString& shareId);
    void reject(const QString& shareId);

    // The symbol of an item's kind: "note.text", "key.fill", "tablecells", else "doc".
    static QString symbolFor(const QString& fileType);

Q_SIGNALS:
    void itemsChanged();
    void rowStateChanged(const QString& shareId);

private:
    QCoro::Task<void> answer(QString shareId, bool accepting);

    SharePendingSource m_source;
    QList<SharePendingItem> m_items;
    QSet<QString> m_accepting;
    QSet<QString> m_rejecting;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
