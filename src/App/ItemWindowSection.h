#pragma once

// What the notes and passwords sections of the main window share over their item view model:
// the list's load state and item count, the tab lists and their saved records, the kept drafts
// of items the list lacks, opening an item from a link, and the retry of restored edit tabs. A
// section derives from ItemWindowSection<its view model> and adds what is its kind's own.

#include "App/WindowSection.h"

#include <QObject>
#include <QSet>
#include <QString>

template <class VM>
class ItemWindowSection : public QObject, public WindowSection {
public:
    VM& viewModel() const { return m_vm; }

    DetailTabLists& lists() override { return m_vm.lists(); }
    WindowSectionEvents& events() override { return m_events; }
    bool hasLoadedListOnce() const override { return m_vm.hasLoadedListOnce(); }
    bool isLoading() const override { return m_vm.isLoading(); }
    bool hasPerformedInitialLoad() const override { return m_vm.hasPerformedInitialLoad(); }
    void initialLoadIfNeeded() override { m_vm.initialLoadIfNeeded(); }
    int itemCount() const override { return int(m_vm.items().size()); }
    QSet<QString> allItemIds() const override
    {
        QSet<QString> ids;
        for (const auto& item : m_vm.allItems()) ids.insert(item.id);
        return ids;
    }
    QSet<QString> absentKeptDrafts() const override
    {
        QSet<QString> ids;
        for (auto it = m_vm.absentKeptDrafts().cbegin(); it != m_vm.absentKeptDrafts().cend(); ++it) ids.insert(it.key());
        return ids;
    }
    QList<SavedTab> savedTabs(PaneId pane) const override
    {
        return pane == PaneId::left ? m_vm.savedDetailTabs() : m_vm.savedSplitTabs();
    }
    void openItem(const QString& fileId) override { m_vm.openItem(fileId, false); }
    void retryFailedRestoredEditTabs() override { m_vm.retryFailedRestoredEditTabs(); }

protected:
    // `itemsChanged`: the view model's signal that its list changed.
    ItemWindowSection(VM& vm, void (VM::*itemsChanged)(), QObject* parent) : QObject(parent), m_vm(vm)
    {
        QObject::connect(&m_vm, itemsChanged, this, [this] {
            const int count = itemCount();
            if (count != m_count) {
                m_count = count;
                Q_EMIT m_events.itemCountChanged();
            }
            Q_EMIT m_events.itemsChanged();
        });
        QObject::connect(&m_vm, &VM::hasLoadedListOnceChanged, this, [this] {
            if (m_vm.hasLoadedListOnce()) Q_EMIT m_events.listLoadedOnce();
        });
    }

    VM& m_vm;

private:
    WindowSectionEvents m_events;
    int m_count = 0;
};
