/*
 * Carries an import run from the chosen file to the preview, and handles skipping, retrying and
 * abandoning it. A CSV file goes from handleSelectedFile to runCsvFile; a KeePass file is
 * remembered by selectKdbxFile and read by runKdbxFile once unlockKdbx has a password. Both roads
 * meet in finishFileStage, which matches sites, publishes the rows and hands over to
 * beginExactCheck. The tasks share m_generation and the slot tokens with the methods that start or
 * abandon runs, so after a co_await a task must confirm that the object exists and its run is
 * current before it touches members.
 */
#include "Import/Screens/ImportVM.h"

#include "Import/CsvReader.h"
#include "Import/ImportCredIndex.h"
#include "Import/ImportErrors.h"
#include "Import/ImportFutures.h"
#include "Import/ImportGates.h"
#include "Import/ImportLimits.h"
#include "Import/KdbxParser.h"
#include "Import/Screens/ImportVMParts.h"
#include "Net/API.h"
#include "Net/WsMgr.h"
#include "Tags/TagsMgr.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

using namespace importvm;

namespace importvm {

// Resuming through a queued call, not directly, lets events already waiting on the application's
// thread run first. The coroutine therefore continues on that thread, whichever thread suspended
// it.
void YieldAwaiter::await_suspend(std::coroutine_handle<> h) const
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

namespace {
// Overwrites texts and byte strings, and descends into arrays and maps by recursion with
// wipePlain. Values of other kinds are left as they are until their container is cleared.
void wipeValue(PlainValue& value)
{
    PlainValue::Storage& v = value.storage();
    if (auto* t = std::get_if<QString>(&v)) wipeText(*t);
    else if (auto* b = std::get_if<QByteArray>(&v)) wipeBytes(*b);
    else if (auto* a = std::get_if<PlainArray>(&v))
        for (PlainValue& e : *a) wipeValue(e);
    else if (auto* m = std::get_if<PlainMap>(&v)) wipePlain(*m);
}
}  // namespace

// The values are overwritten before clear() frees them. The keys are not overwritten, so a secret
// must not be used as a key.
void wipePlain(PlainMap& map)
{
    for (auto& [key, value] : map) wipeValue(value);
    map.clear();
}

// Overwrites passwords and notes alone; titles, sites and usernames stay, and the list keeps its
// length. A caller that wants the rows gone must clear or replace the list itself.
void wipeRows(QList<ImportItem>& rows)
{
    for (ImportItem& i : rows) {
        wipeText(i.password);
        wipeText(i.notes);
    }
}

}  // namespace importvm

namespace {

// A copy that shares nothing with `text`, so that wiping one leaves no trace in the other.
QString ownCopy(const QString& text)
{
    // Constructing from pointer and size allocates new storage; an ordinary QString copy would
    // share the buffer with the original.
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

QString decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Decoding yields a text even for invalid bytes, so the error is checked afterwards. That
    // partial text may already hold passwords and is wiped before the throw.
    if (decoder.hasError()) {
        wipeText(text);
        throw ImportFileError(ImportFileError::Kind::readFailed, QFileDevice::ReadError,
                              QStringLiteral("The file couldn’t be opened because the text encoding of its contents "
                                             "can’t be determined."));
    }
    return text;
}

// What the worker hands back: the rows, or an error with an empty list. Carrying the exception as
// a value leaves it to the awaiting task to tell cancellation from failure.
struct CsvOutcome {
    QList<ImportItem> items;
    std::exception_ptr error;
};

// Reads, decodes and parses a CSV export on a worker thread. The file's bytes are overwritten
// once decoded, and also when the read is cancelled or the bytes do not decode; a read that ends
// in an error overwrites the rows it had made.
CsvOutcome readCsv(const QString& path, ImportSource source, const CancelFlag& cancel)
{
    CsvOutcome out;
    try {
        QByteArray bytes = readFileCapped(path, ImportLimits::csvFileCap);
        // The guard covers the exits by exception. On the normal path the bytes are wiped earlier,
        // right after decoding, so they do not stay in memory through the whole parse.
        const auto dropBytes = qScopeGuard([&] { wipeBytes(bytes); });
        cancel.throwIfCancelled();
        QString text = decodeUtf8(bytes);
        wipeBytes(bytes);
        try {
            parseCsvRows(
                text,
                [&](const QStringList& row) {
                    std::optional<ImportItem> item = ImportRows::itemFromCsvRow(row, source);
                    if (!item) return;
                    out.items.append(std::move(*item));
                    // Checked after each added row, so a file with too many items stops the parse
                    // at the row that crosses the limit instead of being built up in full first.
                    if (const auto message = csvItemLimitMessage(out.items.size()))
                        throw KdbxSizeError::tooLarge(*message);
                },
                cancel);
        } catch (...) {
            wipeText(text);
            throw;
        }
        wipeText(text);
    } catch (...) {
        // Wiping must come before clear(), which would free the memory with the passwords still in
        // it.
        wipeRows(out.items);
        out.items.clear();
        out.error = std::current_exception();
    }
    return out;
}

// Result of the KeePass file read: the raw bytes, or the exception caught on the worker.
struct ReadOutcome {
    QByteArray bytes;
    std::exception_ptr error;
};

}  // namespace

