/*
 * Builds a reproducible set of made-up password records and can write such a set out as a flat
 * JSON list. A generator with a fixed seed drives the random picks, while the site name comes from
 * the record's index alone, so a given count gives the same records again. The count itself plays
 * no part in the picks, so a smaller set is the beginning of a larger one. exportTo takes the
 * array that passwords returned, which keeps the exported entries in step with the seeded records.
 */
#include "PeerSeed.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <random>

namespace {

// Each seeded password has a site of its own (its own root domain), so the list shows one row
// per password: a name made of two syllables, a kind of service and a top-level domain.
constexpr std::array<const char*, 50> peerSeedHeads{
    "blue", "bright", "cedar", "clear", "cloud", "copper", "coral", "crisp", "delta", "east",
    "ember", "fern", "first", "flint", "fox", "frost", "gold", "green", "harbor", "hazel",
    "iron", "jade", "lake", "lark", "lumen", "maple", "metro", "mint", "moss", "north",
    "nova", "oak", "orbit", "pine", "pixel", "prime", "quartz", "red", "river", "rock",
    "sage", "silver", "sky", "solar", "stone", "summit", "swift", "tide", "urban", "west"};
// The size in the type has to match the list: with fewer than 50 strings the remaining elements
// would be null pointers, and the size also enters the index arithmetic in passwords.
constexpr std::array<const char*, 50> peerSeedTails{
    "leaf", "bank", "mail", "shop", "cart", "box", "hub", "line", "post", "path",
    "gate", "port", "works", "lab", "base", "point", "field", "wave", "stack", "cast",
    "note", "pay", "fund", "trip", "air", "care", "med", "learn", "play", "tune",
    "view", "snap", "chat", "desk", "drive", "cloud", "net", "link", "soft", "market",
    "store", "home", "bit", "craft", "loop", "spark", "mind", "ware", "sync", "space"};
constexpr std::array<const char*, 4> peerSeedTlds{"com", "net", "org", "io"};
// Joined directly in front of the site name, so a label here brings its own trailing dot.
constexpr std::array<const char*, 4> peerSeedSubdomains{"", "www.", "login.", "account."};
// Picked with one draw per record whatever the table's size, so a longer table changes the kinds
// but leaves the other random fields as they were.
constexpr std::array<const char*, 12> peerSeedKinds{"Mail", "Bank", "Shop", "Cloud", "Travel", "Forum",
                                                    "Streaming", "Insurance", "Games", "News", "Work",
                                                    "Health"};

constexpr std::array<const char*, 24> peerSeedFirstNames{
    "alex", "sam", "robin", "kim", "jordan", "taylor", "morgan", "casey", "jamie", "lee", "chris", "pat",
    "dana", "eli", "noa", "mika", "yuki", "ana", "lin", "omar", "ivy", "zoe", "max", "ren"};
constexpr std::array<const char*, 16> peerSeedLastNames{
    "smith", "chen", "garcia", "nguyen", "muller", "rossi", "kowalski", "tanaka",
    "silva", "kim", "dubois", "jensen", "novak", "ortiz", "lind", "wang"};
constexpr std::array<const char*, 6> peerSeedMailHosts{"example.com", "example.org", "example.net",
                                                       "mail.example", "post.example", "inbox.example"};
constexpr std::array<const char*, 6> peerSeedNotes{"", "", "", "Security question: first pet",
                                                   "Recovery codes in the safe deposit box",
                                                   "Changed after the breach notice"};

QString peerSeedStr(const char* s)
{
    return QString::fromUtf8(s);
}

// Draws a length from 12 to 24, then one character at a time. This advances the caller's
// generator, so a change here also changes the records that follow. How a distribution maps
// generator output to a range is left to the standard library, so the passwords may differ between
// libraries.
QString peerSeedPassword(std::mt19937& rng)
{
    static constexpr char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#$%&*+-=?@";
    std::uniform_int_distribution<int> length(12, 24);
    // The bounds are inclusive and sizeof counts the closing zero byte: 68 characters make sizeof
    // 69, so the last index is 69 - 2 = 67.
    std::uniform_int_distribution<int> pick(0, int(sizeof(alphabet)) - 2);
    QString out;
    const int n = length(rng);
    out.reserve(n);
    for (int i = 0; i < n; ++i) out.append(QLatin1Char(alphabet[pick(rng)]));
    return out;
}

}  // namespace

