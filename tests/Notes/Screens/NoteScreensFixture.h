#pragma once

// The note screens over the notes view model against the stand-in server and its Safe: the
// client's real keys, server client, unlock key, sealed drafts and local cache, on the virtual
// clock.

#include "NoteOpsFixture.h"

#include "Notes/Screens/NoteFormVM.h"

#include <memory>

namespace notescreenstest {

using namespace noteopstest;

class NoteScreensFixture : public NoteOpsFixture {
protected:
    void SetUp() override
    {
        NoteOpsFixture::SetUp();
        if (HasFatalFailure()) return;
        signIn();
        unlockForReal();
        if (HasFatalFailure()) return;
        serve({noteRecord("n1", "Plan", "line 1\nline 2", {"t1"}), noteRecord("n2", "Groceries", "milk")});
        safeMode("reply");
    }
    void TearDown() override
    {
        forms.clear();
        NoteOpsFixture::TearDown();
    }

    // The edit form of a listed note, as its edit tab shows it, on screen.
    NoteFormVM& editForm(const QString& id, PaneId pane = PaneId::left)
    {
        openInTab(id);
        const std::optional<NoteData> d = vm->tabNoteData(id);
        EXPECT_TRUE(d) << dump();
        vm->switchTabToEdit(id, d.value_or(NoteData{}));
        NoteFormVM::Inputs in;
        in.noteData = d;
        in.paneId = pane;
        in.detailTabId = QStringLiteral("note_") + id;
        in.onDismiss = [this] { ++dismissed; };
        return show(std::move(in));
    }
    // The form of a new-note tab, on screen.
    NoteFormVM& newForm(const QString& uuid = QStringLiteral("U1"))
    {
        if (!vm->hasNewNoteTab(uuid)) {
            NewTabState s = NewTabState::fresh();
            s.uuid = uuid;
            openTab(DetailTabType::newNote(s));
        }
        NoteFormVM::Inputs in;
        in.tabId = uuid;
        in.detailTabId = QStringLiteral("new_note_") + uuid;
        in.onDismiss = [this] { ++dismissed; };
        in.onSavedAndClose = [this](const DetailTabType& t) { savedAndClosed << t; };
        return show(std::move(in));
    }
    NoteFormVM& show(NoteFormVM::Inputs in)
    {
        forms.push_back(std::make_unique<NoteFormVM>(*vm, std::move(in), drafts.get()));
        forms.back()->appear();
        return *forms.back();
    }
    // Runs a save to its end (or until it stops travelling).
    void saveAndWait(NoteFormVM& form)
    {
        form.save();
        EXPECT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    }
    // The note's save met a server history that cannot be proved: the recovery entry holds the
    // server copy (with the tab's note but for the body and version) at the given trust.
    void enterRecovery(const QString& id, const QString& serverText, MetadataTrust trust, qint64 version = 1)
    {
        NoteData remote = *vm->tabNoteData(id);
        remote.content = serverText;
        remote.item.version = version;
        vm->enterChainRecovery(id, AuthoritativeRemote{remote, trust}, NoteChainRecovery::Reason::serverChainBroken);
    }
    std::optional<QVariantMap> storedDraft(const QString& key)
    {
        settleCache();
        return drafts->loadDraft(key);
    }
    static QString editKey(const QString& id) { return DraftMgr::noteEditKey(QStringLiteral("safe-1"), id); }
    static QString newKey(const QString& uuid) { return DraftMgr::noteKey(QStringLiteral("safe-1"), uuid); }
    // The body the stand-in's Safe reads from the record's newest version.
    static QString serverBody(const QString& id)
    {
        return writesState(id).value("body").toObject().value("note").toString();
    }
    static QJsonObject serverMeta(const QString& id) { return writesState(id).value("meta").toObject(); }

    std::vector<std::unique_ptr<NoteFormVM>> forms;
    int dismissed = 0;
    QList<DetailTabType> savedAndClosed;
};

}  // namespace notescreenstest
