#pragma once

// The revision history pane of a password: the version list, the fields that changed in the
// selected version, and a per-field comparison with the version before it (or all fields of
// the oldest version). Password texts stay masked until revealed, and never enter the
// accessibility tree: the password rows are named by their label only.

#include "History/PswdRevisionVM.h"
#include "History/RevisionPaneV.h"

class QToolButton;

class PswdRevisionV : public RevisionPaneV {
    Q_OBJECT
public:
    PswdRevisionV(PswdRevisionVM* vm, PaneId paneId, QString detailTabId, std::function<void()> onClose,
                  QWidget* parent = nullptr);

    PswdRevisionVM* vm() const { return m_vm; }
    RevisionColumn* contentColumn() const { return m_content; }
    RevisionColumn* compareColumn() const { return m_compare; }

protected:
    QList<RevisionColumn*> makeColumns() override;
    void refreshColumns() override;

private:
    QWidget* changedFieldsView();
    QWidget* fieldCompareView();
    QWidget* fullFieldsView();
    QWidget* fieldDiffSection(const PswdRevisionVM::FieldDiff& diff);
    QWidget* scrolled(QWidget* column, const QString& slot);
    QWidget* usernameRow(const QString& username);
    QWidget* passwordRow(const QString& password, bool shown, const std::function<void()>& toggle);
    QWidget* notesText(const QString& notes);

    PswdRevisionVM* m_vm;
    QPointer<RevisionColumn> m_content;
    QPointer<RevisionColumn> m_compare;
};
