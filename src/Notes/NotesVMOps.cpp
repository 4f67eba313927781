// Do-nothing bodies of the note operations and tab transitions, so that the library links while
// they are being written. Each goes as its real body lands.

#include "Notes/NotesVM.h"

// Gives each operation a fixed, immediate answer without touching the network, the tabs or the
// drafts. Callers get the result they already handle for an operation that did not happen: an
// empty optional, false, a failed outcome or the data they passed in. The one body that changes
// state is cancelAllFetchTasks.
QCoro::Task<std::optional<NoteData>> NotesVM::loadNoteData(QString, std::optional<PlainMap>, bool)
{
    co_return std::nullopt;
}

// The overload that fetchAuthoritativeRemote calls with three arguments. The empty result makes
// that method return nullopt, and autoMergeVersionConflict then shows the conflict banner if the
// edit is still current.
QCoro::Task<std::optional<NoteData>> NotesVM::fetchNoteDetails(QString, std::optional<PlainMap>, std::function<bool()>,
                                                                CancelToken)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<NoteData>> NotesVM::fetchNoteDetails(QString, PlainMap)
{
    co_return std::nullopt;
}

std::optional<NoteData> NotesVM::parseNoteDetails(const PlainMap&, const NoteItem&, const std::optional<PlainMap>&)
{
    return std::nullopt;
}

std::optional<NoteData> NotesVM::parsePushedDetails(const WsMgr::DecResult&, const QString&, const NoteItem&)
{
    return std::nullopt;
}

void NotesVM::cancelDecryptRequest(const QString&) {}
void NotesVM::cancelRevisionDecryptRequest(const QString&) {}

// Empties both task tables together, so that neither keeps an entry for a fetch the other has
// dropped.
void NotesVM::cancelAllFetchTasks()
{
    m_pendingFetchTasks.clear();
    m_detailFetchTasks.clear();
}

void NotesVM::removePendingFetchTask(const QString&) {}
void NotesVM::cancelServerDecRequestTask(const QString&) {}
void NotesVM::cancelServerRevisionDecRequestTask(const QString&) {}

QCoro::Task<std::optional<NoteData>> NotesVM::createNote(QString, QString, std::optional<QString>, QStringList)
{
    co_return std::nullopt;
}

QCoro::Task<bool> NotesVM::deleteNote(QString)
{
    co_return false;
}

QCoro::Task<bool> NotesVM::exitShare(QString)
{
    co_return false;
}

QCoro::Task<bool> NotesVM::deleteItem(QString)
{
    co_return false;
}

// Returns the data unchanged, so updateTabData shows exactly what it was given.
NoteData NotesVM::withListShareFields(const NoteData& data) const
{
    return data;
}

bool NotesVM::isReadOnlyShare(const NoteData&) const
{
    return false;
}

// Answers unconfirmed, which claims neither that writing is allowed nor that it is refused.
QCoro::Task<SharedWritePermission> NotesVM::ensureSharedWritePermission(NoteItem)
{
    co_return SharedWritePermission::unconfirmed;
}

void NotesVM::refreshOpenTabShareFields() {}
void NotesVM::removeRevokedSharedNotes(const QStringList&) {}
void NotesVM::closeVanishedSharedNotes(const QSet<QString>&) {}
void NotesVM::dropKeptDraftsOfRevokedShares(const QSet<QString>&, const QSet<QString>&) {}

QCoro::Task<void> NotesVM::toggleCheckbox(QString, int, bool)
{
    co_return;
}

// Answers unverifiable, so a caller is not told that the save base was checked.
QCoro::Task<SaveBaseVerdict> NotesVM::saveBaseCheck(NoteData)
{
    co_return SaveBaseVerdict::unverifiable;
}

QCoro::Task<FileWriteOutcome> NotesVM::updateNote(NoteData, QString, QString)
{
    co_return FileWriteOutcome::failed();
}

// mergeAndResave takes this failure to its "Failed to update note" banner, provided the edit is
// still current, and leaves the editing base as it was.
QCoro::Task<NotesVM::NoteUpdateResult> NotesVM::writeNoteUpdate(NoteData, QString, QString, std::optional<QStringList>,
                                                                bool)
{
    co_return NoteUpdateResult::failure();
}

// Leaves the editing base alone, so after a merge conflict mergeAndResave finds the older version
// there and shows the conflict banner.
void NotesVM::applyRemoteUpdate(const QString&, const NoteData&, bool) {}

QCoro::Task<void> NotesVM::handleTabUpdate(QString, bool)
{
    co_return;
}

void NotesVM::updateNewNoteTab(const QString&, const std::optional<QString>&, const std::optional<bool>&) {}
void NotesVM::closeNewNoteTab(const QString&) {}
void NotesVM::convertNewNoteToDetail(const QString&, const NoteData&) {}
void NotesVM::convertEditToDetail(const NoteData&) {}
void NotesVM::switchTabToEdit(const QString&, const NoteData&) {}
void NotesVM::mergeDepartingSheet(const QString&, const NoteData&, const NoteData&, const QString&) {}

void NotesVM::openNote(const QString&, bool) {}
void NotesVM::retryTab(const QString&) {}
void NotesVM::retryFailedRestoredEditTabs() {}
void NotesVM::resolveLoadingTab(const QString&, const NoteItem&, const std::optional<NoteData>&) {}

// An empty list here and in savedSplitTabs means that there are no tabs to save.
QList<NotesVM::SavedTab> NotesVM::savedDetailTabs() const
{
    return {};
}

QList<NotesVM::SavedTab> NotesVM::savedSplitTabs() const
{
    return {};
}

bool NotesVM::restoreTab(const QList<SavedTab>&, const std::optional<QString>&)
{
    return false;
}

bool NotesVM::restoreTabs(const QList<SavedTab>&, const std::optional<QString>&)
{
    return false;
}

// Hands back the data as passed, with no draft text put into it.
NoteData NotesVM::restoreEditDraft(const NoteData& data)
{
    return data;
}
