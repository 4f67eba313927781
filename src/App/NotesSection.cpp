/*
 * Answers the main window's requests about notes by asking the notes view model and wrapping
 * listed or loaded notes as tabs.
 */
#include "App/NotesSection.h"

#include <QPointer>

bool NotesSection::listsItem(const QString& fileId) const
{
    return m_vm.listedNote(fileId).has_value();
}

bool NotesSection::restoreTabs(PaneId pane, const QList<SavedTab>& tabs, const std::optional<QString>& selectedId)
{
    return pane == PaneId::left ? m_vm.restoreTab(tabs, selectedId) : m_vm.restoreTabs(tabs, selectedId);
}

std::optional<DetailTabType> NotesSection::loadingRevisionTab(const QString& fileId) const
{
    const std::optional<NoteItem> item = m_vm.listedNote(fileId);
    if (!item) return std::nullopt;
    return DetailTabType::loadingRevisionNote(*item);
}

QCoro::Task<std::optional<DetailTabType>> NotesSection::loadRevisionTab(QString fileId)
{
    // The view model may be destroyed while the load is suspended; the guarded pointer then reads
    // null, and the result is dropped like a failed load.
    QPointer<NotesVM> vm(&m_vm);
    const std::optional<NoteData> data = co_await m_vm.loadNoteData(fileId);
    if (!vm || !data) co_return std::nullopt;
    co_return DetailTabType::revisionNote(*data);
}

#include "moc_NotesSection.cpp"
