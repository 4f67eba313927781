#pragma once

// The frame both revision panes share: the header row (title, item, close), the body by list
// state (loading, error with retry, no history, or the columns) and the version list column.
// A pane subclass fills its content and comparison columns from its view model; it rebuilds
// them whenever the model changes. Building the widgets is the subclass's; the model decides.

#include "History/RevisionPaneVM.h"
#include "Tabs/DetailTabContentV.h"

#include <QPointer>

#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class RevisionListV;

// One column: a header row, a divider, and a body that is replaced as the state changes.
class RevisionColumn : public QWidget {
    Q_OBJECT
public:
    explicit RevisionColumn(QWidget* parent = nullptr);
    // Empties the header row and returns its layout for new content.
    QHBoxLayout* resetHeader();
    void setBody(QWidget* body);
    QWidget* body() const { return m_body; }

private:
    QWidget* m_header;
    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
};

class RevisionPaneV : public DetailTabContentV {
    Q_OBJECT
public:
    enum class BodyState { loading, error, empty, columns };

    RevisionPaneV(RevisionPaneVM* vm, PaneId paneId, QString detailTabId, std::function<void()> onClose,
                  QWidget* parent = nullptr);

    RevisionPaneVM* paneVM() const { return m_vm; }
    BodyState bodyState() const { return m_state; }
    QToolButton* closeButton() const { return m_close; }
    RevisionListV* listView() const { return m_list; }
    // The content and comparison columns (the list column stands before it).
    QSplitter* splitter() const { return m_split; }
    QWidget* bodyWidget() const { return m_body; }
    // The question before a restore over a version that arrived after the choice, while shown.
    QMessageBox* restoreQuestionBox() const;

    // Sizes of the columns. The other columns share what the list leaves, and two of them fit
    // beside it in the detail area of the window at its default size (756 points wide). In a
    // narrower pane they stand one above the other beside the list, and in a pane too narrow
    // for even one readable column beside the list (the smallest window) the list goes above
    // them, `topListHeight` high, so that the comparison keeps the pane's whole width.
    static constexpr int listWidth = 200;
    static constexpr int minColumnWidth = 180;
    static constexpr int readableColumnWidth = 300;
    static constexpr int topListHeight = 140;
    enum class Arrangement { sideBySide, stacked, listAbove };
    Arrangement arrangement() const { return m_arrangement; }

protected:
    // Builds the columns after the list column (once the list has loaded).
    virtual QList<RevisionColumn*> makeColumns() = 0;
    // Fills the columns from the model (after every change of it).
    virtual void refreshColumns() = 0;
    // The starting load runs when the pane first shows.
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    // Shared pieces of the columns.
    QLabel* headerLabel(const QString& text, double size = 12, bool medium = true, double opacity = 1.0);
    // The restore area: nothing, the unverified hint, or the restore button calling `restore`.
    QWidget* restoreArea(const std::function<void()>& restore);
    // A read-only monospaced view of a note's source that remembers its scroll position under
    // `slot`.
    QWidget* textView(const QString& text, const QString& slot);

    PaneId m_paneId;
    QString m_detailTabId;

private:
    void refresh();
    void rebuildBody(BodyState state);
    // Asks the model's restore question as a window-modal warning, Cancel by default.
    void askRestoreQuestion();
    void updateIcons();
    // Places the list and the columns for the pane's width.
    void arrangeColumns();

    QPointer<RevisionPaneVM> m_vm;
    std::function<void()> m_onClose;
    QToolButton* m_close;
    QPointer<QMessageBox> m_question;
    QVBoxLayout* m_root;
    QWidget* m_body = nullptr;
    QSplitter* m_split = nullptr;
    RevisionListV* m_list = nullptr;
    QBoxLayout* m_rowLayout = nullptr;
    QWidget* m_listColumn = nullptr;
    QWidget* m_edge = nullptr;
    Arrangement m_arrangement = Arrangement::sideBySide;
    bool m_arranged = false;
    BodyState m_state = BodyState::loading;
    bool m_started = false;
    bool m_built = false;
    bool m_refreshQueued = false;
};

// The icon of a button: a symbol drawn at a size in a colour.
QIcon revisionSymbolIcon(const QString& name, int size, const QColor& color);
