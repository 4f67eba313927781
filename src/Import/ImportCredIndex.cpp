/*
 * Relates hosts through their dot suffixes. add files a credential under its own domain and,
 * within a budget, under its parent domains, so classify finds subdomains with one lookup and
 * parents by walking the query's own suffixes. filterExistingByDomain applies the same relation
 * with plain sets, as a coroutine that can stop between batches. Siblings are not related:
 * a.example.com and b.example.com do not match each other.
 */
#include "Import/ImportCredIndex.h"

#include "Passwords/FaviconCache.h"

#include <algorithm>

std::optional<QStringList> domainSuffixes(const QString& host)
{
    // Only the ASCII full stop separates labels, so walking UTF-16 units finds the same cuts as
    // walking UTF-8 bytes.
    if (host.toUtf8().size() > 253) return std::nullopt;
    // A host without a dot gives an empty list, which differs from the nothing returned for a host
    // over the limits.
    QStringList out;
    for (qsizetype i = 0; i < host.size(); ++i) {
        if (host[i] != u'.') continue;
        if (out.size() == 126) return std::nullopt;
        out.append(host.mid(i + 1));
    }
    return out;
}

// Keeps the first index seen per user name and the first two with a user name. These are the
// lowest ones only if credentials are added in ascending index order.
void ImportCredIndex::Agg::fold(const Cred& cred, qint64 index)
{
    ++count;
    pairs.insert(UserPass{cred.username, cred.password});
    if (!firstByUser.contains(cred.username)) firstByUser.insert(cred.username, index);
    if (!cred.username.isEmpty() && firstNonEmpty.size() < 2) firstNonEmpty.append(index);
}

void ImportCredIndex::add(const Cred& cred, qint64 index, const QString& title)
{
    if (cred.domain.isEmpty()) {
        m_hostless.insert(TitledPair{title, cred.username, cred.password});
        return;
    }
    m_byDomain[cred.domain].fold(cred, index);
    // Once the budget is used up, a credential is still filed under its own domain, so equal hosts
    // and queries from its subdomains keep finding it. What is lost is finding it from a parent
    // domain.
    if (m_registrations >= maxRegistrations) return;
    const auto suffixes = domainSuffixes(cred.domain);
    if (!suffixes) return;
    m_registrations += suffixes->size();
    for (const auto& s : *suffixes) m_descendants[s].fold(cred, index);
}

ImportCredIndex::Match ImportCredIndex::classify(const QString& domain, const QString& username,
                                                 const QString& password, const QString& title) const
{
    if (domain.isEmpty()) {
        Match m;
        if (m_hostless.contains(TitledPair{title, username, password})) m.kind = Match::Kind::exact;
        return m;
    }
    qint64 count = 0;
    bool exact = false;
    std::optional<qint64> sameUser;
    QList<qint64> samples;
    const UserPass query{username, password};

    // Folds one bucket into the running result. Sorting before the cut keeps the two lowest
    // samples: 3, 9 joined with 1, 5 leaves 1, 3.
    auto merge = [&](const QHash<QString, Agg>& map, const QString& key) {
        const auto it = map.constFind(key);
        if (it == map.constEnd()) return;
        const Agg& agg = *it;
        count += agg.count;
        if (agg.pairs.contains(query)) exact = true;
        const auto u = agg.firstByUser.constFind(username);
        if (u != agg.firstByUser.constEnd() && (!sameUser || *sameUser > *u)) sameUser = *u;
        samples.append(agg.firstNonEmpty);
        std::sort(samples.begin(), samples.end());
        if (samples.size() > 2) samples.resize(2);
    };

    // Three disjoint groups are merged: the same host, its subdomains, then its parents. For
    // a.example.com that covers a.example.com, x.a.example.com and example.com, with no credential
    // counted twice.
    merge(m_byDomain, domain);
    merge(m_descendants, domain);
    if (const auto suffixes = domainSuffixes(domain)) {
        for (const auto& s : *suffixes) merge(m_byDomain, s);
    }

    Match m;
    if (count == 0) return m;
    // An exact pair anywhere among the related hosts outranks a conflict, and the indices are then
    // left empty.
    if (exact) {
        m.kind = Match::Kind::exact;
        return m;
    }
    m.kind = Match::Kind::conflict;
    m.sameUserIndex = sameUser;
    m.sampleIndices = samples;
    return m;
}

QString existingItemHost(const QString& url)
{
    // Lowercasing comes after the fallback, so link text standing in for a host is lowercased as
    // well.
    return FaviconCache::host(url).value_or(url).toLower();
}

// The parameters are taken by value because the coroutine suspends at runCheck; references could
// outlive the caller's objects.
QCoro::Task<std::optional<QList<qsizetype>>> filterExistingByDomain(
    QStringList sites, QStringList existingUrls, std::function<QCoro::Task<bool>()> runCheck,
    QSet<QString> hostlessTitles, QStringList existingTitles)
{
    constexpr qsizetype checkEvery = 1000;
    constexpr qint64 suffixBudget = 1'999'999;
    QSet<QString> siteSet;
    QSet<QString> ancestorSet;
    qint64 suffixTotal = 0;

    for (qsizetype i = 0; i < sites.size(); ++i) {
        if (i % checkEvery == 0) {
            const bool current = co_await runCheck();
            if (!current) co_return std::nullopt;
        }
        const QString& site = sites[i];
        siteSet.insert(site);
        // Sites past the budget stay in siteSet and still match equal hosts and subdomains; their
        // parent domains are no longer recorded.
        if (suffixTotal > suffixBudget) continue;
        if (const auto suffixes = domainSuffixes(site)) {
            suffixTotal += suffixes->size();
            for (const auto& s : *suffixes) ancestorSet.insert(s);
        }
    }

    QList<qsizetype> result;
    for (qsizetype i = 0; i < existingUrls.size(); ++i) {
        if (i % checkEvery == 0) {
            const bool current = co_await runCheck();
            if (!current) co_return std::nullopt;
        }
        const QString host = existingItemHost(existingUrls[i]);
        if (host.isEmpty()) {
            // The bounds test covers a title list shorter than the links, such as the empty
            // default.
            if (i < existingTitles.size() && hostlessTitles.contains(existingTitles[i])) result.append(i);
            continue;
        }
        // Finds the same host or a parent of an imported site. With the site a.example.com, an
        // existing example.com matches through ancestorSet.
        bool match = siteSet.contains(host) || ancestorSet.contains(host);
        if (!match) {
            // The opposite direction: an existing a.example.com matches an imported example.com
            // because one of its own suffixes is in siteSet.
            if (const auto suffixes = domainSuffixes(host)) {
                for (const auto& s : *suffixes) {
                    if (siteSet.contains(s)) {
                        match = true;
                        break;
                    }
                }
            }
        }
        if (match) result.append(i);
    }
    co_return result;
}
