// The detail fetch of both item kinds: concurrent opens share one release.

#include "ItemCases.h"

namespace itemvmtest {
namespace {

template <class Case>
class ItemFetchTest : public ItemVMFixture<typename Case::VM> {};

TYPED_TEST_SUITE(ItemFetchTest, ItemKinds);

}  // namespace

TYPED_TEST(ItemFetchTest, ConcurrentOpensShareOneRelease)
{
    using Data = typename TypeParam::VM::Data;
    this->serve({TypeParam::spec("i1", "Plan")});
    this->connect();
    // Nothing is released until release() is called, so the first load is still waiting when the
    // second one starts.
    this->safeMode("manual", "push");
    std::optional<std::optional<Data>> a, b;
    auto ka = nettest::store(this->vm->loadData("i1"), a);
    auto kb = nettest::store(this->vm->loadData("i1"), b);
    // One held request with the client idle means the second load has sent nothing of its own.
    ASSERT_TRUE(this->driveUntil([&] { return this->heldRequests().size() == 1 && this->clientIdle(); }, 0));
    EXPECT_TRUE(this->vm->hasDetailFetchTask("i1"));
    this->release("approve", {"i1"});
    ASSERT_TRUE(this->driveUntil([&] { return a && b; }, 0));
    // The outer optional says the load has ended, the inner one whether it gave data, hence the
    // double dereference below.
    ASSERT_TRUE(*a && *b);
    EXPECT_EQ(**a, **b);
    EXPECT_EQ(this->asked("file_req_enc_data"), 1);
    EXPECT_FALSE(this->vm->hasDetailFetchTask("i1")) << "the entry goes with its fetch";
}

}  // namespace itemvmtest
