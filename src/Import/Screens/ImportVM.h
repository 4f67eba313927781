#pragma once

// The view model behind the import screen. One run goes: a chosen CSV export (or a KeePass
// database and its master password) is read and parsed off the GUI thread under the
// application's import gate; its rows become candidate items; their sites are matched against
// the user's existing passwords; the Safe releases the related passwords in batches so that
// exact duplicates drop out and near ones are labelled; the user picks in the preview; the
// chosen items are sealed as new password records and uploaded in batches; a report ends it.
//
// GUI thread only. Every operation that starts or abandons a run moves the run generation;
// each later stage compares the generation it started under before it publishes anything and
// ends silently when it has moved. Each stage's task sits in one of three slots (file,
// duplicate check, upload), cancelled through the slot's token.
//
// Secrets: the master password is held only until its database has been read (then wiped, on
// success, failure and cancellation alike) and is never a published field; credentials the
// Safe releases for the duplicate check live in this object's memory for the check alone and
// never reach the decrypted-key cache or the local cache files; titles, links and tags leave
// the device only sealed under the Account Key.

#include "Import/Screens/ImportTypes.h"
#include "Platform/Clock.h"
#include "Records/ItemRecords.h"
#include "Packages/Tervin/PlainValue.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class API;
class PswdsVM;
class TagsMgr;
class WsMgr;

// The managers the import works with; nullptr: the shared one.
struct ImportVMDeps {
    API* api = nullptr;
    WsMgr* ws = nullptr;
    TagsMgr* tags = nullptr;
};

class ImportVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(int importStateKind READ importStateKind NOTIFY importStateChanged)
    Q_PROPERTY(int selectedSource READ selectedSourceIndex NOTIFY selectedSourceChanged)
    Q_PROPERTY(double importProgress READ importProgress NOTIFY importProgressChanged)
    Q_PROPERTY(QString currImportItem READ currImportItem NOTIFY currImportItemChanged)
    Q_PROPERTY(qint64 skippedExactDups READ skippedExactDups NOTIFY skippedExactDupsChanged)
    Q_PROPERTY(bool hasMasterPswd READ hasMasterPswd NOTIFY hasMasterPswdChanged)
    Q_PROPERTY(bool isParsingKdbx READ isParsingKdbx NOTIFY isParsingKdbxChanged)
    Q_PROPERTY(bool kdbxDisclaimerAgreed READ kdbxDisclaimerAgreed WRITE setKdbxDisclaimerAgreed NOTIFY
                   kdbxDisclaimerAgreedChanged)
    Q_PROPERTY(bool serverNotAnswering READ serverNotAnswering NOTIFY serverNotAnsweringChanged)

