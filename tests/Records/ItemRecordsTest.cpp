/*
 * Checks how item records compare and hash, take over share fields, pick a tab colour and combine
 * trust states. note() and pswd() build fixed records; a case changes one field on a copy and
 * checks whether equality, and where it must agree the hash, notices. Equality is partial: it
 * ignores, among others, the key context and most share fields. A change in share fields therefore
 * has to be picked up by refreshingShareFields, which hands back an updated copy only when there
 * is something to take over.
 */
#include "Records/ItemRecords.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Two spellings of one word, equal as text but not as bytes: five bytes in the first, six in the
// second.
const QString eAcute = QString::fromUtf8("caf\xc3\xa9");          // U+00E9
const QString eDecomposed = QString::fromUtf8("cafe\xcc\x81");    // e + U+0301

// The permission and two tags are set so that cases can clear the one and reorder the other.
NoteItem note()
{
    NoteItem n;
    n.id = QStringLiteral("n1");
    n.title = QStringLiteral("Groceries");
    n.createdAt = 100;
    n.updatedAt = 200;
    n.version = 3;
    n.flags = {QStringLiteral("encv2")};
    n.tags = {QStringLiteral("t1"), QStringLiteral("t2")};
    n.sharePerm = QStringLiteral("read");
    return n;
}

PswdData pswd()
{
    PswdData d;
    d.item.id = QStringLiteral("p1");
    d.item.title = QStringLiteral("Bank");
    d.item.username = QStringLiteral("olive");
    d.item.url = QStringLiteral("https://bank.example");
    d.password = QStringLiteral("hunter2");
    d.notes = QStringLiteral("pin 1234");
    return d;
}

}  // namespace

// The six fields are id, version, title, updatedAt, sharePerm and tags. Adding one to == means
// moving its row from `ignored` to `compared`, and qHash may not use a field that == leaves out.
TEST(ItemRecords, NoteItemEqualityIgnoresEverythingButItsSixFields)
{
    const NoteItem base = note();
    const std::vector<std::pair<const char*, std::function<void(NoteItem&)>>> ignored = {
        {"createdAt", [](NoteItem& n) { n.createdAt = 1; }},
        {"flags", [](NoteItem& n) { n.flags.clear(); }},
        {"subtype", [](NoteItem& n) { n.subtype = QStringLiteral("sheet"); }},
        {"shareId", [](NoteItem& n) { n.shareId = QStringLiteral("s9"); }},
        {"shareOwnerNick", [](NoteItem& n) { n.shareOwnerNick = QStringLiteral("Olive"); }},
        {"sharedTo", [](NoteItem& n) { n.sharedTo = QList<SharedToEntry>{}; }},
        {"isDecFailed", [](NoteItem& n) { n.isDecFailed = true; }},
        {"metadataTrust", [](NoteItem& n) { n.metadataTrust = MetadataTrust::quarantined; }},
    };
    for (const auto& [name, change] : ignored) {
        NoteItem other = base;
        change(other);
        EXPECT_EQ(base, other) << name;
        // Equal items must hash equally, or QSet and QHash could hold two entries for what ==
        // calls one.
        EXPECT_EQ(qHash(base), qHash(other)) << name;
    }
    // An absent permission and a different one are separate rows, because both must count as a
    // change. Tags compare as an ordered list, so swapping two is enough.
    const std::vector<std::pair<const char*, std::function<void(NoteItem&)>>> compared = {
        {"id", [](NoteItem& n) { n.id = QStringLiteral("n2"); }},
        {"version", [](NoteItem& n) { n.version = 4; }},
        {"title", [](NoteItem& n) { n.title = QStringLiteral("groceries"); }},
        {"updatedAt", [](NoteItem& n) { n.updatedAt = 201; }},
        {"sharePerm absent", [](NoteItem& n) { n.sharePerm.reset(); }},
        {"sharePerm", [](NoteItem& n) { n.sharePerm = QStringLiteral("write"); }},
        {"tag order", [](NoteItem& n) { n.tags = {QStringLiteral("t2"), QStringLiteral("t1")}; }},
    };
    for (const auto& [name, change] : compared) {
        NoteItem other = base;
        change(other);
        // The hash is not checked here: unequal items may share a hash.
        EXPECT_FALSE(base == other) << name;
    }
}

