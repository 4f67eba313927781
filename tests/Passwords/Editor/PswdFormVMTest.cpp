// The password editor's state against the stand-in server and Safe: dirty tracking, the save
// guard, edits typed while a save travels, drafts written, restored after a restart and
// confirmed, the close paths with their question, the website field's normalisation and link
// check, and secrets that never reach a log line or a file in clear.

#include "PswdEditorFixture.h"

#include "Platform/UserDefaults.h"
#include "Tabs/TabNotifications.h"

#include <QDirIterator>
#include <QFile>

namespace pswdeditortest {
namespace {

// Adds nothing to the fixture; the tests take everything from it. The references that editForm()
// and newForm() return point into `forms`, so they stay valid while more forms are opened and
// dangle once `forms` is cleared.
class PswdFormVMTest : public PswdEditorFixture {};

}  // namespace

// One table run over a single new-password form, then an edit of p1. hasChanges() compares the
// fields with the base, while canSave() also needs a title that is not blank, so a password or a
// tag alone makes the form dirty but not savable.
TEST_F(PswdFormVMTest, ChangesAndWhatCanBeSaved)
{
    struct Case {
        const char* name;
        QString title, url, username, password, notes;
        QStringList tags;
        bool hasChanges, canSave;
    };
    // A no-break space counts as blank in a title, just like a space or a tab, while a line feed
    // counts as content. A plain QString::trimmed() check would strip the line feed too and fail
    // the "\n" row.
    const QString nbsp = QStringLiteral("\u00a0");
    const Case cases[] = {
        {"nothing typed", "", "", "", "", "", {}, false, false},
        {"spaces only", "   ", "", "", "", "", {}, true, false},
        {"tab and no-break space", "\t" + nbsp, "", "", "", "", {}, true, false},
        {"a letter between spaces", " a ", "", "", "", "", {}, true, true},
        {"a line break is content", "\n", "", "", "", "", {}, true, true},
        {"only the password", "", "", "", "pw", "", {}, true, false},
        {"only a tag", "", "", "", "", "", {"t1"}, true, false},
    };
    PswdFormVM& form = newForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets all six fields, so nothing typed for the row before can leak into the
        // expected result of this one.
        form.setTitle(c.title);
        form.setUrl(c.url);
        form.setUsername(c.username);
        form.setPassword(c.password);
        form.setNotes(c.notes);
        form.setTags(c.tags);
        EXPECT_EQ(form.hasChanges(), c.hasChanges);
        EXPECT_EQ(form.canSave(), c.canSave);
        // newForm() appends its tab to the left pane, so last() is the tab of this form. The flag
        // on the tab has to move in both directions, as the first row expects false and later ones
        // true.
        EXPECT_EQ(vm->detailTabs().last().newTab()->hasUnsavedChanges, c.hasChanges) << "the tab strip follows";
    }
    // A blank title sends nothing.
    form.setTitle(QStringLiteral("  "));
    // The last row left the tag "t1" in place, so the form does have changes here and the blank
    // title is what stops the save. The refusal is immediate, which is why nothing has to be
    // driven before the checks.
    form.beginSave();
    EXPECT_FALSE(form.isSaving());
    EXPECT_EQ(asked("file_add"), 0);

    // In an edit, tags in another order are a change; back to the base is none, and drops the draft.
    PswdFormVM& edit = editForm(QStringLiteral("p1"));
    EXPECT_FALSE(edit.hasChanges());
    EXPECT_EQ(edit.baseline().tags, QStringList{"t1"});
    edit.setTags({"t1", "t2"});
    edit.setTags({"t2", "t1"});
    EXPECT_TRUE(edit.hasChanges());
    EXPECT_TRUE(vm->editingHasChanges(QStringLiteral("p1")));
    // The live values in the view model keep the tags in the order they were set, not sorted. The
    // restored form and a second editor of the same password read their values from such shared
    // state.
    EXPECT_EQ(vm->editingLive().value(QStringLiteral("p1")).tags, (QStringList{"t2", "t1"}));
    EXPECT_TRUE(storedDraft(editKey(QStringLiteral("p1"))));
    // Going back to the base value has to undo three things together: the form's own dirty state,
    // the view model's flag for p1 and the draft. A draft left behind would bring the abandoned
    // tags back the next time the editor opens.
    edit.setTags({"t1"});
    EXPECT_FALSE(edit.hasChanges());
    EXPECT_FALSE(vm->editingHasChanges(QStringLiteral("p1")));
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("p1"))));
    // Texts compare exactly: a trailing space and another case are changes.
    edit.setUsername(QStringLiteral("olive "));
    // The comparison looks at the raw text even though a save trims the username, so "olive " is
    // dirty against "olive" although both would be written the same way.
    EXPECT_TRUE(edit.hasChanges());
    edit.setUsername(QStringLiteral("Olive"));
    EXPECT_TRUE(edit.hasChanges());
}

// A prefill acts as the base of the new tab. Its title and link are compared against what the tab
// was opened with, not against empty fields, so an untouched prefilled tab can close without a
// question and leaves no draft.
TEST_F(PswdFormVMTest, APrefilledNewTabIsCleanUntilAValueDiffers)
{
    PswdFormVM& form = newForm(QStringLiteral("P1"), QStringLiteral("Shop"), QStringLiteral("shop.example"));
    EXPECT_EQ(form.title(), QStringLiteral("Shop"));
    EXPECT_EQ(form.url(), QStringLiteral("shop.example"));
    EXPECT_FALSE(form.hasChanges());
    EXPECT_FALSE(storedDraft(newKey(QStringLiteral("P1")))) << "no draft for a prefill";
    form.setTitle(QStringLiteral("Shop 2"));
    EXPECT_TRUE(storedDraft(newKey(QStringLiteral("P1"))));
    form.setTitle(QStringLiteral("Shop"));
    EXPECT_FALSE(form.hasChanges()) << "typing the prefill back makes it clean";
    EXPECT_FALSE(storedDraft(newKey(QStringLiteral("P1"))));
}

