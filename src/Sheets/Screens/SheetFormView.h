#pragma once

// The editor of one spreadsheet note in a detail tab (an existing sheet's edit tab or a new
// sheet's tab): the unconfirmed-draft strip when it applies, the title, the tag picker, the
// toolbar (tab settings, merge, alignment, colours, the cell's name, formulas, the value field,
// undo and redo, row commands), the tab strip, the grid (or the archived rows), the settings
// panel beside it, and a bottom bar with Back, the version and Save. The state and every rule
// live in SheetFormVM; this widget shows it and forwards input to it, and while it is shown its
// key monitor hands the window's key presses to the editor first.

#include "Sheets/Screens/SheetFormVM.h"
#include "Items/Views/ItemEditorV.h"

#include <QPointer>

#include <array>
#include <optional>
#include <utility>

class QBoxLayout;
class QLabel;
#include <QLineEdit>
#include <QMessageBox>
class QPushButton;
class QStackedWidget;
class QToolButton;
class ScreenKeys;
class SheetArchiveGridView;
class SheetGridView;
class SheetTabBarView;

class SheetFormView : public ItemEditorV {
    Q_OBJECT
public:
    SheetFormView(NotesVM& vm, const DetailContentContext& context, DraftMgr* drafts = nullptr, Clock* clock = nullptr,
               QWidget* parent = nullptr);
    ~SheetFormView() override;

    bool updateTab(const DetailTabType& tab) override;
    // Typing goes into the current cell: without one it has nowhere to go.
    bool placesKeysTypedEarly() const override;

    SheetFormVM* formVM() const { return m_form; }
    QLineEdit* titleField() const { return m_title; }
    QLineEdit* valueField() const { return m_value; }
    QLabel* cellRefLabel() const { return m_cellRef; }
    QLabel* readOnlyNotice() const { return m_readOnly; }
    SheetGridView* grid() const { return m_grid; }
    SheetArchiveGridView* archiveGrid() const { return m_archive; }
    SheetTabBarView* tabBar() const { return m_tabBar; }
    QWidget* sidePanel() const { return m_panel; }
    QToolButton* toolButton(const QString& objectName) const;
    QWidget* colorPalette() const { return m_palette; }
    QMessageBox* question() const { return m_question; }
    ScreenKeys* keys() const { return m_keys; }
    // The bar shown while the selected cell holds another device's value that displaced the
    // user's, with its two choices.
    QWidget* conflictBar() const { return m_conflictBar; }
    QLabel* conflictText() const { return m_conflictText; }
    QPushButton* useMyValueButton() const { return m_useMine; }
    QPushButton* keepTheirsButton() const { return m_keepTheirs; }
    // The bar shown while the selected cell's row or column, or the tab shown, was taken away on
    // one side and changed on the other, with its two choices: keep it, or delete it.
    QWidget* lineBar() const { return m_lineBar; }
    QLabel* lineText() const { return m_lineText; }
    QPushButton* keepLineButton() const { return m_keepLine; }
    QPushButton* deleteLineButton() const { return m_deleteLine; }
    // The question a save or leaving asks while decisions wait.
    QMessageBox* decisionQuestion() const { return m_decisionQuestion; }

protected:
    // Where the keyboard starts: the title (a new sheet), else the grid.
    void takeKeyboardFirst() override;
    void editorAppears() override;
    void editorDisappears() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    void buildToolbar(QWidget* bar);
    bool moveKeyboardAcrossToolbar(QWidget* from, Qt::KeyboardModifiers mods);
    void refresh();
    void refreshGrid();
    void refreshPanel();
    // The settings panel beside the sheet, or below it in an editor too narrow for both.
    void placePanel();
    void refreshToolbar();
    void refreshConflictBar();
    void refreshLineBar();
    void fitDecisionBar(QWidget* bar);
    QMessageBox* askDecisions();
    void refreshMergeIcon(bool force);
    void showFields();
    void showQuestions();
    void showPalette(bool background);
    QMessageBox* ask(const QString& title, const QString& message, const QString& confirmText, bool destructive,
                     std::function<void(bool)> answer);

    SheetFormVM* m_form;
    QWidget* m_unconfirmed = nullptr;
    QLabel* m_readOnly = nullptr;
    QLineEdit* m_title = nullptr;
    QWidget* m_tagRow = nullptr;
    QWidget* m_toolbar = nullptr;
    QToolButton* m_tabSettings = nullptr;
    QToolButton* m_merge = nullptr;
    std::optional<bool> m_mergeIconMerged;  // which icon the merge button shows
    QList<QToolButton*> m_align;
    QToolButton* m_textColor = nullptr;
    QToolButton* m_bgColor = nullptr;
    QLabel* m_cellRef = nullptr;
    QToolButton* m_formula = nullptr;
    QLineEdit* m_value = nullptr;
    QToolButton* m_undo = nullptr;
    QToolButton* m_redo = nullptr;
    QToolButton* m_insertRow = nullptr;
    QToolButton* m_deleteRow = nullptr;
    QToolButton* m_archiveRow = nullptr;
    SheetTabBarView* m_tabBar = nullptr;
    QStackedWidget* m_gridStack = nullptr;
    SheetGridView* m_grid = nullptr;
    QWidget* m_conflictBar = nullptr;
    QLabel* m_conflictText = nullptr;
    QPushButton* m_useMine = nullptr;
    QPushButton* m_keepTheirs = nullptr;
    QWidget* m_lineBar = nullptr;
    QLabel* m_lineText = nullptr;
    QPushButton* m_keepLine = nullptr;
    QPushButton* m_deleteLine = nullptr;
    QPointer<QMessageBox> m_decisionQuestion;
    SheetArchiveGridView* m_archive = nullptr;
    // The least width of the sheet beside a settings panel: the row numbers, two columns of the
    // default width and the tab strip with its "+".
    static constexpr int sheetColumnLeast = 260;
    QWidget* m_main = nullptr;
    QBoxLayout* m_mainLayout = nullptr;
    QWidget* m_panelSlot = nullptr;
    std::array<QWidget*, 2> m_panelDividers{};  // beside the sheet, below it
    std::pair<int, int> m_panelWidths;  // the panel's own least and most width
    QPointer<QWidget> m_panel;
    int m_panelKind = 0;  // 0 none, 1 columns, 2 tab
    QSet<int> m_panelCols;
    QPointer<QWidget> m_palette;
    QPointer<QMessageBox> m_rowQuestion;
    ScreenKeys* m_keys = nullptr;
    bool m_refreshing = false;
};
