// The tag list in memory: edits, orders, the filter and its keyboard toggle, the import's bulk
// lookup, and the logout reset. Pushes are counted, not sent.

#include "Core/AppServicesRecorder.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/NotificationHub.h"
#include "Tags/TagsMgr.h"

#include "TagsTestSupport.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using tagstest::t;

// Keeps the list's own sequence, so comparing the result checks positions as well as which tags
// are present.
QStringList ids(const QList<Tag>& tags)
{
    QStringList out;
    for (const Tag& t : tags) out << t.id;
    return out;
}

// Reads the stored order numbers apart from the ids: a list can be in the right sequence and still
// carry gaps such as 3, 7.
QList<qint64> orders(const QList<Tag>& tags)
{
    QList<qint64> out;
    for (const Tag& t : tags) out << t.order;
    return out;
}

// The clock, log capture and app recorder are declared before the manager, so they exist when it
// is constructed and are destroyed after it. Keep that declaration order.
class TagsMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The starter only counts, so no save ever completes here and an edit stays pending for
        // the rest of its test.
        mgr.setPushStarter([this] { ++pushes; });
    }
    // Replacing the list this way does not count as an edit: it starts no push, so the push counts
    // below come from the calls under test.
    void setList(QList<Tag> tags) { mgr.setTags(std::move(tags)); }

    mvtest::VirtualClockScope clock;
    mvtest::LogCapture logs;
    AppServicesRecorder app;
    TagsMgr mgr;
    int pushes = 0;
};

TEST_F(TagsMgrTest, AddTrimsNamesAndKeepsColoursAsGiven)
{
    const auto id = mgr.addTag(QStringLiteral("  Work \n"), QStringLiteral("not a colour"));
    ASSERT_TRUE(id);
    // The id is random-looking, so only its shape is checked: "t_" and ten lowercase hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^t_[0-9a-f]{10}$")).match(*id).hasMatch()) << id->toStdString();
    EXPECT_EQ(mgr.tags(), QList<Tag>({Tag{*id, "Work", "not a colour", 0}}));
    EXPECT_TRUE(mgr.isDirty());
    EXPECT_EQ(pushes, 1);

    // The em space U+2003 shows that trimming covers Unicode white space, not just ASCII. A name
    // with nothing left yields no id, no tag and no push.
    EXPECT_FALSE(mgr.addTag(QStringLiteral(" \t\u2003\n"), QStringLiteral("#E5484D"))) << "white space only";
    EXPECT_EQ(mgr.tags().size(), 1);
    EXPECT_EQ(pushes, 1);

    mgr.addTag("Home", "#30A46C");
    mgr.addTag("Travel", "#30A46C");
    EXPECT_EQ(orders(mgr.tags()), (QList<qint64>{0, 1, 2}));
    // Two tags may share a colour, but ids must differ because filters, edits and lookups all go
    // by id.
    EXPECT_NE(mgr.tags()[1].id, mgr.tags()[2].id);
    EXPECT_EQ(pushes, 3);
}

TEST_F(TagsMgrTest, UpdateChangesOnlyWhatIsGiven)
{
    setList({t("t_a", "Work", 0), t("t_b", "Home", 1)});
    mgr.updateTag("t_b", QStringLiteral("   "), std::nullopt);
    EXPECT_EQ(mgr.tags()[1], t("t_b", "Home", 1)) << "an empty name is ignored";
    EXPECT_TRUE(mgr.isDirty());
    EXPECT_EQ(pushes, 1) << "a push even when nothing changed";

    // Only the name is trimmed; the colour keeps its surrounding spaces, as it does when a tag is
    // added.
    mgr.updateTag("t_b", QStringLiteral(" House "), QStringLiteral(" #123 "));
    EXPECT_EQ(mgr.tags()[1], t("t_b", "House", 1, " #123 "));
    mgr.updateTag("t_a", std::nullopt, QStringLiteral("#E5484D"));
    EXPECT_EQ(mgr.tags()[0], t("t_a", "Work", 0, "#E5484D"));
    EXPECT_EQ(pushes, 3);

    mgr.updateTag("t_missing", QStringLiteral("X"), QStringLiteral("#000000"));
    EXPECT_EQ(pushes, 3) << "an unknown id changes nothing";
}