// Repeated saves with nothing typed in between are dropped, whichever way the first one was
// started. The next test covers the other case, where typing between the two calls makes the
// second one count.
TEST_F(PswdFormVMTest, ASecondSaveWhileOneTravelsSendsNothing)
{
    struct Case {
        const char* name;
        bool newPswd;
        bool viaQuestion;
    };
    const Case cases[] = {{"edit, save twice", false, false},
                          {"edit, question then save", false, true},
                          {"new password, save twice", true, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh uuid per round, used by the new-password row. The number also goes into the
        // title and password below, so a later round on p1 differs from what the earlier round
        // saved and really has something to send.
        const QString uuid = QStringLiteral("G%1").arg(++n);
        PswdFormVM& form = c.newPswd ? newForm(uuid) : editForm(QStringLiteral("p1"));
        form.setTitle(QStringLiteral("Title %1").arg(n));
        form.setPassword(QStringLiteral("pw %1").arg(n));
        // The request counters run on through the rounds, so the checks below compare with the
        // count taken just before this save.
        const int updates = asked("file_update");
        const int adds = asked("file_add");
        if (c.viaQuestion) {
            form.requestClose();
            ASSERT_TRUE(form.showCloseConfirm());
            form.answerSave();
        } else {
            form.beginSave();
        }
        // Without this check the two extra beginSave() calls could run after a finished save and
        // would show nothing about a save that is still travelling.
        ASSERT_TRUE(form.isSaving()) << "the save is on its way";
        form.beginSave();
        form.beginSave();
        EXPECT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        EXPECT_EQ(asked("file_update") - updates, c.newPswd ? 0 : 1);
        EXPECT_EQ(asked("file_add") - adds, c.newPswd ? 1 : 0);
        // The forms go before the next round, which makes `form` dangle from here on. Ending the
        // edit of p1 then drops its live values, so the next round's editor starts from the saved
        // copy rather than from this round's typing.
        forms.clear();
        vm->endEditing(QStringLiteral("p1"));
    }
}

// Typed while a save travels and saved again at once: the second save waits for the first and
// then writes what was typed, on top of the version the first one wrote.
TEST_F(PswdFormVMTest, ASecondSaveWhileOneTravelsWritesWhatWasTypedOnceTheFirstHasLanded)
{
    PswdFormVM& form = editForm(QStringLiteral("p1"));
    form.setPassword(QStringLiteral("first"));
    const int updates = asked("file_update");
    form.beginSave();
    ASSERT_TRUE(form.isSaving());
    // Typing after beginSave() is what makes the next save more than a repeat: the form now
    // differs from what the first save carries.
    form.setPassword(QStringLiteral("second"));
    form.beginSave();
    // The third call finds a save already waiting and adds no further one. The expected total is
    // therefore two updates, one for "first" and one for "second", not three.
    form.beginSave();
    ASSERT_TRUE(form.isSaving()) << "the second save waits";
    // isSaving() has to stay true across the gap between the two saves. If it dropped after the
    // first one landed, this wait would end early and the count below would be one.
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(asked("file_update") - updates, 2);
    EXPECT_EQ(serverBody(QStringLiteral("p1")).value("password").toString(), QStringLiteral("second"));
    // The record starts at version 1; the first save writes 2 and the waiting one builds on that
    // and writes 3. Had the second save still been based on version 1, it would not follow on from
    // the first.
    EXPECT_EQ(serverVersion(QStringLiteral("p1")), 3) << dump();
    // Everything typed is written: the edit is over and its draft gone.
    EXPECT_FALSE(vm->hasEditTab(QStringLiteral("p1")));
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("p1"))));
}

// A save sends a snapshot taken when it starts. When it lands, the snapshot becomes the new base
// and the fields are left alone, so whatever was typed in the meantime shows up as a change
// against the version just written.
TEST_F(PswdFormVMTest, EditsTypedDuringASaveStayInTheEditorAndTheDraft)
{
    PswdFormVM& form = editForm(QStringLiteral("p1"));
    form.setPassword(QStringLiteral("sent-pw"));
    form.beginSave();
    ASSERT_TRUE(form.isSaving());
    form.setPassword(QStringLiteral("typed-meanwhile"));
    form.setNotes(QStringLiteral("first line\nsecond"));
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();

    EXPECT_EQ(serverBody(QStringLiteral("p1")).value("password").toString(), QStringLiteral("sent-pw"))
        << "the save sent what was there when it started";
    // The notes were still unchanged when the save started, so the server keeps the old line even
    // though the form already shows two.
    EXPECT_EQ(serverBody(QStringLiteral("p1")).value("note").toString(), QStringLiteral("first line"));
    EXPECT_EQ(form.password(), QStringLiteral("typed-meanwhile"));
    EXPECT_EQ(form.baseline().password, QStringLiteral("sent-pw")) << "the saved version is the new base";
    EXPECT_TRUE(form.hasChanges());
    ASSERT_TRUE(vm->hasEditTab(QStringLiteral("p1"))) << "the editor stays open";
    EXPECT_EQ(vm->tabData(QStringLiteral("p1"))->item.version, 2);
    EXPECT_TRUE(vm->editingHasChanges(QStringLiteral("p1")));
    const auto draft = storedDraft(editKey(QStringLiteral("p1")));
    ASSERT_TRUE(draft) << "the typed values are kept in the draft";
    EXPECT_EQ(draft->value("password").toString(), QStringLiteral("typed-meanwhile"));
    // The draft has to move to the new base together with the form. With the old base password
    // "hunter2" and version 1 in it, a restored draft would compare against a version that has
    // been replaced.
    EXPECT_EQ(draft->value("basePassword").toString(), QStringLiteral("sent-pw"));
    EXPECT_EQ(draft->value("baseVersion").toInt(), 2);

    // The next save builds on the version just written, and with nothing typed meanwhile it ends
    // the edit and drops the draft.
    saveAndWait(form);
    EXPECT_EQ(serverBody(QStringLiteral("p1")).value("password").toString(), QStringLiteral("typed-meanwhile"));
    EXPECT_EQ(serverBody(QStringLiteral("p1")).value("note").toString(), QStringLiteral("first line\nsecond"));
    // Version 1 was the served one, 2 carried "sent-pw" and 3 carries what was typed while 2 was
    // on its way.
    EXPECT_EQ(serverVersion(QStringLiteral("p1")), 3) << dump();
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("p1"))));
    EXPECT_FALSE(vm->hasEditTab(QStringLiteral("p1")));
    ASSERT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::pswd);
    EXPECT_EQ(vm->detailTabs().first().pswdData()->password, QStringLiteral("typed-meanwhile"));
}