public:
    static constexpr qint64 decPushTimeoutSec = 60;
    static constexpr qsizetype decBatchSize = 1000;
    static constexpr qsizetype importBatchSize = 100;
    static constexpr qint64 importBatchDelayMs = 500;
    static constexpr int pollAttempts = 30;
    static constexpr int pollIntervalSec = 2;
    // How long a request of the duplicate check or the upload waits before the screen says that
    // the server is not answering.
    static constexpr qint64 serverSlowMs = 10'000;

    explicit ImportVM(ImportVMDeps deps = {}, QObject* parent = nullptr);
    ~ImportVM() override;

    // ---- published state ----------------------------------------------------------------------
    const ImportState& importState() const { return m_state; }
    int importStateKind() const { return int(m_state.kind); }
    ImportSource selectedSource() const { return m_selectedSource; }
    int selectedSourceIndex() const { return int(m_selectedSource); }
    const QList<ImportItem>& items() const { return m_items; }
    double importProgress() const { return m_importProgress; }
    const QString& currImportItem() const { return m_currImportItem; }
    qint64 skippedExactDups() const { return m_skippedExactDups; }
    // Whether a master password was typed (the password itself is never published).
    bool hasMasterPswd() const { return !m_masterPswd.isEmpty(); }
    bool isParsingKdbx() const { return m_isParsingKdbx; }
    bool kdbxDisclaimerAgreed() const { return m_kdbxDisclaimerAgreed; }
    // A request of the run has waited serverSlowMs or more for its answer and still waits.
    bool serverNotAnswering() const { return m_serverNotAnswering; }

    // ---- what the screen writes -----------------------------------------------------------------
    void setSelectedSource(ImportSource source);
    void setMasterPswd(const QString& password);
    void setKdbxDisclaimerAgreed(bool agreed);
    // The file dialog failed: the error state with its description.
    void failFileDialog(const QString& description);
    void setItemSelected(qsizetype index, bool selected);
    void toggleItem(qsizetype index);
    void selectAll();
    void selectNewOnly();
    void deselectAll();

    // ---- the run --------------------------------------------------------------------------------
    // A CSV export of the selected source; `existing` is the user's password list as loaded.
    void handleSelectedFile(const QString& path, const QList<PswdItem>& existing);
    // A KeePass database: remembered until the master password is given.
    void selectKdbxFile(const QString& path);
    void unlockKdbx(const QList<PswdItem>& existing);
    // Stops the duplicate check and shows the preview as the domain match left it.
    void skipExactCheck();
    // Uploads the selected items; `pswdsVM` reloads its list after a run that reached its end.
    void startImport(PswdsVM* pswdsVM);
    // Abandons the run and returns to the source choice (the selected source stays).
    void reset();
    // The screen goes away. An upload under way stops once the batch on its way has its answer;
    // its report, kept for the screen's return, says how many were stored and that the rest were
    // not, and a banner says so meanwhile. Anything else is abandoned as by reset().
    void leave();
    // "Retry" after a failure: the KeePass source goes back to the master password with the same
    // file, every other source starts over.
    void retry();

    // The user text of a failed read or parse.
    static QString importErrorText(const std::exception_ptr& error);
    // The user text when the upload is refused for want of the Account Key.
    static QString noAccountKeyText();
    // What an upload stopped before its end stored, what not, and what the server did not confirm.
    static QString stoppedText(const ImportReport& report);
    // The banner that tells of it while the user is elsewhere: short enough to show whole.
    static QString stoppedBannerText(const ImportReport& report);

    // ---- inspection (tests) ---------------------------------------------------------------------
    qint64 generation() const { return m_generation; }
    const QStringList& matchedIds() const { return m_matchedIds; }
    // The number of released credentials the duplicate check holds at this moment.
    qsizetype heldCredentialCount() const { return m_heldCreds; }
    bool hasKdbxFile() const { return m_kdbxPath.has_value(); }

Q_SIGNALS:
    void importStateChanged();
    void selectedSourceChanged();
    void itemsChanged();
    void importProgressChanged();
    void currImportItemChanged();
    void skippedExactDupsChanged();
    void hasMasterPswdChanged();
    void isParsingKdbxChanged();
    void kdbxDisclaimerAgreedChanged();
    void serverNotAnsweringChanged();