// ---- slots ---------------------------------------------------------------------------------------

void ImportVM::TaskSlot::cancel()
{
    // A slot that is not held has no running task, so the token of a finished stage is left alone
    // and a second cancel does nothing.
    if (held) token.cancel();
    held = false;
}

// Cancels the task in the slot, then installs a fresh token, so the cancellation of the old task
// cannot reach the new one. The returned token is the one the new task must watch.
CancelToken ImportVM::TaskSlot::replace(qint64 generation)
{
    cancel();
    token = CancelToken();
    owner = generation;
    held = true;
    return token;
}

// Only the owning generation can free the slot. If run 6 has replaced run 5, a late release(5)
// finds owner 6 and leaves the slot held. The token is not cancelled.
void ImportVM::TaskSlot::release(qint64 generation)
{
    if (held && owner == generation) held = false;
}

// ---- object ---------------------------------------------------------------------------------------

ImportVM::ImportVM(ImportVMDeps deps, QObject* parent) : QObject(parent), m_deps(deps) {}

// Takes the next sequence number, by which the destructor recognises whether this wait is still
// the latest. With wait 4 open and wait 5 started, the end of 4 finds 5 and leaves the timer and
// the notice to it.
ImportVM::ServerWait::ServerWait(ImportVM& vm) : m_vm(&vm), m_seq(++vm.m_serverWaitSeq)
{
    vm.m_serverWaitTimer.start(serverSlowMs, false, [&vm] { vm.setServerNotAnswering(true); });
}

ImportVM::ServerWait::~ServerWait()
{
    // A later wait, or the end of the run, has taken over meanwhile.
    if (m_vm && m_vm->m_serverWaitSeq == m_seq) m_vm->endServerWait();
}

void ImportVM::endServerWait()
{
    // Moving the number disowns a ServerWait that is still alive: its destructor no longer finds
    // its own number and cannot end a wait started later.
    ++m_serverWaitSeq;
    m_serverWaitTimer.stop();
    setServerNotAnswering(false);
}

// Signals only on a real change, as do the setters below that compare first, so bindings are not
// re-evaluated for an unchanged value.
void ImportVM::setServerNotAnswering(bool notAnswering)
{
    if (m_serverNotAnswering == notAnswering) return;
    m_serverNotAnswering = notAnswering;
    Q_EMIT serverNotAnsweringChanged();
}

// Tasks may still be suspended or reading on a worker at this point. Cancelling the tokens tells
// them to stop, and their QPointer to this object keeps them from using it once it is gone.
ImportVM::~ImportVM()
{
    m_fileSlot.cancel();
    m_dupSlot.cancel();
    m_importSlot.cancel();
    wipeMasterPswd();
    wipeItems();
}

API& ImportVM::api() const
{
    return m_deps.api ? *m_deps.api : API::shared();
}

WsMgr& ImportVM::ws() const
{
    return m_deps.ws ? *m_deps.ws : WsMgr::shared();
}

TagsMgr& ImportVM::tags() const
{
    return m_deps.tags ? *m_deps.tags : TagsMgr::shared();
}

// Emits even when the kind stays the same, because the report or the error text may differ.
void ImportVM::setState(ImportState state)
{
    m_state = std::move(state);
    Q_EMIT importStateChanged();
}

