// An item deleted on another device of the same account while this one edits it, in the real
// window against the stand-in: the edit stays with everything typed (before and after the
// deletion), says what happened, and offers to keep the text as a new item or to discard it.
// Nothing is ever written to the deleted item.

#include "Items/Views/EditorStripV.h"
#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"

#include "RemoteFixture.h"

#include <QPlainTextEdit>
#include <QPushButton>

using namespace apptest;

namespace {

class RemoteDeletionTest : public RemoteFixture {
protected:
    // The strip an editor shows while the item it edits is deleted, when it shows.
    static QWidget* deletedBar(QWidget* editor)
    {
        auto* bar = editor ? editor->findChild<QWidget*>(QStringLiteral("deletedEditBar")) : nullptr;
        return bar && bar->isVisible() ? bar : nullptr;
    }
};

}  // namespace

// The shopping list is typed into and trashed on the other device: the editor keeps the text,
// takes more keys, refuses Ctrl+S without touching the trashed note, and "Save as New Note"
// writes everything typed as a new note, which the tab then shows.
TEST_F(RemoteDeletionTest, ANoteDeletedElsewhereKeepsItsEditAndSavesItAsANewNote)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("Oat ")));
    const int writesBefore = stored(QStringLiteral("102")).value("writes").toInt();

    ASSERT_NO_FATAL_FAILURE(otherDeviceDeletes(QStringLiteral("102"), false));
    ASSERT_TRUE(mvtest::runUntil([&] { return !main->notes().listedNote(QStringLiteral("102")); }, kHangBoundMs)) << logText();
    mvtest::processEvents();
    auto* kept = qobject_cast<NoteFormView*>(noteContent());
    ASSERT_TRUE(kept) << "the edit's tab closed with the typing in it";
    EXPECT_TRUE(kept->formVM()->content().startsWith(QStringLiteral("Oat "))) << kept->formVM()->content().toStdString();
    QWidget* bar = deletedBar(kept);
    ASSERT_TRUE(bar) << "nothing says the note was deleted";
    EXPECT_TRUE(visibleTexts(bar).contains(QStringLiteral("deleted on another device"))) << visibleTexts(bar).toStdString();

    // Typing goes on; a save would write into the trashed note and is refused with its reason
    // and the way on, not with a failure of the server.
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(kept, QStringLiteral("milk ")));
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return !kept->formVM()->isSaving(); }, kHangBoundMs));
    const QString refused = QStringLiteral("Not saved: deleted elsewhere. Use Save as New Note");
    EXPECT_EQ(bannerText(refused), std::optional<QString>(refused)) << logText();
    EXPECT_FALSE(kept->saveFailedBar()->isVisible()) << "the editor blames the server";
    EXPECT_EQ(stored(QStringLiteral("102")).value("writes").toInt(), writesBefore + 1) << "written after its deletion";

    const QString typed = kept->formVM()->content();
    ASSERT_TRUE(typed.startsWith(QStringLiteral("Oat milk "))) << typed.toStdString();
    auto* keep = visibleButton<QPushButton>(bar, "keepDeletedEditButton");
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->text(), QStringLiteral("Save as New Note"));
    click(keep);
    QString newId;
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* view = qobject_cast<NoteDetailView*>(noteContent());
        const DetailTabList& tabs = main->notes().detailTabs();
        for (const DetailTabType& t : tabs)
            if (t.kind() == DetailTabType::Kind::note && t.itemId() != QStringLiteral("102")) newId = t.itemId();
        return view && !newId.isEmpty();
    }, kHangBoundMs)) << logText();
    EXPECT_EQ(stored(newId).value("body").toObject().value("note").toString(), typed);
    EXPECT_EQ(stored(newId).value("meta").toObject().value("title").toString(), QStringLiteral("Shopping list"));
    EXPECT_EQ(stored(QStringLiteral("102")).value("writes").toInt(), writesBefore + 1) << "written after its deletion";
    EXPECT_FALSE(main->notes().editingFileIds().contains(QStringLiteral("102")));
    EXPECT_FALSE(main->notes().editingHasChanges(QStringLiteral("102")));
}

// A password's notes typed into and the password deleted for good on the other device: the
// form keeps the notes and the tab; Discard lets them go and closes the tab.
TEST_F(RemoteDeletionTest, APasswordDeletedElsewhereKeepsItsEditUntilDiscarded)
{
    PswdFormV* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPswdEditor(QStringLiteral("202"), form));
    click(form->notesField());
    key(Qt::Key_End, Qt::ControlModifier);
    typeKeys(QStringLiteral(" PN1"));
    ASSERT_EQ(form->formVM()->notes(), QStringLiteral("Demo only PN1"));

    ASSERT_NO_FATAL_FAILURE(otherDeviceDeletes(QStringLiteral("202"), true));
    ASSERT_TRUE(mvtest::runUntil([&] { return !main->pswds().listedPswd(QStringLiteral("202")); }, kHangBoundMs)) << logText();
    mvtest::processEvents();
    auto* kept = qobject_cast<PswdFormV*>(pswdContent());
    ASSERT_TRUE(kept) << "the edit's tab closed with the typing in it";
    EXPECT_EQ(kept->notesField()->toPlainText(), QStringLiteral("Demo only PN1"));
    QWidget* bar = deletedBar(kept);
    ASSERT_TRUE(bar) << "nothing says the password was deleted";
    EXPECT_TRUE(visibleButton(bar, "keepDeletedEditButton"));

    typeKeys(QStringLiteral(" PN2"));
    EXPECT_EQ(kept->notesField()->toPlainText(), QStringLiteral("Demo only PN1 PN2"));

    // Back asks about the changes; its Save cannot write into the deleted password and says
    // why, and the editor stays with them.
    click(kept->backButton());
    QMessageBox* asked = kept->closeQuestion();
    ASSERT_TRUE(asked) << "Back on changes asked nothing";
    auto* save = asked->findChild<QPushButton*>(QStringLiteral("saveButton"));
    ASSERT_TRUE(save);
    click(save);
    ASSERT_TRUE(mvtest::runUntil([&] { return !kept->closeQuestion() && !kept->formVM()->isSaving(); }, kHangBoundMs));
    const QString refused = QStringLiteral("Not saved: deleted elsewhere. Use Save as New Password");
    EXPECT_EQ(bannerText(refused), std::optional<QString>(refused)) << logText();
    EXPECT_FALSE(kept->saveFailedBar()->isVisible()) << "the editor blames the server";
    ASSERT_EQ(qobject_cast<PswdFormV*>(pswdContent()), kept) << "the editor went with the changes";
    EXPECT_EQ(kept->notesField()->toPlainText(), QStringLiteral("Demo only PN1 PN2"));

    auto* discard = visibleButton<QPushButton>(bar, "discardDeletedEditButton");
    ASSERT_TRUE(discard);
    click(discard);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().detailTabs().isEmpty(); }, kHangBoundMs)) << logText();
    EXPECT_FALSE(main->pswds().editingFileIds().contains(QStringLiteral("202")));
    EXPECT_EQ(storedRecord(standIn, QStringLiteral("202")).value("ok").toBool(), false) << "the deleted password came back";
}
