/*
 * Checks how credentials are related by host: two hosts belong together when they are equal or
 * when one is a parent domain of the other. domainSuffixes lists the parents of a host,
 * ImportCredIndex files credentials and classifies a candidate as exact, conflict or none, and
 * filterExistingByDomain picks the existing items that relate to a set of sites. The first two are
 * called directly. The last is a coroutine, so the helper filter starts it and runs the event loop
 * until a FilterRun has received the answer.
 */
#include "Import/ImportCredIndex.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Gives n one-letter labels, hence 2n - 1 bytes and n - 1 suffixes: labels(127) is 253 bytes long
// with 126 suffixes.
QString labels(int n)
{
    QStringList l;
    for (int i = 0; i < n; ++i) l << QStringLiteral("a");
    return l.join(u'.');
}

TEST(DomainSuffixes, SuffixesAndBounds)
{
    // A suffix starts after each dot, and the whole name is not among them. Empty labels are kept
    // rather than cleaned up, so two dots in a row give a suffix with a leading dot and a final
    // dot gives an empty suffix.
    EXPECT_EQ(domainSuffixes(QStringLiteral("a.b.c")), (QStringList{"b.c", "c"}));
    EXPECT_EQ(domainSuffixes(QStringLiteral("localhost")), QStringList{});
    EXPECT_EQ(domainSuffixes(QStringLiteral("a..b")), (QStringList{".b", "b"}));
    EXPECT_EQ(domainSuffixes(QStringLiteral("a.b.")), (QStringList{"b.", ""}));
    EXPECT_EQ(domainSuffixes(QStringLiteral(".a")), (QStringList{"a"}));
    EXPECT_EQ(domainSuffixes(QString()), QStringList{});
    // The result is an optional: too long a name or too many suffixes gives no list at all, which
    // is different from the empty list of a name without dots.
    EXPECT_EQ(domainSuffixes(labels(127))->size(), 126);  // 253 bytes exactly
    EXPECT_FALSE(domainSuffixes(labels(127) + QStringLiteral(".")));  // 254 bytes
    EXPECT_FALSE(domainSuffixes(QString(128, u'.')));  // 128 bytes but 128 suffixes
    EXPECT_EQ(domainSuffixes(QString(126, u'.'))->size(), 126);
    // This tests that a list exists, not that it has entries; without a dot it has none.
    EXPECT_TRUE(domainSuffixes(QString(253, u'x')));
    // 127 characters would be far below the limit, so this fails only because bytes are counted.
    EXPECT_FALSE(domainSuffixes(QString(127, QChar(0x00E9))));  // 254 UTF-8 bytes
}

using Kind = ImportCredIndex::Match::Kind;

TEST(ImportCredIndex, SameSiteSubdomainsAndParentsAreRelated)
{
    ImportCredIndex index;
    // The 7 is a number chosen by the caller, and conflicts report it back. As the only credential
    // here it would be 0 if the index reported positions instead.
    index.add({QStringLiteral("mail.example.com"), QStringLiteral("alice"), QStringLiteral("pw")}, 7);

    struct Case {
        const char* domain;
        const char* user;
        const char* pass;
        Kind kind;
        std::optional<qint64> sameUser;
        QList<qint64> samples;
    };
    // On a related host, equal user and password mean exact, and a difference in either means
    // conflict. The name ample.com is the tail of example.com as text, but does not begin after a
    // dot, so it is unrelated.
    const Case cases[] = {
        {"mail.example.com", "alice", "pw", Kind::exact, {}, {}},
        {"example.com", "alice", "pw", Kind::exact, {}, {}},         // a subdomain holds it
        {"x.mail.example.com", "alice", "pw", Kind::exact, {}, {}},  // a parent holds it
        {"example.com", "alice", "other", Kind::conflict, 7, {7}},
        {"example.com", "bob", "pw", Kind::conflict, std::nullopt, {7}},
        {"example.org", "alice", "pw", Kind::none, {}, {}},
        {"ample.com", "alice", "pw", Kind::none, {}, {}},
    };
    for (const auto& c : cases) {
        const auto m = index.classify(QString::fromUtf8(c.domain), QString::fromUtf8(c.user), QString::fromUtf8(c.pass));
        EXPECT_EQ(m.kind, c.kind) << c.domain << " " << c.user;
        // The two index results are compared for conflicts only; the empty values in the other
        // rows are placeholders.
        if (c.kind == Kind::conflict) {
            EXPECT_EQ(m.sameUserIndex, c.sameUser) << c.domain << " " << c.user;
            EXPECT_EQ(m.sampleIndices, c.samples) << c.domain << " " << c.user;
        }
    }
}

