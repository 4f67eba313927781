// The password generator on fixed and seeded byte sources: the length bounds, the pool of each
// option set, rejection of the bytes that would favour the first characters, a uniform spread
// within statistical bounds, a failing source, and the sheet's view model regenerating on every
// change. The strength rating as a table.

#include "Passwords/Editor/PswdGenerator.h"
#include "Passwords/Editor/PswdGeneratorVM.h"
#include "Passwords/Editor/PswdStrength.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Hands out the given bytes in order, then fails.
PswdGenerator::ByteSource fixedBytes(std::vector<std::uint8_t> bytes, int* reads = nullptr)
{
    auto at = std::make_shared<size_t>(0);
    return [bytes = std::move(bytes), at, reads](std::uint8_t& out) {
        if (reads) ++*reads;
        if (*at >= bytes.size()) return false;
        out = bytes[(*at)++];
        return true;
    };
}

// A seeded stream of bytes (splitmix64), the same on every run.
PswdGenerator::ByteSource seededBytes(std::uint64_t seed)
{
    auto state = std::make_shared<std::uint64_t>(seed);
    return [state](std::uint8_t& out) {
        std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        out = std::uint8_t((z ^ (z >> 31)) >> 56);
        return true;
    };
}

}  // namespace

TEST(PswdGenerator, LengthsOutsideEightToSixtyFourFail)
{
    struct Case {
        int length;
        bool ok;
    };
    for (const Case c : {Case{-1, false}, Case{0, false}, Case{7, false}, Case{8, true}, Case{64, true},
                         Case{65, false}, Case{INT32_MIN, false}, Case{INT32_MAX, false}}) {
        SCOPED_TRACE(c.length);
        const PswdGenerator::Result r = PswdGenerator::generate(c.length, true, true, true, true, seededBytes(1));
        EXPECT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.text.size(), c.length);
        } else {
            EXPECT_EQ(r.failure, PswdGenerator::Failure::invalidLength);
            EXPECT_TRUE(r.text.isEmpty());
        }
    }
}

TEST(PswdGenerator, BytesThatWouldFavourThePoolStartAreRejected)
{
    // All four classes: 88 characters, bytes from 176 up are drawn again; 175 is the last symbol.
    int reads = 0;
    std::vector<std::uint8_t> bytes{176, 255, 175, 0, 87, 88, 26, 52, 62, 200, 1, 2, 3};
    PswdGenerator::Result r = PswdGenerator::generate(8, true, true, true, true, fixedBytes(bytes, &reads));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.text, QStringLiteral("?A?Aa0!B"));
    EXPECT_EQ(reads, 11) << "two rejected at the start and one in the middle";

    // Digits only: 10 characters, bytes 250 to 255 are rejected.
    r = PswdGenerator::generate(8, false, false, true, false,
                                fixedBytes({250, 251, 252, 253, 254, 255, 249, 0, 9, 10, 19, 123, 245, 5}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.text, QStringLiteral("90909355"));

    // The limit of each pool size: 256 less the remainder, so every character is equally likely.
    struct Case {
        bool u, l, d, s;
        int n, limit;
    };
    for (const Case c : {Case{true, false, false, false, 26, 234}, Case{true, true, false, false, 52, 208},
                         Case{true, true, true, false, 62, 248}, Case{false, true, true, false, 36, 252},
                         Case{true, true, false, true, 78, 234}}) {
        const QString pool = PswdGenerator::pool(c.u, c.l, c.d, c.s);
        ASSERT_EQ(pool.size(), c.n);
        const PswdGenerator::Result last =
            PswdGenerator::generate(8, c.u, c.l, c.d, c.s, fixedBytes({std::uint8_t(c.limit), std::uint8_t(c.limit - 1),
                                                                       0, 0, 0, 0, 0, 0, 0}));
        ASSERT_TRUE(last.ok());
        EXPECT_EQ(last.text.front(), pool.at((c.limit - 1) % c.n)) << "the byte at the limit is drawn again";
    }
}

TEST(PswdGenerator, EachOptionSetDrawsFromItsPoolEvenly)
{
    struct Case {
        const char* name;
        bool u, l, d, s;
    };
    const Case cases[] = {{"all", true, true, true, true},       {"upper", true, false, false, false},
                          {"lower", false, true, false, false},  {"digits", false, false, true, false},
                          {"symbols", false, false, false, true}, {"letters and digits", true, true, true, false}};
    std::uint64_t seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pool = PswdGenerator::pool(c.u, c.l, c.d, c.s);
        const QSet<QChar> allowed(pool.begin(), pool.end());
        const PswdGenerator::ByteSource source = seededBytes(++seed);
        QHash<QChar, int> counts;
        const int passwords = 2'000, length = 32;
        for (int i = 0; i < passwords; ++i) {
            const PswdGenerator::Result r = PswdGenerator::generate(length, c.u, c.l, c.d, c.s, source);
            ASSERT_TRUE(r.ok());
            ASSERT_EQ(r.text.size(), length);
            for (QChar ch : r.text) {
                ASSERT_TRUE(allowed.contains(ch)) << "character outside the pool";
                ++counts[ch];
            }
        }
        ASSERT_EQ(counts.size(), pool.size()) << "every pool character occurs";
        // Chi-square against the uniform spread: far below the 0.1% critical value of its degrees
        // of freedom (about df + 3.1·sqrt(2·df) + 5); a bias towards the pool's start from a plain
        // modulo would push it far above.
        const double expected = double(passwords * length) / pool.size();
        double chi2 = 0;
        for (int n : counts) chi2 += (n - expected) * (n - expected) / expected;
        const double df = pool.size() - 1;
        EXPECT_LT(chi2, df + 3.1 * std::sqrt(2 * df) + 5) << "chi-square " << chi2;
    }
    // The system source draws from the same pools.
    const PswdGenerator::Result real = PswdGenerator::generate(64, false, false, true, true);
    ASSERT_TRUE(real.ok());
    for (QChar ch : real.text) EXPECT_TRUE(ch.isDigit() || PswdGenerator::symbolChars.contains(ch));
}

