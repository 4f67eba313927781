#pragma once

// The revision history pane of a note or spreadsheet: the version list, the selected version's
// text (Markdown notes only) and the comparison with the version before it, with restore.

#include "History/NoteRevisionVM.h"
#include "History/RevisionPaneV.h"

class NoteRevisionV : public RevisionPaneV {
    Q_OBJECT
public:
    NoteRevisionV(NoteRevisionVM* vm, PaneId paneId, QString detailTabId, std::function<void()> onClose,
                  QWidget* parent = nullptr);

    NoteRevisionVM* vm() const { return m_vm; }
    // Nullptr for a spreadsheet, which has no content column.
    RevisionColumn* contentColumn() const { return m_content; }
    RevisionColumn* compareColumn() const { return m_compare; }

protected:
    QList<RevisionColumn*> makeColumns() override;
    void refreshColumns() override;

private:
    QWidget* compareBody();
    QWidget* sheetDiffView();

    NoteRevisionVM* m_vm;
    QPointer<RevisionColumn> m_content;
    QPointer<RevisionColumn> m_compare;
};
