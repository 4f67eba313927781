// Search, tag filter and domain groups over a list handed over as the server client delivers it,
// with the decrypted user names and notes of the sealed local cache while it is unlocked.

#include "PswdsFixture.h"

#include "Passwords/PswdListIndex.h"
#include "Records/ListSearch.h"

namespace pswdstest {
namespace {

class PswdsFilterTest : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        vm->applyIncrementalList(
            {listedRow("a", "Postbox", "https://mail.postbox.example", 500, 1, {"t1"}),
             listedRow("b", "Bank", "www.bank.co.uk", 900, 1, {"t2"}),
             listedRow("c", "Shop", "shop.bank.co.uk", 700, 4, {"t1", "t3"}),
             listedRow("d", "Notes only", {}, 300),
             listedRow("e", QStringLiteral("Cafe\u0301"), {}, 800),
             listedRow("f", "Another Bank", "https://login.bank.co.uk", 900)},
            {}, true);
    }
    QStringList search(const QString& q)
    {
        vm->applySearchQuery(q);
        return idsOf(vm->filteredPswds());
    }
    QStringList groupKeys() const
    {
        QStringList out;
        for (const PswdGroup& g : vm->groupedPswds()) out << g.id + u':' + idsOf(g.items).join(u',');
        return out;
    }
};

}  // namespace