QJsonArray PeerSeed::passwords(int count)
{
    // Local, so each call starts the same sequence from its beginning.
    std::mt19937 rng(20261216u);
    QJsonArray out;
    // A count of zero or less gives an empty array.
    for (int i = 0; i < count; ++i) {
        const std::size_t n = std::size_t(i);
        // The head changes with each record, the tail every 50 and the top-level domain every
        // 2500. Index 123 gives head 23, "lark", and tail 2, "mail"; index 2500 is back at
        // "blueleaf", now under "net".
        QString name = peerSeedStr(peerSeedHeads[n % peerSeedHeads.size()])
                       + peerSeedStr(peerSeedTails[(n / peerSeedHeads.size()) % peerSeedTails.size()]);
        const std::size_t combos = peerSeedHeads.size() * peerSeedTails.size();
        const QString tld = peerSeedStr(peerSeedTlds[(n / combos) % peerSeedTlds.size()]);
        // Past every name and top-level domain the names take a number, so no two share a site.
        if (const std::size_t round = n / (combos * peerSeedTlds.size()); round > 0) name += QString::number(round);
        // The first index whose name takes a number is 10000 (2500 names times 4 domains), which
        // gives "blueleaf1" under "com". The number is added before host and title are built, so
        // both show it.
        const QString host = peerSeedStr(peerSeedSubdomains[rng() % peerSeedSubdomains.size()]) + name
                             + QLatin1Char('.') + tld;
        const QString title = name.left(1).toUpper() + name.mid(1) + QLatin1Char(' ')
                              + peerSeedStr(peerSeedKinds[rng() % peerSeedKinds.size()]);
        // For "alex" and "smith" the user name starts with "alex.smith" in the mail form, or is
        // "alexs417" when the number drawn is 417. Both forms take one draw after the choice
        // between them.
        const QString first = peerSeedStr(peerSeedFirstNames[rng() % peerSeedFirstNames.size()]);
        const QString last = peerSeedStr(peerSeedLastNames[rng() % peerSeedLastNames.size()]);
        // Half the accounts sign in with a mail address, the rest with a user name.
        const QString user = (rng() % 2 == 0)
                                 ? first + QLatin1Char('.') + last + QLatin1Char('@')
                                       + peerSeedStr(peerSeedMailHosts[rng() % peerSeedMailHosts.size()])
                                 : first + last.left(1) + QString::number(rng() % 1000);
        const QString note = peerSeedStr(peerSeedNotes[rng() % peerSeedNotes.size()]);
        // The password is the record's last draw; the other random fields were drawn into locals
        // above, which fixes their order. Reordering the draws would change the whole set. Index 0
        // gets the id "500001", as a string.
        out.append(QJsonObject{{QStringLiteral("id"), QString::number(firstPasswordId + i)},
                               {QStringLiteral("type"), QStringLiteral("password")},
                               {QStringLiteral("form"), QStringLiteral("ak")},
                               {QStringLiteral("title"), title},
                               {QStringLiteral("url"), QStringLiteral("https://") + host},
                               {QStringLiteral("body"), QJsonObject{{QStringLiteral("username"), user},
                                                                    {QStringLiteral("password"), peerSeedPassword(rng)},
                                                                    {QStringLiteral("note"), note}}}});
    }
    return out;
}

bool PeerSeed::exportTo(const QString& path, const QJsonArray& specs)
{
    QJsonArray entries;
    for (const QJsonValue& v : specs) {
        const QJsonObject spec = v.toObject();
        const QJsonObject body = spec.value(QStringLiteral("body")).toObject();
        // Title and url come from the top level of the spec, the other three from its body. A
        // field the spec lacks reads as Undefined, and QJsonObject leaves such a key out.
        entries.append(QJsonObject{{QStringLiteral("title"), spec.value(QStringLiteral("title"))},
                                   {QStringLiteral("url"), spec.value(QStringLiteral("url"))},
                                   {QStringLiteral("username"), body.value(QStringLiteral("username"))},
                                   {QStringLiteral("password"), body.value(QStringLiteral("password"))},
                                   {QStringLiteral("note"), body.value(QStringLiteral("note"))}});
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Permissions need an existing file, so this comes after open, and before the write that puts
    // the passwords in it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray json = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    // A failed write returns -1 or a short count, and flush hands QFile's buffer to the system so
    // that an error showing only then is reported too. A false result can leave an incomplete file
    // behind.
    return file.write(json) == json.size() && file.flush();
}
