// The note editor's save through its real screen and editor page against the stand-in server
// and Safe, when the save meets a version another device wrote and is merged with it while the
// user goes on typing: the typing lands on the merged text, so the next save keeps the other
// device's changes. The web engine is slow: one note editor per test.

#include "NoteScreensFixture.h"
#include "NoteWidgetSupport.h"

#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Notes/Screens/NoteFormV.h"
#include "Platform/KeyMap.h"
#include "Revisions/LineDiff.h"

#include <QSignalSpy>
#include <QTest>

namespace notescreenstest {
namespace {

using namespace notewidgets;

class NoteEditorSaveRoadTest : public NoteScreensFixture {
protected:
    void TearDown() override
    {
        view.reset();
        NoteScreensFixture::TearDown();
    }
    void showEditor(const QString& id)
    {
        openInTab(id);
        const NoteData d = *vm->tabNoteData(id);
        vm->switchTabToEdit(id, d);
        DetailContentContext c(DetailTabType::editNote(d));
        c.detailTabId = QStringLiteral("note_") + id;
        c.notesVM = vm.get();
        view = std::make_unique<NoteFormV>(*vm, c, drafts.get());
        QSignalSpy ready(view->editor(), &CodeMirrorEditor::editorReady);
        view->resize(800, 600);
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(waitFor([&] { return ready.count() > 0; })) << "the editor page did not load";
    }
    // The body as typed into the editor page.
    void typeBody(const QString& text)
    {
        view->editor()->setText(text);
        Q_EMIT view->editor()->textEdited(text);
    }
    // Another device writes the next version of the note's body, with its revision diff.
    static void otherDeviceWrites(const QString& id, const QString& from, const QString& to)
    {
        remoteWrite(id, {{"body", QJsonObject{{"note", to}}}, {"diff", LineDiff::makePatch(from, to).value_or(QString())}});
    }
    void pressSave()
    {
        const QKeySequence seq = KeyMap::foldedSequence(KeyMap::parse(u"⌘S"));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : view.get(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
    }
    std::unique_ptr<NoteFormV> view;
};

}  // namespace

TEST_F(NoteEditorSaveRoadTest, TypingDuringAMergedSaveLandsOnTheMergedText)
{
    showEditor(QStringLiteral("n1"));
    TrustGate::shared().registry.insert(QStringLiteral("n1"), MetadataTrust::verified);
    otherDeviceWrites(QStringLiteral("n1"), QStringLiteral("line 1\nline 2"), QStringLiteral("line 0\nline 1\nline 2"));

    typeBody(QStringLiteral("line 1\nline 2\nmine"));
    pressSave();
    ASSERT_TRUE(view->formVM()->isSaving());
    typeBody(QStringLiteral("line 1\nline 2\nmine\ntyped meanwhile"));
    ASSERT_TRUE(driveUntil([&] { return !view->formVM()->isSaving(); }, 2'000)) << dump();

    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line 0\nline 1\nline 2\nmine")) << "saved merged";
    const QString both = QStringLiteral("line 0\nline 1\nline 2\nmine\ntyped meanwhile");
    EXPECT_EQ(view->formVM()->content(), both) << "the typing goes on top of the merge";
    EXPECT_EQ(view->editor()->text(), both) << "and the page shows it";
    EXPECT_TRUE(vm->hasEditTab(QStringLiteral("n1")));
    EXPECT_FALSE(vm->pendingMergeConflict());

    // The next save keeps the other device's line.
    pressSave();
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("n1")); }, 2'000)) << dump();
    EXPECT_EQ(serverBody(QStringLiteral("n1")), both);
}

TEST_F(NoteEditorSaveRoadTest, TypingThatClashesWithAMergedSaveRaisesTheConflict)
{
    showEditor(QStringLiteral("n1"));
    TrustGate::shared().registry.insert(QStringLiteral("n1"), MetadataTrust::verified);
    otherDeviceWrites(QStringLiteral("n1"), QStringLiteral("line 1\nline 2"), QStringLiteral("line one\nline 2"));

    typeBody(QStringLiteral("line 1\nline 2\nmine"));
    pressSave();
    ASSERT_TRUE(view->formVM()->isSaving());
    // The line the other device changed is changed here too, differently.
    typeBody(QStringLiteral("line I\nline 2\nmine"));
    ASSERT_TRUE(driveUntil([&] { return !view->formVM()->isSaving(); }, 2'000)) << dump();

    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line one\nline 2\nmine"));
    ASSERT_TRUE(vm->pendingMergeConflict()) << "the clash is raised, not written over";
    EXPECT_EQ(vm->pendingMergeConflict()->fileId, QStringLiteral("n1"));
    EXPECT_TRUE(view->formVM()->content().contains(QStringLiteral("<<<<<<< LOCAL")));
    EXPECT_TRUE(app.warningBanners.contains(QStringLiteral("Merge conflict in 'Plan' - please resolve")));
}

TEST_F(NoteEditorSaveRoadTest, ASaveRunsToItsEndWhenItsScreenGoesMeanwhile)
{
    showEditor(QStringLiteral("n1"));
    typeBody(QStringLiteral("line 1\nline 2\nsaved"));
    pressSave();
    ASSERT_TRUE(view->formVM()->isSaving());
    // Another tab is selected: the pane drops the screen while the save travels.
    view.reset();
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("n1")); }, 2'000)) << dump();
    EXPECT_EQ(serverBody(QStringLiteral("n1")), QStringLiteral("line 1\nline 2\nsaved"));
    EXPECT_EQ(vm->tabNoteData(QStringLiteral("n1"))->item.version, 2) << "the tab shows the saved version";
    EXPECT_FALSE(hasEditDraft(QStringLiteral("n1"))) << "the saved edit's draft is gone";
}

}  // namespace notescreenstest
