#pragma once

// The note kind of the editor core (Markdown notes and spreadsheets alike): their draft keys,
// their close question in the notes view model, where their tabs go, and what a save of one
// deleted on another device says.

#include "Notes/NotesVM.h"
#include "Records/DraftMgr.h"
#include "Tabs/DetailTabType.h"

#include <QCoreApplication>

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
    static QString deletedSaveText(const Data& d)
    {
        // Short enough for a banner's two lines.
        return d.item.isSheet() ? QCoreApplication::translate("NotesVM", "Not saved: deleted elsewhere. Use Save as New Spreadsheet")
                                : QCoreApplication::translate("NotesVM", "Not saved: deleted elsewhere. Use Save as New Note");
    }
};