TEST_F(TagsMgrTest, DeleteRenumbersAndClearsAFilterOnTheDeletedTag)
{
    struct Case {
        const char* filter;
        std::optional<QString> after;
    };
    // The filter holds an id, not a position: deleting t_b clears a filter on t_b, while one on
    // t_c survives even though that tag's order drops from 2 to 1.
    for (const Case& c : {Case{"t_b", std::nullopt}, Case{"t_c", QString("t_c")}}) {
        setList({t("t_a", "a", 0), t("t_b", "b", 1), t("t_c", "c", 2)});
        mgr.setActiveFilter(QString(c.filter));
        mgr.deleteTag("t_b");
        EXPECT_EQ(mgr.tags(), QList<Tag>({t("t_a", "a", 0), t("t_c", "c", 1)}));
        EXPECT_EQ(mgr.activeFilter(), c.after) << c.filter;
    }
    EXPECT_EQ(pushes, 2);

    // An unknown id still renumbers (server lists may carry gaps) and pushes.
    setList({t("t_a", "a", 3), t("t_b", "b", 7)});
    mgr.deleteTag("t_zz");
    EXPECT_EQ(orders(mgr.tags()), (QList<qint64>{0, 1}));
    EXPECT_EQ(pushes, 3);
}

TEST_F(TagsMgrTest, MoveFollowsListReordering)
{
    // The set has no sequence of its own, so moved rows keep the relative order they had in the
    // list.
    struct Case {
        QSet<int> from;
        int to;
        QStringList result;
    };
    // The target is a gap in the list before anything is taken out, so moved rows ahead of it are
    // subtracted. Moving {0} to 3 removes a and inserts at 3 - 1 = 2, giving b, c, a; moving {0,
    // 2} to 1 inserts a, c at 1 - 1 = 0, giving a, c, b.
    const QList<Case> table = {
        {{0}, 3, {"b", "c", "a"}},
        {{0}, 2, {"b", "a", "c"}},
        {{0}, 0, {"a", "b", "c"}},
        {{2}, 0, {"c", "a", "b"}},
        {{0, 2}, 1, {"a", "c", "b"}},
        {{0, 2}, 3, {"b", "a", "c"}},
        {{1}, 9, {"a", "c", "b"}},  // past the end: to the end
    };
    for (const Case& c : table) {
        setList({t("a", "a", 0), t("b", "b", 1), t("c", "c", 2)});
        mgr.moveTags(c.from, c.to);
        EXPECT_EQ(ids(mgr.tags()), c.result) << c.to;
        EXPECT_EQ(orders(mgr.tags()), (QList<qint64>{0, 1, 2}));
    }
    // Each row pushes once, including {0} to 0, which leaves the sequence as it was.
    EXPECT_EQ(pushes, table.size());
}

TEST_F(TagsMgrTest, FilterToggleAndLookups)
{
    setList({t("t_a", "a", 0), t("t_b", "b", 1), t("t_c", "c", 2)});
    QSignalSpy changed(&mgr, &TagsMgr::activeFilterChanged);
    mgr.toggleFilter(1);
    EXPECT_EQ(mgr.activeFilter(), QString("t_b"));
    mgr.toggleFilter(0);
    EXPECT_EQ(mgr.activeFilter(), QString("t_a")) << "another position switches";
    mgr.toggleFilter(0);
    EXPECT_EQ(mgr.activeFilter(), std::nullopt) << "the same position clears";
    mgr.toggleFilter(2);
    // Position 3 is one past the last of three tags. It clears the t_c filter set just before
    // instead of leaving it alone.
    mgr.toggleFilter(3);
    EXPECT_EQ(mgr.activeFilter(), std::nullopt) << "outside the list clears";
    mgr.toggleFilter(1);
    mgr.toggleFilter(-1);
    EXPECT_EQ(mgr.activeFilter(), std::nullopt);
    // Each of the seven toggles really changed the filter: t_b, t_a, none, t_c, none, t_b, none.
    EXPECT_EQ(changed.size(), 7);

    // Setting a filter does not check that the tag exists; the separate validation call drops an
    // id that is not in the list.
    mgr.setActiveFilter(QString("t_gone"));
    mgr.validateActiveFilter();
    EXPECT_EQ(mgr.activeFilter(), std::nullopt);

    // The result follows the list, not the request: t_a comes first, the repeated t_c appears once
    // and the unknown t_x is skipped.
    EXPECT_EQ(ids(mgr.tags(QStringList{"t_c", "t_a", "t_c", "t_x"})), (QStringList{"t_a", "t_c"}));
    EXPECT_TRUE(mgr.tags(QStringList{}).isEmpty());
    EXPECT_EQ(mgr.tag("t_b"), t("t_b", "b", 1));
    EXPECT_EQ(mgr.tag("t_x"), std::nullopt);
    // Canonically equivalent ids are the same id.
    setList({t("caf\u00e9", "a", 0)});
    // This spells the é as e plus the combining accent U+0301. Plain QString equality compares
    // code units and would miss it.
    EXPECT_TRUE(mgr.tag(QString::fromUtf8("cafe\xcc\x81")));
    EXPECT_EQ(pushes, 0) << "no lookup or filter change pushes";
}

