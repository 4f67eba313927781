/*
 * Tables of links and bare hosts pin down how a stored link becomes a site's host, how that
 * shrinks to a root domain, and which hosts count as fetchable. Each table calls one FaviconCache
 * function directly, so the rows share no state and their order does not matter. The functions
 * treat odd input differently: a link without a host gives nullopt from host, but its own text
 * from rootDomain.
 */
#include "Passwords/FaviconCache.h"

#include <gtest/gtest.h>

namespace {

TEST(FaviconHost, HostOfALink)
{
    struct Case {
        QString link;
        // nullopt means that no host was found; it is distinct from an empty string.
        std::optional<QString> host;
    };
    const Case cases[] = {
        {QStringLiteral("   \t "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("example.com/path?q=1"), QStringLiteral("example.com")},
        {QStringLiteral("https://www.example.com:8443/x"), QStringLiteral("example.com")},
        {QStringLiteral("https://user:pw@Mail.Example.com/"), QStringLiteral("Mail.Example.com")},
        {QStringLiteral("WWW.Example.com"), QStringLiteral("WWW.Example.com")},  // only lower-case www. is dropped
        {QStringLiteral(" \twww.site.org\t "), QStringLiteral("site.org")},
        {QStringLiteral("example.com/?next=https://evil.test"), std::nullopt},  // "://" only in the query
        {QStringLiteral("\nexample.com"), std::nullopt},  // line breaks are not trimmed
        {QStringLiteral("example.com\n"), std::nullopt},
        {QStringLiteral("mailto:someone@example.com"), QStringLiteral("example.com")},  // read as user info
        {QStringLiteral("file:///etc/passwd"), std::nullopt},
        {QStringLiteral("http://[::1]:80/"), QStringLiteral("::1")},
        {QStringLiteral("https://www./login"), std::nullopt},  // nothing left once www. goes
    };
    for (const auto& c : cases) EXPECT_EQ(FaviconCache::host(c.link), c.host) << c.link.toStdString();
}

TEST(FaviconHost, RootDomain)
{
    struct Case {
        const char* link;
        const char* root;
    };
    // Labels count from the right: shop.example.co.uk keeps three because co.uk is itself a
    // suffix, deep.sub.example.org keeps two, and a com.au in mid-name has no effect. Unlike host,
    // the result is in lower case.
    const Case cases[] = {
        {"https://a.b.example.co.uk/x", "example.co.uk"},
        {"shop.example.co.uk", "example.co.uk"},
        {"co.uk", "co.uk"},
        {"https://a.b.example.com.au.evil.com", "evil.com"},
        {"deep.sub.example.org", "example.org"},
        {"Localhost", "localhost"},
        {"not a url ::", "not a url ::"},
        {"https://192.168.1.20/", "1.20"},
        {"a.example.com.", "example.com"},
        {"www.", "www."},  // no host: the text itself, never an empty key
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FaviconCache::rootDomain(QString::fromUtf8(c.link)), QString::fromUtf8(c.root)) << c.link;
    }
}

TEST(FaviconHost, FetchableHosts)
{
    struct Case {
        const char* host;
        bool fetchable;
    };
    // The homepage.com and mylocal.com rows catch a check that matches home or local as a mere
    // part of a name, and 123.com one that takes leading digits for an IP address.
    const Case cases[] = {
        {"localhost", false},      {"printer.local", false}, {"router.home.arpa", false}, {"home.arpa", false},
        {"intranet", false},       {"192.168.0.1", false},   {"example.com:8080", false}, {"example.com.", false},
        {"a..b", false},           {"", false},              {"x.example", false},        {"Server.LAN", false},
        {"example.com", true},     {"123.com", true},        {"mail.example.org", true},  {"homepage.com", true},
        {"mylocal.com", true},
    };
    for (const auto& c : cases) EXPECT_EQ(FaviconCache::isFetchableHost(QString::fromUtf8(c.host)), c.fetchable) << c.host;
}

}  // namespace