// Once the record exists, the new-password tab has to turn into an edit of it. If it stayed a new
// tab with unsaved text, the next save would create a second password.
TEST_F(PswdFormVMTest, ANewPasswordTypedIntoDuringItsCreationGoesOnAsAnEdit)
{
    PswdFormVM& form = newForm(QStringLiteral("N1"));
    form.setTitle(QStringLiteral("Forum"));
    form.setPassword(QStringLiteral("first"));
    form.beginSave();
    ASSERT_TRUE(form.isSaving());
    form.setPassword(QStringLiteral("second"));
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();

    ASSERT_EQ(vm->detailTabs().size(), 1);
    const DetailTabType tab = vm->detailTabs().first();
    ASSERT_EQ(tab.kind(), DetailTabType::Kind::editPswd) << "the new tab became the new password's edit";
    // The id comes from the tab, since the record had none before the save. From here on the live
    // values and the draft are filed under this id instead of the tab's uuid "N1".
    const QString id = tab.itemId();
    EXPECT_EQ(serverBody(id).value("password").toString(), QStringLiteral("first"));
    EXPECT_EQ(vm->editingLive().value(id).password, QStringLiteral("second"));
    EXPECT_FALSE(storedDraft(newKey(QStringLiteral("N1"))));
    // Leaving the editor writes its draft at once, so the check below can read it without waiting
    // for the typing delay.
    form.disappear();
    const auto draft = storedDraft(editKey(id));
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->value("password").toString(), QStringLiteral("second"));
    EXPECT_EQ(asked("file_add"), 1) << "the password was created once";
}

