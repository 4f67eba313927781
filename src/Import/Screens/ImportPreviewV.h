#pragma once

// The preview, where the user picks which candidates to import, and the report after the
// upload. The preview's rows are a list model over the view model's items, so that the list
// builds only the rows it shows and assistive technology reads every row.

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>

class ImportSheetV;
class ImportVM;
class QLabel;
class QListWidget;
class QPushButton;

// The candidates as rows: display text title, accessible text with user name, site, label and
// selection; check state the selection.
class ImportItemsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { usernameRole = Qt::UserRole + 1, urlRole, duplicateRole, duplicateInfoRole };
    explicit ImportItemsModel(ImportVM& vm, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void itemsChanged();
    ImportVM& m_vm;
    qsizetype m_rows = 0;
};

// The list of candidates: a click on a row or Space toggles it.
class ImportItemsView : public QListView {
    Q_OBJECT
public:
    ImportItemsView(ImportVM& vm, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ImportVM& m_vm;
};

class ImportPreviewPage : public QWidget {
    Q_OBJECT
public:
    ImportPreviewPage(ImportSheetV& sheet, ImportVM& vm, QWidget* parent = nullptr);
    void refresh();
    ImportItemsView* list() const { return m_list; }
    QPushButton* importButton() const { return m_import; }
    // In place of the list while it is empty: why nothing is offered.
    QLabel* emptyNote() const { return m_emptyNote; }
    // Where the keyboard starts on the page: the list, or "Back" while there is none.
    QWidget* firstFocus() const;
    QString summaryText() const;

private:
    ImportVM& m_vm;
    QLabel* m_found = nullptr;
    QLabel* m_new = nullptr;
    QLabel* m_similarDot = nullptr;
    QLabel* m_similar = nullptr;
    QLabel* m_skippedDot = nullptr;
    QLabel* m_skipped = nullptr;
    ImportItemsView* m_list = nullptr;
    QLabel* m_emptyNote = nullptr;
    QPushButton* m_back = nullptr;
    QLabel* m_selected = nullptr;
    QPushButton* m_import = nullptr;
};

class ImportReportPage : public QWidget {
    Q_OBJECT
public:
    ImportReportPage(ImportSheetV& sheet, ImportVM& vm, QWidget* parent = nullptr);
    void refresh();
    QPushButton* doneButton() const { return m_done; }
    QListWidget* failedList() const { return m_failed; }
    QLabel* heading() const { return m_heading; }
    // What a run stopped before its end stored and what not; hidden after a run that ended.
    QLabel* stoppedNote() const { return m_stoppedNote; }
    // The count boxes shown now: "Imported 3", "Failed 1", ...
    QStringList boxTexts() const;

private:
    ImportVM& m_vm;
    QLabel* m_icon = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_stoppedNote = nullptr;
    QWidget* m_boxes = nullptr;
    QPushButton* m_done = nullptr;
    QWidget* m_failedSection = nullptr;
    QListWidget* m_failed = nullptr;
};