// The old rows are wiped before the assignment, which would otherwise release them with their
// passwords intact. Selection and duplicate marks go with them, as they are part of the rows.
void ImportVM::setItems(QList<ImportItem> items)
{
    wipeItems();
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

void ImportVM::setProgress(double progress)
{
    if (m_importProgress == progress) return;
    m_importProgress = progress;
    Q_EMIT importProgressChanged();
}

void ImportVM::setCurrImportItem(const QString& label)
{
    if (m_currImportItem == label) return;
    m_currImportItem = label;
    Q_EMIT currImportItemChanged();
}

void ImportVM::setSkippedExactDups(qint64 count)
{
    if (m_skippedExactDups == count) return;
    m_skippedExactDups = count;
    Q_EMIT skippedExactDupsChanged();
}

void ImportVM::setParsingKdbx(bool parsing)
{
    if (m_isParsingKdbx == parsing) return;
    m_isParsingKdbx = parsing;
    Q_EMIT isParsingKdbxChanged();
}

void ImportVM::wipeItems()
{
    // The rows' passwords and notes, where no running stage still shares them.
    wipeRows(m_items);
}

void ImportVM::wipeMasterPswd()
{
    // Noted before the wipe so that the signal goes out only if there was a password; wiping an
    // empty field is silent.
    const bool had = !m_masterPswd.isEmpty();
    wipeText(m_masterPswd);
    if (had) Q_EMIT hasMasterPswdChanged();
}

// ---- what the screen writes -------------------------------------------------------------------

void ImportVM::setSelectedSource(ImportSource source)
{
    if (m_selectedSource == source) return;
    m_selectedSource = source;
    Q_EMIT selectedSourceChanged();
}

// Keeps its own storage, so that wiping the field later cannot alter the caller's string. The
// signal fires when the field turns from empty to filled or back: typing a second character
// changes the password but signals nothing.
void ImportVM::setMasterPswd(const QString& password)
{
    const bool had = hasMasterPswd();
    wipeText(m_masterPswd);
    m_masterPswd = ownCopy(password);
    if (had != hasMasterPswd()) Q_EMIT hasMasterPswdChanged();
}

void ImportVM::setKdbxDisclaimerAgreed(bool agreed)
{
    if (m_kdbxDisclaimerAgreed == agreed) return;
    m_kdbxDisclaimerAgreed = agreed;
    Q_EMIT kdbxDisclaimerAgreedChanged();
}

void ImportVM::failFileDialog(const QString& description)
{
    setState(ImportState::error(description));
}

// An index outside the list, such as one from a view that has not caught up with a new run, is
// ignored without a signal.
void ImportVM::setItemSelected(qsizetype index, bool selected)
{
    if (index < 0 || index >= m_items.size() || m_items[index].isSelected == selected) return;
    m_items[index].isSelected = selected;
    Q_EMIT itemsChanged();
}

void ImportVM::toggleItem(qsizetype index)
{
    // The range is tested here as well because the current value is read from the row before
    // setItemSelected can check the index.
    if (index >= 0 && index < m_items.size()) setItemSelected(index, !m_items[index].isSelected);
}

void ImportVM::selectAll()
{
    for (ImportItem& i : m_items) i.isSelected = true;
    Q_EMIT itemsChanged();
}

// Sets the mark on all rows, so choices made by hand are overwritten: duplicates are deselected
// and the rest selected.
void ImportVM::selectNewOnly()
{
    for (ImportItem& i : m_items) i.isSelected = !i.isDuplicate;
    Q_EMIT itemsChanged();
}

void ImportVM::deselectAll()
{
    for (ImportItem& i : m_items) i.isSelected = false;
    Q_EMIT itemsChanged();
}

// ---- errors ---------------------------------------------------------------------------------------

QString ImportVM::importErrorText(const std::exception_ptr& error)
{
    // Rethrowing is how a stored exception_ptr is sorted by type. The handlers for the import's
    // own errors must stay ahead of the one for std::exception, or their specific texts could be
    // lost to the plain what().
    try {
        std::rethrow_exception(error);
    } catch (const KdbxSizeError&) {
        return ui("This file is too large to import");
    } catch (const KdbxErr& e) {
        switch (e.kind()) {
        case KdbxErr::Kind::wrongPswd: return ui("Wrong master password");
        case KdbxErr::Kind::kdfTooExpensive:
            return ui("This KDBX file uses key-derivation settings that are too demanding to import safely");
        case KdbxErr::Kind::tooLarge: return ui("This file is too large to import");
        // The remaining kinds keep the parser's own description.
        default: return e.errorDescription();
        }
    } catch (const ImportFileError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return ui("The file could not be read.");
    }
}

QString ImportVM::noAccountKeyText()
{
    return ui("The Account Key from your Safe is not available yet, so the passwords cannot be encrypted. "
              "Nothing was imported.");
}

void ImportVM::failCannotAccess(qint64 generation)
{
    if (generation != m_generation) return;
    m_fileSlot.release(generation);
    setParsingKdbx(false);
    setState(ImportState::error(ui("Cannot access file")));
}

// Ignored when the run has been superseded, so a late failure cannot replace the state of a newer
// run. Otherwise it frees the file slot, logs the raw message and shows the user the text from
// importErrorText.
void ImportVM::failFileRead(const std::exception_ptr& err, qint64 generation)
{
    if (generation != m_generation) return;
    m_fileSlot.release(generation);
    setParsingKdbx(false);
    QString printed;
    try {
        std::rethrow_exception(err);
    } catch (const KdbxSizeError& e) {
        printed = e.message();
    } catch (const std::exception& e) {
        printed = QString::fromUtf8(e.what());
    } catch (...) {
        printed = QStringLiteral("unknown");
    }
    error(QStringLiteral("檔案讀取或解析失敗: ") + printed);
    setState(ImportState::error(importErrorText(err)));
}

// ---- the CSV road ---------------------------------------------------------------------------------

void ImportVM::handleSelectedFile(const QString& path, const QList<PswdItem>& existing)
{
    // These two stages of an earlier run are cancelled here; an earlier file read is cancelled by
    // replace() below. Moving the generation also drops results that were already on their way.
    m_importSlot.cancel();
    m_dupSlot.cancel();
    m_matchedIds.clear();
    setParsingKdbx(false);
    wipeMasterPswd();
    const qint64 generation = nextGeneration();
    // Copied now, so that choosing another source while the file is read does not change how its
    // columns are interpreted.
    const ImportSource source = m_selectedSource;
    const CancelToken token = m_fileSlot.replace(generation);
    // The coroutine starts at once and keeps running after its Task object is dropped. It takes
    // its arguments by value because it outlives this call.
    auto task = runCsvFile(path, generation, source, existing, token);
    Q_UNUSED(task);
}

QCoro::Task<void> ImportVM::runCsvFile(QString path, qint64 generation, ImportSource source,
                                       QList<PswdItem> existing, CancelToken token)
{
    // The object can be destroyed while the coroutine is suspended, so `self` has to be tested
    // before members are used again.
    QPointer<ImportVM> self(this);
    // Every awaited task and future is made before its co_await: temporaries inside a co_await
    // expression are not safe with every compiler.
    try {
        auto acquire = ImportPhaseGate::shared().acquire(token);
        co_await std::move(acquire);
    } catch (const ImportCancelled&) {
        co_return;
    }
    CsvOutcome outcome;
    // Rows of a read that was superseded or cancelled meanwhile are overwritten, not just dropped
    // (the rows passed on are moved out first).
    const auto dropRows = qScopeGuard([&] { wipeRows(outcome.items); });
    {
        // The permit is confined to this block: the gate is held for the read and parse, and is
        // free again before the domain match starts.
        GatePermit permit(ImportPhaseGate::shared());
        if (token.isCancelled()) co_return;
        const CancelFlag flag = CancelFlag::linkedTo(token);
        // The lambda captures copies and not `this`, so the worker can finish even if the view
        // model is gone. The flag linked to the token lets it notice a cancellation in the middle
        // of the file.
        QFuture<CsvOutcome> read = QtConcurrent::run([path, source, flag] { return readCsv(path, source, flag); });
        auto take = importwipe::taken(std::move(read));
        outcome = co_await std::move(take);
    }
    if (outcome.error) {
        // Rethrown just to single out a cancellation, which ends the run silently; other errors
        // fall through to failFileRead.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const ImportCancelled&) {
            co_return;
        } catch (...) {
        }
        if (self && !token.isCancelled()) self->failFileRead(outcome.error, generation);
        co_return;
    }
    // `self` must be tested before the next line, which reads m_generation through `this`.
    if (token.isCancelled() || !self) co_return;
    if (generation != m_generation) co_return;
    if (outcome.items.isEmpty()) {
        m_fileSlot.release(generation);
        setState(ImportState::error(ui("No valid passwords found in file")));
        co_return;
    }
    info(QStringLiteral("解析 CSV: %1 筆").arg(outcome.items.size()));
    // CSV rows have no groups. The empty list is fine because finishFileStage reads it only when
    // its last argument, `keepass`, is true.
    auto finish = finishFileStage(std::move(outcome.items), {}, std::move(existing), generation, token, false);
    co_await std::move(finish);
}

