/*
 * Checks how the open tabs are stored and read back through the user defaults. savedTabs reduces
 * live tabs to small records, encode and decode turn a whole state into JSON and back, and save,
 * load and clear tie this to a stored value. A state is bound to a safe by its id, and load
 * refuses one that belongs to another safe. Broken input gives no state at all rather than part of
 * one.
 */
#include "Platform/UserDefaults.h"
#include "TabFakes.h"
#include "Tabs/TabStateMgr.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tabtest;
using SavedTab = TabStateMgr::SavedTab;
using TabState = TabStateMgr::TabState;

namespace {

// Fills fields of different sorts, with a group tab, an editing note and a split pane, and leaves
// the split password list empty, so the round trip covers both filled and absent values.
TabState sampleState()
{
    TabState s;
    s.safeId = "safe/A+1";  // ids come from the server and may hold any character
    // A group tab has no file, so its file id is empty and the domain identifies it.
    s.pswdTabs = {{"p1", "pswd", false, std::nullopt}, {"", "pswdgroup", false, QString("example.com")}};
    s.noteTabs = {{"n1", "note", true, std::nullopt}, {"n2", "note", false, std::nullopt}};
    // Selections hold tab ids with their prefix, not bare file ids as the lists do.
    s.selectedPswdTabId = "pswdgroup_example.com";
    s.selectedNoteTabId = "note_n1";
    s.lastActiveType = "note";
    s.splitNoteTabs = {{"n3", "note", false, std::nullopt}};
    s.splitSelectedNoteTabId = "note_n3";
    return s;
}

}  // namespace

TEST(TabStateMgr, SavedStateRoundTripsThroughTheUserDefaultsFile)
{
    mvtest::DefaultsScope scope;
    TabStateMgr mgr(&scope.defaults());
    EXPECT_FALSE(mgr.load("safe/A+1"));  // nothing stored yet
    mgr.save(sampleState());
    // The second store below reads the same file, so the write has to be on disk first.
    scope.defaults().sync();

    // A second store over the same file sees what the first wrote.
    UserDefaults reread(scope.defaults().path());
    TabStateMgr again(&reread);
    const std::optional<TabState> back = again.load("safe/A+1");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sampleState());

    // Every list key is written, also when empty; absent selections are left out.
    const QJsonObject o = QJsonDocument::fromJson(TabStateMgr::encode(TabState{})).object();
    for (const char* key : {"pswdTabs", "noteTabs", "splitPswdTabs", "splitNoteTabs"}) {
        EXPECT_TRUE(o.value(key).isArray()) << key;
    }
    // An empty state has no safe id, and the key is left out rather than written as null.
    EXPECT_FALSE(o.contains("safeId"));
    EXPECT_FALSE(o.contains("selectedNoteTabId"));
    // A group tab is written with an empty file id and its domain.
    const QJsonObject group = QJsonDocument::fromJson(TabStateMgr::encode(sampleState()))
                                  .object()
                                  .value("pswdTabs")
                                  .toArray()
                                  .at(1)
                                  .toObject();
    EXPECT_EQ(group.value("fileId").toString(), "");
    EXPECT_EQ(group.value("rootDomain").toString(), "example.com");
}

TEST(TabStateMgr, StateOfAnotherSafeRestoresNothingButAStateWithoutSafeDoes)
{
    mvtest::DefaultsScope scope;
    mvtest::LogCapture log;
    TabStateMgr mgr(&scope.defaults());
    mgr.save(sampleState());
    // The stored state belongs to "safe/A+1", so asking for another safe gives nothing.
    EXPECT_FALSE(mgr.load("safe-B"));
    EXPECT_TRUE(log.contains("[TabStateMgr] 略過其他 Safe 的分頁狀態"));
    EXPECT_TRUE(scope.defaults().contains(TabStateMgr::stateKey));  // left for the next save to replace

    TabState anySafe = sampleState();
    // Without an id the state is bound to no safe, and load accepts it for whichever one is open.
    anySafe.safeId.reset();
    mgr.save(anySafe);
    EXPECT_TRUE(mgr.load("safe-B"));

    mgr.clear();
    EXPECT_FALSE(scope.defaults().contains(TabStateMgr::stateKey));
    EXPECT_TRUE(log.contains("[TabStateMgr] 已清除狀態"));
}

