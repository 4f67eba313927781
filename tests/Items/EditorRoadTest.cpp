// The editor core's one save road, driven through an editor whose steps the test holds: a real
// notes view model against the stand-in keeps the tabs and the edit marks, and each step says
// when the road reached it. The road's order, the waiting save, a deletion elsewhere, a refusal
// by the editor's checks, a failed write, and the three ways a written save lands (the tab moves
// on, the edit goes on over it, or the user had already left).

#include "ItemCases.h"

#include "Items/EditorCore.h"
#include "Notes/NoteEditorKind.h"

#include <qcoro/qcorosignal.h>

namespace itemvmtest {
namespace {

// Holds a write until the test lets it return.
class WriteGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // A write suspended on this signal resumes when it is emitted. An emission with no write
    // waiting is lost, so the save must have reached its write step before the test emits.
    void opened();
};

// Records the steps the save road takes and lets the test choose their outcomes. Steps that record
// nothing, such as unchanged and create, do not show in the expected lists.
class RoadEditor final : public ItemEditorVMOf<NoteEditorKind> {
public:
    struct Inputs {
        std::optional<NoteData> noteData;
        PaneId paneId = PaneId::left;
        std::optional<QString> tabId;
        std::function<void()> onDismiss;
        std::function<void(const DetailTabType&)> onSavedAndClose;
    };

    // The base gets a callback that reads m_note through this, but m_note is initialised after the
    // base, so the callback may be called only once construction is over.
    RoadEditor(NotesVM& vm, DraftMgr& drafts, Inputs in)
        : ItemEditorVMOf(vm, drafts, in, {[this] { return m_note; }, [] { return std::optional(QVariantMap{}); }}, nullptr),
          m_note(in.noteData)
    {
    }

    // What the test decides.
    bool checkPasses = true;
    // Read after the gate opens, not when the save starts, so a test may still change it while the
    // write is held.
    bool writeSaves = true;
    bool typedMeanwhile = false;
    QStringList steps;
    WriteGate gate;

    // A QCoro task runs at once up to its first suspension, so when this returns, the steps up to
    // "write" are already recorded. Callers may drop the task, as the write goes on without it.
    QCoro::Task<void> save() { return m_core.save(saveSteps()); }
    Core& road() { return m_core; }

private:
    Core::SaveSteps saveSteps()
    {
        // Built anew for each save. The steps point back to this editor, which must therefore
        // outlive a held write.
        Core::SaveSteps s;
        s.ready = [this] {
            steps << QStringLiteral("ready");
            return true;
        };
        s.check = [this] {
            steps << QStringLiteral("check");
            return checkPasses;
        };
        s.take = [this] {
            steps << QStringLiteral("take");
            return true;
        };
        // The note is a by-value parameter, so it lives in the coroutine's frame across the wait.
        // The captured this lives in the lambda object instead, which must stay alive until the
        // write has returned.
        s.write = [this](NoteData n) -> QCoro::Task<std::optional<Core::Written>> {
            steps << QStringLiteral("write");
            co_await qCoro(&gate, &WriteGate::opened);
            if (!writeSaves) co_return std::nullopt;
            // A saved note comes back one version higher, as from a real write: version 1 becomes
            // 2. The tests can so tell the saved note from the one first opened.
            n.item.version += 1;
            co_return Core::Written{n, false};
        };
        s.create = [](QString) -> QCoro::Task<std::optional<NoteData>> { co_return std::nullopt; };
        s.unchanged = [this] { return !typedMeanwhile; };
        // After this the callback given to the base returns the saved note, so an edit that goes
        // on has the new version under it.
        s.editOn = [this](const NoteData& saved, bool) {
            steps << QStringLiteral("editOn");
            m_note = saved;
        };
        s.editOnCreated = [](const NoteData&) {};
        s.ended = [this] { steps << QStringLiteral("ended"); };
        return s;
    }
    // There is something to ask about at any time, so when no close question shows, the state of
    // the save decided that and not a lack of changes.
    bool changesToAskAbout() override { return true; }
    void startSave() override { save(); }
    std::optional<QString> whyNotSavable() const override { return std::nullopt; }

