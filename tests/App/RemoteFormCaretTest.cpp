// The password editor's Notes field in the real window against the stand-in: typing after a tab
// switch and after a move to the other pane goes on where the caret stood, as in the note editor,
// and the stand-in stores the notes in the order they were typed.

#include "RemoteFixture.h"

#include <QPlainTextEdit>

using namespace apptest;

namespace {

class RemoteFormCaretTest : public RemoteFixture {};

}  // namespace

TEST_F(RemoteFormCaretTest, ThePasswordNotesCaretStaysWhereItWasAcrossATabSwitchAndAPaneMove)
{
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("201"), false);
    PswdFormV* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPswdEditor(QStringLiteral("202"), form));
    ASSERT_EQ(main->pswds().detailTabs().size(), 2);
    click(form->notesField());
    key(Qt::Key_End, Qt::ControlModifier);
    typeKeys(QStringLiteral(" PN1"));
    ASSERT_EQ(form->formVM()->notes(), QStringLiteral("Demo only PN1"));

    // Away to the first tab and back: the notes field has the keyboard again, its caret where it was.
    key(Qt::Key_1, Qt::ControlModifier);
    key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return (form = qobject_cast<PswdFormV*>(pswdContent())) != nullptr; }, kHangBoundMs));
    ASSERT_TRUE(mvtest::runUntil([&] { return QApplication::focusWidget() == form->notesField(); }, kHangBoundMs))
        << "the notes field did not take the keyboard back";
    typeKeys(QStringLiteral(" PN2"));
    EXPECT_EQ(form->formVM()->notes(), QStringLiteral("Demo only PN1 PN2"));

    // To the other pane ("Split Right"): the same.
    key(Qt::Key_Backslash, Qt::ControlModifier);
    PswdFormV* moved = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (moved = qobject_cast<PswdFormV*>(pswdContent(PaneId::right))) != nullptr; },
                                 kHangBoundMs));
    ASSERT_TRUE(mvtest::runUntil([&] { return QApplication::focusWidget() == moved->notesField(); }, kHangBoundMs))
        << "the notes field did not take the keyboard with it";
    typeKeys(QStringLiteral(" PN3"));
    EXPECT_EQ(moved->formVM()->notes(), QStringLiteral("Demo only PN1 PN2 PN3"));

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("202")) == 2; }, kHangBoundMs)) << logText();
    EXPECT_EQ(stored(QStringLiteral("202")).value("body").toObject().value("note").toString(),
              QStringLiteral("Demo only PN1 PN2 PN3"));
}
