// What the editor shows of a save that travels or fails: leaving while a save is on its way waits
// for it, so that the tab goes on to the version saved, and a save that did not save says so on
// the editor until the user saves again, not in a message that goes by itself.

#include "Items/Views/EditorStripV.h"

#include "RemoteFixture.h"

using namespace apptest;

namespace {

using SaveOutcomeWindowTest = RemoteFixture;

TEST_F(SaveOutcomeWindowTest, BackWhileASaveTravelsLeavesOnceTheSaveHasLanded)
{
    PswdFormV* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPswdEditor(QStringLiteral("201"), form));
    const QString title = form->formVM()->title();
    click(form->titleField());
    key(Qt::Key_End);
    typeKeys(QStringLiteral(" X"));
    holdNext(standIn, "file_update");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();

    // Back while the save travels asks nothing (the save carries what was typed) and keeps the
    // editor until the save has landed: the tab then shows the version saved, never the one the
    // edit started from.
    ASSERT_TRUE(form->backButton()->isEnabled());
    QPointer<PswdFormV> editor(form);
    click(form->backButton());
    EXPECT_EQ(qobject_cast<PswdFormV*>(pswdContent()), form) << "the editor went while its save travelled";
    EXPECT_FALSE(editor && editor->closeQuestion()) << "leaving asked about unsaved changes";

    ASSERT_EQ(releaseHeld(standIn), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("201")) == 2; }, kHangBoundMs)) << logText();
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<PswdDetailV*>(pswdContent()) != nullptr; }, kHangBoundMs))
        << logText();
    const std::optional<PswdData> shown = main->pswds().tabData(QStringLiteral("201"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->item.title, title + QStringLiteral(" X")) << "the detail tab shows the saved version";
}

TEST_F(SaveOutcomeWindowTest, AFailedSaveSaysSoOnTheEditorUntilTheNextSave)
{
    PswdFormV* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPswdEditor(QStringLiteral("201"), form));
    click(form->titleField());
    key(Qt::Key_End);
    typeKeys(QStringLiteral(" Y"));
    ASSERT_FALSE(form->saveFailedBar()->isVisible());

    standInControl(standIn, {{"cmd", "queue"}, {"match", "file_update"}, {"status", 500}});
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return requestsOf(standIn, QStringLiteral("file_update")) == 1 && !form->formVM()->isSaving(); },
                                 kHangBoundMs))
        << logText();
    ASSERT_TRUE(form->saveFailedBar()->isVisible()) << "the failure stays on the editor";
    EXPECT_FALSE(form->saveFailedBar()->message()->text().isEmpty());
    EXPECT_EQ(form->saveFailedBar()->accessibleName(), QStringLiteral("Not saved"));

    // Typing on keeps it; the next save that saves takes it away.
    typeKeys(QStringLiteral("Z"));
    EXPECT_TRUE(form->saveFailedBar()->isVisible());
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("201")) == 2; }, kHangBoundMs)) << logText();
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* shown = qobject_cast<PswdFormV*>(pswdContent());
        return !shown || !shown->saveFailedBar()->isVisible();
    }, kHangBoundMs));
}

}  // namespace
