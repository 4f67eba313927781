// The settings screen inside the whole window, at the smallest size the window allows and at its
// default size: every page fits the width and scrolls where it is taller, with no control cut or
// drawn over another, in light and dark.

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/ClipboardMgr.h"
#include "App/ColorHelpers.h"
#include "App/ConnectionIndicator.h"
#include "App/MainWindowView.h"
#include "App/MirvantaApp.h"
#include "Core/AppServices.h"
#include "Settings/SettingsPages.h"
#include "Settings/SettingsView.h"
#include "Settings/SettingsWidgets.h"

#include "AppTestSupport.h"
#include "LayoutChecks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace apptest;

namespace {

// Builds a whole main window over its own app state, opens the settings section in it, and
// measures each settings page there. The helper struct installs service hooks that read its state,
// signs in, shows the window and selects settings, so a test only resizes and clicks. The
// fixture's one test walks window size, then page, then palette on that single window, so layout
// left by one step carries into the next. The hooks and the application palette outlive a test
// unless reset, so both are put back at the end.
struct SettingsWindow {
    explicit SettingsWindow(bool signedIn)
    {
        // The settings read the session through the service hooks.
        AppServicesHooks hooks;
        // The lambda holds this object's address and reads the state at each call, so a later
        // sign-in shows through, but the object must stay where it was built.
        hooks.session = [this] {
            AppSessionFields f;
            f.isAuthenticated = state.isAuthenticated();
            f.currSafeId = state.currSafeId();
            return f;
        };
        AppServices::install(std::move(hooks));
        state.setAuthenticated(signedIn);
        window.show();
        main()->viewModel().selectSection(MenuItem::settings);
        mvtest::processEvents();
    }
    // The body runs before the members are destroyed, so the hooks are gone before the state they
    // read.
    ~SettingsWindow() { AppServices::reset(); }
    MainWindowView* main() const { return window.contentView()->mainWindowView(); }
    SettingsView* settings() const { return main()->settingsView(); }
    void resize(QSize size)
    {
        window.resize(size);
        mvtest::processEvents();
    }
    // Declared before what is built from it: members are destroyed in reverse, so the window goes
    // first.
    AppState state;
    ClipboardMgr clipboard{Pasteboard::general()};
    AppDelegate delegate{state, clipboard};
    ConnectionIndicator indicator;
    MirvantaWindow window{state, delegate, indicator};
};

class SettingsWindowTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        makeMgr();
    }
    void TearDown() override
    {
        // The palette loop ends on dark, and a failed ASSERT can leave early, so light is restored
        // here for later tests.
        QApplication::setPalette(AppPalette::light());
        ShellTest::TearDown();
    }
};

TEST_F(SettingsWindowTest, EveryPageFitsOrScrollsAtTheSmallestAndTheDefaultSize)
{
    SettingsWindow shown(true);
    SettingsView* settings = shown.settings();
    ASSERT_TRUE(settings);
    for (const QSize size : {QSize(MirvantaWindow::minWidth, MirvantaWindow::minHeight),
                             QSize(MirvantaWindow::defaultWidth, MirvantaWindow::defaultHeight)}) {
        shown.resize(size);
        for (SettingsMenu m : SettingsMenus::all()) {
            QAbstractButton* row = settings->menuButton(m);
            // A click on a disabled row would leave the previous page showing, which would then be
            // checked under this page's name.
            ASSERT_TRUE(row && row->isEnabled()) << SettingsMenus::title(m).toStdString();
            QTest::mouseClick(row, Qt::LeftButton);
            for (const QPalette& palette : {AppPalette::light(), AppPalette::dark()}) {
                QApplication::setPalette(palette);
                mvtest::processEvents();
                const std::string where = QStringLiteral("%1 at %2 x %3, %4")
                                              .arg(SettingsMenus::title(m))
                                              .arg(size.width())
                                              .arg(size.height())
                                              .arg(isDarkPalette(palette) ? u"dark" : u"light")
                                              .toStdString();
                // Comparing the joined text with an empty string makes a failure print the faults
                // themselves.
                EXPECT_EQ(mvtest::layoutFaults(settings).join(u'\n').toStdString(), "") << where;
                EXPECT_TRUE(draws(*settings)) << where;
            }
        }
    }
}

}  // namespace
