#pragma once

// The pending shares list of the sidebar's inbox: the shares other users offer this user, each
// with its kind, title, owner and permission, and Reject and Accept buttons that show a busy mark
// while their request runs (both buttons of that row are disabled meanwhile).
//
//     inbox->setContentFactory([&state](QWidget* parent) {
//         return new SharePendingV(pendingSharesOf(state), parent);   // see SharePendingVM.h
//     });
//     (the owner also connects the session's change signal to view->viewModel().reload())

#include "Sharing/SharePendingVM.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class ShareIconButton;

class SharePendingV : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 360;

    explicit SharePendingV(SharePendingSource source, QWidget* parent = nullptr);
    SharePendingVM& viewModel() const { return *m_vm; }

    QLabel* countLabel() const { return m_count; }
    QLabel* emptyLabel() const { return m_emptyText; }
    // The rows' buttons by share id (nullptr when the share is not listed).
    ShareIconButton* acceptButton(const QString& shareId) const;
    ShareIconButton* rejectButton(const QString& shareId) const;
    // The widgets of the list in order: rows and the dividers between them.
    QList<QWidget*> listWidgets() const;

private:
    void rebuild();
    void refreshRow(const QString& shareId);

    SharePendingVM* m_vm;
    QLabel* m_count;
    QWidget* m_empty;
    QLabel* m_emptyText;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    struct Row {
        QWidget* widget = nullptr;
        ShareIconButton* accept = nullptr;
        ShareIconButton* reject = nullptr;
    };
    QHash<QString, Row> m_rows;
};