TEST_F(TagsMgrTest, EnsureTagsMatchesNamesIgnoringCase)
{
    setList({t("t_w", "Work", 0), t("t_h", "home", 1), t("t_w2", "WORK", 2)});
    // The result is keyed by the trimmed name with its case kept, so "Travel" and "travel " give
    // two keys for one created tag, and blank names give none. Seven inputs leave four entries.
    const auto map = mgr.ensureTags({" work", "HOME", "Travel", "travel ", "", "  ", "Travel"});
    ASSERT_EQ(mgr.tags().size(), 4);
    const Tag created = mgr.tags().last();
    EXPECT_EQ(created.name, QStringLiteral("Travel"));
    EXPECT_EQ(created.color, QStringLiteral("#30A46C")) << "palette index 3: three tags before it";
    EXPECT_EQ(created.order, 3);
    const QMap<QString, QString> expected{{"work", "t_w"}, {"HOME", "t_h"}, {"Travel", created.id}, {"travel", created.id}};
    EXPECT_EQ(map, expected) << "the first of two case variants wins";
    EXPECT_EQ(pushes, 1) << "one push for the whole call";

    // Nothing new: nothing created, no push, the dirty flag as it was.
    pushes = 0;
    // The flag is already set by the tag created above, so it is compared with its earlier value,
    // not with false.
    const bool dirtyBefore = mgr.isDirty();
    EXPECT_EQ(mgr.ensureTags({"work", "TRAVEL"}).size(), 2);
    EXPECT_EQ(mgr.tags().size(), 4);
    EXPECT_EQ(pushes, 0);
    EXPECT_EQ(mgr.isDirty(), dirtyBefore);

    // The palette wraps after ten tags; diacritics are not folded.
    QList<Tag> ten;
    for (int i = 0; i < 10; ++i) ten << Tag{QStringLiteral("t_%1").arg(i), QStringLiteral("n%1").arg(i), "#000000", i};
    setList(ten);
    // With ten tags present the colours come from index 10 % 10 = 0 and then 11 % 10 = 1. "Café"
    // does not match the "Cafe" created just before it, so both are added.
    mgr.ensureTags({"Cafe", "Café"});
    ASSERT_EQ(mgr.tags().size(), 12);
    EXPECT_EQ(mgr.tags()[10].color, QStringLiteral("#E5484D"));
    EXPECT_EQ(mgr.tags()[11].color, QStringLiteral("#E5953C"));
}

TEST_F(TagsMgrTest, EditsWaitingForTheAccountKeyArePushedWhenItArrives)
{
    NotificationHub& hub = NotificationHub::shared();
    hub.post(QStringLiteral("WsMgr.accountKeyReady"));
    EXPECT_EQ(pushes, 0) << "nothing pending";
    mgr.addTag("Waiting", "#000000");
    hub.post(QStringLiteral("WsMgr.accountKeyReady"));
    // One push comes from the edit itself and one from the key's arrival, which tries again
    // because the edit is still unsaved.
    EXPECT_EQ(pushes, 2);
}

TEST_F(TagsMgrTest, LogoutResetClearsEverythingOnce)
{
    setList({t("t_a", "a", 0)});
    mgr.setActiveFilter(QString("t_a"));
    mgr.addTag("b", "#000000");
    const qint64 session = mgr.session();
    // The session object posts this at the end of a logout.
    NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
    EXPECT_TRUE(mgr.tags().isEmpty());
    EXPECT_EQ(mgr.activeFilter(), std::nullopt);
    EXPECT_EQ(mgr.configFileId(), std::nullopt);
    // The version goes back to its starting value of 1, not to 0.
    EXPECT_EQ(mgr.configVer(), 1);
    EXPECT_TRUE(mgr.serverBaseline().isEmpty());
    EXPECT_FALSE(mgr.isDirty());
    EXPECT_FALSE(mgr.isPushInFlight());
    // The counter is compared with its earlier value; a rise of exactly one shows that a single
    // post resets the manager once.
    EXPECT_EQ(mgr.session(), session + 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("[TagsMgr] 登出時已清除狀態")));
}

