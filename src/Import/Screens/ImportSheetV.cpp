#include "Import/Screens/ImportSheetV.h"

#include "Import/Screens/ImportLook.h"
#include "Import/Screens/ImportPagesV.h"
#include "Import/Screens/ImportPreviewV.h"
#include "Passwords/PswdsVM.h"
#include "Tabs/TabLook.h"

#include <QSignalBlocker>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHideEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace importlook;

namespace {

QString importSheetUiText(const char* text)
{
    return QCoreApplication::translate("ImportSheetV", text);
}

QString openWithDialog(ImportSheetV* sheet, ImportSource source)
{
    return QFileDialog::getOpenFileName(sheet, importSheetUiText("Choose File"), sheet->startFolder(),
                                        ImportSheetV::fileFilter(source));
}

}  // namespace

QWidget* createImportPage(PswdsVM* pswdsVM, QWidget* parent)
{
    return new ImportSheetV(pswdsVM, true, [] {}, {}, parent);
}

ImportSheetV::ImportSheetV(PswdsVM* pswdsVM, bool isInline, std::function<void()> onDismiss, ImportVMDeps deps,
                           QWidget* parent)
    : QWidget(parent),
      m_pswdsVM(pswdsVM),
      m_isInline(isInline),
      m_onDismiss(std::move(onDismiss)),
      m_vm(new ImportVM(deps, this)),
      m_chooser([this](QWidget*, ImportSource source) { return openWithDialog(this, source); })
{
    setAccessibleName(importSheetUiText("Import Passwords"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    if (!isInline) {
        auto* header = new QHBoxLayout;
        header->setContentsMargins(16, 10, 10, 10);
        header->addWidget(label(importSheetUiText("Import Passwords"), 13, QFont::DemiBold));
        header->addStretch(1);
        QPushButton* closeButton = button(QString(), ButtonKind::plain, this);
        TabLook::setSymbolFace(closeButton, QStringLiteral("✕"));
        closeButton->setToolTip(importSheetUiText("Close"));
        closeButton->setAccessibleName(importSheetUiText("Close"));
        connect(closeButton, &QPushButton::clicked, this, &ImportSheetV::close);
        header->addWidget(closeButton);
        col->addLayout(header);
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        col->addWidget(line);
        setMaximumSize(600, 500);
    }
    m_stack = new QStackedWidget(this);
    m_source = new ImportSourcePage(*this, *m_vm, m_stack);
    m_password = new ImportPasswordPage(*this, *m_vm, m_stack);
    m_checking = new ImportCheckingPage(*m_vm, m_stack);
    m_preview = new ImportPreviewPage(*this, *m_vm, m_stack);
    m_progress = new ImportProgressPage(*m_vm, m_stack);
    m_report = new ImportReportPage(*this, *m_vm, m_stack);
    m_error = new ImportErrorPage(*m_vm, m_stack);
    for (QWidget* page : std::initializer_list<QWidget*>{m_source, m_password, m_checking, m_preview, m_progress, m_report,
                                                         m_error})
        m_stack->addWidget(page);
    col->addWidget(m_stack, 1);
    connect(m_vm, &ImportVM::importStateChanged, this, &ImportSheetV::showState);
    showState();
}

ImportSheetV::~ImportSheetV()
{
    // The reset wipes what the import held in memory; the pages are going away with this sheet,
    // so they must not rebuild themselves from its change signals.
    const QSignalBlocker quiet(m_vm);
    m_vm->reset();
}

QString ImportSheetV::fileFilter(ImportSource source)
{
    if (source == ImportSource::keepass) return importSheetUiText("KeePass database (*.kdbx)");
    return importSheetUiText("CSV files (*.csv);;Text files (*.txt *.csv *.tsv)");
}

QWidget* ImportSheetV::currentPage() const
{
    return m_stack->currentWidget();
}

void ImportSheetV::showState()
{
    QWidget* page = m_source;
    switch (m_vm->importState().kind) {
    case ImportState::Kind::selectSource: page = m_source; break;
    case ImportState::Kind::enterPassword: page = m_password; break;
    case ImportState::Kind::checkingDuplicates: page = m_checking; break;
    case ImportState::Kind::preview: page = m_preview; break;
    case ImportState::Kind::importing: page = m_progress; break;
    case ImportState::Kind::complete: page = m_report; break;
    case ImportState::Kind::error: page = m_error; break;
    }
    if (m_stack->currentWidget() == page) return;
    const bool hadFocus = m_stack->isAncestorOf(focusWidget()) || hasFocus();
    m_stack->setCurrentWidget(page);
    // The keyboard continues on the new page.
    if (!hadFocus) return;
    if (page == m_source) m_source->sourceButton(m_vm->selectedSource())->setFocus();
    else if (page == m_password) m_password->field()->setFocus();
    else if (page == m_checking) m_checking->skipButton()->setFocus();
    else if (page == m_preview) m_preview->firstFocus()->setFocus();
    else if (page == m_report) m_report->doneButton()->setFocus();
    else if (page == m_error) m_error->retryButton()->setFocus();
    else page->setFocus();
}

QString ImportSheetV::startFolder() const
{
    // Never the folder the program was started from, which says nothing about where exports are.
    if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir()) return m_lastFolder;
    return QDir::homePath();
}

void ImportSheetV::chooseFile()
{
    const ImportSource source = m_vm->selectedSource();
    const QString path = m_chooser ? m_chooser(this, source) : QString();
    if (path.isEmpty()) return;
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir()) m_lastFolder = folder;
    if (!QFileInfo(path).isFile()) {
        m_vm->failFileDialog(importSheetUiText("The file “%1” couldn’t be opened because there is no such file.").arg(QFileInfo(path).fileName()));
        return;
    }
    // The source is read again now: the user may have changed it while the dialog was open.
    if (m_vm->selectedSource() == ImportSource::keepass) {
        m_vm->selectKdbxFile(path);
        return;
    }
    withFullList([this, path](const QList<PswdItem>& list) { m_vm->handleSelectedFile(path, list); });
}

