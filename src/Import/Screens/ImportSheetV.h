#pragma once

// The import screen: one page per state of its import view model (source choice, master
// password, duplicate check, preview, progress, report, error). It owns the view model for as
// long as it exists, hands it the passwords view model's list as the user's existing passwords
// (loading the list first when it is still empty), and lets it go whenever it is hidden: every
// running stage is cancelled, except an upload, which stops after the batch on its way and keeps
// its report for the screen's return.
//
// The settings screen's Import page hosts it inline:
//     QWidget* page = createImportPage(&pswdsVM, parent);
// `pswdsVM` must outlive the page. As a sheet of its own (isInline false) it gets a title row
// with a close button that resets the import and then calls onDismiss.

#include "Import/Screens/ImportTypes.h"
#include "Import/Screens/ImportVM.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;
class PswdsVM;
class ImportSourcePage;
class ImportPasswordPage;
class ImportCheckingPage;
class ImportPreviewPage;
class ImportProgressPage;
class ImportReportPage;
class ImportErrorPage;

// The inline import page of the settings screen.
QWidget* createImportPage(PswdsVM* pswdsVM, QWidget* parent = nullptr);

class ImportSheetV : public QWidget {
    Q_OBJECT
public:
    // Answers the chosen file's path for a source, or an empty text when the user cancelled.
    using FileChooser = std::function<QString(QWidget* parent, ImportSource source)>;

    ImportSheetV(PswdsVM* pswdsVM, bool isInline, std::function<void()> onDismiss, ImportVMDeps deps = {},
                 QWidget* parent = nullptr);
    ~ImportSheetV() override;

    ImportVM& viewModel() { return *m_vm; }
    bool isInline() const { return m_isInline; }
    // Replaces the file dialog (tests).
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
    // The page shown now.
    QWidget* currentPage() const;

    // ---- what the pages call ------------------------------------------------------------------
    void chooseFile();
    void unlock();
    void startImport();
    // "Done" on the report: back to the source choice, and away when shown as a sheet.
    void done();
    void close();

    // The name filters the file dialog offers for a source.
    static QString fileFilter(ImportSource source);
    // The folder the file dialog opens in: the last one a file was chosen from on this screen
    // (while it still exists), else the home folder.
    QString startFolder() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Return and Enter press the focused button (a source, "Choose File", ...) as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showState();
    // Calls `then` with the user's password list once it has been loaded whole from the server,
    // loading it first when needed; refuses with the error state when it cannot be loaded.
    void withFullList(std::function<void(const QList<PswdItem>&)> then);

    QPointer<PswdsVM> m_pswdsVM;
    bool m_isInline;
    std::function<void()> m_onDismiss;
    ImportVM* m_vm;
    FileChooser m_chooser;
    QStackedWidget* m_stack = nullptr;
    ImportSourcePage* m_source = nullptr;
    ImportPasswordPage* m_password = nullptr;
    ImportCheckingPage* m_checking = nullptr;
    ImportPreviewPage* m_preview = nullptr;
    ImportProgressPage* m_progress = nullptr;
    ImportReportPage* m_report = nullptr;
    ImportErrorPage* m_error = nullptr;
    QString m_lastFolder;
    bool m_loadStarted = false;
    quint64 m_listWait = 0;
};