TEST(TabStateMgr, ReadsLegacyListsAndRefusesBrokenStatesWhole)
{
    // The older form kept plain ids.
    const std::optional<TabState> legacy = TabStateMgr::decode(R"({"pswdTabs":["a","b"]})");
    ASSERT_TRUE(legacy);
    // A bare id takes its file type from the list it stands in, and editing is off.
    EXPECT_EQ(legacy->pswdTabs, (QList<SavedTab>{{"a", "pswd", false, std::nullopt}, {"b", "pswd", false, std::nullopt}}));
    EXPECT_TRUE(legacy->noteTabs.isEmpty());
    EXPECT_FALSE(legacy->selectedPswdTabId);
    const std::optional<TabState> legacyNotes = TabStateMgr::decode(R"({"splitNoteTabs":["n"]})");
    ASSERT_TRUE(legacyNotes);
    EXPECT_EQ(legacyNotes->splitNoteTabs.first().fileType, "note");

    // Optional fields may be missing or null.
    const std::optional<TabState> lenient =
        TabStateMgr::decode(R"({"noteTabs":[{"fileId":"n","fileType":"note"}],"safeId":null,"extra":5})");
    ASSERT_TRUE(lenient);
    // A missing isEditing reads as false, while fileId and fileType are required, as the broken
    // states below show.
    EXPECT_FALSE(lenient->noteTabs.first().isEditing);

    // One bad entry refuses the whole state. The row with a valid note followed by 3 shows that
    // the good entry is not rescued.
    const char* broken[] = {
        "",
        "not json",
        "[]",
        R"({"noteTabs":[{"fileId":"n"}]})",                             // no fileType
        R"({"noteTabs":[{"fileType":"note"}]})",                         // no fileId
        R"({"noteTabs":[{"fileId":"n","fileType":"note","isEditing":"yes"}]})",
        R"({"noteTabs":[{"fileId":"n","fileType":"note"}, 3]})",          // neither objects nor ids
        R"({"noteTabs":"n1"})",
        R"({"safeId":7})",
        R"({"selectedNoteTabId":["x"]})",
        R"({"pswdTabs":[{"fileId":"","fileType":"pswdgroup","rootDomain":5}]})",
        "{\"pswdTabs\":[\"a\"",                                          // truncated
    };
    for (const char* b : broken) EXPECT_FALSE(TabStateMgr::decode(b)) << b;

    // A broken stored value restores nothing and does not throw or log.
    mvtest::DefaultsScope scope;
    mvtest::LogCapture log;
    // Valid JSON, but the entry lacks its fileType, so this fails in decoding; the next value
    // fails earlier, being text where bytes are expected.
    scope.defaults().set(TabStateMgr::stateKey, QByteArray(R"({"noteTabs":[{"fileId":"n"}]})"));
    EXPECT_FALSE(TabStateMgr(&scope.defaults()).load("s"));
    scope.defaults().set(TabStateMgr::stateKey, QStringLiteral("text, not data"));
    EXPECT_FALSE(TabStateMgr(&scope.defaults()).load("s"));
    // Silence sets this apart from a state of another safe, which is logged when it is skipped.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(TabStateMgr, RemovingNoteTabsDropsTheirTabsAndNoteSelectionsOnly)
{
    TabState s = sampleState();
    // A password tab with the same id as the removed note, to prove that only the note lists are
    // filtered.
    s.pswdTabs << SavedTab{"n1", "pswd", false, std::nullopt};
    s.splitNoteTabs << SavedTab{"n1", "note", false, std::nullopt};
    s.splitSelectedNoteTabId = "new_note_n1";
    const TabState out = s.removingNoteTabs([](const QString& id) { return id == "n1"; });
    EXPECT_EQ(out.noteTabs, (QList<SavedTab>{{"n2", "note", false, std::nullopt}}));
    EXPECT_EQ(out.splitNoteTabs, (QList<SavedTab>{{"n3", "note", false, std::nullopt}}));
    // It was note_n1, whose note is removed, so the selection must not point to a tab that is
    // gone.
    EXPECT_FALSE(out.selectedNoteTabId);
    EXPECT_EQ(out.splitSelectedNoteTabId, "new_note_n1");  // not a "note_" selection
    EXPECT_EQ(out.pswdTabs, s.pswdTabs);
    EXPECT_EQ(out.safeId, s.safeId);
    EXPECT_EQ(out.lastActiveType, s.lastActiveType);
}

TEST(TabStateMgr, WhichTabsAreSavedAndHow)
{
    // Both families in one list, with revision and new tabs among them. Those two sorts appear in
    // neither expected result, so they are not saved.
    const DetailTabList tabs{
        DetailTabType::pswd(pswdData("p1")),
        DetailTabType::editPswd(pswdData("p2")),
        DetailTabType::loadingPswd(pswdItem("p3")),
        DetailTabType::errorPswd(pswdItem("p4"), "x"),
        DetailTabType::pswdGroup("example.com"),
        DetailTabType::note(noteData("n1")),
        DetailTabType::editNote(noteData("n2")),
        DetailTabType::loadingNote(noteItem("n3")),
        DetailTabType::errorNote(noteItem("n4"), "x"),
        DetailTabType::revisionNote(noteData("n1")),
        DetailTabType::loadingRevisionPswd(pswdItem("p1")),
        DetailTabType::newPswd(NewTabState::fresh()),
        DetailTabType::newNote(NewTabState::fresh(true)),
    };
    // Tabs that were being edited before a restore and have not got there yet. p3 is still loading
    // and n4 has failed, yet both have to be saved as editing, or a second restart would lose
    // that.
    const QSet<QString> restoring{"p3", "n4"};
    // The flag picks the family: true gives the password tabs and groups, false the notes, each in
    // tab order.
    EXPECT_EQ(TabStateMgr::savedTabs(tabs, true, restoring),
              (QList<SavedTab>{{"p1", "pswd", false, std::nullopt},
                               {"p2", "pswd", true, std::nullopt},
                               {"p3", "pswd", true, std::nullopt},
                               {"p4", "pswd", false, std::nullopt},
                               {"", "pswdgroup", false, QString("example.com")}}));
    EXPECT_EQ(TabStateMgr::savedTabs(tabs, false, restoring),
              (QList<SavedTab>{{"n1", "note", false, std::nullopt},
                               {"n2", "note", true, std::nullopt},
                               {"n3", "note", false, std::nullopt},
                               {"n4", "note", true, std::nullopt}}));
}
