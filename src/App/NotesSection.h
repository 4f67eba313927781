#pragma once

// The notes section of the main window over the notes view model: what the window's restore,
// closed-tab history and item links need of the section (the list and its load state, the tab
// lists, saving and reopening tabs, opening a link, a revision tab reopened after a restart).

#include "App/ItemWindowSection.h"
#include "Notes/NotesVM.h"

#include <QObject>

class NotesSection final : public ItemWindowSection<NotesVM> {
    Q_OBJECT
public:
    explicit NotesSection(NotesVM& vm, QObject* parent = nullptr) : ItemWindowSection(vm, &NotesVM::notesChanged, parent) {}

    Family family() const override { return Family::notes; }
    bool listsItem(const QString& fileId) const override;
    bool restoreTabs(PaneId pane, const QList<SavedTab>& tabs, const std::optional<QString>& selectedId) override;
    std::optional<DetailTabType> loadingRevisionTab(const QString& fileId) const override;
    QCoro::Task<std::optional<DetailTabType>> loadRevisionTab(QString fileId) override;
};
