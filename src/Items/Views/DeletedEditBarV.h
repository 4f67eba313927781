#pragma once

// The strip an editor shows while the item it edits was deleted on another device: what
// happened, and the two ways on (keep the text as a new item, or let it go). It follows the
// tab's view model, which keeps the edit's state (DeletedEdits), and hides while the item is not
// known deleted.

#include "Items/Views/EditorStripV.h"
#include "Tabs/DetailTabType.h"

#include <QPointer>

class DeletedEdits;
class DetailItemsVM;

class DeletedEditBarV : public EditorStripV {
    Q_OBJECT
public:
    // `tab` is the edit tab of the item; `vm` its family's view model.
    DeletedEditBarV(DetailItemsVM& vm, const DetailTabType& tab, QWidget* parent = nullptr);

    QPushButton* keepButton() const { return m_keep; }
    QPushButton* discardButton() const { return m_discard; }

private:
    void refresh();
    DeletedEdits* edits() const;

    QPointer<DetailItemsVM> m_vm;
    QString m_fileId;
    QPushButton* m_keep;
    QPushButton* m_discard;
};
