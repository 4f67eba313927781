#pragma once

// The passwords section of the main window over the passwords view model: what the window's
// restore, closed-tab history and item links need of the section (the list and its load state,
// the tab lists, saving and reopening tabs, opening a link, group sizes, new-password tabs, a
// revision tab reopened after a restart).

#include "App/ItemWindowSection.h"
#include "Passwords/PswdsVM.h"

#include <QObject>

class PswdsSection final : public ItemWindowSection<PswdsVM> {
    Q_OBJECT
public:
    explicit PswdsSection(PswdsVM& vm, QObject* parent = nullptr) : ItemWindowSection(vm, &PswdsVM::pswdsChanged, parent) {}

    Family family() const override { return Family::passwords; }
    bool listsItem(const QString& fileId) const override;
    bool restoreTabs(PaneId pane, const QList<SavedTab>& tabs, const std::optional<QString>& selectedId) override;
    std::optional<DetailTabType> loadingRevisionTab(const QString& fileId) const override;
    QCoro::Task<std::optional<DetailTabType>> loadRevisionTab(QString fileId) override;
    int groupSize(const QString& rootDomain) const override;
    void openNewTab(PaneId pane) override;
};