// Trimming happens on the way to the server, not in the field or the draft. The password is exempt
// because spaces around it can be part of the secret.
TEST_F(PswdFormVMTest, SavingTrimsAroundTextsButNotThePasswordAndShowsTheSavedCopy)
{
    PswdFormVM& form = editForm(QStringLiteral("p1"));
    form.setTitle(QStringLiteral(" \tBank account\t"));
    form.setUsername(QStringLiteral("  olive  "));
    form.setPassword(QStringLiteral("  spaced pw  "));
    // Spaces and tabs are cut at the ends but line feeds stay: " line\nnext\n " is stored as
    // "line\nnext\n", with the final line break kept.
    form.setNotes(QStringLiteral(" line\nnext\n "));
    EXPECT_EQ(storedDraft(editKey(QStringLiteral("p1")))->value("title").toString(), QStringLiteral(" \tBank account\t"))
        << "the draft keeps what was typed";
    saveAndWait(form);
    EXPECT_EQ(serverMeta(QStringLiteral("p1")).value("title").toString(), QStringLiteral("Bank account"));
    // The title is stored in the record's meta and the other three texts in its body. Comparing
    // the whole object also catches an extra key that a change to the save might put into the
    // body.
    EXPECT_EQ(serverBody(QStringLiteral("p1")),
              (QJsonObject{{"username", "olive"}, {"password", "  spaced pw  "}, {"note", "line\nnext\n"}}));
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Password updated"));
    const std::optional<PswdData> shown = vm->tabData(QStringLiteral("p1"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::pswd) << "routed to the detail";
    EXPECT_EQ(shown->item.version, 2);
    EXPECT_EQ(shown->item.title, QStringLiteral("Bank account"));
    EXPECT_EQ(shown->password, QStringLiteral("  spaced pw  "));
    EXPECT_EQ(shown->item.metadataTrust, MetadataTrust::unverified) << "until the next list gives its verdict";
    EXPECT_FALSE(vm->editingFileIds().contains(QStringLiteral("p1")));
}

// Both kinds of draft are written, the objects above the cache are rebuilt, and the editors for
// the same id and uuid have to find their values again. The inner block ends the first two
// references before the forms behind them are destroyed.
TEST_F(PswdFormVMTest, DraftsComeBackAfterARestart)
{
    {
        PswdFormVM& edit = editForm(QStringLiteral("p1"));
        edit.setPassword(QStringLiteral("changed-pw"));
        edit.setTags({"t1", "t9"});
        PswdFormVM& fresh = newForm(QStringLiteral("R1"));
        fresh.setTitle(QStringLiteral("Unsent"));
        fresh.setUsername(QStringLiteral("me"));
        ASSERT_TRUE(driveUntil([&] { return drafts->pendingDrafts().isEmpty(); }, 1'000)) << "written 0.35 s later";
    }
    // The process starts again: a new draft manager over the same sealed store, a new view model,
    // new editors for the same tabs.
    forms.clear();
    // The order matters: the forms hold a reference to the view model and a pointer to the draft
    // manager, so they go first, then the view model, then the manager. `cache` and `unlock` are
    // kept, which is what lets the new manager read the old drafts.
    vm.reset();
    drafts = std::make_unique<DraftMgr>(*cache, *unlock);
    makeVM();
    load();
    PswdFormVM& edit = editForm(QStringLiteral("p1"));
    EXPECT_EQ(edit.password(), QStringLiteral("changed-pw"));
    EXPECT_EQ(edit.tags(), (QStringList{"t1", "t9"}));
    // The restored password is laid over the stored one without becoming the base. The form still
    // knows "hunter2" as the saved value, so it comes back dirty.
    EXPECT_EQ(edit.baseline().password, QStringLiteral("hunter2"));
    EXPECT_TRUE(vm->editingHasChanges(QStringLiteral("p1")));
    EXPECT_FALSE(edit.draftUnconfirmed()) << "written under the current trust epoch";
    PswdFormVM& fresh = newForm(QStringLiteral("R1"));
    EXPECT_EQ(fresh.title(), QStringLiteral("Unsent"));
    EXPECT_EQ(fresh.username(), QStringLiteral("me"));
    EXPECT_TRUE(fresh.hasChanges());
    // The restored title has to reach the tab as well as the form, because the tab strip shows its
    // own copy of the title and of the unsaved mark.
    EXPECT_EQ(vm->detailTabs().last().newTab()->title, QStringLiteral("Unsent"));
    EXPECT_TRUE(vm->detailTabs().last().newTab()->hasUnsavedChanges);
    // The text is matched literally, so rewording this log line means changing it here too.
    EXPECT_TRUE(logs.lines().join('\n').contains(QStringLiteral("[PswdFormV] 已還原分頁草稿：R1")));
}

// Each change restarts the 0.35 s delay, so quick typing ends in one write. Leaving the editor
// does not wait for the delay.
TEST_F(PswdFormVMTest, TypingWritesOneDraftAfterTheLastChangeAndLeavingWritesAtOnce)
{
    PswdFormVM& form = newForm(QStringLiteral("D1"));
    for (const char* t : {"a", "ab", "abc"}) {
        form.setTitle(QString::fromLatin1(t));
        clock->advance(200);
        // The condition never holds, so the call just gives work that is already due a chance to
        // run. A write that came too early would happen here and be noticed by the check after the
        // loop.
        driveUntil([] { return false; }, 0, 5);
    }
    // The keys fall at 0, 200 and 400 ms and the clock now stands at 600, which is 200 ms after
    // the last one. A delay counted from the first key would have run out at 350 ms and nothing
    // would be scheduled any more.
    EXPECT_TRUE(drafts->hasScheduledWrite(newKey(QStringLiteral("D1")))) << "still waiting 0.35 s after the last key";
    // Now 400 ms have passed since the last key, more than the 350 ms delay, so the write is due
    // without moving the clock further.
    clock->advance(200);
    ASSERT_TRUE(driveUntil([&] { return drafts->pendingDrafts().isEmpty(); }, 0));
    auto stored = storedDraft(newKey(QStringLiteral("D1")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("title").toString(), QStringLiteral("abc"));
    EXPECT_GT(stored->value("savedAt").toDouble(), 0);

    form.setTitle(QStringLiteral("abcd"));
    EXPECT_TRUE(drafts->hasScheduledWrite(newKey(QStringLiteral("D1"))));
    // The clock has not moved since the last change, so the write can only come from disappear()
    // itself.
    form.disappear();
    EXPECT_FALSE(drafts->hasScheduledWrite(newKey(QStringLiteral("D1")))) << "written when the editor went";
    EXPECT_TRUE(drafts->pendingDrafts().isEmpty());
}

// A draft carries the trust epoch it was written under. An older one is still shown in full, but
// it stays marked until the user confirms it, and typing must not lift the mark by stamping the
// current epoch.
TEST_F(PswdFormVMTest, ADraftFromBeforeTheTrustEpochWaitsForConfirmation)
{
    const QString key = editKey(QStringLiteral("p1"));
    // The base values match p1 as it is served, so the password is the one field that differs.
    // Epoch 1 is older than the 2 that a confirmed draft carries further down.
    drafts->stageDraft(key, {{"fileId", "p1"},         {"baseVersion", 1},      {"baseTitle", "Bank"},
                             {"baseUrl", "bank.example"}, {"baseUsername", "olive"}, {"basePassword", "hunter2"},
                             {"baseNotes", "first line"}, {"baseTags", QStringList{"t1"}}, {"title", "Bank"},
                             {"url", "bank.example"},  {"username", "olive"},   {"password", "old draft"},
                             {"notes", "first line"},  {"tags", QStringList{"t1"}}, {"savedAt", 1.0}, {"trustEpoch", 1}});
    // The draft has to be stored before the form appears, because that is when the form looks for
    // one.
    drafts->persistNow(key);
    PswdFormVM& form = editForm(QStringLiteral("p1"));
    EXPECT_EQ(form.password(), QStringLiteral("old draft"));
    EXPECT_TRUE(form.draftUnconfirmed());
    form.setPassword(QStringLiteral("old draft, edited"));
    EXPECT_TRUE(form.draftUnconfirmed()) << "typing carries the old epoch over";
    form.confirmDraft();
    EXPECT_FALSE(form.draftUnconfirmed());
    EXPECT_TRUE(drafts->pendingDrafts().isEmpty()) << "confirming writes at once";
    const auto stored = storedDraft(key);
    ASSERT_TRUE(stored);
    // Confirming writes the draft again under the current epoch, so the same draft will not ask
    // for confirmation the next time it is opened.
    EXPECT_EQ(stored->value("trustEpoch").toInt(), 2);
    EXPECT_EQ(stored->value("password").toString(), QStringLiteral("old draft, edited"));
    EXPECT_EQ(form.password(), QStringLiteral("old draft, edited")) << "confirming changes no value";
}

// Closing from inside the editor with requestClose(). For an edit, that means going back to the
// detail in the same tab; the close requested by the tab strip, tested next, ends the whole tab
// instead.
TEST_F(PswdFormVMTest, ClosingAsksOnlyWithChanges)
{
    // Back on an unchanged edit: no question, the tab shows the detail again.
    PswdFormVM& clean = editForm(QStringLiteral("p1"));
    clean.requestClose();
    EXPECT_FALSE(clean.showCloseConfirm());
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::pswd);
    EXPECT_FALSE(vm->editingFileIds().contains(QStringLiteral("p1")));

    // Back on a changed edit, "Don't Save": back to the detail without saving, the draft gone.
    PswdFormVM& changed = editForm(QStringLiteral("p1"));
    changed.setPassword(QStringLiteral("unsaved"));
    changed.requestClose();
    ASSERT_TRUE(changed.showCloseConfirm());
    // Dropping the changes has to remove the draft too, or the next editForm() of p1 would restore
    // "unsaved".
    changed.answerDontSave();
    EXPECT_FALSE(changed.showCloseConfirm());
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::pswd);
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("p1"))));
    EXPECT_EQ(asked("file_update"), 0);

    // "Cancel" leaves the editor and its draft.
    PswdFormVM& kept = editForm(QStringLiteral("p1"));
    kept.setPassword(QStringLiteral("keep me"));
    kept.requestClose();
    kept.answerCancel();
    EXPECT_FALSE(kept.showCloseConfirm());
    EXPECT_TRUE(vm->hasEditTab(QStringLiteral("p1")));
    EXPECT_TRUE(storedDraft(editKey(QStringLiteral("p1"))));

    // A new tab without changes closes at once.
    PswdFormVM& fresh = newForm(QStringLiteral("C1"));
    fresh.requestClose();
    EXPECT_FALSE(vm->findNewTab(QStringLiteral("C1")));
}

