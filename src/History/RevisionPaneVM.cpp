/*
 * Loads a file's version list, keeps one version selected, fetches and opens its sealed content,
 * and decides whether it can be restored. A load ends in takeList, which settles the current
 * version and the selection; choosing a version goes through beginSelection and then startFetch,
 * in that order, because the first clears the loading flag the second sets. Network calls are
 * coroutines that may resume after the model has gone or moved on, so they check a guarded pointer
 * and a generation or version id before touching state. The highest version heard of, compared
 * with the one that was current at the time of choosing, determines whether a restore asks first.
 */
#include "History/RevisionPaneVM.h"

#include "Core/FileKeyMgr.h"
#include "Core/MsgPack.h"
#include "Net/API.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/AppLogger.h"
#include "Tabs/DetailTabServices.h"

#include <QCoreApplication>

#include <sodium.h>

QString revisionText(const char* text)
{
    return QCoreApplication::translate("Revisions", text);
}

RevisionPaneVM::RevisionPaneVM(Inputs inputs, API* api, QObject* parent)
    : QObject(parent), m_in(std::move(inputs)), m_heldVersion(m_in.currentVersion), m_api(api), m_usesShared(api == nullptr)
{
    m_newestKnown = m_in.currentVersion;
}

RevisionPaneVM::~RevisionPaneVM() = default;

API* RevisionPaneVM::api() const
{
    // The flag separates "no client was given", which means the shared one, from a given client
    // that no longer exists. The latter yields null, which the callers check, rather than a silent
    // switch to the shared client.
    return m_usesShared ? &API::shared() : m_api.data();
}

// The previous version is the next entry, so this relies on a list running from newest to oldest;
// takeList does not sort it. In 5, 4, 3 the version before 4 is 3, while 3 and an unknown id have
// none.
std::optional<RevisionItem> RevisionPaneVM::previousRevisionOf(const RevisionItem& r) const
{
    for (qsizetype i = 0; i < m_revisions.size(); ++i) {
        if (m_revisions[i].id != r.id) continue;
        if (i + 1 >= m_revisions.size()) return std::nullopt;
        return m_revisions[i + 1];
    }
    return std::nullopt;
}

std::optional<RevisionItem> RevisionPaneVM::previousRevision() const
{
    return m_selected ? previousRevisionOf(*m_selected) : std::nullopt;
}

QCoro::Task<void> RevisionPaneVM::loadRevisions()
{
    co_await load(false);
}

QCoro::Task<void> RevisionPaneVM::load(bool following)
{
    // Each load takes a new number. If a retry starts load 2 while load 1 is travelling, the
    // answer to 1 finds the numbers differ and leaves everything to load 2.
    const quint64 generation = ++m_loadGeneration;
    // A follow keeps the shown list, its selection and its columns until the newer list is in.
    if (!following) {
        m_isLoading = true;
        m_errorMsg.reset();
        Q_EMIT changed();
    }
    // The model may be destroyed during the wait, so after it this pointer is tested before any
    // member is read.
    QPointer<RevisionPaneVM> self(this);
    API* client = api();
    if (!client) co_return;
    const QString fileId = m_in.fileId;
    APIResult<PlainRows> result = co_await client->fileRevisions(fileId, std::nullopt, true);
    // A newer load (a retry, a follow) or the pane's end makes this one moot.
    if (!self || generation != self->m_loadGeneration) co_return;
    if (!result.ok()) {
        if (following) {
            // The shown list stays; a restore still asks before writing over the newer version.
            logWarning(QStringLiteral("[RevisionPaneVM] 無法重新載入版本清單: ") + result.error().textForm());
            co_return;
        }
        m_errorMsg = result.error().textForm();
        m_isLoading = false;
        Q_EMIT changed();
        co_return;
    }
    takeList(RevisionItem::list(result.value()), following);
}