// ---- the KeePass road -----------------------------------------------------------------------------

void ImportVM::selectKdbxFile(const QString& path)
{
    // No new task starts here, so all three slots are cancelled directly. The new generation makes
    // late results of the previous run void while the screen waits for the password.
    m_importSlot.cancel();
    m_fileSlot.cancel();
    m_dupSlot.cancel();
    nextGeneration();
    m_matchedIds.clear();
    setParsingKdbx(false);
    // A password typed for another database is of no use for this one.
    wipeMasterPswd();
    m_kdbxPath = path;
    setState(ImportState::of(ImportState::Kind::enterPassword));
}

// Needs both a path from selectKdbxFile and a password that is not empty. The path is kept after
// the run, which lets retry() ask for the password again without choosing the file anew.
void ImportVM::unlockKdbx(const QList<PswdItem>& existing)
{
    if (!m_kdbxPath) {
        setState(ImportState::error(ui("No KDBX file selected")));
        return;
    }
    if (m_masterPswd.isEmpty()) {
        setState(ImportState::error(ui("Please enter master password")));
        return;
    }
    m_dupSlot.cancel();
    m_matchedIds.clear();
    setParsingKdbx(true);
    // The task gets separate storage, because it wipes its copy when the read ends while the field
    // may by then hold a password typed for a newer run.
    QString password = ownCopy(m_masterPswd);
    m_importSlot.cancel();
    const qint64 generation = nextGeneration();
    const CancelToken token = m_fileSlot.replace(generation);
    auto task = runKdbxFile(*m_kdbxPath, std::move(password), generation, existing, token);
    Q_UNUSED(task);
}

