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
    // The stand-in announces the new record to this device as it writes it, before its reply (it
    // tells the writer too here, as it tells every other device of the account).
    this->peer().control({{"cmd", "writes_set"}, {"echo", true}});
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

namespace itemvmtest {
namespace {

template <class Case>
class ItemServerCopyTest : public ItemVMFixture<typename Case::VM> {};

TYPED_TEST_SUITE(ItemServerCopyTest, ItemKinds);

}  // namespace

TYPED_TEST(ItemServerCopyTest, OnlyANewerOrDifferentServerCopyIsAnnounced)
{
    this->serve({TypeParam::spec("i1", "Plan")});
    this->unlockForReal();
    this->safeMode("reply");
    this->vm->openItem(QStringLiteral("i1"), false);
    ASSERT_TRUE(this->driveUntil([&] { return !this->vm->hasPendingFetchTask(QStringLiteral("i1")); }, 2'000));
    const auto shown = this->vm->tabData(QStringLiteral("i1"));
    ASSERT_TRUE(shown);
    const QString banner = QStringLiteral("'Plan' updated from server");
    struct Step {
        const char* name;
        qint64 version;
        const char* title;
        bool announced;
    };
    const Step steps[] = {{"the same copy again (a refresh, an echo)", 1, "Plan", false},
                          {"the same version, but different", 1, "Plan B", true},
                          {"a newer version", 2, "Plan", true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        this->app.infoBanners.clear();
        auto remote = *shown;
        remote.item.version = s.version;
        remote.item.title = QString::fromLatin1(s.title);
        this->vm->applyRemoteUpdate(QStringLiteral("i1"), remote, false);
        EXPECT_EQ(this->vm->tabData(QStringLiteral("i1"))->item.title, remote.item.title) << "applied either way";
        EXPECT_EQ(!this->app.infoBanners.isEmpty(), s.announced) << this->app.infoBanners.join(" | ").toStdString();
        this->vm->updateTabData(QStringLiteral("i1"), *shown);
    }

    // The echo of a save whose tab was closed meanwhile (Save in the close question): nothing of
    // the item is shown any more, so there is nothing to announce.
    this->app.infoBanners.clear();
    auto echo = *shown;
    echo.item.id = QStringLiteral("i9");
    echo.item.version = 3;
    this->vm->applyRemoteUpdate(QStringLiteral("i9"), echo, false);
    EXPECT_TRUE(this->app.infoBanners.isEmpty()) << this->app.infoBanners.join(" | ").toStdString();
}

}  // namespace itemvmtest