// A request made through the view model names one tab. The form must react to its own id, remember
// that the strip asked, and then close the tab after "Don't Save" or "Save" instead of returning
// to the detail.
TEST_F(PswdFormVMTest, ACloseFromTheTabStripIsAnsweredByThatEditorOnly)
{
    struct Case {
        const char* name;
        const char* answer;
    };
    for (const Case c : {Case{"don't save", "dont"}, Case{"save", "save"}, Case{"cancel", "cancel"}}) {
        SCOPED_TRACE(c.name);
        PswdFormVM& form = editForm(QStringLiteral("p1"));
        PswdFormVM& other = newForm(QStringLiteral("O1"));
        form.setPassword(QStringLiteral("from strip ") + QString::fromLatin1(c.answer));
        other.setTitle(QStringLiteral("Other"));
        // Stands for the tab strip asking to close p1. requestClose() is not called on the form,
        // so the question can reach it solely through the view model.
        vm->setCloseConfirm(QStringLiteral("p1"), true);
        ASSERT_TRUE(form.showCloseConfirm());
        EXPECT_TRUE(form.closeReqFromTab());
        EXPECT_FALSE(other.showCloseConfirm()) << "another tab's request is not this editor's";
        // The fixture has one dismiss counter for all its forms and it runs on through the rounds,
        // hence the comparison with the value before the answer.
        const int before = dismissed;
        const QString answer = QString::fromLatin1(c.answer);
        if (answer == "dont") {
            form.answerDontSave();
            EXPECT_EQ(dismissed, before + 1) << "the tab closes";
            EXPECT_FALSE(vm->editingHasChanges(QStringLiteral("p1")));
            EXPECT_FALSE(vm->editingFileIds().contains(QStringLiteral("p1")));
            EXPECT_FALSE(storedDraft(editKey(QStringLiteral("p1"))));
        } else if (answer == "save") {
            form.answerSave();
            ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
            EXPECT_EQ(dismissed, before + 1) << "saved, then the tab closes";
            EXPECT_EQ(serverBody(QStringLiteral("p1")).value("password").toString(), QStringLiteral("from strip save"));
            EXPECT_FALSE(vm->editingFileIds().contains(QStringLiteral("p1")));
        } else {
            form.answerCancel();
            EXPECT_EQ(dismissed, before);
            // "Cancel" also has to withdraw the pending request from the view model. A request
            // left there would still be waiting for an answer when the strip asks about a tab
            // again.
            EXPECT_FALSE(vm->pendingCloseTabId());
            EXPECT_FALSE(vm->showNewPswdCloseConfirm());
            EXPECT_TRUE(vm->hasEditTab(QStringLiteral("p1")));
        }
        // The forms go before the tabs they belong to. Both tabs are then closed, so the next
        // round opens new ones, and the title typed into "O1" does not carry over.
        forms.clear();
        vm->closeTabs(QStringLiteral("p1"));
        vm->closeNewPswdTab(QStringLiteral("O1"));
    }
}

TEST_F(PswdFormVMTest, TheNewPasswordQuestionSavesReportsAndCloses)
{
    PswdFormVM& form = newForm(QStringLiteral("Q1"));
    form.setTitle(QStringLiteral("Wiki"));
    form.setPassword(QStringLiteral("w1k1"));
    form.requestClose();
    ASSERT_TRUE(form.showCloseConfirm());
    form.answerSave();
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    // A new password closes through onSavedAndClose, which hands over the tab for the saved
    // record. The id is read from it because it did not exist while the form was being filled.
    ASSERT_EQ(savedAndClosed.size(), 1);
    EXPECT_EQ(savedAndClosed.first().kind(), DetailTabType::Kind::pswd);
    const QString id = savedAndClosed.first().itemId();
    EXPECT_EQ(serverBody(id).value("password").toString(), QStringLiteral("w1k1"));
    EXPECT_FALSE(vm->findNewTab(QStringLiteral("Q1")));
    EXPECT_FALSE(storedDraft(newKey(QStringLiteral("Q1"))));
}

// "Save" answered for a new password without a title writes nothing, says why and keeps the
// tab; once titled, Command-S saves it without closing anything unasked.
TEST_F(PswdFormVMTest, ASaveAnswerWithoutATitleSaysWhyAndKeepsTheTab)
{
    PswdFormVM& form = newForm(QStringLiteral("Q2"));
    form.setPassword(QStringLiteral("w1k1"));
    form.requestClose();
    ASSERT_TRUE(form.showCloseConfirm());
    form.answerSave();
    EXPECT_FALSE(form.showCloseConfirm());
    EXPECT_EQ(app.infoBanners, QStringList{QStringLiteral("A password needs a title before it can be saved")});
    EXPECT_EQ(asked("file_add"), 0);
    EXPECT_TRUE(vm->findNewTab(QStringLiteral("Q2")));
    // The refused save must forget that closing was asked for. Otherwise an ordinary save made
    // later, after a title is typed, would close the tab.
    EXPECT_FALSE(form.shouldCloseAfterSave());
}

TEST_F(PswdFormVMTest, LeavingTheWebsiteFieldKeepsOnlyTheHost)
{
    struct Case {
        QString typed, url, convertedFrom;
    };
    const Case cases[] = {
        {"https://www.example.com/login?x=1", "example.com", "https://www.example.com/login?x=1"},
        {"  http://shop.example.org:8080/a  ", "shop.example.org", "http://shop.example.org:8080/a"},
        {"example.com", "example.com", ""},
        {"Example.COM", "Example.COM", ""},
        {"   ", "   ", ""},
        {"", "", ""},
    };
    PswdFormVM& form = newForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The focus has to be on the website field before it moves on, since the move from url to
        // another field is what triggers the rewrite.
        form.setFocusedField(PswdFormVM::Field::url);
        form.setUrl(c.typed);
        form.setFocusedField(PswdFormVM::Field::username);
        EXPECT_EQ(form.url(), c.url);
        EXPECT_EQ(form.urlConvertedFrom(), c.convertedFrom);
        form.setFocusedField(PswdFormVM::Field::url);
        EXPECT_TRUE(form.urlConvertedFrom().isEmpty()) << "entering the field again clears the note";
    }
    // Moving between other fields leaves the link alone.
    form.setUrl(QStringLiteral("https://www.other.example/x"));
    // The loop ended with the focus on the website field, so this move leaves it and converts the
    // link. The next move goes from title to notes and must leave the full address as it is.
    form.setFocusedField(PswdFormVM::Field::title);
    EXPECT_EQ(form.url(), QStringLiteral("other.example"));
    form.setUrl(QStringLiteral("https://www.third.example/x"));
    form.setFocusedField(PswdFormVM::Field::notes);
    EXPECT_EQ(form.url(), QStringLiteral("https://www.third.example/x"));
}

