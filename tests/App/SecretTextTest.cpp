// A secret shown on screen reaches the clipboard only as the clipboard manager's concealed,
// expiring copy, whichever way the user copies it, and never the primary selection. Driven
// through real widgets: mouse drags, the context menu, and keys delivered to the window.

#include "Tabs/SecretText.h"

#include "AppTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

namespace {

class SecretTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(320, 120);
        auto* col = new QVBoxLayout(&window);
        label = new SecretLabel(copy, &window);
        label->setText(QStringLiteral("Tr0ub4dor&3"));
        label->setCopyable(true);
        field = new SecretLineEdit(copy, &window);
        field->setText(QStringLiteral("hunter2 plus"));
        col->addWidget(label);
        col->addWidget(field);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        resetBoards();
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    static QClipboard* board() { return QGuiApplication::clipboard(); }
    static bool hasPrimary() { return board()->supportsSelection(); }
    void resetBoards()
    {
        board()->setText(QStringLiteral("before"));
        if (hasPrimary()) board()->setText(QStringLiteral("primary before"), QClipboard::Selection);
    }
    // Keys go to the window: the focus decides which widget gets them.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(window.windowHandle(), key, mods);
    }
    void dragAcross(QWidget* w)
    {
        const int y = w->height() / 2;
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(2, y));
        QTest::mouseMove(w, QPoint(w->width() / 2, y));
        QTest::mouseMove(w, QPoint(w->width() - 2, y));
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(w->width() - 2, y));
    }
    // Opens the widget's context menu as a right click does and triggers its Copy (or Cut).
    bool menuAction(QWidget* w, const char* name)
    {
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(4, 4), w->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(w, &ev);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        bool triggered = false;
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name) && a->isEnabled()) {
                a->trigger();
                triggered = true;
            }
        menu->close();
        return triggered;
    }
    void expectConcealedCopy(const QString& text)
    {
        const QMimeData* md = board()->mimeData();
        ASSERT_TRUE(md);
        EXPECT_EQ(md->text(), text);
        for (const QString& type : {ClipboardMgr::concealedType, ClipboardMgr::kdeHintType, ClipboardMgr::expiryType})
            EXPECT_TRUE(md->hasFormat(type)) << type.toStdString();
    }
    void expectNoCopy()
    {
        EXPECT_EQ(board()->text(), QStringLiteral("before"));
        EXPECT_FALSE(board()->mimeData()->hasFormat(ClipboardMgr::concealedType));
    }
    // The primary selection never holds the secret (a selection made from the keyboard is taken
    // back, so what was there before may be gone too).
    void expectNotInPrimary(const QString& secret, const char* after)
    {
        if (hasPrimary()) {
            EXPECT_FALSE(board()->text(QClipboard::Selection).contains(secret)) << "after " << after;
        }
    }
    void expectPrimaryUntouched(const char* after)
    {
        if (hasPrimary()) {
            EXPECT_EQ(board()->text(QClipboard::Selection), QStringLiteral("primary before")) << "after " << after;
        }
    }

    mvtest::VirtualClockScope clock;
    ClipboardMgr mgr{Pasteboard::general()};
    SecretCopyFn copy = [this](const QString& text) { mgr.copy(text, true); };
    QWidget window;
    SecretLabel* label = nullptr;
    SecretLineEdit* field = nullptr;
};

TEST_F(SecretTextTest, AShownSecretCopiesOnlyAsAConcealedExpiringCopy)
{
    // A drag over the label selects nothing and copies nothing.
    dragAcross(label);
    expectNoCopy();
    expectPrimaryUntouched("a drag over the label");
    EXPECT_FALSE(label->hasSelectedText());

    // The click gave it the keyboard: Copy and Ctrl+Insert write the manager's copy.
    EXPECT_EQ(QApplication::focusWidget(), label);
    press(Qt::Key_C, Qt::ControlModifier);
    expectConcealedCopy(QStringLiteral("Tr0ub4dor&3"));
    resetBoards();
    press(Qt::Key_Insert, Qt::ControlModifier);
    expectConcealedCopy(QStringLiteral("Tr0ub4dor&3"));
    resetBoards();
    ASSERT_TRUE(menuAction(label, "edit-copy"));
    expectConcealedCopy(QStringLiteral("Tr0ub4dor&3"));
    expectPrimaryUntouched("the label's copies");
    // The copy goes after its delay.
    clock->advance(ClipboardMgr::expirySeconds * 1000);
    EXPECT_NE(board()->text(), QStringLiteral("Tr0ub4dor&3"));

    // A mask is no secret to copy: nothing happens.
    label->setText(QString(11, QChar(0x2022)));
    label->setCopyable(false);
    resetBoards();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(menuAction(label, "edit-copy"));
    expectNoCopy();
}

TEST_F(SecretTextTest, AFieldShowingASecretKeepsItsSelectionOutOfThePrimarySelection)
{
    // A mouse selection stays a selection on screen, but not in the primary selection.
    dragAcross(field);
    EXPECT_EQ(field->selectedText(), QStringLiteral("hunter2 plus"));
    expectPrimaryUntouched("a drag over the field");
    QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(6, field->height() / 2));
    EXPECT_TRUE(field->hasSelectedText());
    expectPrimaryUntouched("a double click");
    press(Qt::Key_End);
    press(Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(field->selectedText(), QStringLiteral("hunter2 plus"));
    expectNotInPrimary(QStringLiteral("hunter2"), "a selection from the keyboard");
    expectNoCopy();

    // Every copy is the manager's.
    press(Qt::Key_C, Qt::ControlModifier);
    expectConcealedCopy(QStringLiteral("hunter2 plus"));
    resetBoards();
    press(Qt::Key_Insert, Qt::ControlModifier);
    expectConcealedCopy(QStringLiteral("hunter2 plus"));
    resetBoards();
    ASSERT_TRUE(menuAction(field, "edit-copy"));
    expectConcealedCopy(QStringLiteral("hunter2 plus"));
    resetBoards();
    field->setSelection(0, 7);
    press(Qt::Key_X, Qt::ControlModifier);
    expectConcealedCopy(QStringLiteral("hunter2"));
    EXPECT_EQ(field->text(), QStringLiteral(" plus"));
    expectNotInPrimary(QStringLiteral("hunter2"), "the field's copies");

    // Hidden, the text is not copied at all.
    field->setEchoMode(QLineEdit::Password);
    field->selectAll();
    resetBoards();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(menuAction(field, "edit-copy"));
    expectNoCopy();
}

}  // namespace
