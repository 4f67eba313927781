#include "App/NotesSection.h"

#include "Notes/NotesVM.h"

#include <QPointer>

NotesSection::NotesSection(NotesVM& vm, QObject* parent) : QObject(parent), m_vm(vm)
{
    connect(&m_vm, &NotesVM::notesChanged, this, [this] {
        const int count = itemCount();
        if (count != m_count) {
            m_count = count;
            Q_EMIT m_events.itemCountChanged();
        }
        Q_EMIT m_events.itemsChanged();
    });
    connect(&m_vm, &NotesVM::hasLoadedListOnceChanged, this, [this] {
        if (m_vm.hasLoadedListOnce()) Q_EMIT m_events.listLoadedOnce();
    });
}

DetailTabLists& NotesSection::lists()
{
    return m_vm.lists();
}

bool NotesSection::hasLoadedListOnce() const
{
    return m_vm.hasLoadedListOnce();
}

bool NotesSection::isLoading() const
{
    return m_vm.isLoading();
}

bool NotesSection::hasPerformedInitialLoad() const
{
    return m_vm.hasPerformedInitialLoad();
}

void NotesSection::initialLoadIfNeeded()
{
    m_vm.initialLoadIfNeeded();
}

int NotesSection::itemCount() const
{
    return int(m_vm.notes().size());
}

bool NotesSection::listsItem(const QString& fileId) const
{
    return m_vm.listedNote(fileId).has_value();
}

QSet<QString> NotesSection::allItemIds() const
{
    QSet<QString> ids;
    for (const NoteItem& n : m_vm.allNotes()) ids.insert(n.id);
    return ids;
}

QSet<QString> NotesSection::absentKeptDrafts() const
{
    QSet<QString> ids;
    for (auto it = m_vm.absentKeptDrafts().cbegin(); it != m_vm.absentKeptDrafts().cend(); ++it) ids.insert(it.key());
    return ids;
}

bool NotesSection::restoreTabs(PaneId pane, const QList<SavedTab>& tabs, const std::optional<QString>& selectedId)
{
    return pane == PaneId::left ? m_vm.restoreTab(tabs, selectedId) : m_vm.restoreTabs(tabs, selectedId);
}

QList<WindowSection::SavedTab> NotesSection::savedTabs(PaneId pane) const
{
    return pane == PaneId::left ? m_vm.savedDetailTabs() : m_vm.savedSplitTabs();
}

void NotesSection::openItem(const QString& fileId)
{
    m_vm.openNote(fileId, false);
}

std::optional<DetailTabType> NotesSection::loadingRevisionTab(const QString& fileId) const
{
    const std::optional<NoteItem> item = m_vm.listedNote(fileId);
    if (!item) return std::nullopt;
    return DetailTabType::loadingRevisionNote(*item);
}

QCoro::Task<std::optional<DetailTabType>> NotesSection::loadRevisionTab(QString fileId)
{
    QPointer<NotesVM> vm(&m_vm);
    const std::optional<NoteData> data = co_await m_vm.loadNoteData(fileId);
    if (!vm || !data) co_return std::nullopt;
    co_return DetailTabType::revisionNote(*data);
}

void NotesSection::retryFailedRestoredEditTabs()
{
    m_vm.retryFailedRestoredEditTabs();
}

#include "moc_NotesSection.cpp"