TEST_F(PswdFormVMTest, OnlyTheStoredLinkOfAVerifiedPasswordOpens)
{
    // A new password: any text is offered; the browser gets http and https links only.
    PswdFormVM& fresh = newForm();
    EXPECT_TRUE(fresh.canOpenLink(QStringLiteral("anything")));
    fresh.openLink(QStringLiteral("example.org"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last(), QUrl(QStringLiteral("https://example.org")));
    fresh.openLink(QStringLiteral("ftp://files.example.org"));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(app.warningBanners.last(), QStringLiteral("Only http and https links can be opened"));

    PswdFormVM& edit = editForm(QStringLiteral("p1"));
    const QString stored = edit.editedPswd()->item.url;
    ASSERT_EQ(stored, QStringLiteral("bank.example"));
    struct Case {
        const char* name;
        QString link;
        std::optional<MetadataTrust> registry;
        bool canOpen;
    };
    // Two things have to hold at once for a stored password: the text equals the stored link, and
    // the registry says verified. "bank.examplex" fails the first even with a good verdict, and a
    // missing entry counts as not verified.
    const Case cases[] = {
        {"verified", stored, MetadataTrust::verified, true},
        {"text changed", stored + "x", MetadataTrust::verified, false},
        {"quarantined", stored, MetadataTrust::quarantined, false},
        {"unverified", stored, MetadataTrust::unverified, false},
        {"no verdict", stored, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the entry first keeps the verdict of the row before from standing in for the
        // "no verdict" row.
        TrustGate::shared().registry.remove(QStringLiteral("p1"));
        if (c.registry) TrustGate::shared().registry.insert(QStringLiteral("p1"), *c.registry);
        EXPECT_EQ(edit.canOpenLink(c.link), c.canOpen);
    }
    // The verdict changes between drawing and clicking: nothing opens, one log line says why.
    TrustGate::shared().registry.insert(QStringLiteral("p1"), MetadataTrust::quarantined);
    logs.clear();
    // openLink() reads the registry again at the click and does not rely on an earlier
    // canOpenLink(). The count stays at the one link opened for the new password above.
    edit.openLink(stored);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(logs.lines().join('\n').contains(QStringLiteral("[PswdForm] 開啟 URL 被信任複核擋下")));
    TrustGate::shared().registry.insert(QStringLiteral("p1"), MetadataTrust::verified);
    edit.openLink(stored);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.last(), QUrl(QStringLiteral("https://bank.example")));
}

TEST_F(PswdFormVMTest, AServerCopyReplacesTheValuesOnlyWithoutUnsavedChanges)
{
    PswdFormVM& form = editForm(QStringLiteral("p1"));
    // A copy, so changing `remote` below leaves the form untouched until setPswdData() hands it
    // over.
    PswdData remote = *form.editedPswd();
    remote.item.version = 5;
    remote.item.title = QStringLiteral("Bank (server)");
    remote.password = QStringLiteral("server-pw");

    form.setPswdData(remote);
    EXPECT_EQ(form.title(), QStringLiteral("Bank (server)"));
    EXPECT_EQ(form.password(), QStringLiteral("server-pw"));
    EXPECT_FALSE(form.hasChanges()) << "values and baseline follow the server";
    EXPECT_EQ(form.editedPswd()->item.version, 5);

    // With a change typed but no live values kept: the typed values stay.
    vm->endEditing(QStringLiteral("p1"));
    form.setUsername(QStringLiteral("typed"));
    // Typing registered live values for p1 with the view model again. Dropping them a second time
    // leaves the form with nothing but its own fields and base to tell that there are unsaved
    // changes.
    vm->endEditing(QStringLiteral("p1"));
    remote.item.version = 6;
    remote.password = QStringLiteral("server-pw-2");
    form.setPswdData(remote);
    EXPECT_EQ(form.username(), QStringLiteral("typed"));
    // The password was not typed, yet it stays at the value from version 5: with unsaved changes
    // none of the fields take the new copy. The record behind the form still moves on to version
    // 6.
    EXPECT_EQ(form.password(), QStringLiteral("server-pw"));
    EXPECT_TRUE(form.hasChanges());
    EXPECT_EQ(form.editedPswd()->item.version, 6);
}

// Both forms work on the values the view model keeps for p1, so typing in one pane shows in the
// other at once. The base is not shared typing and stays at the stored "olive".
TEST_F(PswdFormVMTest, TwoEditorsOfOnePasswordShareTheLiveValues)
{
    PswdFormVM& left = editForm(QStringLiteral("p1"));
    PswdFormVM::Inputs in;
    // Built by hand because editForm() would open the password and switch its tab to editing once
    // more. Here a second form has to join the edit that is already running.
    in.pswdData = *left.editedPswd();
    in.paneId = PaneId::right;
    in.detailTabId = QStringLiteral("password_p1");
    PswdFormVM& right = show(std::move(in));
    left.setUsername(QStringLiteral("typed on the left"));
    EXPECT_EQ(right.username(), QStringLiteral("typed on the left"));
    EXPECT_TRUE(right.hasChanges());
    EXPECT_EQ(right.baseline().username, QStringLiteral("olive"));
}

TEST_F(PswdFormVMTest, AGeneratedPasswordReplacesTheTypedOneAndShowsInClear)
{
    PswdFormVM& form = editForm(QStringLiteral("p1"));
    EXPECT_FALSE(form.showPswd());
    form.setShowPswdGenerator(true);
    EXPECT_TRUE(form.showPswdGenerator());
    // Accepting goes through the same change path as typing, so the form turns dirty and the draft
    // follows. It also reveals the password, as the user has not seen the generated text in the
    // field yet.
    form.acceptGeneratedPswd(QStringLiteral("Gen3rated!pw"));
    form.setShowPswdGenerator(false);
    EXPECT_EQ(form.password(), QStringLiteral("Gen3rated!pw"));
    EXPECT_TRUE(form.showPswd());
    EXPECT_TRUE(form.hasChanges());
    EXPECT_EQ(storedDraft(editKey(QStringLiteral("p1")))->value("password").toString(), QStringLiteral("Gen3rated!pw"));
    form.toggleShowPswd();
    EXPECT_FALSE(form.showPswd());
    // Copies go out as sensitive copies, only for values that are there.
    form.copyPassword();
    form.copyUsername();
    // The second value is the sensitive flag passed to the copy hook. The username is sent with it
    // as well, not just the password.
    EXPECT_EQ(copies, (QList<QPair<QString, bool>>{{"Gen3rated!pw", true}, {"olive", true}}));
    form.setUsername(QString());
    form.copyUsername();
    EXPECT_EQ(copies.size(), 2);
}

TEST_F(PswdFormVMTest, PaneFocusFollowsItsNotification)
{
    PswdFormVM& form = editForm(QStringLiteral("p1"), PaneId::left);
    EXPECT_TRUE(form.isPaneFocused());
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(PaneId::right));
    EXPECT_FALSE(form.isPaneFocused());
    // The string "left" is posted while the focus is on the right. Code that turned the text into
    // a pane would give the focus back, so the check below would notice it.
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant(QStringLiteral("left")));
    EXPECT_FALSE(form.isPaneFocused()) << "an object that is no pane is ignored";
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(PaneId::left));
    EXPECT_TRUE(form.isPaneFocused());
}

