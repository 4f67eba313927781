#include "Records/ListSearch.h"
#include "App/ListSearchHighlightedTextV.h"

#include "AppTestSupport.h"

#include <QSignalSpy>

namespace {

TEST(ListSearch, TokensSplitAtAnyWhitespaceAndLowercase)
{
    const struct {
        const char* query;
        QStringList tokens;
    } cases[] = {
        {"Gmail\tWork", {"gmail", "work"}},
        {"  a  b\n\nc ", {"a", "b", "c"}},
        {"Dup dup", {"dup", "dup"}},
        {"", {}},
        {" \t\n", {}},
        {"ÉCOLE Straße", {"école", "straße"}},
        {"x\u2003y", {"x", "y"}},  // an em space separates too
    };
    for (const auto& c : cases) EXPECT_EQ(searchTokens(QString::fromUtf8(c.query)), c.tokens) << c.query;
}

TEST(ListSearch, IdQueriesNeedThePrefixAndNoSpace)
{
    const struct {
        const char* query;
        std::optional<QString> id;
    } cases[] = {
        {"id:123", QStringLiteral("123")},
        {"ID:123", QStringLiteral("123")},
        {"  Id:abc/9 \n", QStringLiteral("abc/9")},
        {"id: 123", std::nullopt},  // a space after the colon: an ordinary search
        {"id:", std::nullopt},      // the prefix alone
        {"id:1 2", std::nullopt},
        {"xid:12", std::nullopt},
        {"ID", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(searchIdQuery(QString::fromUtf8(c.query)), c.id) << c.query;
    EXPECT_EQ(searchTokens(QStringLiteral("id: 123")), (QStringList{"id:", "123"}));
}

TEST(ListSearch, MatchesInOrderInShortFieldsAndContiguouslyInLongOnes)
{
    const struct {
        const char* query;
        QStringList fuzzy;
        QStringList contains;
        bool match;
    } cases[] = {
        {"gml", {"Gmail"}, {}, true},
        {"mlg", {"Gmail"}, {}, false},
        {"GMAIL", {"gmail"}, {}, true},                       // case folding on both sides
        {"gm work", {"Gmail", "work account"}, {}, true},     // each token may find its own field
        {"gm home", {"Gmail", "work account"}, {}, false},    // every token must be found
        {"alice", {"Bank"}, {"user alice@example.com"}, true},
        {"aice", {"Bank"}, {"user alice@example.com"}, false},  // long fields need the whole run
        {"café", {"Cafe\u0301 bar"}, {}, true},  // composed token; the field spells é as e + accent
        {"cafe", {"Café"}, {}, false},  // no folding of accents
        {"e", {"Café"}, {}, false},
        {"cafe", {}, {"Cafe\u0301 bar"}, false},  // no match inside a character
        {"cfbr", {"Café bar"}, {}, true},         // plain token, accented field
        {"zb", {"Äbc", "ZEB"}, {}, true},         // plain field after an accented one
        {"äb", {"abc", "Äbc"}, {}, true},         // accented token skips plain fields
        {"", {"anything"}, {}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchMatches(searchTokens(QString::fromUtf8(c.query)), c.fuzzy, c.contains), c.match) << c.query;
    EXPECT_TRUE(searchMatches({}, {}, {}));
    EXPECT_TRUE(searchMatches({QString()}, {"x"}, {}));  // an empty token counts as found
}

TEST(ListSearch, HighlightsEveryOccurrenceOfEachDistinctToken)
{
    const auto hits = [](const char* text, QStringList tokens) {
        QList<std::pair<qsizetype, qsizetype>> out;
        for (const SearchHit& h : searchHighlights(QString::fromUtf8(text), tokens)) out.append({h.start, h.length});
        return out;
    };
    using H = QList<std::pair<qsizetype, qsizetype>>;
    EXPECT_EQ(hits("Banana", {"a"}), (H{{1, 1}, {3, 1}, {5, 1}}));
    EXPECT_EQ(hits("Banana", {"a", "a"}), (H{{1, 1}, {3, 1}, {5, 1}}));  // applied once
    EXPECT_EQ(hits("aaaa", {"aa"}), (H{{0, 2}, {2, 2}}));                 // no overlap within a token
    EXPECT_EQ(hits("GitHub", {"HUB", "git"}).size(), 2);
    EXPECT_EQ(hits("GitHub", {"hub", "ith"}), (H{{3, 3}, {1, 3}}));       // tokens may overlap
    EXPECT_EQ(hits("Mail", {"", "x"}), H{});
    EXPECT_EQ(hits("Cafe\u0301", {"cafe"}), H{});                          // not inside a character
}

TEST(ListSearch, DebouncerDeliversTheLastTextAfterTheDelayAndEmptyAtOnce)
{
    mvtest::VirtualClockScope clock;
    SearchQueryDebouncer d(150);
    QStringList delivered;
    QObject::connect(&d, &SearchQueryDebouncer::valueDelivered, [&](const QString& t) { delivered << t; });
    d.send(QStringLiteral("g"));
    clock->advance(40);
    d.send(QStringLiteral("gm"));
    clock->advance(40);
    d.send(QStringLiteral("gma"));
    clock->advance(149);
    EXPECT_TRUE(delivered.isEmpty());
    clock->advance(1);
    EXPECT_EQ(delivered, QStringList{"gma"});

    // Deleting everything shows the full list at once and drops a pending text.
    d.send(QStringLiteral("x"));
    d.send(QString());
    EXPECT_EQ(delivered, (QStringList{"gma", ""}));
    clock->advance(500);
    EXPECT_EQ(delivered, (QStringList{"gma", ""}));
}

TEST(ListSearch, HighlightedRowPaintsItsHits)
{
    ListSearchHighlightedTextV plain(QStringLiteral("Banana"), {});
    ListSearchHighlightedTextV lit(QStringLiteral("Banana"), {QStringLiteral("an")});
    for (auto* w : {&plain, &lit}) w->resize(w->sizeHint());
    EXPECT_EQ(lit.hits().size(), 2);
    const QImage a = plain.grab().toImage();
    const QImage b = lit.grab().toImage();
    ASSERT_EQ(a.size(), b.size());
    // The highlighted row carries the yellow the plain one lacks.
    const QColor yellow = ListSearchHighlightedTextV::highlightBackground(lit.palette());
    const auto yellowish = [&](const QImage& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 150 && c.blue() < 120) return true;
            }
        return false;
    };
    EXPECT_TRUE(yellow.isValid());
    EXPECT_FALSE(yellowish(a));
    EXPECT_TRUE(yellowish(b));
}

}  // namespace
