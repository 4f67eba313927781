// A created item of either kind against the stand-in, whose list push about the new record and
// the create's own reply reach the view model in either order: the item is listed once.

#include "ItemCases.h"

namespace itemvmtest {
namespace {

template <class Case>
class ItemCreateTest : public ItemVMFixture<typename Case::VM> {};

TYPED_TEST_SUITE(ItemCreateTest, ItemKinds);

template <class Item>
int countOf(const QList<Item>& items, const QString& id)
{
    return int(std::count_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; }));
}

}  // namespace

TYPED_TEST(ItemCreateTest, ACreatedItemIsListedOnceWhicheverComesFirstThePushOrTheReply)
{
    this->serve({TypeParam::spec("i1", "Plan")});
    this->connect();
    // The stand-in announces the new record to this device as it writes it, before its reply.
    const int pushed = int(this->diffs.size());
    const std::optional<QString> id = this->drive(TypeParam::create(*this->vm, QStringLiteral("Shop")), 0).value_or(std::nullopt);
    ASSERT_TRUE(id) << this->logs.lines().join('\n').toStdString();
    ASSERT_TRUE(this->driveUntil([&] { return int(this->diffs.size()) > pushed; }, 0)) << "no push about the new record";
    this->driveUntil([] { return false; }, 0, 30);
    EXPECT_EQ(countOf(TypeParam::listed(*this->vm), *id), 1);

    // The same push again once the reply is in: still once.
    this->vm->applyListDiff(this->diffs.last());
    EXPECT_EQ(countOf(TypeParam::listed(*this->vm), *id), 1);
    EXPECT_EQ(TypeParam::listed(*this->vm).size(), 2);
}

}  // namespace itemvmtest