void RevisionPaneVM::takeList(QList<RevisionItem> list, bool following)
{
    const auto newest =
        std::max_element(list.cbegin(), list.cend(), [](const RevisionItem& a, const RevisionItem& b) { return a.ver < b.ver; });
    // The current version is only raised here. With 7 as current, a list reaching 9 makes it 9
    // with that entry's time; an empty list or one ending at 6 leaves 7.
    if (newest != list.cend() && newest->ver > m_in.currentVersion) {
        m_in.currentVersion = newest->ver;
        m_in.currentUpdatedAt = newest->mtime;
    }
    // Stays at the higher number when a version was announced that this list does not hold yet.
    m_newestKnown = std::max(m_newestKnown, m_in.currentVersion);
    const auto isCurr = [this](const RevisionItem& r) { return isCurrent(r); };
    // Puts in an entry for the current version when the list has none. The search at the end of
    // this method dereferences its result unchecked and depends on this.
    if (std::none_of(list.cbegin(), list.cend(), isCurr)) {
        RevisionItem current;
        current.id = RevisionItem::currentId;
        current.ver = m_in.currentVersion;
        current.mtime = m_in.currentUpdatedAt;
        current.isVerified = true;
        list.prepend(current);
    }
    m_revisions = std::move(list);
    m_isLoading = false;
    if (following && m_selected) {
        // The version the user looks at stays selected, with what was fetched for it, and still
        // counts as chosen against the list as it was then.
        const auto byId = [this](const RevisionItem& r) { return r.id == m_selected->id; };
        if (const auto same = std::find_if(m_revisions.cbegin(), m_revisions.cend(), byId); same != m_revisions.cend()) {
            // The entry is replaced by its fresh copy without a new selection, so a content fetch
            // under way for the same id still applies.
            m_selected = *same;
            Q_EMIT changed();
            return;
        }
        // An entry made up above carries currentId, so when a later list holds that version as a
        // record of its own, only the version number still matches.
        const auto byVer = [this](const RevisionItem& r) { return r.ver == m_selected->ver; };
        if (const auto same = std::find_if(m_revisions.cbegin(), m_revisions.cend(), byVer); same != m_revisions.cend()) {
            // beginSelection sets this mark to the version now current. If 5 was chosen while 7
            // was current and 8 arrives, it must stay 7, or restoring 5 would no longer ask.
            const qint64 chosenAgainst = m_chosenAgainst;
            selectRevision(*same);
            m_chosenAgainst = chosenAgainst;
            return;
        }
    }
    // Announced before selecting, so the view can leave its loading state and have its columns
    // ready.
    Q_EMIT changed();
    selectRevision(*std::find_if(m_revisions.cbegin(), m_revisions.cend(), isCurr));
}

void RevisionPaneVM::versionArrived(qint64 ver)
{
    if (ver <= m_newestKnown) return;
    // Recorded even when no reload follows below, since restoreSelected compares against it.
    // Repeated and older numbers have already been turned away.
    m_newestKnown = ver;
    // Before the first load there is nothing to follow; a failed list loads anew on "Try Again".
    if (m_loadGeneration == 0 || m_errorMsg) return;
    // A first load still travelling may have been answered before the version was written.
    const bool following = !m_isLoading;
    // The lambda captures nothing on purpose: captures would die with the temporary lambda at the
    // first suspension, while parameters live on in the coroutine's own frame.
    [](QPointer<RevisionPaneVM> self, bool following) -> QCoro::Task<void> {
        if (self) co_await self->load(following);
    }(QPointer<RevisionPaneVM>(this), following);
}

// Does nothing without a source or a callback. The signal may fire for unrelated items, which is
// harmless because versionArrived ignores numbers it already knows.
void RevisionPaneVM::follow(DetailItemsVM* items, std::function<std::optional<qint64>()> listedVersion)
{
    if (!items || !listedVersion) return;
    connect(items, &DetailItemsVM::listedItemsChanged, this, [this, listedVersion = std::move(listedVersion)] {
        if (const std::optional<qint64> ver = listedVersion()) versionArrived(*ver);
    });
}

void RevisionPaneVM::startLoad()
{
    [](QPointer<RevisionPaneVM> self) -> QCoro::Task<void> {
        if (self) co_await self->loadRevisions();
    }(QPointer<RevisionPaneVM>(this));
}

void RevisionPaneVM::selectAt(qsizetype index)
{
    if (index < 0 || index >= m_revisions.size()) return;
    selectRevision(m_revisions[index]);
}

// Resets the content flag because a fetch for the version selected before is abandoned; its answer
// will not clear the flag itself.
void RevisionPaneVM::beginSelection(const RevisionItem& r)
{
    m_selected = r;
    m_chosenAgainst = m_in.currentVersion;
    m_isLoadingContent = false;
}

void RevisionPaneVM::startFetch(const RevisionItem& r, const QStringList& ids, QString logPrefix, ApplyFetched apply)
{
    m_isLoadingContent = true;
    runFetch(QPointer<RevisionPaneVM>(this), QPointer<API>(api()), r.id, ids, std::move(logPrefix), std::move(apply));
}