TEST(ImportCredIndex, SamplesAreTheTwoLowestNamedUsers)
{
    ImportCredIndex index;
    // Has the lowest index of all but no username, so it must not be offered as a sample.
    index.add({QStringLiteral("a.site.com"), QString(), QStringLiteral("x")}, 1);
    // The named users are added in the order 9, 4, 2. The expected samples 2 and 4 show that the
    // lowest indices win, not the earliest additions.
    index.add({QStringLiteral("site.com"), QStringLiteral("u9"), QStringLiteral("x")}, 9);
    index.add({QStringLiteral("b.site.com"), QStringLiteral("u4"), QStringLiteral("x")}, 4);
    index.add({QStringLiteral("site.com"), QStringLiteral("u2"), QStringLiteral("x")}, 2);
    // The user u4 is known on a subdomain with another password, so the result is a conflict that
    // names index 4 as the same user.
    const auto m = index.classify(QStringLiteral("site.com"), QStringLiteral("u4"), QStringLiteral("y"));
    EXPECT_EQ(m.kind, Kind::conflict);
    EXPECT_EQ(m.sampleIndices, (QList<qint64>{2, 4}));
    EXPECT_EQ(m.sameUserIndex, 4);

    ImportCredIndex anon;
    anon.add({QStringLiteral("site.com"), QString(), QStringLiteral("x")}, 0);
    anon.add({QStringLiteral("site.com"), QString(), QStringLiteral("y")}, 1);
    const auto n = anon.classify(QStringLiteral("site.com"), QString(), QStringLiteral("z"));
    EXPECT_EQ(n.kind, Kind::conflict);
    // A conflict can come without samples, so code that shows them has to cope with an empty list.
    EXPECT_TRUE(n.sampleIndices.isEmpty());
    EXPECT_EQ(n.sameUserIndex, 0);  // the empty username is a username like any other
}

TEST(ImportCredIndex, CredentialsWithoutAHostMatchOnTitleUserAndPassword)
{
    // Without a host there is nothing to compare by domain, so title, user and password must all
    // agree. A different password then gives none, where a related host would give conflict.
    ImportCredIndex index;
    index.add({QString(), QStringLiteral("u"), QStringLiteral("p")}, 0, QStringLiteral("Router"));
    index.add({QStringLiteral("example.com"), QStringLiteral("u"), QStringLiteral("p")}, 1, QStringLiteral("Web"));
    struct Case {
        const char* domain;
        const char* user;
        const char* pass;
        const char* title;
        Kind kind;
    };
    // In the last row com is a suffix of example.com and therefore counts as its parent, just like
    // a longer domain.
    const Case cases[] = {
        {"", "u", "p", "Router", Kind::exact},
        {"", "u", "p", "Printer", Kind::none},  // another title: another entry, nothing to relate it by
        {"", "u", "other", "Router", Kind::none},
        {"", "x", "p", "Router", Kind::none},
        {"", "u", "p", "Web", Kind::none},              // a credential with a host is no host-less one
        {"example.com", "u", "p", "Router", Kind::exact},  // with a host the title plays no part
        {"com", "u", "p", "", Kind::exact},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.classify(QString::fromUtf8(c.domain), QString::fromUtf8(c.user), QString::fromUtf8(c.pass),
                                 QString::fromUtf8(c.title))
                      .kind,
                  c.kind)
            << c.domain << "/" << c.user << "/" << c.pass << "/" << c.title;
}

TEST(ImportCredIndex, SuffixFilingStopsAtTheBudgetButSameDomainStillMatches)
{
    ImportCredIndex index;
    const QString deep = labels(127);  // 126 suffixes each
    qint64 i = 0;
    // The loop ends only because adding the same credential again still raises the count.
    while (index.registrations() < ImportCredIndex::maxRegistrations) {
        index.add({deep, QStringLiteral("u"), QStringLiteral("p")}, i++);
    }
    // The last round starts with at most maxRegistrations - 1, and the budget may be overrun by
    // the filing of that one credential, but not by more.
    EXPECT_LT(index.registrations(), ImportCredIndex::maxRegistrations + 127);
    // Added when the budget is already spent, so it is filed under its own domain but not under
    // example.com or com.
    index.add({QStringLiteral("late.example.com"), QStringLiteral("u"), QStringLiteral("p")}, i);
    EXPECT_EQ(index.classify(QStringLiteral("late.example.com"), QStringLiteral("u"), QStringLiteral("p")).kind,
              Kind::exact);
    // The parent relation of the late credential was not recorded.
    EXPECT_EQ(index.classify(QStringLiteral("example.com"), QStringLiteral("u"), QStringLiteral("p")).kind, Kind::none);
}

