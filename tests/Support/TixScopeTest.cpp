/*
 * Tests which accounts get a ticket scope and how a scope turns into storage. A scope pairs an
 * environment with a Safe id; make() refuses bad input with an empty optional, and storageKey()
 * turns a scope into the name an owner id is kept under. The last test uses the shared fixture to
 * change the session step by step and asks current() again after each change.
 */
#include "SupportFixture.h"

#include "Support/TixAccountScope.h"

#include <QSet>

using namespace supporttest;
using Env = TixAccountScope::Environment;

TEST(TixAccountScopeMake, AcceptsOnlyKnownEnvironmentsAndNonBlankSafeIds)
{
    struct Row {
        const char* name;
        QString env;
        // A missing id and a present but empty one are separate inputs, and both must be refused.
        std::optional<QString> safe;
        bool made;
    } rows[] = {
        {"production", "prod", QStringLiteral("S1"), true},
        {"development", "dev", QStringLiteral("S1"), true},
        {"unknown environment", "staging", QStringLiteral("S1"), false},
        {"environment in capitals", "PROD", QStringLiteral("S1"), false},
        {"no Safe id", "prod", std::nullopt, false},
        {"empty Safe id", "prod", QString(), false},
        {"spaces and line breaks", "prod", QStringLiteral(" \n\t\r "), false},
        {"padded Safe id", "prod", QStringLiteral(" S1 "), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto scope = TixAccountScope::make(r.env, r.safe);
        // Stops at the first wrong row, so the dereferences below only run for a row that has an
        // id.
        ASSERT_EQ(scope.has_value(), r.made);
        if (scope) {
            EXPECT_EQ(scope->safeID(), *r.safe) << "the Safe id is kept exactly";
        }
    }
}

TEST(TixAccountScopeMake, EqualityAndKeysSeparateEnvironmentsAndSafes)
{
    const auto prod = *TixAccountScope::make("prod", QStringLiteral("S1"));
    const auto dev = *TixAccountScope::make("dev", QStringLiteral("S1"));
    const auto lower = *TixAccountScope::make("prod", QStringLiteral("s1"));
    const auto padded = *TixAccountScope::make("prod", QStringLiteral("S1 "));
    EXPECT_EQ(prod, *TixAccountScope::make("prod", QStringLiteral("S1")));
    EXPECT_NE(prod, dev);
    EXPECT_NE(prod, lower);
    // Five entries with prod twice leave four, so hashing must agree with equality and ids must
    // not be trimmed or case-folded.
    EXPECT_EQ(QSet<TixAccountScope>({prod, dev, lower, padded, prod}).size(), 4);

    // Production adds no environment part to the key, while development puts "@dev." before the
    // id, so S1 gets two different keys.
    EXPECT_EQ(TixOwnerID::storageKey(prod), QStringLiteral("mirvanta.tix_owner.S1"));
    EXPECT_EQ(TixOwnerID::storageKey(dev), QStringLiteral("mirvanta.tix_owner.@dev.S1"));
    EXPECT_EQ(TixOwnerID::storageKey(padded), QStringLiteral("mirvanta.tix_owner.S1 "));
}

TEST(TixOwnerIDValid, AcceptsOnlyTheCanonicalUuidText)
{
    const struct {
        QString text;
        bool valid;
    } rows[] = {
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", true},
        {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", false},
        {"3F2504E0-4F89-11D3-9A0C", false},
        {"3F2504E04F8911D39A0C0305E82C3301", false},
        {"3F2504E0-4F89-11D3-9A0C-0305E82C330G", false},
        {" 3F2504E0-4F89-11D3-9A0C-0305E82C3301", false},
        {"3F2504E0+4F89-11D3-9A0C-0305E82C3301", false},
        {"owner", false},
        {"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(TixOwnerID::isValid(r.text), r.valid) << r.text.toStdString();
}

class TixAccountScopeCurrent : public SupportFixture {};

TEST_F(TixAccountScopeCurrent, FollowsTheSessionAndTheServerSwitch)
{
    EXPECT_EQ(TixAccountScope::current(), TixAccountScope::make("prod", safe1));
    setDev(true);
    EXPECT_EQ(TixAccountScope::current(), TixAccountScope::make("dev", safe1));
    setDev(false);

    // Each obstacle is undone before the next one is set, so every empty result has a single
    // cause.
    session.secureStorageUnavailable = true;
    EXPECT_FALSE(TixAccountScope::current());
    session.secureStorageUnavailable = false;
    session.currSafeId = QStringLiteral("  ");
    EXPECT_FALSE(TixAccountScope::current());
    session.currSafeId.reset();
    EXPECT_FALSE(TixAccountScope::current());
    session.currSafeId = safe1;
    signOut();
    EXPECT_FALSE(TixAccountScope::current());
}
