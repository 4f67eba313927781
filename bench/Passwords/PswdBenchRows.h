#pragma once

// The listed passwords the password benchmarks search and show: titles from a few words, one site
// for about every six passwords (so sites group), user names and hosts with the usual prefixes.

#include <QString>
#include <QStringList>

#include <vector>

struct PswdBenchRow {
    QString id, title, user, host;
};

inline std::vector<PswdBenchRow> pswdBenchRows(int n)
{
    static const QStringList words = {"Acme", "Bank", "Mail", "Shop", "Cloud", "News", "Games", "Travel", "Health", "Music"};
    static const QStringList suffixes = {"example", "example.co.uk", "example.com", "test.org"};
    static const QStringList subs = {"", "www.", "login.", "mail.", "account."};
    std::vector<PswdBenchRow> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const int site = (i * 7) % (n / 6 + 1);
        PswdBenchRow r;
        r.id = QStringLiteral("file-%1").arg(i);
        r.title = words[i % words.size()] + QStringLiteral(" ") + words[(i / 10) % words.size()] + QStringLiteral(" %1").arg(site);
        r.user = QStringLiteral("user.%1@%2.example").arg(i).arg(words[(i / 3) % words.size()].toLower());
        r.host = subs[i % subs.size()] + QStringLiteral("site%1.").arg(site) + suffixes[site % suffixes.size()];
        out.push_back(r);
    }
    return out;
}