QCoro::Task<void> RevisionPaneVM::runFetch(QPointer<RevisionPaneVM> self, QPointer<API> api, QString revisionId,
                                           QStringList ids, QString logPrefix, ApplyFetched apply)
{
    if (!api) co_return;
    APIResult<PlainRows> result = co_await api->fileReqEncRevisionData(ids);
    // An answer for a version no longer selected is dropped with the loading flag untouched, as
    // that flag now belongs to the newer selection.
    if (!self || !self->m_selected || self->m_selected->id != revisionId) co_return;
    if (!result.ok()) {
        logError(logPrefix + result.error().textForm());
        self->m_isLoadingContent = false;
        Q_EMIT self->changed();
        co_return;
    }
    QList<FetchedBody> bodies;
    for (const PlainMap& record : result.value()) {
        const std::optional<QByteArray> sealed = plainBytes(record, QStringLiteral("data_enc"));
        const std::optional<QString> id = plainText(record, QStringLiteral("revision_id"));
        // Incomplete records and those that fail to open are skipped, so the callback may get
        // fewer bodies than ids, or none, and has to match them by id and not by position.
        if (!sealed || !id) continue;
        std::optional<PlainMap> body = self->openSealedMap(*sealed);
        if (!body) continue;
        bodies << FetchedBody{*id, std::move(*body)};
    }
    // Applied before the flag falls and changed is sent, so the view finds the content in place
    // when it refreshes.
    apply(bodies);
    self->m_isLoadingContent = false;
    Q_EMIT self->changed();
}

std::optional<PlainMap> RevisionPaneVM::openSealedMap(const QByteArray& sealed) const
{
    const std::optional<QByteArray> fileKey = plainBytes(m_in.fileKeyData, QStringLiteral("fk"));
    if (!fileKey) return std::nullopt;
    // Without the older form's nonce only the current sealed form can open; a nonce that nothing
    // was sealed under makes the older form's attempt fail its authentication.
    const QByteArray nonce = plainBytes(m_in.fileKeyData, QStringLiteral("nd"))
                                 .value_or(QByteArray(crypto_secretbox_NONCEBYTES, '\0'));
    std::optional<QByteArray> plain = FileKeyMgr::shared().decryptData(sealed, *fileKey, nonce);
    if (!plain || !MsgPack::precheck(*plain, true)) return std::nullopt;
    const std::optional<PlainValue> unpacked = Tervin::unpack(*plain);
    // Done before the unpack result is checked, so the decrypted bytes are wiped whether or not
    // unpacking worked.
    sodium_memzero(plain->data(), size_t(plain->size()));
    if (!unpacked) return std::nullopt;
    PlainValue value = MsgPack::toAny(*unpacked);
    PlainMap* map = value.mapPtr();
    if (!map) return std::nullopt;
    // The pointer refers into the local value, so the map is moved out before that value goes
    // away.
    return std::move(*map);
}

// The order matters: the current version offers nothing, an unverified one gets the hint even when
// its content is loaded, and the button needs both content and permission. restoreSelected and
// answerRestoreQuestion use the same test as their gate.
RevisionPaneVM::RestoreArea RevisionPaneVM::restoreArea() const
{
    if (!m_selected || isCurrent(*m_selected)) return RestoreArea::none;
    if (!m_selected->isVerified) return RestoreArea::unverifiedHint;
    if (hasSelectedContent() && m_in.canRestore) return RestoreArea::button;
    return RestoreArea::none;
}

void RevisionPaneVM::restoreSelected()
{
    if (restoreArea() != RestoreArea::button) return;
    // If 5 was chosen while 7 was current and 8 has since been heard of, 8 > 7 holds and the
    // question is asked; without a newer version the restore goes ahead directly.
    if (m_newestKnown > m_chosenAgainst) {
        m_restoreQuestion = revisionText("Version %1 was saved after you chose version %2. Restoring version %2 "
                                         "replaces it as the current version.")
                                .arg(m_newestKnown)
                                .arg(m_selected->ver);
        Q_EMIT restoreQuestionAsked();
        return;
    }
    handOverRestore();
}

void RevisionPaneVM::answerRestoreQuestion(bool goOn)
{
    // An empty text means no question is pending. The view may answer twice, once for the button
    // and once for closing, and only the first counts.
    if (m_restoreQuestion.isEmpty()) return;
    m_restoreQuestion.clear();
    // Checked again because the selection or its content may have changed while the question was
    // open.
    if (goOn && restoreArea() == RestoreArea::button) handOverRestore();
}

QString RevisionPaneVM::contentHeaderText() const
{
    if (!m_selected) return revisionText("Select a version");
    return revisionText("Version %1").arg(m_selected->ver);
}

QString RevisionPaneVM::compareHeaderText() const
{
    if (!m_selected) return revisionText("Diff");
    // Names the neighbour in the list, whose number need not be one lower: with 5 and 3 listed,
    // the header for 5 reads "v3 → v5". The oldest entry has no neighbour and is labelled
    // "Original".
    if (const std::optional<RevisionItem> prev = previousRevision())
        return revisionText("v%1 → v%2").arg(prev->ver).arg(m_selected->ver);
    return revisionText("Original");
}

#include "moc_RevisionPaneVM.cpp"
