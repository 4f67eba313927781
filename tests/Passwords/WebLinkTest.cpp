/*
 * Runs a table of typed texts through openableWebURL, first with bare hosts refused and then with
 * them allowed, and compares the URL or refusal with what each row expects. In these rows outer
 * whitespace is dropped, inner whitespace or an invisible character refuses the text, only http
 * and https open, and an allowed bare host gains https.
 */
#include "Passwords/WebLink.h"

#include <gtest/gtest.h>

namespace {

TEST(WebLink, WhatOpensAndWhatIsRefused)
{
    struct Case {
        QString text;
        std::optional<QString> strict;  // allowBareHost false
        std::optional<QString> bare;    // allowBareHost true
    };
    const std::optional<QString> none;
    const Case cases[] = {
        {" \thttps://example.com/x\r\n", "https://example.com/x", "https://example.com/x"},
        {"HTTP://Example.com", "http://example.com", "http://example.com"},
        {"https://exa mple.com", none, none},
        {QStringLiteral("https://example.com/\u00a0x"), none, none},   // no-break space
        {QStringLiteral("https://exam\u200dple.com"), none, none},     // zero-width joiner
        {"https://example.com\\x", none, none},
        {"example.com", none, "https://example.com"},
        {"word", none, "https://word"},
        {"user@example.com", none, "https://user@example.com"},
        {"localhost", none, "https://localhost"},
        {"localhost:3000/path", none, "https://localhost:3000/path"},
        {"example.com:8080/a?b#c", none, "https://example.com:8080/a?b#c"},
        {"example.com:0", none, none},
        {"example.com:65536", none, none},
        {"example.com:123456", none, none},
        {"example.com:abc", none, none},
        {"https://example.com:65535", "https://example.com:65535", "https://example.com:65535"},
        {"https://example.com:0/", none, none},
        {"/path", none, none},
        {"//example.com", none, none},
        {"ftp://example.com", none, none},
        {"custom-app://open", none, none},
        {"https://", none, none},
        {"mailto:someone@example.com", none, none},
        {"javascript:alert(1)", none, none},
        {"", none, none},
        {" \t\r\n", none, none},
    };
    for (const Case& c : cases) {
        for (const bool allow : {false, true}) {
            const std::optional<QUrl> url = openableWebURL(c.text, allow);
            // A refusal stays nullopt instead of becoming an empty string, so it cannot match a
            // URL that merely prints as empty.
            const std::optional<QString> got = url ? std::optional<QString>(url->toString()) : std::nullopt;
            EXPECT_EQ(got, allow ? c.bare : c.strict) << c.text.toStdString() << (allow ? " (bare hosts allowed)" : "");
        }
    }
}

}  // namespace
