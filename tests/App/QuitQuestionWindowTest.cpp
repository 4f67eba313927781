// Ctrl+Q with an unsaved draft asks first, in the real window against the stand-in; a question
// answered with Cancel (or Escape) leaves the window as it was, and the next Ctrl+Q asks again.

#include "App/AppState.h"
#include "App/SessionStores.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"

#include "StandInFixture.h"

#include <QMessageBox>
#include <QTimer>

using namespace apptest;

namespace {

using QuitQuestionWindowTest = EndToEndPaired;

TEST_F(QuitQuestionWindowTest, CtrlQAsksEachTimeWhileADraftWaitsAndCancelKeepsTheWindow)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    form->formVM()->setContent(form->formVM()->content() + QStringLiteral("Typed, not saved\n"));
    const QString safe = AppState::shared().currSafeId().value_or(QString());
    ASSERT_TRUE(mvtest::runUntil([&] { return SessionStores::shared().draftCount(safe) > 0; }, kHangBoundMs)) << logText();

    for (const bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "Escape" : "Cancel");
        // The question runs its own loop: it is answered from a timer once it shows.
        bool asked = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            asked = true;
            answer.stop();
            if (byEscape) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QMessageBox::RejectRole) b->click();
        });
        answer.start(10);
        app->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app->window(), kHangBoundMs));
        key(Qt::Key_Q, Qt::ControlModifier);
        EXPECT_TRUE(mvtest::runUntil([&] { return asked; }, kHangBoundMs)) << "Ctrl+Q did not ask";
        answer.stop();
        mvtest::processEvents();
        EXPECT_TRUE(app->window().isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

}  // namespace