TEST_F(PswdsFilterTest, SearchTexts)
{
    struct Case {
        QString query;
        QStringList ids;
    };
    const Case cases[] = {
        {"", {"b", "f", "e", "c", "a", "d"}},  // newest first, equal times in list order
        {"pst", {"a"}},                        // characters in order
        {"bank", {"b", "f", "c"}},             // title or link
        {"BANK  shop\n", {"c"}},               // every token, any field, any case
        {"id:c", {"c"}},
        {"  ID:c ", {"c"}},
        {"id:C", {}},                          // ids compare exactly
        {"id:", {}},                           // no id: an ordinary token
        {QStringLiteral("caf\u00e9"), {"e"}},  // composed against decomposed
        {"cafe", {}},                          // "e" is not "é"
        {"zzz", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(search(c.query), c.ids) << c.query.toStdString();
    EXPECT_EQ(search("id: c"), QStringList{}) << "a blank after id: makes two tokens";
}

TEST_F(PswdsFilterTest, TypingOnFindsWhatAFreshSearchFinds)
{
    // Each search of a sequence, typed one after the other, against the same text searched in
    // an index that saw no search before.
    const auto fresh = [&](const QString& q) {
        PswdListIndex index;
        index.rebuild(vm->pswds());
        return idsOf(index.filter(searchTokens(q), searchIdQuery(q), nullptr, std::nullopt).items);
    };
    const QList<QStringList> typed = {
        {"b", "ba", "ban", "bank", "bank ", "bank s", "bank sh"},
        {"an", "ban", "bank"},                            // a letter put in front
        {"bank", "ban", "ba", "b"},                       // deleting widens again
        {"bank shop", "bank", "bank post"},               // a token replaced
        {"p", "ps", "pst"},                               // characters in order, gaps allowed
        {"cafe", QStringLiteral("cafe\u0301")},           // a combining accent typed after the letter
        {"o", QStringLiteral("o\u0308"), "ot"},
    };
    for (const QStringList& sequence : typed) {
        for (qsizetype k = 0; k < sequence.size(); ++k)
            EXPECT_EQ(search(sequence[k]), fresh(sequence[k])) << sequence.join(" | ").toStdString() << " at " << k;
    }
    EXPECT_EQ(search(QStringLiteral("cafe\u0301")), QStringList{"e"});

    // The list changes between two keystrokes: the next one searches the new list.
    EXPECT_EQ(search("baz"), QStringList{});
    vm->applyIncrementalList({listedRow("g", "Bazaar", {}, 100)}, {}, true);
    EXPECT_EQ(search("baza"), QStringList{"g"});
}

TEST_F(PswdsFilterTest, DecryptedFieldsAreSearchedWhileUnlockedAndCurrent)
{
    unlock->adoptKeyForTests(randomBytes(32));
    const auto entry = [](const char* user, const char* notes, qint64 v, const char* kind = "pswd") {
        return LocalDecCacheEntry{QString::fromUtf8(user), QStringLiteral("never searched"), QString::fromUtf8(notes),
                                  QString::fromLatin1(kind), v, std::nullopt, std::nullopt};
    };
    cache->putEntries({{"a", entry("olive", "the post office box", 1)},
                       {"c", entry("stale", "the post office box", 3)},  // listed at version 4
                       {"d", entry("d-user", "p.o.s.t", 1)},
                       {"b", entry("b-user", "the post office box", 1, "note")}});
    settleCache();

    EXPECT_EQ(search("post"), (QStringList{"a"})) << "a notes substring, of a current password entry";
    EXPECT_EQ(search("pst"), (QStringList{"a"})) << "by a's title; d's notes match by substring only";
    EXPECT_EQ(search("olive"), (QStringList{"a"}));
    EXPECT_EQ(search("never"), QStringList{}) << "passwords are never searched";

    // A new cache write re-runs a search in progress; locking takes the decrypted fields away.
    search("post");
    cache->putEntries({{"d", entry("d-user", "post card", 1)}});
    settleCache();
    EXPECT_EQ(idsOf(vm->filteredPswds()), (QStringList{"a", "d"}));
    EXPECT_EQ(search("office"), (QStringList{"a"}));
    unlock->clear();
    EXPECT_EQ(search("office"), QStringList{});
}

TEST_F(PswdsFilterTest, DecryptedFieldsFollowTheListAcrossChanges)
{
    // The decrypted fields are prepared for the list of the moment: a list that grows or
    // shrinks between two searches is searched with its own rows' fields, never a neighbour's.
    unlock->adoptKeyForTests(randomBytes(32));
    const auto entry = [](const char* notes) {
        return LocalDecCacheEntry{QStringLiteral("someone"), QStringLiteral("never searched"), QString::fromUtf8(notes),
                                  QStringLiteral("pswd"), 1, std::nullopt, std::nullopt};
    };
    cache->putEntries({{"a", entry("harbour gate")}, {"g", entry("garden gate")}});
    settleCache();
    EXPECT_EQ(search("harbour"), (QStringList{"a"}));

    vm->applyIncrementalList({listedRow("g", "Shed", {}, 1'000)}, {}, true);
    EXPECT_EQ(search("gate"), (QStringList{"g", "a"}));
    EXPECT_EQ(search("garden"), (QStringList{"g"})) << "the new row's own notes";

    vm->applyIncrementalList({}, {"a"}, true);
    EXPECT_EQ(search("harbour"), QStringList{});
    EXPECT_EQ(search("gate"), (QStringList{"g"}));
}

TEST_F(PswdsFilterTest, TagFilterAndSearchTogether)
{
    tags->setActiveFilter(QStringLiteral("t1"));
    driveUntil([] { return false; }, 0, 20);  // the filter change arrives on the event loop
    EXPECT_EQ(idsOf(vm->filteredPswds()), (QStringList{"c", "a"}));
    EXPECT_EQ(search("shop"), (QStringList{"c"}));
    EXPECT_EQ(search("bank"), (QStringList{"c"}));
    tags->setActiveFilter(std::nullopt);
    driveUntil([] { return false; }, 0, 20);
    EXPECT_EQ(idsOf(vm->filteredPswds()), (QStringList{"b", "f", "c"}));
}

TEST_F(PswdsFilterTest, DomainGroups)
{
    search("");
    EXPECT_EQ(groupKeys(), (QStringList{"bank.co.uk:b,f,c", "e:e", "postbox.example:a", "d:d"}));
    const PswdGroup& bank = vm->groupedPswds().first();
    EXPECT_EQ(bank.rootDomain, QStringLiteral("bank.co.uk"));
    EXPECT_EQ(bank.latestUpdatedAt, 900);
    EXPECT_EQ(bank.unionTagIds, (QStringList{"t2", "t1", "t3"}));

    // A group shown for one matching member still carries every member's tags.
    search("shop");
    EXPECT_EQ(groupKeys(), (QStringList{"bank.co.uk:c"}));
    EXPECT_EQ(vm->groupedPswds().first().unionTagIds, (QStringList{"t2", "t1", "t3"}));
    EXPECT_EQ(idsOf(vm->pswdsInGroup("bank.co.uk")), (QStringList{"b", "f", "c"})) << "members ignore the search";
    EXPECT_TRUE(vm->pswdsInGroup("nowhere.example").isEmpty());

    // www and mail hosts of one registered name share a group; a blank link is its own key.
    vm->applyIncrementalList({listedRow("g", "Mail", "mail.example.com", 100), listedRow("h", "Web", "www.example.com", 50),
                              listedRow("i", "Blank", "  ", 10)},
                             {}, true);
    search("");
    EXPECT_TRUE(groupKeys().contains("example.com:g,h"));
    EXPECT_TRUE(groupKeys().contains("  :i"));
    EXPECT_EQ(PswdsVM::groupKey(vm->pswds().last()), QStringLiteral("  "));
}

TEST_F(PswdsFilterTest, GroupRecordsTakeTheListedSharing)
{
    PlainMap row = listedRow("s", "Shared", "team.example", 100);
    row[QStringLiteral("share_id")] = QStringLiteral("share-1");
    row[QStringLiteral("share_perm")] = QStringLiteral("r");
    vm->applyIncrementalList({row}, {}, true);
    PswdData decrypted{vm->pswds().last(), QStringLiteral("pw"), QStringLiteral("n"), {}};
    decrypted.item.sharePerm = QStringLiteral("rw");
    PswdData unlisted;
    unlisted.item.id = QStringLiteral("zz");
    unlisted.password = QStringLiteral("pw2");
    const QList<PswdData> out = vm->refreshGroupData({decrypted, unlisted});
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].item.sharePerm, QStringLiteral("r"));
    EXPECT_EQ(out[0].password, QStringLiteral("pw"));
    EXPECT_EQ(out[1], unlisted);
}

TEST_F(PswdsFilterTest, TheSearchFieldIsDebouncedOnTheClock)
{
    vm->sendSearchText("ba");
    clock->advance(149);
    EXPECT_EQ(vm->searchQuery(), QString());
    vm->sendSearchText("ban");
    clock->advance(149);
    EXPECT_EQ(vm->searchQuery(), QString()) << "a newer text restarts the wait";
    clock->advance(1);
    EXPECT_EQ(vm->searchQuery(), QStringLiteral("ban"));
    EXPECT_EQ(idsOf(vm->filteredPswds()), (QStringList{"b", "f", "c"}));
    vm->sendSearchText("");
    EXPECT_EQ(vm->searchQuery(), QString()) << "clearing is immediate";
    EXPECT_EQ(vm->filteredPswds().size(), 6);
}

TEST(PswdSearch, TokensAndIdQueries)
{
    EXPECT_EQ(searchTokens(" Foo\tBAR\nbaz  "), (QStringList{"foo", "bar", "baz"}));
    EXPECT_TRUE(searchTokens(" \n ").isEmpty());
    EXPECT_EQ(searchIdQuery("Id:AbC"), QStringLiteral("AbC"));
    EXPECT_EQ(searchIdQuery("id:"), std::nullopt);
    EXPECT_EQ(searchIdQuery("id:a b"), std::nullopt);
    EXPECT_TRUE(searchMatches({}, {}, {}));
    EXPECT_TRUE(searchMatches({"pst"}, {"Postbox"}, {}));
    EXPECT_FALSE(searchMatches({"pst"}, {}, {"Postbox"}));
    EXPECT_TRUE(searchMatches({"post", "ol"}, {"Olive"}, {"Postbox"}));
}

}  // namespace pswdstest
