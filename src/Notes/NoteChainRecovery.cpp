// The proof of a revision chain and the recovery of a note whose chain cannot be proved.

#include "Notes/NotesVM.h"

#include "Notes/NotesVMParts.h"

using namespace notes;

namespace NoteChainRecovery {

QString reasonName(Reason r)
{
    return {};
}

std::optional<Reason> reasonFromName(const QString& name)
{
    return std::nullopt;
}

std::optional<QList<Row>> rows(const std::vector<PlainMap>& maps)
{
    return std::nullopt;
}

bool isChainComplete(qint64 base, qint64 server, const QList<Row>& rows)
{
    return false;
}

QString conflictCopyTitle(const QString& title, const QDateTime& at, const QTimeZone& timeZone)
{
    return title;
}

}  // namespace NoteChainRecovery

const QSet<NoteChainRecovery::Reason>& NotesVM::retryableChainReasons()
{
    static const QSet<NoteChainRecovery::Reason> reasons{NoteChainRecovery::Reason::clientChainIncomplete,
                                                          NoteChainRecovery::Reason::resultMismatch};
    return reasons;
}

NotesVM::ReplayResult NotesVM::replayRevisionChain(const QString& baseContent, qint64 baseVersion,
                                                   const NoteData& remote, const Rows& rows,
                                                   std::optional<bool> chainOk, const QByteArray& fileKey,
                                                   const QByteArray& nonce) const
{
    return NoteChainRecovery::Reason::decryptFailed;
}

std::optional<NotesVM::MergeContext> NotesVM::captureMergeContext(const QString& fileId)
{
    return std::nullopt;
}

bool NotesVM::isMergeContextCurrent(const MergeContext& context, const QString& fileId) const
{
    return false;
}

bool NotesVM::trustBlocked(const QString& stage, const QString& fileId, MetadataTrust snapshot, bool isDecFailed) const
{
    return true;
}

QCoro::Task<bool> NotesVM::saveDraftAsConflictCopy(QString fileId, QString title, QString content, QStringList tags)
{
    co_return false;
}

std::optional<NoteData> NotesVM::trustedChainRecoveryRemote(const QString& fileId) const
{
    return std::nullopt;
}

std::optional<NoteData> NotesVM::discardDraftForChainRecovery(const QString& fileId)
{
    return std::nullopt;
}
