// The item screens of the real window, at its smallest size and at the size it opens with, against
// the stand-in server and Safe: every control shows whole, none is drawn over another.

#include "Notes/Screens/NoteDetailFrameV.h"
#include "Passwords/Editor/PswdFormV.h"
#include "Platform/MsgBannerCenter.h"
#include "Passwords/Screens/PswdCardV.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "History/NoteRevisionV.h"
#include "History/PswdRevisionV.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"

#include "StandInFixture.h"
#include "WidgetChecks.h"

#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <functional>

using namespace apptest;

namespace {

class LayoutFitTest : public EndToEndPaired {
protected:
    QWidget* content(bool passwords) const
    {
        DetailAreaV* area = passwords ? main->passwordsScreen()->detailArea() : main->notesScreen()->detailArea();
        return area->pane(PaneId::left)->content();
    }
    template <typename View>
    View* await(bool passwords, int ms = 15'000)
    {
        View* v = nullptr;
        mvtest::runUntil([&] { return (v = qobject_cast<View*>(content(passwords))) != nullptr; }, ms);
        return v;
    }
    void click(QAbstractButton* b)
    {
        ASSERT_TRUE(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        mvtest::processEvents();
    }
    // Leaves the editor that the pane shows, if any, without saving.
    void leaveEditor(bool passwords)
    {
        auto* editor = qobject_cast<ItemEditorV*>(content(passwords));
        if (!editor) return;
        click(editor->backButton());
        if (QMessageBox* question = editor->closeQuestion())
            for (QAbstractButton* b : question->buttons())
                if (question->buttonRole(b) == QMessageBox::DestructiveRole) click(b);
    }
};

// One screen of the table: how to bring it up from the one before, and when it is ready.
struct Screen {
    const char* name;
    std::function<bool()> show;
};

TEST_F(LayoutFitTest, EveryItemScreenShowsItsControlsWholeAtTheSmallestAndTheDefaultSize)
{
    MirvantaWindow& window = app->window();
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, 10'000)) << logText();

    const Screen screens[] = {
        {"a note's view",
         [&] {
             main->viewModel().selectSection(MenuItem::notes);
             main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), false);
             leaveEditor(false);
             return await<NoteDetailFrameV>(false) != nullptr;
         }},
        {"a note's editor",
         [&] {
             click(await<NoteDetailFrameV>(false)->editButton());
             auto* form = await<NoteFormView>(false);
             return form && mvtest::runUntil([&] { return !form->formVM()->content().isEmpty(); }, 10'000);
         }},
        {"a note's history",
         [&] {
             leaveEditor(false);
             click(await<NoteDetailFrameV>(false)->versionButton());
             auto* pane = await<NoteRevisionV>(false);
             return pane && mvtest::runUntil([&] { return !pane->vm()->isLoadingContent() && !pane->vm()->revisions().isEmpty(); }, 15'000);
         }},
        {"a new note",
         [&] {
             click(main->notesScreen()->newNoteButton());
             return await<NoteFormView>(false) != nullptr;
         }},
        {"a spreadsheet's view",
         [&] {
             main->notesScreen()->screenVM()->openNote(QStringLiteral("103"), false);
             leaveEditor(false);
             return await<SheetDetailView>(false) != nullptr;
         }},
        {"a spreadsheet's editor",
         [&] {
             click(await<SheetDetailView>(false)->editButton());
             return await<SheetFormView>(false) != nullptr;
         }},
        {"a password's view",
         [&] {
             main->viewModel().selectSection(MenuItem::passwords);
             if (!mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, 10'000)) return false;
             main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("202"), false);
             leaveEditor(true);
             return await<PswdDetailV>(true) != nullptr;
         }},
        {"a password's editor",
         [&] {
             click(await<PswdDetailV>(true)->editButton());
             return await<PswdFormV>(true) != nullptr;
         }},
        {"a password's history",
         [&] {
             leaveEditor(true);
             click(await<PswdDetailV>(true)->card()->revisionButton());
             auto* pane = await<PswdRevisionV>(true);
             return pane && mvtest::runUntil([&] { return !pane->vm()->isLoadingContent() && !pane->vm()->revisions().isEmpty(); }, 15'000);
         }},
        {"a new password",
         [&] {
             click(main->passwordsScreen()->newPswdButton());
             return await<PswdFormV>(true) != nullptr;
         }},
    };

    // The least size is set shortly after the start; at it the content keeps its designed least
    // size of 900 x 700: the menu bar does not take its height off the screens.
    ASSERT_TRUE(mvtest::runUntil([&] { return window.minimumSize() == window.leastSize(); }, 60'000));
    const int aboveContent = window.height() - window.contentView()->height();
    EXPECT_EQ(window.minimumSize(), QSize(900, 700 + aboveContent));

    // At its smallest the window may scroll a pane's columns sideways; at its default size
    // nothing is out of sight.
    const struct {
        const char* name;
        QSize size;
        mvtest::Sideways sideways;
    } sizes[] = {{"the smallest window", window.minimumSize(), mvtest::Sideways::scrolls},
                 {"the default window", QSize(1200, 800), mvtest::Sideways::cut}};
    for (const auto& size : sizes) {
        window.resize(size.size);
        mvtest::processEvents();
        EXPECT_EQ(window.size(), size.size) << size.name;
        for (const Screen& s : screens) {
            ASSERT_TRUE(s.show()) << s.name << " did not come up: " << logText();
            // The toasts of the loads float over the screen for a few seconds, by design.
            for (const MsgBannerPayload& m : QList(MsgBannerCenter::shared().messages())) MsgBannerCenter::shared().dismiss(m.id);
            mvtest::processEvents();
            const QStringList faults = mvtest::cutOrOverlapped(&window, size.sideways);
            EXPECT_TRUE(faults.isEmpty()) << s.name << " at " << size.name << " (" << window.width() << "x"
                                          << window.height() << "):\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
        }
    }
}

}  // namespace
