// How list records become notes (a full list, and changed records that inherit from the listed
// note) and how the shown list is searched, filtered by tag and ordered.

#include "NotesCoreFixture.h"

namespace notestest {
namespace {

class NotesCoreFilterTest : public NotesCoreFixture {
protected:
    void show(const QList<PlainMap>& rows)
    {
        vm->applyIncrementalList(std::vector<PlainMap>(rows.begin(), rows.end()), {}, true);
    }
    QStringList search(const QString& query)
    {
        vm->applySearchQuery(query);
        return idsOf(vm->filteredNotes());
    }
    // A decrypted body in the sealed local cache, as a detail fetch leaves it.
    void cacheBody(const QString& id, const QString& body, qint64 version, const QString& kind = QStringLiteral("note"))
    {
        LocalDecCacheEntry e;
        e.n = body;
        e.t = kind;
        e.v = version;
        cache->performStoreWrite(LocalDecCache::upsertEntry(id, e));
        settleCache();
    }
};

}  // namespace

TEST_F(NotesCoreFilterTest, FullListRecordsByTheRule)
{
    PlainMap noStatus = noteRow("n2", "No status");
    noStatus.erase(QStringLiteral("status"));
    PlainMap trash = noteRow("n3", "Trash");
    trash[QStringLiteral("status")] = QStringLiteral("trash");
    PlainMap numeric = noteRow("n4", "Numeric status");
    numeric[QStringLiteral("status")] = 1;
    PlainMap password = noteRow("p1", "Bank");
    password[QStringLiteral("type")] = QStringLiteral("password");
    PlainMap noId = noteRow("x", "No id");
    noId.erase(QStringLiteral("id"));
    PlainMap shared = noteRow("n5", "Shared");
    shared[QStringLiteral("share_id")] = QStringLiteral("sh-1");
    shared[QStringLiteral("share_perm")] = QStringLiteral("r");
    logs.clear();
    const QList<NoteItem> items = vm->parseList({noteRow("n1", "Plan", 1'500, 4, {"t1"}), noStatus, trash, numeric,
                                                 password, noId, shared});
    EXPECT_EQ(idsOf(items), (QStringList{"n1", "n5"}));
    EXPECT_EQ(items[0].version, 4);
    EXPECT_EQ(items[0].updatedAt, 1'500);
    EXPECT_EQ(items[0].tags, QStringList{"t1"});
    EXPECT_EQ(items[1].shareId, std::optional<QString>("sh-1"));
    EXPECT_EQ(items[1].sharePerm, std::optional<QString>("r"));
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 檔案資料無效 id=?")), 1) << logText().toStdString();
}

TEST_F(NotesCoreFilterTest, ChangedRecordsInheritWhatTheyLack)
{
    PlainMap listed = noteRow("n1", "Plan", 1'000, 1, {"t1"});
    listed[QStringLiteral("share_id")] = QStringLiteral("sh-1");
    listed[QStringLiteral("share_perm")] = QStringLiteral("r");
    listed[QStringLiteral("shared_to")] = PlainArray{};
    PlainMap sheetMeta = noteRow("s1", "Budget");
    sheetMeta[QStringLiteral("data_plain")] =
        *Tervin::pack(PlainMap{{QStringLiteral("title"), QStringLiteral("Budget")}, {QStringLiteral("subType"), QStringLiteral("sheet")}});
    show({listed, sheetMeta});
    ASSERT_TRUE(vm->listedNote("s1")->isSheet());

    PlainMap bare = noteRow("n1", "x", 2'000, 2);
    for (const char* k : {"data_plain", "_md_trust"}) bare.erase(QString::fromLatin1(k));
    bare[QStringLiteral("shared_to")] = PlainArray{PlainMap{{QStringLiteral("share_id"), QStringLiteral("sh-9")}}};
    std::optional<NoteItem> i = vm->noteItem(bare);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->title, QStringLiteral("Plan")) << "the listed title";
    EXPECT_EQ(i->tags, QStringList{"t1"});
    EXPECT_EQ(i->metadataTrust, MetadataTrust::verified);
    EXPECT_EQ(i->version, 2);
    EXPECT_EQ(i->updatedAt, 2'000);
    EXPECT_EQ(i->shareId, std::optional<QString>("sh-1")) << "the share fields come from the listed note together";
    EXPECT_EQ(i->sharePerm, std::optional<QString>("r"));
    EXPECT_EQ(i->sharedTo, vm->listedNote("n1")->sharedTo) << "not the record's own recipients";

    // A record with its own metadata and share id takes them, the subtype falls back to the listed one.
    PlainMap full = noteRow("s1", "Budget 2", 3'000, 3, {"t2"});
    full[QStringLiteral("share_id")] = QStringLiteral("sh-2");
    full[QStringLiteral("_md_trust")] = QStringLiteral("quarantined");
    i = vm->noteItem(full);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->title, QStringLiteral("Budget 2"));
    EXPECT_EQ(i->tags, QStringList{"t2"});
    EXPECT_TRUE(i->isSheet()) << "the listed subtype";
    EXPECT_EQ(i->shareId, std::optional<QString>("sh-2"));
    EXPECT_EQ(i->metadataTrust, MetadataTrust::quarantined);

    // Unlisted: no fallbacks, an unverified verdict and empty tags without metadata.
    PlainMap fresh = noteRow("n7", "Fresh");
    for (const char* k : {"data_plain", "_md_trust"}) fresh.erase(QString::fromLatin1(k));
    i = vm->noteItem(fresh);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->title, QString());
    EXPECT_TRUE(i->tags.isEmpty());
    EXPECT_EQ(i->metadataTrust, MetadataTrust::unverified);
    PlainMap noId = fresh;
    noId.erase(QStringLiteral("id"));
    EXPECT_FALSE(vm->noteItem(noId));
}

TEST_F(NotesCoreFilterTest, SearchTagFilterAndOrder)
{
    unlockForReal();
    show({noteRow("n1", "Note", 3'000, 4, {"work"}), noteRow("n2", "Travel plans", 1'000, 1, {"home"}),
          noteRow("n3", "Groceries", 1'000, 2, {"home"}), noteRow("n4", "Dusty", 0, 1, {"work"})});
    PlainMap undated = noteRow("n4", "Dusty", 0, 1, {"work"});
    undated.erase(QStringLiteral("ts_m"));
    show({undated});
    cacheBody("n2", "Pack the NOTEBOOK and tent", 1);
    cacheBody("n3", "milk eggs", 3);  // a stale copy: the list holds version 2
    cacheBody("n4", "xyz", 1, QStringLiteral("pswd"));

    struct Case {
        const char* query;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {"n1", "n2", "n3", "n4"}},               // newest first; equal times keep list order; undated last
        {"   ", {"n1", "n2", "n3", "n4"}},
        {"nte", {"n1"}},                              // in order in the title, gaps allowed
        {"notebook", {"n2"}},                         // a whole word of a cached body
        {"ntbk", {}},                                 // a body matches only as one piece
        {"TENT pack", {"n2"}},                        // every token, any case
        {"milk", {}},                                 // the cached body is of another version
        {"xyz", {}},                                  // a password's cache entry is no note body
        {"id:n3", {"n3"}},
        {"ID:n3", {"n3"}},
        {"id:n", {}},                                 // the id must match exactly
        {"id:", {}},                                  // too short for an id query: a token that matches nothing
        {"id:n3 x", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(search(QString::fromLatin1(c.query)), c.expected) << c.query;

    // The tag filter keeps only tagged notes, newest first.
    tags->setActiveFilter(QStringLiteral("home"));
    driveUntil([] { return false; }, 0, 30);
    EXPECT_EQ(search(QString()), (QStringList{"n2", "n3"}));
    EXPECT_EQ(search("plans"), QStringList{"n2"});
    tags->setActiveFilter(std::nullopt);
    driveUntil([] { return false; }, 0, 30);
    EXPECT_EQ(idsOf(vm->filteredNotes()), QStringList{"n2"}) << "the search stays";
    EXPECT_EQ(idsOf(vm->notes()), (QStringList{"n1", "n2", "n3", "n4"})) << "the list itself is never sorted";

    // Without the unlock key the search falls back to titles.
    unlock->clear();
    EXPECT_EQ(search("notebook"), QStringList{});
}

TEST_F(NotesCoreFilterTest, TheDebouncerAndTheSignalsThatRefilter)
{
    show({noteRow("n1", "Plan", 2'000), noteRow("n2", "Diary", 1'000)});
    vm->sendSearchText("plan");
    EXPECT_EQ(vm->searchQuery(), QString());
    clock->advance(149);
    EXPECT_EQ(vm->searchQuery(), QString());
    clock->advance(1);
    EXPECT_EQ(vm->searchQuery(), QStringLiteral("plan"));
    EXPECT_EQ(idsOf(vm->filteredNotes()), QStringList{"n1"});

    // A change of the decrypted cache refilters only while there is a search.
    int runs = 0;
    QObject::connect(vm.get(), &NotesVM::filteredNotesChanged, &ctx, [&] { ++runs; });
    NotificationHub::shared().post(LocalDecCache::changedNotification);
    EXPECT_EQ(runs, 1);
    vm->sendSearchText(QString());
    EXPECT_EQ(vm->searchQuery(), QString()) << "an empty text passes at once";
    runs = 0;
    NotificationHub::shared().post(LocalDecCache::changedNotification);
    vm->applySearchQuery("  ");
    runs = 0;
    NotificationHub::shared().post(LocalDecCache::changedNotification);
    EXPECT_EQ(runs, 0) << "a blank search does not refilter";
}

}  // namespace notestest