QCoro::Task<void> ImportVM::runKdbxFile(QString path, QString password, qint64 generation,
                                        QList<PswdItem> existing, CancelToken token)
{
    QPointer<ImportVM> self(this);
    // Whatever way the read ends, the password goes: this task's copy now, and the field the
    // user typed it into as long as it still belongs to this run.
    const auto parsingEnded = [&] {
        wipeText(password);
        if (self && generation == self->m_generation) self->wipeMasterPswd();
    };
    QList<KdbxEntry> entries;
    QList<ImportItem> items;
    // Runs parallel to `items`: groups[i] is the group of items[i]. Both must be appended
    // together, since finishFileStage pairs them by index.
    QStringList groups;
    // However this run ends (superseded after the read or while it builds the rows included), the
    // entries' secrets go; the rows that share them wipe them when they are the last holder.
    const auto dropSecrets = qScopeGuard([&] {
        for (KdbxEntry& e : entries) {
            wipeText(e.password);
            wipeText(e.notes);
        }
        wipeRows(items);
    });
    std::exception_ptr failure;
    try {
        auto acquire = ImportPhaseGate::shared().acquire(token);
        co_await std::move(acquire);
        GatePermit permit(ImportPhaseGate::shared());
        // Thrown rather than returned, so that a cancellation found at this or a later check
        // passes through the handler that wipes the password.
        if (token.isCancelled()) throw ImportCancelled();
        QFuture<ReadOutcome> reading = QtConcurrent::run([path] {
            ReadOutcome o;
            try {
                o.bytes = readFileCapped(path, ImportLimits::kdbxFileCap);
            } catch (...) {
                o.error = std::current_exception();
            }
            return o;
        });
        auto take = importwipe::taken(std::move(reading));
        ReadOutcome read = co_await std::move(take);
        // An error caught on the worker is raised again here, so read failures and parse failures
        // end in the same handlers.
        if (read.error) std::rethrow_exception(read.error);
        if (token.isCancelled()) throw ImportCancelled();
        auto parse = KdbxParser::parseEntries(std::move(read.bytes), password, token);
        entries = co_await std::move(parse);
        // Released as soon as parsing is done; building the rows below does not need the gate, and
        // another import may be waiting for it.
        permit.release();
        if (token.isCancelled()) throw ImportCancelled();
    } catch (const ImportCancelled&) {
        parsingEnded();
        co_return;
    } catch (...) {
        // Kept for after the handler, so that the password is wiped before the failure is shown.
        failure = std::current_exception();
    }
    parsingEnded();
    if (failure) {
        if (self && !token.isCancelled()) self->failFileRead(failure, generation);
        co_return;
    }
    if (!self || generation != m_generation) co_return;
    if (entries.isEmpty()) {
        m_fileSlot.release(generation);
        setParsingKdbx(false);
        setState(ImportState::error(ui("No valid passwords found in file")));
        co_return;
    }
    items.reserve(entries.size());
    groups.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Hands control back to the event loop at the start and then once per 1000 entries, which
        // keeps the screen responsive: 2500 entries yield at 0, 1000 and 2000. If the run has
        // ended meanwhile, the guard above wipes what was built.
        if (i % 1000 == 0) {
            auto check = yieldAndCheckRun(generation, token);
            if (!co_await std::move(check)) co_return;
        }
        const KdbxEntry& e = entries[i];
        // Skipped only when both are empty; an entry with just a password or just a username is
        // still offered.
        if (e.password.isEmpty() && e.username.isEmpty()) continue;
        ImportItem item;
        item.url = ImportRows::siteOf(e.url);
        item.title = e.title.isEmpty() ? ImportRows::siteLabel(item.url) : e.title;
        item.username = e.username;
        item.password = e.password;
        item.notes = e.notes;
        items.append(std::move(item));
        groups.append(e.group);
    }
    info(QStringLiteral("解析 KDBX: %1 筆").arg(entries.size()));
    // The rows share these strings by implicit sharing. Letting the entries go now leaves the rows
    // as holders, so that wiping the rows later can reach the text.
    for (KdbxEntry& e : entries) {
        wipeText(e.password);
        wipeText(e.notes);
    }
    entries.clear();
    auto finish = finishFileStage(std::move(items), std::move(groups), std::move(existing), generation, token, true);
    co_await std::move(finish);
}