TEST(PswdGenerator, NoClassGivesTheEmptyTextAndAFailingSourceNoPartialPassword)
{
    const PswdGenerator::Result none = PswdGenerator::generate(16, false, false, false, false, fixedBytes({}));
    EXPECT_TRUE(none.ok());
    EXPECT_TRUE(none.text.isEmpty());
    for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(5, 1)}) {
        const PswdGenerator::Result r = PswdGenerator::generate(8, true, true, true, true, fixedBytes(bytes));
        EXPECT_EQ(r.failure, PswdGenerator::Failure::randomUnavailable);
        EXPECT_TRUE(r.text.isEmpty());
    }
    // A password may lack an enabled class: nothing forces one of each.
    const PswdGenerator::Result lower = PswdGenerator::generate(8, true, true, true, true, fixedBytes(std::vector<std::uint8_t>(8, 30)));
    EXPECT_EQ(lower.text, QStringLiteral("eeeeeeee"));
}

TEST(PswdGeneratorVM, RegeneratesOnceForEveryChangeAndShowsFailures)
{
    int calls = 0;
    QList<std::tuple<int, bool, bool, bool, bool>> asked;
    bool fail = false;
    PswdGeneratorVM vm([&](int length, bool u, bool l, bool d, bool s) {
        ++calls;
        asked << std::make_tuple(length, u, l, d, s);
        if (fail) return PswdGenerator::Result{{}, PswdGenerator::Failure::randomUnavailable};
        return PswdGenerator::generate(length, u, l, d, s, seededBytes(calls));
    });
    EXPECT_EQ(calls, 1) << "a new view model already holds a password";
    EXPECT_EQ(vm.generatedPswd().size(), 16);
    EXPECT_FALSE(vm.generationErr());
    EXPECT_EQ(asked.last(), std::make_tuple(16, true, true, true, true));

    const QString first = vm.generatedPswd();
    vm.setLength(16);
    EXPECT_EQ(calls, 1) << "the same length again draws nothing";
    vm.setLength(20);
    vm.setLength(21);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(vm.generatedPswd().size(), 21);
    vm.setIncludeSymbols(false);
    vm.setIncludeSymbols(false);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(asked.last(), std::make_tuple(21, true, true, true, false));

    vm.setIncludeUppercase(false);
    vm.setIncludeLowercase(false);
    vm.setIncludeNums(false);
    EXPECT_TRUE(vm.noCharTypeSelected());
    EXPECT_TRUE(vm.generatedPswd().isEmpty());
    EXPECT_FALSE(vm.generationErr()) << "an empty pool is no failure";

    vm.setIncludeNums(true);
    fail = true;
    vm.regenerate();
    EXPECT_TRUE(vm.generatedPswd().isEmpty()) << "no old password is kept";
    EXPECT_EQ(vm.generationErr(), QStringLiteral("Failed to generate password. Please try again."));
    fail = false;
    vm.regenerate();
    EXPECT_FALSE(vm.generationErr());
    EXPECT_FALSE(vm.generatedPswd().isEmpty());
    (void)first;
}

TEST(PswdStrength, Rating)
{
    struct Case {
        QString text;
        int score, bars;
        const char* label;
    };
    const Case cases[] = {
        {"", 0, 1, "Weak"},
        {"abcdefgh", 2, 1, "Weak"},
        {"Abcdef1g", 4, 2, "Fair"},
        {"Abcdef1g!", 5, 3, "Good"},
        {"Abcdefghij1!", 6, 4, "Strong"},
        {"abcdefghijkl", 3, 1, "Weak"},
        {"Ab1!xyz", 4, 2, "Fair"},
        {"Ab1!xyzw", 5, 3, "Good"},
        {"abc def~`'\"/\\", 3, 1, "Weak"},  // space, tilde, quotes and slashes earn no symbol point
        {"ÉCOLE été ٣", 4, 2, "Fair"},       // other scripts' capitals, small letters and digits count
        {QStringLiteral("abcdef\U0001F600"), 1, 1, "Weak"},    // the emoji is one character: 7
        {QStringLiteral("abcdefe\u0301x"), 2, 1, "Weak"},      // e + accent counts once: 8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const PswdStrength::Rating r = PswdStrength::rating(c.text);
        EXPECT_EQ(r.score, c.score);
        EXPECT_EQ(r.bars, c.bars);
        EXPECT_STREQ(r.label, c.label);
    }
    EXPECT_EQ(PswdStrength::perceivedLength(QStringLiteral("e\u0301\U0001F600")), 2);
    EXPECT_EQ(PswdStrength::rating("a").color, QColor(Qt::red));
    EXPECT_NE(PswdStrength::rating("Abcdefghij1!").color, PswdStrength::rating("Abcdef1g!").color);
}