void ImportSheetV::unlock()
{
    withFullList([this](const QList<PswdItem>& list) { m_vm->unlockKdbx(list); });
}

void ImportSheetV::withFullList(std::function<void(const QList<PswdItem>&)> then)
{
    // The duplicate check compares the file with the user's passwords: with a list that has not
    // been loaded whole (still loading, failed, or only restored from the device) it would take
    // every stored password for a new one and upload it again.
    const quint64 wait = ++m_listWait;
    if (m_pswdsVM && m_pswdsVM->hasLoadedListOnce() && !m_pswdsVM->isLoading()) {
        then(m_pswdsVM->pswds());
        return;
    }
    const qint64 generation = m_vm->generation();
    [](QPointer<ImportSheetV> self, QPointer<PswdsVM> pswds, quint64 wait, qint64 generation,
       std::function<void(const QList<PswdItem>&)> then) -> QCoro::Task<void> {
        bool full = false;
        if (pswds) {
            auto load = pswds->loadPswds(true);
            const PswdLoadResult result = co_await std::move(load);
            full = result.loaded && pswds && pswds->hasLoadedListOnce();
        }
        // Another file, a reset or leaving the screen meanwhile: this choice is over.
        if (!self || self->m_listWait != wait || self->m_vm->generation() != generation) co_return;
        if (!full) {
            self->m_vm->failFileDialog(importSheetUiText(
                "Your passwords could not be loaded, so passwords you already have cannot be recognised. Nothing was "
                "imported; try again once the list has loaded."));
            co_return;
        }
        then(pswds->pswds());
    }(this, m_pswdsVM, wait, generation, std::move(then));
}

void ImportSheetV::startImport()
{
    m_vm->startImport(m_pswdsVM);
}

void ImportSheetV::done()
{
    m_vm->reset();
    if (!m_isInline && m_onDismiss) m_onDismiss();
}

void ImportSheetV::close()
{
    m_vm->reset();
    if (m_onDismiss) m_onDismiss();
}

void ImportSheetV::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_pswdsVM || !m_pswdsVM->pswds().isEmpty() || m_loadStarted) return;
    // The existing passwords are needed for the duplicate check: load them once when none are
    // there yet (the passwords view model reports the outcome with its own banners).
    m_loadStarted = true;
    [](QPointer<PswdsVM> pswds) -> QCoro::Task<void> {
        if (!pswds) co_return;
        auto load = pswds->loadPswds(false);
        (void)co_await std::move(load);
    }(m_pswdsVM);
}

void ImportSheetV::keyPressEvent(QKeyEvent* event)
{
    // A push button takes Return only inside a dialog; the key comes up here unused.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    auto* button = qobject_cast<QAbstractButton*>(focusWidget());
    if (enter && !event->isAutoRepeat() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && button &&
        isAncestorOf(button) && button->isEnabled()) {
        event->accept();
        button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImportSheetV::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimized window still shows the screen; only leaving it ends the run.
    if (event->spontaneous()) return;
    m_vm->leave();
    m_loadStarted = false;
    ++m_listWait;
}

#include "moc_ImportSheetV.cpp"