// ---- shared stages ----------------------------------------------------------------------------------

QCoro::Task<bool> ImportVM::yieldAndCheckRun(qint64 generation, CancelToken token)
{
    // Taken before the suspension, as `this` may be gone afterwards. The final test reads `self`
    // first and m_generation last for the same reason.
    QPointer<ImportVM> self(this);
    co_await yieldNow();
    co_return self && !token.isCancelled() && self->m_generation == generation;
}

// Returns the ids of existing passwords related to the candidates. No value means that the run
// ended or the object is gone; an empty list means that nothing matched, and the run goes on.
QCoro::Task<std::optional<QStringList>> ImportVM::matchExistingByDomain(QList<PswdItem> existing, QStringList sites,
                                                                        QSet<QString> hostlessTitles,
                                                                        qint64 generation, CancelToken token)
{
    QPointer<ImportVM> self(this);
    QStringList urls;
    QStringList titles;
    urls.reserve(existing.size());
    titles.reserve(existing.size());
    for (const PswdItem& p : existing) {
        urls << p.url;
        titles << p.title;
    }
    // Lets the filter yield and ask whether the run still holds, so a match over a long list can
    // stop early. It goes through `self` because the object may disappear between two calls.
    std::function<QCoro::Task<bool>()> check = [self, generation, token]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        auto holds = self->yieldAndCheckRun(generation, token);
        co_return co_await std::move(holds);
    };
    auto filter = filterExistingByDomain(std::move(sites), std::move(urls), std::move(check), std::move(hostlessTitles),
                                         std::move(titles));
    const std::optional<QList<qsizetype>> positions = co_await std::move(filter);
    if (!positions || !self) co_return std::nullopt;
    QStringList ids;
    ids.reserve(positions->size());
    // `urls` and `titles` were filled in the order of `existing`, so a position from the filter is
    // also an index into this task's own copy of the list.
    for (qsizetype p : *positions) ids << existing[p].id;
    co_return ids;
}