// A tag-config record as the light decryption hands it over: "data_plain" holds the opened body.
PlainMap configRow(const QString& id, const QList<Tag>& tags, PlainValue ver = 1, const char* status = "active")
{
    // The version is a PlainValue so that tests can pass it as a number or as decimal text.
    return {{"id", id}, {"type", "config"}, {"status", status}, {"ver", ver},
            {"data_plain", *TagsMgr::configPayload(tags)}};
}

PlainMap noteRow(const QString& id)
{
    // The body opens like a config body does, so only the type tells the two records apart.
    return {{"id", id}, {"type", "note"}, {"data_plain", *Tervin::pack(PlainMap{{"title", "x"}})}};
}

TEST_F(TagsMgrTest, ListsAreAdoptedUnlessEditsArePending)
{
    QSignalSpy published(&mgr, &TagsMgr::tagsChanged);
    // The body's own order is kept for equal orders; the list is sorted, not renumbered.
    const QList<Tag> body{t("t_c", "c", 2), t("t_a", "a", 0), t("t_x", "x", 5), t("t_b", "b", 1), t("t_y", "y", 5)};
    // The last argument is false for a full list and true for an incremental one. The version
    // arrives here as the text "4" and is read as the number 4.
    mgr.applyFileList({noteRow("n1"), configRow("9", body, "4")}, false);
    const QList<Tag> sorted{t("t_a", "a", 0), t("t_b", "b", 1), t("t_c", "c", 2), t("t_x", "x", 5), t("t_y", "y", 5)};
    EXPECT_EQ(mgr.tags(), sorted);
    EXPECT_EQ(mgr.serverBaseline(), sorted);
    EXPECT_EQ(mgr.configFileId(), QString("9"));
    EXPECT_EQ(mgr.configVer(), 4);
    EXPECT_EQ(published.size(), 1);

    // The same list again publishes nothing.
    mgr.applyFileList({configRow("9", body, 4)}, true);
    EXPECT_EQ(published.size(), 1);

    // An incremental list without a tag-config record changes nothing; a full one clears the
    // list and the record, and with it a filter on a tag that no longer exists.
    mgr.setActiveFilter(QString("t_b"));
    // The trashed record has the known id and a newer version, yet counts as no tag-config record
    // at all.
    mgr.applyFileList({noteRow("n2"), configRow("9", body, 5, "trash")}, true);
    EXPECT_EQ(mgr.tags(), sorted);
    mgr.applyFileList({noteRow("n2"), configRow("9", body, 5, "trash")}, false);
    EXPECT_TRUE(mgr.tags().isEmpty());
    EXPECT_TRUE(mgr.serverBaseline().isEmpty());
    EXPECT_EQ(mgr.configFileId(), std::nullopt);
    // Still 4: neither the trashed record's 5 nor the starting value 1 is taken.
    EXPECT_EQ(mgr.configVer(), 4) << "the version is kept";
    EXPECT_EQ(mgr.activeFilter(), std::nullopt);

    // While an edit waits for its push, a server list with another content is not adopted.
    mgr.applyFileList({configRow("9", {t("t_a", "a", 0)})}, false);
    mgr.addTag("Mine", "#000000");
    const QList<Tag> mine = mgr.tags();
    mgr.applyFileList({configRow("9", {t("t_z", "z", 0)}, 6)}, false);
    EXPECT_EQ(mgr.tags(), mine);
    // The 1 comes from the list adopted just before the edit, so a lower version than the earlier
    // 4 was accepted. The refused list's 6 leaves no trace.
    EXPECT_EQ(mgr.configVer(), 1);
    EXPECT_EQ(pushes, 1);
}

TEST(TagTest, CodedFormNeedsAllFourFields)
{
    const Tag t{"t_a", "Work", "#0091FF", 4};
    EXPECT_EQ(Tag::fromMap(t.toMap()), t);
    for (const char* key : {"id", "name", "color", "order"}) {
        PlainMap m = t.toMap();
        m.erase(key);
        EXPECT_FALSE(Tag::fromMap(m)) << key;
    }
    // A tag's order must be a number; text is refused here, unlike a record's version, which may
    // be decimal text.
    PlainMap textOrder = t.toMap();
    textOrder["order"] = "4";
    EXPECT_FALSE(Tag::fromMap(textOrder));
    EXPECT_EQ(Tag({"t", "Caf\u00e9", "#1", 0}), Tag({"t", QString::fromUtf8("Cafe\xcc\x81"), "#1", 0}));
    // Order is part of equality, so two lists that differ only in their numbering compare as
    // different.
    EXPECT_NE(Tag({"t", "a", "#1", 0}), Tag({"t", "a", "#1", 1}));
}

}  // namespace