// The secrets are taken through the places that could leak them: shown in clear, typed, written to
// drafts, saved and cached. Then the log and the files the client wrote are searched for them.
TEST_F(PswdFormVMTest, OldAndNewPasswordsNeverReachTheLogOrAFileInClear)
{
    // Long, unusual texts, so a hit in a log line or a file cannot be a coincidence.
    const QString typed = QStringLiteral("Zq9-typed-secret-7781");
    const QString old = QStringLiteral("hunter2-old-secret-4410");
    // The stored password is one only this test uses.
    peer().control({{"cmd", "records_clear"}});
    serve({pswdSpec("p1", "Bank", "bank.example", "olive", old, "")});
    safeMode("reply");
    PswdFormVM& form = editForm(QStringLiteral("p1"));
    form.toggleShowPswd();
    form.setPassword(typed);
    form.flushDraft();
    saveAndWait(form);
    PswdFormVM& fresh = newForm(QStringLiteral("S1"));
    fresh.setTitle(QStringLiteral("New"));
    // This password contains `typed` as its beginning, so one search for `typed` covers both
    // forms.
    fresh.setPassword(typed + QStringLiteral("-new"));
    fresh.flushDraft();
    settleCache();
    // Shows that the save really went through with this password. Without it, the searches below
    // would also pass if nothing had been sent or stored.
    ASSERT_EQ(serverBody(QStringLiteral("p1")).value("password").toString(), typed) << dump();

    const QString all = logs.lines().join('\n');
    EXPECT_FALSE(all.contains(typed));
    EXPECT_FALSE(all.contains(old));
    // Every file the client wrote (sealed caches, drafts) holds neither password in clear.
    QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        ++files;
        EXPECT_FALSE(bytes.contains(typed.toUtf8())) << f.fileName().toStdString();
        EXPECT_FALSE(bytes.contains(old.toUtf8())) << f.fileName().toStdString();
    }
    EXPECT_GT(files, 0) << "the drafts and caches were written";
    // The user-defaults stub of a draft names no field text.
    for (const QString& key : {editKey(QStringLiteral("p1")), newKey(QStringLiteral("S1"))}) {
        const QVariant stub = UserDefaults::shared().object(key);
        EXPECT_FALSE(stub.toMap().contains(QStringLiteral("password"))) << key.toStdString();
    }
}

}  // namespace pswdeditortest

namespace pswdeditortest {

// Where the tab ends up depends on the result of the save: a password that stands alone shows its
// detail, and one that joins a site already listed selects that site's group.
TEST_F(PswdFormVMTest, ASaveRoutesToTheDetailOrToTheSitesGroup)
{
    // Nothing changed: the view model says so and the tab shows the detail as after a save.
    PswdFormVM& same = editForm(QStringLiteral("p1"));
    saveAndWait(same);
    EXPECT_EQ(asked("file_update"), 0);
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("No changes to save"));
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::pswd);

    // A new password of a site that already has one: its tab gives way to the site's group.
    PswdFormVM& fresh = newForm(QStringLiteral("S2"));
    fresh.setTitle(QStringLiteral("Bank, second login"));
    // The full address is reduced to "bank.example", the site of p1, without the focus ever
    // leaving the field. That shared host is what makes the two passwords a group.
    fresh.setUrl(QStringLiteral("https://www.bank.example/login"));
    saveAndWait(fresh);
    EXPECT_EQ(asked("file_add"), 1);
    EXPECT_FALSE(vm->findNewTab(QStringLiteral("S2")));
    ASSERT_TRUE(vm->selectedTabId());
    EXPECT_EQ(*vm->selectedTabId(), QStringLiteral("pswdgroup_bank.example"));
}

}  // namespace pswdeditortest