TEST(ItemRecords, TitlesCompareByBytesWhileIdsPermsAndTagsCompareAsText)
{
    NoteItem a = note(), b = note();
    a.title = eAcute;
    b.title = eDecomposed;
    EXPECT_FALSE(a == b);

    // Here the two spellings must be equal. A plain QString comparison goes by code units and
    // would tell them apart, and a hash over the raw text would break the match with ==.
    for (auto set : std::vector<std::function<void(NoteItem&, const QString&)>>{
             [](NoteItem& n, const QString& s) { n.id = s; },
             [](NoteItem& n, const QString& s) { n.sharePerm = s; },
             [](NoteItem& n, const QString& s) { n.tags = {s}; }}) {
        NoteItem x = note(), y = note();
        set(x, eAcute);
        set(y, eDecomposed);
        EXPECT_EQ(x, y);
        EXPECT_EQ(qHash(x), qHash(y));
    }
    EXPECT_TRUE(utf8BytesEqual(eAcute, eAcute));
    EXPECT_FALSE(utf8BytesEqual(eAcute, eDecomposed));
    // A common prefix is not enough; the lengths count too.
    EXPECT_FALSE(utf8BytesEqual(QStringLiteral("ab"), QStringLiteral("abc")));
}

TEST(ItemRecords, DecryptedRecordsCompareTheirBodiesButNeverTheKeyContext)
{
    PswdData a = pswd(), b = pswd();
    // The url and the file key data are both left out of PswdData equality, so the hash has to
    // leave them out as well.
    b.item.url = QStringLiteral("https://other.example");
    b.fileKeyData = {{QStringLiteral("fk"), QByteArray(32, 'k')}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // The username sits in the item, the password and notes in the record around it, so both parts
    // must take part in ==.
    for (auto change : std::vector<std::function<void(PswdData&)>>{
             [](PswdData& d) { d.item.username = QStringLiteral("olive2"); },
             [](PswdData& d) { d.password = QStringLiteral("hunter3"); },
             [](PswdData& d) { d.notes = eDecomposed; }}) {
        PswdData c = pswd();
        change(c);
        EXPECT_FALSE(a == c);
    }

    NoteData n1{note(), QStringLiteral("# body"), {}};
    NoteData n2{note(), QStringLiteral("# body"), {{QStringLiteral("fk"), QByteArray(32, 'x')}}};
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(qHash(n1), qHash(n2));
    // A change of case in one letter is enough to make the bodies differ.
    n2.content = QStringLiteral("# Body");
    EXPECT_FALSE(n1 == n2);
}

TEST(ItemRecords, ShareFieldsTellAbsentRecipientsFromNone)
{
    // No list and a list with no entries are different values, the same distinction that
    // FileParser::parseSharedTo makes.
    ShareFields absent, empty;
    empty.sharedTo = QList<SharedToEntry>{};
    EXPECT_FALSE(absent == empty);
    ShareFields one = empty;
    one.sharedTo->append(SharedToEntry{QStringLiteral("s1"), QStringLiteral("safe-2"), QStringLiteral("Bo"),
                                       QStringLiteral("read"), QStringLiteral("accepted")});
    // Writing the same nick through the copy gives it a list of its own, so the equality that
    // follows rests on the contents and not on shared storage.
    ShareFields same = one;
    (*same.sharedTo)[0].nick = QStringLiteral("Bo");
    EXPECT_EQ(one, same);
    (*same.sharedTo)[0].status = QStringLiteral("pending");
    EXPECT_FALSE(one == same);
}

TEST(ItemRecords, RefreshingShareFieldsCopiesOnlyTheFiveShareFields)
{
    const NoteData data{note(), QStringLiteral("body"), {{QStringLiteral("fk"), QByteArray(32, 'k')}}};

    NoteItem other = note();
    other.id = QStringLiteral("n2");
    // The share fields differ as well, so the foreign id is the one possible reason for the
    // refusal.
    other.shareId = QStringLiteral("s1");
    EXPECT_FALSE(data.refreshingShareFields(other)) << "another id";

    NoteItem same = note();
    same.title = QStringLiteral("Renamed");
    EXPECT_FALSE(data.refreshingShareFields(same)) << "share fields already equal";

    NoteItem listed = note();
    listed.title = QStringLiteral("Renamed");
    listed.shareId = QStringLiteral("s1");
    listed.shareOwnerSafeId = QStringLiteral("safe-2");
    // An empty list against the absent one in `data` is a difference, and it must arrive as
    // present and empty, not as absent.
    listed.sharedTo = QList<SharedToEntry>{};
    const auto copy = data.refreshingShareFields(listed);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->item.shareId, listed.shareId);
    EXPECT_EQ(copy->item.shareOwnerSafeId, listed.shareOwnerSafeId);
    EXPECT_TRUE(copy->item.sharedTo && copy->item.sharedTo->isEmpty());
    EXPECT_EQ(copy->item.title, QStringLiteral("Groceries")) << "only share fields change";
    EXPECT_EQ(copy->content, data.content);
    // Body and key data have to survive the copy, or a refresh from the list would lose what was
    // already decrypted.
    EXPECT_EQ(copy->fileKeyData, data.fileKeyData);

    PswdData p = pswd();
    PswdItem pl = p.item;
    // pswd() sets no permission, so this one changed share field is enough to produce a copy.
    pl.sharePerm = QStringLiteral("write");
    const auto pc = p.refreshingShareFields(pl);
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->item.sharePerm, QStringLiteral("write"));
    EXPECT_EQ(pc->password, p.password);
}

