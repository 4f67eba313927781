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

    void add(const Cred& cred, qint64 index);
    Match classify(const QString& domain, const QString& username, const QString& password) const;

    qint64 registrations() const { return m_registrations; }

private:
    struct UserPass {
        QString username;
        QString password;
        bool operator==(const UserPass& o) const { return username == o.username && password == o.password; }
    };
    friend size_t qHash(const UserPass& p, size_t seed) { return qHashMulti(seed, p.username, p.password); }

    struct Agg {
        qint64 count = 0;
        QSet<UserPass> pairs;
        QHash<QString, qint64> firstByUser;
        QList<qint64> firstNonEmpty;  // at most two
        void fold(const Cred& cred, qint64 index);
    };

    QHash<QString, Agg> m_byDomain;
    QHash<QString, Agg> m_descendants;
    qint64 m_registrations = 0;
};

// The cheap first pass of an import: the positions, ascending, of the existing items whose site
// (their link's host, lowercased) is related to an imported site. `runCheck` is awaited before the
// first and every 1,000th site and item; when it answers false the result is nothing.
QCoro::Task<std::optional<QList<qsizetype>>> filterExistingByDomain(
    QStringList sites, QStringList existingUrls, std::function<QCoro::Task<bool>()> runCheck);

// The lowercased site of an existing item's link: its host, or the link text itself when no host
// can be read.
QString existingItemHost(const QString& url);