namespace pswdeditortest {

// The password, or the notes, changed here and on the other device, pushed: the form keeps the
// user's value, offers the other device's, and a save (Save, or the question's) waits for the
// choice with a message that names the field. "Use Theirs" takes the other value into the form
// and its draft; "Keep Mine" saves the user's.
TEST_F(PswdFormVMTest, AFieldChangedOnBothSidesIsSavedOnlyOnceChosen)
{
    // One row per field that can be contested. The notes are called "note" in the record's body,
    // so the form's field and the body key are given separately.
    struct Road {
        const char* name;
        PswdChoiceField field;
        const char* bodyKey;
        const char* refusal;
    };
    const Road roads[] = {
        {"password", PswdChoiceField::password, "password", "Choose which password to keep before saving"},
        {"notes", PswdChoiceField::notes, "note", "Choose which notes to keep before saving"},
    };
    const auto valueOf = [](const PswdFormVM& f, PswdChoiceField field) {
        return field == PswdChoiceField::password ? f.password() : f.notes();
    };
    for (const Road& road : roads) {
        // Both answers for both fields, four rounds in all on the same record. A "mine" round ends
        // with a save, so later rounds start from whatever the earlier ones left on the server.
        for (const bool useTheirs : {true, false}) {
            SCOPED_TRACE(std::string(road.name) + (useTheirs ? " theirs" : " mine"));
            forms.clear();
            vm->endEditing(QStringLiteral("p1"));
            PswdFormVM& form = editForm(QStringLiteral("p1"));
            // The bool becomes 1 or 0 in the text, so "mine 1" and "theirs 1" belong to one round
            // and "mine 0" and "theirs 0" to the other. Values that repeated would make a change
            // look like none.
            const QString mine = QStringLiteral("mine ") + QString::number(useTheirs);
            if (road.field == PswdChoiceField::password) form.setPassword(mine);
            else form.setNotes(mine);
            const QString other = QStringLiteral("theirs ") + QString::number(useTheirs);
            // The other two fields are filled from the form's base, so the contested one is the
            // single difference the other device brings in.
            QJsonObject body{{"username", "olive"}, {"password", form.baseline().password}, {"note", form.baseline().notes}};
            body.insert(QString::fromLatin1(road.bodyKey), other);
            // The push is turned off, so the client hears of the new version through the fetch
            // below and not at some moment of its own.
            peer().control({{"cmd", "writes_remote"}, {"id", "p1"}, {"body", body}, {"push", false}});
            bool fetched = false;
            // The view model and the flag are passed as parameters because these are copied into
            // the coroutine. Captures would live in the temporary lambda, which is gone after this
            // statement while the coroutine is still suspended. `fetch` keeps the task until the
            // round ends.
            auto fetch = [](PswdsVM* pswds, bool* done) -> QCoro::Task<void> {
                co_await pswds->handleTabUpdate(QStringLiteral("p1"), true);
                *done = true;
            }(vm.get(), &fetched);
            ASSERT_TRUE(driveUntil([&] { return fetched; }, 2'000)) << dump();
            // As the editor's tab hands the form the version it now holds.
            form.setPswdData(*vm->tabData(QStringLiteral("p1")));

            EXPECT_EQ(valueOf(form, road.field), mine);
            EXPECT_EQ(form.otherValue(road.field), std::optional<QString>(other));
            // A field changed on neither side has nothing to offer, so a choice in one field does
            // not mark the others.
            EXPECT_FALSE(form.otherValue(PswdChoiceField::username));
            app.dangerBanners.clear();
            form.requestClose();
            form.answerSave();
            EXPECT_FALSE(form.isSaving());
            EXPECT_EQ(app.dangerBanners, QStringList{QString::fromLatin1(road.refusal)});
            EXPECT_FALSE(form.shouldCloseAfterSave()) << "a later save would close the tab unasked";
            // The same refusal has to hold for a plain save, not just for the one asked for in the
            // close question.
            const int updates = asked("file_update");
            form.beginSave();
            EXPECT_EQ(asked("file_update"), updates);

            if (useTheirs) {
                form.useTheirs(road.field);
                EXPECT_EQ(valueOf(form, road.field), other);
                const PswdEditSnapshot live = vm->editingLive().value(QStringLiteral("p1"));
                EXPECT_EQ(road.field == PswdChoiceField::password ? live.password : live.notes, other);
                // Taking the other value leaves no difference to the new base, so there is nothing
                // to save in this branch. Keeping one's own value below stays a change and is
                // written by the save that follows.
                EXPECT_FALSE(form.hasChanges()) << "the other device's value is the base";
            } else {
                form.keepMine(road.field);
                EXPECT_EQ(valueOf(form, road.field), mine);
            }
            EXPECT_FALSE(form.otherValue(road.field));
            // The choice is kept in the view model too. If it stayed there after the answer, it
            // would go on holding up the saves of this password.
            EXPECT_TRUE(vm->editingChoices().isEmpty());
            if (!useTheirs) {
                saveAndWait(form);
                EXPECT_EQ(serverBody(QStringLiteral("p1")).value(QString::fromLatin1(road.bodyKey)).toString(), mine);
            }
        }
    }
}

}  // namespace pswdeditortest

namespace pswdeditortest {

// A password deleted on another device while a choice of its password waits: Save says at once
// that it was deleted, not that a value must be chosen first.
TEST_F(PswdFormVMTest, ASaveOfAPasswordDeletedElsewhereSaysSoFirst)
{
    PswdFormVM& form = editForm(QStringLiteral("p1"));
    form.setPassword(QStringLiteral("mine"));
    // The version is raised by one and the password differs from both the base and the typed one,
    // so applying it leaves a choice open.
    PswdData theirs = *vm->tabData(QStringLiteral("p1"));
    theirs.item.version += 1;
    theirs.password = QStringLiteral("theirs");
    vm->applyRemoteUpdate(QStringLiteral("p1"), theirs, true);
    ASSERT_TRUE(form.otherValue(PswdChoiceField::password));
    WsMgr::FileListDiff gone;
    gone.listVer = QStringLiteral("7");
    gone.trashed = QStringList{"p1"};
    vm->applyListDiff(gone);
    // The update and the deletion may have raised banners of their own. Clearing them makes sure
    // that what is checked below comes from the save.
    app.dangerBanners.clear();
    app.warningBanners.clear();
    saveAndWait(form);
    // The refusal for an open choice is a danger banner and the one for a deleted password is a
    // warning. An empty danger list therefore shows that the deletion was checked first.
    EXPECT_TRUE(app.dangerBanners.isEmpty()) << app.dangerBanners.join(" | ").toStdString();
    EXPECT_EQ(app.warningBanners, QStringList{"Not saved: deleted elsewhere. Use Save as New Password"});
    EXPECT_EQ(asked("file_update"), 0);
}

// Back on a changed password deleted elsewhere, and Save in the question: it says the password was
// deleted and where the changes can go, not that the server could not be reached; the editor
// stays open with them.
TEST_F(PswdFormVMTest, SaveInTheCloseQuestionOfAPasswordDeletedElsewhereSaysItWasDeleted)
{
    PswdFormVM& form = editForm(QStringLiteral("p1"));
    form.setNotes(QStringLiteral("first line\nsecond"));
    trashedElsewhere(QStringLiteral("p1"));
    app.warningBanners.clear();
    form.requestClose();
    ASSERT_TRUE(form.showCloseConfirm());
    form.answerSave();
    ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(app.warningBanners, QStringList{"Not saved: deleted elsewhere. Use Save as New Password"});
    // This flag would put the failure down to the server. A deletion is a refusal with its own
    // message, so it must stay unset.
    EXPECT_FALSE(form.lastSaveFailed()) << "the editor blames the server";
    EXPECT_EQ(asked("file_update"), 0);
    // Although "Save" was answered in the close question, nothing was written, so the tab has to
    // stay open with the typed notes, while the question itself goes away.
    EXPECT_TRUE(vm->hasEditTab(QStringLiteral("p1")));
    EXPECT_FALSE(form.showCloseConfirm());
    EXPECT_EQ(form.notes(), QStringLiteral("first line\nsecond"));
}

}  // namespace pswdeditortest
