#pragma once

// The password kind of the editor core: its draft keys, its close question in the passwords view
// model, where its tabs go (a saved password routes as the view model decides), and what a save
// of one deleted on another device says.

#include "Passwords/PswdsVM.h"
#include "Records/DraftMgr.h"
#include "Tabs/DetailTabType.h"

#include <QCoreApplication>

struct PswdEditorKind {
    using VM = PswdsVM;
    using Data = PswdData;
    static QString editDraftKey(const QString& safeId, const QString& id) { return DraftMgr::pswdEditKey(safeId, id); }
    static QString newDraftKey(const QString& safeId, const QString& uuid) { return DraftMgr::pswdKey(safeId, uuid); }
    static bool closeQuestionShown(const VM& vm) { return vm.showNewPswdCloseConfirm(); }
    static void leaveEdit(VM& vm, const Data& d) { vm.convertEditToDetail(d); }
    static void closeNewTab(VM& vm, const QString& uuid) { vm.closeNewPswdTab(uuid); }
    static void showSavedEdit(VM& vm, const Data& saved) { vm.routeAfterSave(std::nullopt, saved); }
    static void showCreated(VM& vm, const QString& uuid, const Data& created) { vm.routeAfterSave(uuid, created); }
    static void addBaseFields(QVariantMap& record, const Data& base)
    {
        record.insert(QStringLiteral("baseTitle"), base.item.title);
        record.insert(QStringLiteral("baseUrl"), base.item.url);
        record.insert(QStringLiteral("baseUsername"), base.item.username);
        record.insert(QStringLiteral("basePassword"), base.password);
        record.insert(QStringLiteral("baseNotes"), base.notes);
        record.insert(QStringLiteral("baseTags"), base.item.tags);
    }
    static DetailTabType savedTab(const Data& d) { return DetailTabType::pswd(d); }
    static QString deletedSaveText(const Data&)
    {
        return QCoreApplication::translate("PswdsVM", "Not saved: deleted elsewhere. Use Save as New Password");
    }
};
