#pragma once

// The read-only view of one spreadsheet note in a detail tab: title and tag chips, creation and
// change dates, the version (which opens the history), the sharing state, the copy of the item's
// link, the shown tab's grid with the tab strip (two tabs or more) and its archived rows, and a
// footer with Delete (or Exit Share) and Edit. A body that is not a sheet shows a warning and the
// raw text instead of the grid, and no Edit. Keys reach the grid's selection and copy while the
// grid has the focus.

#include "Sheets/Screens/SheetDetailVM.h"
#include "Notes/Screens/NoteDetailFrameV.h"

class QPlainTextEdit;
class QStackedWidget;
class SheetArchiveGridView;
class SheetReadGridView;
class SheetTabBarView;

class SheetDetailView : public NoteDetailFrameV {
    Q_OBJECT
public:
    explicit SheetDetailView(const DetailContentContext& context, QWidget* parent = nullptr);
    ~SheetDetailView() override;

    bool updateTab(const DetailTabType& tab) override;

    SheetDetailVM* vm() const { return m_vm; }
    SheetReadGridView* grid() const { return m_grid; }
    SheetTabBarView* tabBar() const { return m_tabBar; }
    SheetArchiveGridView* archiveGrid() const { return m_archive; }
    QLabel* formatWarning() const { return m_warning; }
    QPlainTextEdit* rawBody() const { return m_raw; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    const NoteData& shownNote() const override { return m_vm->noteData(); }
    bool bodyEditable() const override { return m_vm->canEdit(); }
    void fill() override;

private:
    void build();
    void fillGrid();

    SheetDetailVM* m_vm;
    bool m_monitoring = false;
    QStackedWidget* m_body = nullptr;
    QWidget* m_sheetPage = nullptr;
    SheetTabBarView* m_tabBar = nullptr;
    QWidget* m_tabDivider = nullptr;
    QStackedWidget* m_gridStack = nullptr;
    SheetReadGridView* m_grid = nullptr;
    SheetArchiveGridView* m_archive = nullptr;
    QWidget* m_fallback = nullptr;
    QLabel* m_warning = nullptr;
    QPlainTextEdit* m_raw = nullptr;
};