QCoro::Task<void> ImportVM::finishFileStage(QList<ImportItem> items, QStringList groups, QList<PswdItem> existing,
                                            qint64 generation, CancelToken token, bool keepass)
{
    QPointer<ImportVM> self(this);
    QStringList sites;
    QSet<QString> hostlessTitles;
    sites.reserve(items.size());
    for (const ImportItem& i : items) {
        // A row without a site can only be matched by its title. The others are matched by site,
        // in lower case so that "Example.com" and "example.com" count as the same.
        if (i.url.isEmpty()) hostlessTitles.insert(i.title);
        else sites << i.url.toLower();
    }
    auto match = matchExistingByDomain(existing, std::move(sites), std::move(hostlessTitles), generation, token);
    const std::optional<QStringList> ids = co_await std::move(match);
    // Nothing has been published up to here, so a run that was superseded during the match leaves
    // no rows, tags or state behind.
    if (!ids || !self || generation != m_generation) co_return;
    if (keepass) {
        QStringList named;
        for (const QString& g : std::as_const(groups))
            if (!g.isEmpty()) named << g;
        if (!named.isEmpty()) {
            const QMap<QString, QString> tagIds = tags().ensureTags(named);
            // A row gets at most one tag, that of its group. Rows without a group, or whose group
            // has no id in the map, stay untagged.
            for (qsizetype i = 0; i < items.size(); ++i) {
                const QString& g = groups[i];
                if (!g.isEmpty() && tagIds.contains(g)) items[i].tags = QStringList{tagIds.value(g)};
            }
        }
    }
    // The file stage ends here and gives up its slot; the duplicate check that may follow uses a
    // slot of its own under the same generation.
    m_fileSlot.release(generation);
    setParsingKdbx(false);
    setItems(std::move(items));
    m_existingPswds = std::move(existing);
    if (!keepass)
        info(QStringLiteral("網域匹配 %1 筆現有密碼（現有 %2 筆）").arg(ids->size()).arg(m_existingPswds.size()));
    beginExactCheck(*ids, generation);
}

void ImportVM::beginExactCheck(const QStringList& ids, qint64 generation)
{
    // Without related passwords there is nothing to compare, so the check is left out and the
    // preview opens at once.
    if (ids.isEmpty()) {
        info(QStringLiteral("無網域匹配，直接進入預覽"));
        setState(ImportState::of(ImportState::Kind::preview));
        return;
    }
    // The ids, the state and the slot are set before the task is created, because the coroutine
    // runs at once up to its first suspension and may rely on them.
    m_matchedIds = ids;
    setState(ImportState::of(ImportState::Kind::checkingDuplicates));
    const CancelToken token = m_dupSlot.replace(generation);
    auto task = checkExactDuplicates(generation, token);
    Q_UNUSED(task);
}

// ---- leaving a run ---------------------------------------------------------------------------------

void ImportVM::skipExactCheck()
{
    // The generation does not move, as the parsed rows remain in use. The test of the state keeps
    // a late call from pulling a run that has already moved on, say to importing, back to the
    // preview.
    m_dupSlot.cancel();
    if (m_state.kind == ImportState::Kind::checkingDuplicates) setState(ImportState::of(ImportState::Kind::preview));
}

void ImportVM::reset()
{
    // Tasks are cancelled and the generation moved before anything is published, so no stage of
    // the old run can write into the cleared state. The last waiting notice is ended too.
    m_importSlot.cancel();
    m_fileSlot.cancel();
    m_dupSlot.cancel();
    nextGeneration();
    endServerWait();
    m_matchedIds.clear();
    m_existingPswds.clear();
    setState(ImportState::of(ImportState::Kind::selectSource));
    setItems({});
    setProgress(0);
    setCurrImportItem({});
    setSkippedExactDups(0);
    wipeMasterPswd();
    setParsingKdbx(false);
    setKdbxDisclaimerAgreed(false);
    m_kdbxPath.reset();
}

void ImportVM::leave()
{
    // Stored records stay stored; stopping between batches keeps the report exact (the answer of
    // the batch on its way still counts) and the next import of the file skips what is there.
    if (m_state.kind == ImportState::Kind::importing && m_importSlot.held) {
        // m_importStop is separate from the slot's token: the upload ends between batches while
        // its generation stays valid, so it can still publish its report. Calling reset() here
        // would discard that report.
        m_importStop.cancel();
        return;
    }
    reset();
}

// For KeePass the path and the agreed disclaimer are kept and only the password has to be typed
// again. The generation moves later, when unlockKdbx starts the new read.
void ImportVM::retry()
{
    if (m_selectedSource != ImportSource::keepass) {
        reset();
        return;
    }
    wipeMasterPswd();
    setParsingKdbx(false);
    setState(ImportState::of(ImportState::Kind::enterPassword));
}

#include "moc_ImportVM.cpp"
