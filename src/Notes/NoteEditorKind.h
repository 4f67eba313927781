#pragma once

// The note kind of the editor core (Markdown notes and spreadsheets alike): their draft keys,
// their close question in the notes view model and where their tabs go.

#include "Notes/NotesVM.h"
#include "Records/DraftMgr.h"
#include "Tabs/DetailTabType.h"

struct NoteEditorKind {
    using VM = NotesVM;
    using Data = NoteData;
    static QString editDraftKey(const QString& safeId, const QString& id) { return DraftMgr::noteEditKey(safeId, id); }
    static QString newDraftKey(const QString& safeId, const QString& uuid) { return DraftMgr::noteKey(safeId, uuid); }
    static bool closeQuestionShown(const VM& vm) { return vm.showNewNoteCloseConfirm(); }
    static void leaveEdit(VM& vm, const Data& d) { vm.convertEditToDetail(d); }
    static void closeNewTab(VM& vm, const QString& uuid) { vm.closeNewNoteTab(uuid); }
    static void showSavedEdit(VM& vm, const Data& saved) { vm.convertEditToDetail(saved); }
    static void showCreated(VM& vm, const QString& uuid, const Data& created) { vm.convertNewNoteToDetail(uuid, created); }
    static void addBaseFields(QVariantMap& record, const Data& base)
    {
        record.insert(QStringLiteral("baseTitle"), base.item.title);
        record.insert(QStringLiteral("baseContent"), base.content);
        record.insert(QStringLiteral("baseTags"), base.item.tags);
    }
    static DetailTabType savedTab(const Data& d) { return DetailTabType::note(d); }
};
