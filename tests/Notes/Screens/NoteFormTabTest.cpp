// What the note editor's save does to its tab and says to the user: a save with nothing to write
// says so and writes no version, and a new note's tab that becomes its edit when the save ends
// leaves the selection where the user put it meanwhile.

#include "NoteScreensFixture.h"

namespace notescreenstest {
namespace {

class NoteFormTabTest : public NoteScreensFixture {};

}  // namespace

TEST_F(NoteFormTabTest, ASaveWithNothingToWriteSaysSoAndWritesNoVersion)
{
    NoteFormVM& form = editForm(QStringLiteral("n1"));
    form.setContent(QStringLiteral("line 1\nline 2 and more"));
    form.setContent(QStringLiteral("line 1\nline 2"));  // typed back to what the note holds
    const int updates = asked("file_update");
    saveAndWait(form);
    EXPECT_EQ(asked("file_update") - updates, 0);
    EXPECT_EQ(writesState(QStringLiteral("n1")).value("row").toObject().value("ver").toInt(), 1);
    EXPECT_TRUE(app.successBanners.contains(QStringLiteral("No changes to save"))) << app.successBanners.join(" | ").toStdString();
    EXPECT_FALSE(app.successBanners.contains(QStringLiteral("Note updated"))) << "success reported without a write";

    // A save that writes says it did.
    NoteFormVM& again = editForm(QStringLiteral("n1"));
    again.setContent(QStringLiteral("line 1\nline 2\nline 3"));
    saveAndWait(again);
    EXPECT_EQ(writesState(QStringLiteral("n1")).value("row").toObject().value("ver").toInt(), 2);
    EXPECT_TRUE(app.successBanners.contains(QStringLiteral("Note updated")));
}

TEST_F(NoteFormTabTest, ANewNoteBecomingItsEditLeavesTheSelectionWhereTheUserMovedIt)
{
    struct Case {
        const char* name;
        bool movesAway;
    };
    for (const Case c : {Case{"the user stays on the tab", false}, Case{"the user moves to another tab", true}}) {
        SCOPED_TRACE(c.name);
        const QString uuid = QStringLiteral("S%1").arg(int(c.movesAway));
        NoteFormVM& form = newForm(uuid);
        form.setTitle(QStringLiteral("Trip %1").arg(int(c.movesAway)));
        form.setContent(QStringLiteral("pack"));
        peer().holdAnswers(QStringLiteral("file_add"));
        form.save();
        ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 2'000)) << dump();
        form.setContent(QStringLiteral("pack\nboots"));  // typed while the note is created
        // Another note's tab (it loads once the held answer is out: the server client waits).
        if (c.movesAway) vm->openNote(QStringLiteral("n2"), false);
        const std::optional<QString> selected = vm->selectedTabId();
        ASSERT_EQ(peer().releaseHeld(), 1);
        ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();

        QString editId;
        for (const DetailTabType& t : vm->detailTabs())
            if (t.kind() == DetailTabType::Kind::editNote && t.noteItem()->title == form.title()) editId = t.id();
        ASSERT_FALSE(editId.isEmpty()) << "the new note's tab did not become its edit";
        EXPECT_EQ(vm->selectedTabId(), c.movesAway ? selected : std::optional<QString>(editId));
        forms.clear();
    }
}

}  // namespace notescreenstest
