#pragma once

// The password screen's widgets over the password screens' fixture: the screen shown at
// 1100 x 700 as the window's active screen, once the first list has loaded.

#include "PswdScreensFixture.h"

#include "Passwords/Screens/PswdGroupList.h"
#include "Passwords/Screens/PswdScreens.h"
#include "Passwords/Screens/PswdsV.h"
#include "Tabs/DetailSearchState.h"

#include <QApplication>
#include <QCoreApplication>

namespace pswdscreenstest {

class PswdScreenShownFixture : public PswdScreensFixture {
protected:
    void SetUp() override
    {
        PswdScreensFixture::SetUp();
        if (HasFatalFailure()) return;
        PswdScreens::registerFactories();
    }
    void TearDown() override
    {
        screen.reset();
        search.reset();
        PswdScreens::unregisterFactories();
        PswdScreensFixture::TearDown();
    }
    void showScreen()
    {
        search = std::make_unique<DetailSearchState>();
        DetailAreaV::Inputs in;
        in.search = search.get();
        screen = std::make_unique<PswdsV>(*vm, in, api.get(), tags.get());
        screen->resize(1100, 700);
        screen->show();
        QApplication::setActiveWindow(screen.get());
        QCoreApplication::processEvents();
        ASSERT_TRUE(driveUntil([&] { return !vm->isLoading(); }, 2'000));
    }
    PswdGroupList& list() { return *screen->list(); }

    std::unique_ptr<DetailSearchState> search;
    std::unique_ptr<PswdsV> screen;
};

}  // namespace pswdscreenstest
