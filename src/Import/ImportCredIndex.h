#pragma once

// Matching imported sites with the user's existing passwords by domain: a site, its subdomains
// and its parent domains count as the same site. Callers lowercase the hosts they pass in.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The suffix after every dot of the host, left to right (a.b.c gives b.c, c), or nothing when the
// host is longer than 253 UTF-8 bytes or would give more than 126 suffixes.
std::optional<QStringList> domainSuffixes(const QString& host);

// The in-memory index of existing credentials that the duplicate check asks, once per imported
// item, whether the item repeats a credential, conflicts with one, or has no counterpart.
// Credentials without a host have no site to relate them: they are kept apart and an item
// without a host repeats one only when its title, user name and password are all the same.
class ImportCredIndex {
public:
    static constexpr qint64 maxRegistrations = 2'000'000;

    struct Cred {
        QString domain;
        QString username;
        QString password;
    };

    struct Match {
        enum class Kind { none, exact, conflict };
        Kind kind = Kind::none;
        // conflict only: the lowest index of a related credential with the same username
        std::optional<qint64> sameUserIndex;
        // conflict only: at most two indices, ascending, of related credentials with a username
        QList<qint64> sampleIndices;
    };

    // `title`: the existing item's title, compared only when it has no domain.
    void add(const Cred& cred, qint64 index, const QString& title = {});
    Match classify(const QString& domain, const QString& username, const QString& password,
                   const QString& title = {}) const;

    qint64 registrations() const { return m_registrations; }

private:
    struct UserPass {
        QString username;
        QString password;
        bool operator==(const UserPass& o) const { return username == o.username && password == o.password; }
    };
    friend size_t qHash(const UserPass& p, size_t seed) { return qHashMulti(seed, p.username, p.password); }
    struct TitledPair {
        QString title;
        QString username;
        QString password;
        bool operator==(const TitledPair& o) const
        {
            return title == o.title && username == o.username && password == o.password;
        }
    };
    friend size_t qHash(const TitledPair& p, size_t seed) { return qHashMulti(seed, p.title, p.username, p.password); }

    struct Agg {
        qint64 count = 0;
        QSet<UserPass> pairs;
        QHash<QString, qint64> firstByUser;
        QList<qint64> firstNonEmpty;  // at most two
        void fold(const Cred& cred, qint64 index);
    };

    QHash<QString, Agg> m_byDomain;
    QHash<QString, Agg> m_descendants;
    QSet<TitledPair> m_hostless;
    qint64 m_registrations = 0;
};

// The cheap first pass of an import: the positions, ascending, of the existing items whose site
// (their link's host, lowercased) is related to an imported site, and of the existing items
// without a host whose title is in `hostlessTitles` (the titles of the imported items without a
// site; `existingTitles` runs beside `existingUrls`). `runCheck` is awaited before the first and
// every 1,000th site and item; when it answers false the result is nothing.
QCoro::Task<std::optional<QList<qsizetype>>> filterExistingByDomain(
    QStringList sites, QStringList existingUrls, std::function<QCoro::Task<bool>()> runCheck,
    QSet<QString> hostlessTitles = {}, QStringList existingTitles = {});

// The lowercased site of an existing item's link: its host, or the link text itself when no host
// can be read.
QString existingItemHost(const QString& url);
