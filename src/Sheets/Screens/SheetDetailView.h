#pragma once

// The read-only view of one spreadsheet note in a detail tab: title and tag chips, creation and
// change dates, the version (which opens the history), the sharing state, the copy of the item's
// link, the shown tab's grid with the tab strip (two tabs or more) and its archived rows, and a
// footer with Delete (or Exit Share) and Edit. A body that is not a sheet shows a warning and the
// raw text instead of the grid, and no Edit. Keys reach the grid's selection and copy while the
// grid has the focus.

#include "Sheets/Screens/SheetDetailVM.h"
#include "Tabs/DetailTabContentV.h"

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class ScreenKeys;
class ShareBadgeView;
class SheetArchiveGridView;
class SheetReadGridView;
class SheetTabBarView;
class TagChipsRow;

class SheetDetailView : public DetailTabContentV {
    Q_OBJECT
public:
    explicit SheetDetailView(const DetailContentContext& context, QWidget* parent = nullptr);
    ~SheetDetailView() override;

    bool updateTab(const DetailTabType& tab) override;

    SheetDetailVM* vm() const { return m_vm; }
    bool isPaneFocused() const { return m_isPaneFocused; }
    QLabel* titleLabel() const { return m_title; }
    QToolButton* copyLinkButton() const { return m_copyLink; }
    QToolButton* versionButton() const { return m_version; }
    QPushButton* destructiveButton() const { return m_destructive; }
    QPushButton* editButton() const { return m_edit; }
    SheetReadGridView* grid() const { return m_grid; }
    SheetTabBarView* tabBar() const { return m_tabBar; }
    SheetArchiveGridView* archiveGrid() const { return m_archive; }
    QLabel* formatWarning() const { return m_warning; }
    QPlainTextEdit* rawBody() const { return m_raw; }
    QMessageBox* confirmation() const { return m_confirm; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void build();
    void fill();
    void fillGrid();
    void askDestructive();
    void copyLink();

    DetailContentContext m_ctx;
    SheetDetailVM* m_vm;
    bool m_isPaneFocused = true;
    bool m_monitoring = false;
    QLabel* m_title = nullptr;
    TagChipsRow* m_chips = nullptr;
    QLabel* m_dates = nullptr;
    QToolButton* m_version = nullptr;
    ShareBadgeView* m_ownerBadge = nullptr;
    QWidget* m_recipientsSlot = nullptr;
    QToolButton* m_share = nullptr;
    QToolButton* m_copyLink = nullptr;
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
    QWidget* m_footer = nullptr;
    QPushButton* m_destructive = nullptr;
    QPushButton* m_edit = nullptr;
    QLabel* m_editHint = nullptr;
    QMessageBox* m_confirm = nullptr;
    ScreenKeys* m_keys = nullptr;
};
