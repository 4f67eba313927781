// The list of both item kinds: the notifications that reload it.

#include "ItemCases.h"

namespace itemvmtest {
namespace {

template <class Case>
class ItemListTest : public ItemVMFixture<typename Case::VM> {};

TYPED_TEST_SUITE(ItemListTest, ItemKinds);

}  // namespace

TYPED_TEST(ItemListTest, ReloadSignals)
{
    this->serve({TypeParam::spec("i1", "Plan")});
    struct Row {
        const char* notification;
        bool asksServer;  // the kept full list no longer answers
        bool banner;      // not silent
    };
    const Row rows[] = {
        {"WsMgr.appScopeUpdated", false, true},
        {"WsMgr.sharePermUpdated", true, false},
        {"ShareSendV.shareSent", true, false},
        {"WsMgr.shareReceived", true, true},
        {"WsMgr.accountKeyReady", true, false},
        {"WsMgr.wsReconnected", true, false},
    };
    for (const Row& row : rows) {
        // Every row starts with the full list held by the server client.
        this->fetch();
        this->app.successBanners.clear();
        const int before = this->asked("file_list");
        NotificationHub::shared().post(QString::fromLatin1(row.notification));
        this->driveUntil([] { return false; }, 0, 30);
        ASSERT_TRUE(this->driveUntil([&] { return !this->vm->isLoading(); }, 0));
        EXPECT_EQ(this->asked("file_list") - before, row.asksServer ? 1 : 0) << row.notification;
        EXPECT_EQ(this->app.successBanners, row.banner ? QStringList{TypeParam::loadedOne()} : QStringList{})
            << row.notification;
    }
}

}  // namespace itemvmtest