TEST(ItemRecords, PasswordTabColourIsStableAndUsesTheAbsoluteHash)
{
    PswdItem p;
    QSet<int> seen;
    bool sawNegative = false;
    // The hash is not seeded per process, so these 64 titles give the same signs and colours on
    // each run and the two coverage checks below cannot flicker.
    for (int i = 0; i < 64; ++i) {
        p.title = QStringLiteral("site %1").arg(i);
        const qint64 h = PswdItem::titleHash(p.title);
        EXPECT_EQ(h, PswdItem::titleHash(QStringLiteral("site %1").arg(i))) << "same title, same hash";
        sawNegative = sawNegative || h < 0;
        // The sign is removed before the cast. Casting -3 directly would give 2^64 - 3, whose
        // remainder by 8 is 5 instead of 3.
        const quint64 magnitude = h < 0 ? quint64(-h) : quint64(h);
        EXPECT_EQ(int(p.tabColor()), int(magnitude % 8)) << p.title.toStdString();
        seen.insert(int(p.tabColor()));
    }
    EXPECT_TRUE(sawNegative) << "the table should cover negative hashes";
    EXPECT_GT(seen.size(), 4);
    // The same value in every process: pinned against an independent computation.
    EXPECT_EQ(PswdItem::titleHash(QStringLiteral("Bank")), Q_INT64_C(7475480627393933685));
    p.title = QStringLiteral("Bank");
    // The pinned hash is positive and leaves 5 when divided by 8, which is the value of pink.
    EXPECT_EQ(p.tabColor(), TabColor::pink);
}

TEST(ItemRecords, MetadataTrustRawValuesAndTheCombinedFlag)
{
    EXPECT_EQ(MetadataTrust::fromRaw(QStringLiteral("verified")), MetadataTrust(MetadataTrust::verified));
    EXPECT_EQ(MetadataTrust::fromRaw(QStringLiteral("quarantined")), MetadataTrust(MetadataTrust::quarantined));
    EXPECT_EQ(MetadataTrust::fromRaw(QStringLiteral("unverified")), MetadataTrust(MetadataTrust::unverified));
    // The raw text must match exactly; another case or a trailing space gives no value instead of
    // a default.
    for (const char* bad : {"Verified", "", "verified ", "trusted"})
        EXPECT_FALSE(MetadataTrust::fromRaw(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(MetadataTrust(MetadataTrust::quarantined).rawValue(), QStringLiteral("quarantined"));

    using M = MetadataTrust;
    struct Row {
        M snapshot, live;
        bool decFailed, blocked;
    };
    // Only the row with both trusts verified and no failed decryption goes unblocked. A record
    // that was verified in the snapshot is still blocked once its live trust has dropped, as the
    // fourth row shows.
    for (const Row& r : {Row{M::verified, M::verified, false, false}, Row{M::verified, M::verified, true, true},
                         Row{M::quarantined, M::verified, false, true}, Row{M::verified, M::unverified, false, true},
                         Row{M::unverified, M::quarantined, false, true}})
        EXPECT_EQ(combinedFlag(r.snapshot, r.live, r.decFailed), r.blocked)
            << r.snapshot.rawValue().toStdString() << " " << r.live.rawValue().toStdString() << " " << r.decFailed;
}
