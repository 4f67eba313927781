#include "History/RevisionPaneVM.h"

#include "Core/FileKeyMgr.h"
#include "Core/MsgPack.h"
#include "Net/API.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/AppLogger.h"

#include <QCoreApplication>

#include <sodium.h>

QString revisionText(const char* text)
{
    return QCoreApplication::translate("Revisions", text);
}

RevisionPaneVM::RevisionPaneVM(Inputs inputs, API* api, QObject* parent)
    : QObject(parent), m_in(std::move(inputs)), m_heldVersion(m_in.currentVersion), m_api(api), m_usesShared(api == nullptr)
{
}

RevisionPaneVM::~RevisionPaneVM() = default;

API* RevisionPaneVM::api() const
{
    return m_usesShared ? &API::shared() : m_api.data();
}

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
    const quint64 generation = ++m_loadGeneration;
    m_isLoading = true;
    m_errorMsg.reset();
    Q_EMIT changed();
    QPointer<RevisionPaneVM> self(this);
    API* client = api();
    if (!client) co_return;
    const QString fileId = m_in.fileId;
    APIResult<PlainRows> result = co_await client->fileRevisions(fileId, std::nullopt, true);
    // A newer load (a retry) or the pane's end makes this one moot.
    if (!self || generation != self->m_loadGeneration) co_return;
    if (!result.ok()) {
        m_errorMsg = result.error().textForm();
        m_isLoading = false;
        Q_EMIT changed();
        co_return;
    }
    QList<RevisionItem> list = RevisionItem::list(result.value());
    const auto newest =
        std::max_element(list.cbegin(), list.cend(), [](const RevisionItem& a, const RevisionItem& b) { return a.ver < b.ver; });
    if (newest != list.cend() && newest->ver > m_in.currentVersion) {
        m_in.currentVersion = newest->ver;
        m_in.currentUpdatedAt = newest->mtime;
    }
    const auto isCurr = [this](const RevisionItem& r) { return isCurrent(r); };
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
    Q_EMIT changed();
    const auto it = std::find_if(m_revisions.cbegin(), m_revisions.cend(), isCurr);
    selectRevision(*it);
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

void RevisionPaneVM::beginSelection(const RevisionItem& r)
{
    m_selected = r;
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
        if (!sealed || !id) continue;
        std::optional<PlainMap> body = self->openSealedMap(*sealed);
        if (!body) continue;
        bodies << FetchedBody{*id, std::move(*body)};
    }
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
    sodium_memzero(plain->data(), size_t(plain->size()));
    if (!unpacked) return std::nullopt;
    PlainValue value = MsgPack::toAny(*unpacked);
    PlainMap* map = value.mapPtr();
    if (!map) return std::nullopt;
    return std::move(*map);
}

RevisionPaneVM::RestoreArea RevisionPaneVM::restoreArea() const
{
    if (!m_selected || isCurrent(*m_selected)) return RestoreArea::none;
    if (!m_selected->isVerified) return RestoreArea::unverifiedHint;
    if (hasSelectedContent() && m_in.canRestore) return RestoreArea::button;
    return RestoreArea::none;
}

QString RevisionPaneVM::contentHeaderText() const
{
    if (!m_selected) return revisionText("Select a version");
    return revisionText("Version %1").arg(m_selected->ver);
}

QString RevisionPaneVM::compareHeaderText() const
{
    if (!m_selected) return revisionText("Diff");
    if (const std::optional<RevisionItem> prev = previousRevision())
        return revisionText("v%1 → v%2").arg(prev->ver).arg(m_selected->ver);
    return revisionText("Original");
}

#include "moc_RevisionPaneVM.cpp"
