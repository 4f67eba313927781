#pragma once

// The passwords section of the main window over the passwords view model: what the window's
// restore, closed-tab history and item links need of the section (the list and its load state,
// the tab lists, saving and reopening tabs, opening a link, group sizes, new-password tabs, a
// revision tab reopened after a restart).

#include "App/WindowSection.h"

#include <QObject>

class PswdsVM;

class PswdsSection final : public QObject, public WindowSection {
    Q_OBJECT
public:
    explicit PswdsSection(PswdsVM& vm, QObject* parent = nullptr);

    PswdsVM& viewModel() const { return m_vm; }

    Family family() const override { return Family::passwords; }
    DetailTabLists& lists() override;
    WindowSectionEvents& events() override { return m_events; }
    bool hasLoadedListOnce() const override;
    bool isLoading() const override;
    bool hasPerformedInitialLoad() const override;
    void initialLoadIfNeeded() override;
    int itemCount() const override;
    bool listsItem(const QString& fileId) const override;
    QSet<QString> allItemIds() const override;
    QSet<QString> absentKeptDrafts() const override;
    bool restoreTabs(PaneId pane, const QList<SavedTab>& tabs, const std::optional<QString>& selectedId) override;
    QList<SavedTab> savedTabs(PaneId pane) const override;
    void openItem(const QString& fileId) override;
    std::optional<DetailTabType> loadingRevisionTab(const QString& fileId) const override;
    QCoro::Task<std::optional<DetailTabType>> loadRevisionTab(QString fileId) override;
    int groupSize(const QString& rootDomain) const override;
    void retryFailedRestoredEditTabs() override;
    void openNewTab(PaneId pane) override;

private:
    PswdsVM& m_vm;
    WindowSectionEvents m_events;
    int m_count = 0;
};