private:
    // One running task of a run stage: its cancellation token and the generation that owns it.
    struct TaskSlot {
        CancelToken token;
        qint64 owner = 0;
        bool held = false;
        void cancel();
        CancelToken replace(qint64 generation);
        void release(qint64 generation);
    };
    struct Snapshot;
    struct Creds;
    // While it lives, the run waits for the server; once that has lasted serverSlowMs, the
    // screen says that the server is not answering, until the answer comes or the run ends.
    class ServerWait {
    public:
        explicit ServerWait(ImportVM& vm);
        ~ServerWait();
        ServerWait(const ServerWait&) = delete;
        ServerWait& operator=(const ServerWait&) = delete;

    private:
        QPointer<ImportVM> m_vm;
        quint64 m_seq;
    };
    void setServerNotAnswering(bool notAnswering);
    void endServerWait();

    API& api() const;
    WsMgr& ws() const;
    TagsMgr& tags() const;

    void setState(ImportState state);
    void setItems(QList<ImportItem> items);
    void setProgress(double progress);
    void setCurrImportItem(const QString& label);
    void setSkippedExactDups(qint64 count);
    void setParsingKdbx(bool parsing);
    void wipeMasterPswd();
    void wipeItems();
    qint64 nextGeneration() { return ++m_generation; }

    // The file stage of both roads.
    QCoro::Task<void> runCsvFile(QString path, qint64 generation, ImportSource source, QList<PswdItem> existing,
                                 CancelToken token);
    QCoro::Task<void> runKdbxFile(QString path, QString password, qint64 generation, QList<PswdItem> existing,
                                  CancelToken token);
    QCoro::Task<std::optional<QStringList>> matchExistingByDomain(QList<PswdItem> existing, QStringList sites,
                                                                  QSet<QString> hostlessTitles, qint64 generation,
                                                                  CancelToken token);
    QCoro::Task<bool> yieldAndCheckRun(qint64 generation, CancelToken token);
    // Publishes a parsed run and starts the duplicate check (or shows the preview).
    QCoro::Task<void> finishFileStage(QList<ImportItem> items, QStringList groups, QList<PswdItem> existing,
                                      qint64 generation, CancelToken token, bool keepass);
    void beginExactCheck(const QStringList& ids, qint64 generation);
    void failCannotAccess(qint64 generation);
    void failFileRead(const std::exception_ptr& error, qint64 generation);

    // The duplicate check.
    QCoro::Task<void> checkExactDuplicates(qint64 generation, CancelToken token);
    bool dupRunHolds(qint64 generation, const CancelToken& token) const;
    QCoro::Task<std::optional<PlainMap>> waitForBatchRelease(QStringList ids, PlainMap params, CancelToken token);
    static void mergeBatchReply(const PlainMap& reply, const QSet<QString>& requested, std::vector<PlainMap>& items,
                                QList<QByteArray>& raw);
    QCoro::Task<void> classifyDuplicates(std::vector<PlainMap> list, QList<QByteArray> raw, qint64 generation,
                                         CancelToken token);

    // The upload.
    // `stop` asks the run to end before its next batch (also cut when `token` is).
    QCoro::Task<void> performImport(QList<ImportItem> selected, QPointer<PswdsVM> pswdsVM, qint64 generation,
                                    std::function<bool()> runCheck, CancelToken token, CancelToken stop);
    // The passwords list from the server, with what the run stored.
    QCoro::Task<void> reloadList(QPointer<PswdsVM> pswdsVM);
    // The wrapped file keys of the records in the server's list; nothing when it cannot be read.
    QCoro::Task<std::optional<QSet<QByteArray>>> storedKeys(CancelToken token);
    // Ends a run that did not reach its end: the account or server changed, or (`screenLeft`) the
    // user left the screen.
    void finishInterruptedImport(const QList<ImportItem>& remaining, qint64 generation, qint64 importedCount,
                                 QList<ImportReport::FailedItem> failures, bool screenLeft = false);

    ImportVMDeps m_deps;
    ImportState m_state;
    ImportSource m_selectedSource = ImportSource::chrome;
    QList<ImportItem> m_items;
    double m_importProgress = 0;
    QString m_currImportItem;
    qint64 m_skippedExactDups = 0;
    QString m_masterPswd;
    bool m_isParsingKdbx = false;
    bool m_kdbxDisclaimerAgreed = false;

    std::optional<QString> m_kdbxPath;
    qint64 m_generation = 0;
    TaskSlot m_fileSlot;
    TaskSlot m_dupSlot;
    TaskSlot m_importSlot;
    CancelToken m_importStop;
    QList<PswdItem> m_existingPswds;
    QStringList m_matchedIds;
    qsizetype m_heldCreds = 0;
    ClockTimer m_serverWaitTimer;
    quint64 m_serverWaitSeq = 0;
    bool m_serverNotAnswering = false;
};