    std::optional<NoteData> m_note;
};

class EditorRoadTest : public ItemVMFixture<NotesVM> {
protected:
    void SetUp() override
    {
        ItemVMFixture::SetUp();
        // A fatal failure in the base's SetUp only leaves that function, so without this check the
        // lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        QJsonArray specs;
        // Gives the notes n1 to n4. The table tests take one for each case, so no case meets a tab
        // that an earlier one changed.
        for (int i = 1; i <= 4; ++i) specs << NoteCase::spec(QStringLiteral("n%1").arg(i), QStringLiteral("Plan %1").arg(i));
        serve(specs);
        // The Safe releases the keys at once.
        safeMode("reply");
    }
    void TearDown() override
    {
        // The editors were built on references to the view model and the drafts, so they go before
        // the base tears down.
        editors.clear();
        ItemVMFixture::TearDown();
    }
    // The editor of the note in its edit tab.
    RoadEditor& edit(const QString& id)
    {
        vm->openNote(id, false);
        // EXPECT and not ASSERT, since ASSERT needs a function returning void. On a timeout the
        // test fails here and goes on with an empty note.
        EXPECT_TRUE(driveUntil([&] { return vm->tabNoteData(id).has_value(); }, 2'000));
        const NoteData n = vm->tabNoteData(id).value_or(NoteData{});
        vm->switchTabToEdit(id, n);
        vm->beginEditing(n);
        RoadEditor::Inputs in;
        in.noteData = n;
        in.onDismiss = [this] { ++dismissed; };
        // Held by pointer, so the returned reference stays good when a later call makes the vector
        // grow.
        editors.push_back(std::make_unique<RoadEditor>(*vm, *drafts, in));
        return *editors.back();
    }
    void letWriteReturn(RoadEditor& e)
    {
        Q_EMIT e.gate.opened();
        // The condition is never true, so this simply drives events up to its limits, and what
        // follows the write can run. The result says nothing and is dropped.
        driveUntil([] { return false; }, 0, 5);
    }

    std::vector<std::unique_ptr<RoadEditor>> editors;
    int dismissed = 0;
};

}  // namespace

TEST_F(EditorRoadTest, ASaveWhileOneRunsWaitsAndGoesOnceItHasEndedWithItsChecksThen)
{
    RoadEditor& e = edit(QStringLiteral("n1"));
    e.typedMeanwhile = true;  // the edit goes on after the first save
    e.save();
    EXPECT_EQ(e.steps, (QStringList{"ready", "check", "take", "write"}));
    EXPECT_TRUE(e.isSaving());
    // These two calls add a single "ready": the second save passes that step and waits, the third
    // is dropped before any step.
    e.save();
    e.save();  // one waits at most: dropped at once
    EXPECT_EQ(e.steps, (QStringList{"ready", "check", "take", "write", "ready"}))
        << "the waiting save is checked when it goes, not now";
    EXPECT_TRUE(e.isSaving()) << "a save waits";
    e.steps.clear();
    letWriteReturn(e);
    // The first save lands completely before the waiting one starts. That one then runs all its
    // steps, "ready" included, and stops at the gate again, so the gate must be opened a second
    // time.
    EXPECT_EQ(e.steps, (QStringList{"editOn", "ended", "ready", "check", "take", "write"}));
    e.steps.clear();
    e.typedMeanwhile = false;
    letWriteReturn(e);
    EXPECT_EQ(e.steps, (QStringList{"ended"})) << "nothing waits any more";
    EXPECT_FALSE(e.isSaving());
    EXPECT_TRUE(e.isEnded()) << "saved with nothing typed since: the edit is over";
    ASSERT_TRUE(vm->tabNoteData(QStringLiteral("n1")));
    EXPECT_FALSE(vm->hasEditTab(QStringLiteral("n1"))) << "the tab shows the saved note";
}

TEST_F(EditorRoadTest, WhatStopsASaveBeforeItGoesOut)
{
    struct Case {
        const char* name;
        const char* id;
        bool deletedElsewhere;
        bool checkPasses;
        QStringList steps;
        QStringList warnings;
    };
    const Case cases[] = {
        {"deleted elsewhere: refused before the editor's checks", "n1", true, true, {"ready"},
         {"Not saved: deleted elsewhere. Use Save as New Note"}},
        {"the editor's check stops it", "n2", false, false, {"ready", "check"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.id);
        RoadEditor& e = edit(id);
        e.checkPasses = c.checkPasses;
        // The tab strip asked to close the tab, and the question's Save goes.
        vm->setCloseConfirm(id, true);
        ASSERT_TRUE(e.showCloseConfirm());
        // The deletion comes between the question and its answer, so the save itself has to notice
        // it.
        if (c.deletedElsewhere) trashedElsewhere(id);
        app.warningBanners.clear();
        e.answerSave();
        EXPECT_EQ(e.steps, c.steps);
        EXPECT_EQ(app.warningBanners, c.warnings);
        // Neither case reaches the write, so the save is over when answerSave returns and no
        // events need driving.
        EXPECT_FALSE(e.isSaving());
        if (c.deletedElsewhere) {
            EXPECT_FALSE(e.closeReqFromTab()) << "a later save would close the tab unasked";
            EXPECT_FALSE(e.shouldCloseAfterSave());
        }
        e.answerCancel();
    }
}

TEST_F(EditorRoadTest, HowAWrittenSaveLands)
{
    struct Case {
        const char* name;
        const char* id;
        bool saves;
        bool typedMeanwhile;
        bool leftMeanwhile;
        bool tabStripAsked;  // Ctrl+W while the save travelled
        QStringList steps;
        // Expected after the write has returned: isEnded, showCloseConfirm and lastSaveFailed, in
        // this order.
        bool ended, asks, failed;
        int dismissed;
    };
    const Case cases[] = {
        {"saved, nothing typed: the tab closes with it", "n1", true, false, false, true, {"ended"}, true, false, false, 1},
        {"saved, typed meanwhile: the edit goes on and the close asks", "n2", true, true, false, true, {"editOn", "ended"},
         false, true, false, 0},
        {"not saved: the close waiting on it is withdrawn", "n3", false, false, false, true, {"ended"}, false, false, true, 0},
        {"left meanwhile: only the tab takes the saved version", "n4", true, true, true, false, {"ended"}, true, false, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.id);
        // The counter belongs to the fixture and is shared by the editors of all cases.
        dismissed = 0;
        RoadEditor& e = edit(id);
        e.writeSaves = c.saves;
        e.typedMeanwhile = c.typedMeanwhile;
        e.save();
        if (c.tabStripAsked) {
            vm->setCloseConfirm(id, true);
            EXPECT_FALSE(e.showCloseConfirm()) << "no question about what the save writes";
            EXPECT_TRUE(e.shouldCloseAfterSave());
        }
        // The user leaves while the write is held. Case n4 also sets typedMeanwhile, yet expects
        // no "editOn": having left counts for more than having typed.
        if (c.leftMeanwhile) e.road().leave();
        // Drops the steps up to "write", so that the expected lists hold just what happens on
        // landing.
        e.steps.clear();
        letWriteReturn(e);
        EXPECT_EQ(e.steps, c.steps);
        EXPECT_EQ(e.isEnded(), c.ended);
        EXPECT_EQ(e.showCloseConfirm(), c.asks);
        EXPECT_EQ(e.lastSaveFailed(), c.failed);
        EXPECT_EQ(dismissed, c.dismissed);
        if (!c.saves) {
            EXPECT_FALSE(e.closeReqFromTab());
            EXPECT_FALSE(e.shouldCloseAfterSave());
        }
        if (c.leftMeanwhile) {
            ASSERT_TRUE(vm->tabNoteData(id));
            EXPECT_EQ(vm->tabNoteData(id)->item.version, 2) << "the tab holds the saved version";
        }
    }
}

}  // namespace itemvmtest

#include "EditorRoadTest.moc"