// The outer optional says whether the coroutine has finished, and the inner one is the answer of
// the filter itself, which is empty for a run that became stale.
struct FilterRun {
    std::optional<std::optional<QList<qsizetype>>> result;
};

// The lists, the set and the check are taken by value so that the coroutine frame owns them while
// it is suspended. Only out points to the caller's storage.
QCoro::Task<void> runFilter(QStringList sites, QStringList urls, std::function<QCoro::Task<bool>()> check,
                           QSet<QString> hostlessTitles, QStringList titles, FilterRun* out)
{
    out->result = co_await filterExistingByDomain(std::move(sites), std::move(urls), std::move(check),
                                                  std::move(hostlessTitles), std::move(titles));
}

std::optional<QList<qsizetype>> filter(const QStringList& sites, const QStringList& urls,
                                       std::function<QCoro::Task<bool>()> check = {},
                                       const QSet<QString>& hostlessTitles = {}, const QStringList& titles = {})
{
    // An omitted check becomes one that reports the run as current each time.
    if (!check) check = []() -> QCoro::Task<bool> { co_return true; };
    FilterRun run;
    // The returned task is dropped on purpose: a QCoro task starts running at the call and carries
    // on without its task object.
    runFilter(sites, urls, check, hostlessTitles, titles, &run);
    EXPECT_TRUE(mvtest::runUntil([&] { return run.result.has_value(); }));
    // This folds both optionals into one. A run that never finished also gives nullopt, but the
    // expectation above has then already failed.
    return run.result.value_or(std::nullopt);
}

TEST(FilterExistingByDomain, RelatedSitesMatch)
{
    const QStringList sites = {QStringLiteral("example.com"), QStringLiteral("login.other.com")};
    const QStringList urls = {
        QStringLiteral("https://www.example.com/login"),  // 0: www dropped, same site
        QStringLiteral("shop.example.com"),               // 1: subdomain of an imported site
        QStringLiteral("https://example.org"),            // 2: unrelated
        QStringLiteral("other.com"),                      // 3: parent of an imported site
        QString(),                                        // 4: empty link matches nothing
        QStringLiteral("HTTPS://EXAMPLE.COM"),            // 5: hosts are lowercased
        QStringLiteral("com"),                            // 6: a bare top-level label is a parent too
    };
    // The answer holds positions in urls, in ascending order.
    EXPECT_EQ(filter(sites, urls), (QList<qsizetype>{0, 1, 3, 5, 6}));
    EXPECT_EQ(filter({}, urls), QList<qsizetype>{});
}

TEST(FilterExistingByDomain, ItemsWithoutAHostMatchImportedOnesOfTheSameTitle)
{
    // Item 2 shares the title Router but has a host, so the host alone decides about it. Item 3 is
    // spelled router and does not match, because titles are compared with case.
    const QStringList urls = {QString(), QString(), QStringLiteral("example.com"), QString()};
    const QStringList titles = {QStringLiteral("Router"), QStringLiteral("Printer"), QStringLiteral("Router"),
                                QStringLiteral("router")};
    const QSet<QString> hostless{QStringLiteral("Router")};
    EXPECT_EQ(filter({QStringLiteral("example.org")}, urls, {}, hostless, titles), QList<qsizetype>{0});
    // Item 0 matches by title and item 2 by host, and both end up in the same ordered list.
    EXPECT_EQ(filter({QStringLiteral("example.com")}, urls, {}, hostless, titles), (QList<qsizetype>{0, 2}));
    EXPECT_EQ(filter({QStringLiteral("example.com")}, urls, {}, {}, titles), QList<qsizetype>{2});
}

TEST(FilterExistingByDomain, StaleRunGivesNothingAtTheNextCheck)
{
    QStringList urls;
    for (int i = 0; i < 3500; ++i) urls << QStringLiteral("site%1.com").arg(i);
    int checks = 0;
    bool current = true;
    // 1 check for the site, then one before items 0, 1000, 2000, 3000.
    auto check = [&]() -> QCoro::Task<bool> {
        ++checks;
        // The answer is read before the flag changes, so the fourth check still says true and the
        // fifth is the first to say false.
        const bool answer = current;
        if (checks == 4) current = false;  // the run changes while at item 2,500 (after the check at 2,000)
        co_return answer;
    };
    // None of the urls is related to x.com, so a completed run would return an empty list; nullopt
    // shows that the run was abandoned.
    EXPECT_EQ(filter({QStringLiteral("x.com")}, urls, check), std::nullopt);
    EXPECT_EQ(checks, 5);
}

}  // namespace
