// A banner that goes never takes the keyboard from the window it stood over: its card leaves the
// column without ever standing as a window of its own (which the window system would activate,
// leaving the main window without the keyboard once the card is gone).

#include "App/MsgBannerView.h"
#include "Platform/MsgBannerCenter.h"

#include "AppTestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace apptest;

namespace {

class BannerFocusTest : public ShellTest {};

// Counts the windows other than `main` that come on screen.
struct OtherWindows : QObject {
    explicit OtherWindows(QWidget* main) : m_main(main) { qApp->installEventFilter(this); }
    ~OtherWindows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow() && w != m_main) shown << w->metaObject()->className();
        return false;
    }
    QWidget* m_main;
    QStringList shown;
};

}  // namespace

TEST_F(BannerFocusTest, ABannerThatGoesLeavesTheKeyboardInTheWindow)
{
    MsgBannerCenter& center = MsgBannerCenter::shared();
    QWidget window;
    auto* col = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    col->addWidget(field);
    auto* banners = new MsgBannerView(center, &window);
    col->addWidget(banners);
    window.resize(600, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, mvtest::kStandInBoundMs));
    field->setFocus();
    // The column hides itself while no banner shows, as it does until the first one comes.
    center.show(QStringLiteral("Connected"), MsgBannerStyle::info);
    mvtest::processEvents();
    clock->advance(MsgBannerCenter::dismissAfterMs);
    mvtest::processEvents();
    ASSERT_TRUE(banners->isHidden());
    OtherWindows others(&window);

    center.show(QStringLiteral("Paired"), MsgBannerStyle::success);
    mvtest::processEvents();
    ASSERT_EQ(banners->cards().size(), 1);
    // A banner comes and the first one goes in the same turn (its time is up while the list
    // loads, on a busy machine): the column lays its cards out anew, then the first card leaves
    // before the layout's deferred work on it has run.
    center.show(QStringLiteral("Loaded 2 notes"), MsgBannerStyle::success);
    center.dismiss(center.messages().first().id);
    mvtest::processEvents();
    ASSERT_EQ(banners->cards().size(), 1);
    // The other one goes too, dismissed by a click.
    QTest::mouseClick(banners->cards().first(), Qt::LeftButton);
    mvtest::processEvents();
    ASSERT_TRUE(banners->cards().isEmpty());

    EXPECT_TRUE(others.shown.isEmpty()) << "shown as windows: " << others.shown.join(", ").toStdString();
    EXPECT_EQ(QGuiApplication::focusWindow(), window.windowHandle()) << "the window lost the keyboard";
    EXPECT_EQ(QApplication::focusWidget(), field);
    // Keys sent to the window reach the field.
    QTest::keyClick(window.windowHandle(), Qt::Key_O);
    QTest::keyClick(window.windowHandle(), Qt::Key_K);
    EXPECT_EQ(field->text(), QStringLiteral("ok"));
}
