/*
 * Pins the value semantics of tabs: their ids, titles and tints, what counts as equal, how a
 * closed tab is remembered and how loading revision tabs leave a list. Most checks run over
 * tables, with one row per kind of tab or per list layout. The tab id links them: a closed tab has
 * to lead back to it, and the list operations find their tab by it. Since a loading tab and its
 * finished tab share that id, the operations also have to look at the kind.
 */
#include "TabFakes.h"

#include <gtest/gtest.h>

using namespace tabtest;
using K = DetailTabType::Kind;

namespace {

// The uuid is given by the caller, so the expected ids can be written out: "U2" in a note tab
// gives new_note_U2.
NewTabState newState(const QString& uuid, const QString& title = {}, bool isSheet = false)
{
    NewTabState s;
    s.uuid = uuid;
    s.title = title;
    s.isSheet = isSheet;
    return s;
}

}  // namespace

TEST(DetailTabType, IdsItemIdsTitlesAndTintsOfEveryKind)
{
    const NoteItem n = noteItem("n1", "Groceries");
    const NoteItem sheet = sheetItem("s1", "Budget");
    const PswdItem p = pswdItem("p1", "Bank");
    // Built from the bare item title, so the revision rows also prove that the " - History" suffix
    // of the tab title does not change the tint.
    const TabTint pTint = tintOf(titleColor("Bank"));
    struct Case {
        DetailTabType tab;
        QString id;
        QString itemId;
        QString title;
        TabTint tint;
        bool markdown;
    };
    // Shown, editing, loading and error tabs of one item share an id, so a tab keeps its identity
    // while its content arrives; revision tabs have a prefix of their own and can stand beside it.
    // For new tabs the uuid serves as item id, and a typed title wins over "New Password", "New
    // Note" or "New Sheet". Markdown needs loaded or new content that is not a sheet, so a loading
    // or failed note reports false.
    const Case cases[] = {
        {DetailTabType::pswd(pswdData("p1", "Bank")), "password_p1", "p1", "Bank", pTint, false},
        {DetailTabType::editPswd(pswdData("p1", "Bank")), "password_p1", "p1", "Bank", pTint, false},
        {DetailTabType::loadingPswd(p), "password_p1", "p1", "Bank", pTint, false},
        {DetailTabType::errorPswd(p, "Failed"), "password_p1", "p1", "Bank", pTint, false},
        {DetailTabType::note(NoteData{n, "x", {}}), "note_n1", "n1", "Groceries", TabTint::clear, true},
        {DetailTabType::editNote(NoteData{n, "x", {}}), "note_n1", "n1", "Groceries", TabTint::clear, true},
        {DetailTabType::note(NoteData{sheet, "{}", {}}), "note_s1", "s1", "Budget", TabTint::clear, false},
        {DetailTabType::loadingNote(n), "note_n1", "n1", "Groceries", TabTint::clear, false},
        {DetailTabType::errorNote(n, "Failed"), "note_n1", "n1", "Groceries", TabTint::clear, false},
        {DetailTabType::loadingRevisionPswd(p), "revision_password_p1", "p1", "Bank - History", pTint, false},
        {DetailTabType::revisionPswd(pswdData("p1", "Bank")), "revision_password_p1", "p1", "Bank - History", pTint,
         false},
        {DetailTabType::loadingRevisionNote(n), "revision_note_n1", "n1", "Groceries - History", TabTint::clear, false},
        {DetailTabType::revisionNote(NoteData{n, "x", {}}), "revision_note_n1", "n1", "Groceries - History",
         TabTint::clear, false},
        {DetailTabType::newPswd(newState("U1")), "new_password_U1", "U1", "New Password", TabTint::accent, false},
        {DetailTabType::newPswd(newState("U1", "Typed")), "new_password_U1", "U1", "Typed", TabTint::accent, false},
        {DetailTabType::newNote(newState("U2")), "new_note_U2", "U2", "New Note", TabTint::clear, true},
        {DetailTabType::newNote(newState("U2", {}, true)), "new_note_U2", "U2", "New Sheet", TabTint::clear, false},
        {DetailTabType::newNote(newState("U2", "Plan", true)), "new_note_U2", "U2", "Plan", TabTint::clear, false},
        {DetailTabType::pswdGroup("example.com"), "pswdgroup_example.com", "example.com", "example.com",
         TabTint::secondary, false},
    };
    for (const Case& c : cases) {
        // Several rows share an id, so the title is added to narrow down which row failed.
        SCOPED_TRACE(c.id.toStdString() + " / " + c.title.toStdString());
        EXPECT_EQ(c.tab.id(), c.id);
        EXPECT_EQ(c.tab.itemId(), c.itemId);
        EXPECT_EQ(c.tab.title(), c.title);
        EXPECT_EQ(c.tab.tabColor(), c.tint);
        EXPECT_EQ(c.tab.isMarkdownNote(), c.markdown);
    }
}

// Equality and hash have to agree, as tabs that compare equal must hash equal to work as keys in a
// hashed container.
TEST(DetailTabType, EqualityAndHashFollowKindPayloadVersionAndMessage)
{
    const DetailTabType v1 = DetailTabType::note(NoteData{noteItem("n", "T", 1), "a", {}});
    const DetailTabType v2 = DetailTabType::note(NoteData{noteItem("n", "T", 2), "a", {}});
    EXPECT_NE(v1, v2);
    // A hash may collide for unequal values in general; for these two fixed values the difference
    // shows that the version goes into the hash.
    EXPECT_NE(qHash(v1), qHash(v2));
    // The decryption context is never compared.
    const DetailTabType otherKey = DetailTabType::note(NoteData{noteItem("n", "T", 1), "a", {{"fk", "zz"}}});
    EXPECT_EQ(v1, otherKey);
    EXPECT_EQ(qHash(v1), qHash(otherKey));
    // Same payload, another kind; same item, another error message.
    EXPECT_NE(v1, DetailTabType::editNote(NoteData{noteItem("n", "T", 1), "a", {}}));
    // Both errors are about the same item, so only the message can tell them apart. Without it, a
    // second failure would look like no change.
    const DetailTabType e1 = DetailTabType::errorNote(noteItem("n"), "Timeout");
    const DetailTabType e2 = DetailTabType::errorNote(noteItem("n"), "Denied");
    EXPECT_NE(e1, e2);
    EXPECT_NE(qHash(e1), qHash(e2));
    // New-item tabs compare every field of their state.
    NewTabState s = newState("U");
    NewTabState dirty = s;
    // The uuid stays the same, so both tabs have one id and still differ: equal ids do not mean
    // equal tabs.
    dirty.hasUnsavedChanges = true;
    EXPECT_NE(DetailTabType::newNote(s), DetailTabType::newNote(dirty));
    EXPECT_EQ(DetailTabType::newNote(s), DetailTabType::newNote(s));
    // The state is identical here, and only the kind separates the two.
    EXPECT_NE(DetailTabType::newNote(s), DetailTabType::newPswd(s));
}

// Shows which fields take part in comparison. A change to one left out, such as flags or the url,
// does not make an item unequal, so code that has to notice such a change cannot rely on ==.
TEST(DetailTabType, ItemRecordsCompareOnTheirOwnFieldsOnly)
{
    NoteItem a = noteItem("n", "Caf\u00e9");
    NoteItem b = a;
    b.createdAt = 5;
    b.flags = {"x"};
    b.isDecFailed = true;
    b.metadataTrust = MetadataTrust::verified;
    // An empty list where the original has none. Item equality ignores it, while
    // refreshingShareFields below treats the same difference as a change.
    b.sharedTo = QList<SharedToEntry>{};
    EXPECT_EQ(a, b);
    // A title is compared byte for byte; ids compare as text.
    NoteItem decomposedTitle = a;
    // Looks the same on screen but has five code points instead of four, the accent being a
    // separate mark.
    decomposedTitle.title = "Cafe\u0301";
    EXPECT_NE(a, decomposedTitle);
    NoteItem decomposedId = a;
    decomposedId.id = QString("n").normalized(QString::NormalizationForm_D);
    EXPECT_EQ(a, decomposedId);

    PswdData p = pswdData("p");
    PswdData otherUrl = p;
    // The url is left out of the comparison although the username, changed below, is part of it.
    otherUrl.item.url = "https://other.example";
    EXPECT_EQ(p, otherUrl);
    PswdData otherUser = p;
    otherUser.item.username = "bob";
    EXPECT_NE(p, otherUser);

    // Share fields: an absent recipient list differs from an empty one.
    PswdItem listed = p.item;
    listed.sharedTo = QList<SharedToEntry>{};
    const std::optional<PswdData> refreshed = p.refreshingShareFields(listed);
    // Has to hold before the next line dereferences the result.
    ASSERT_TRUE(refreshed);
    EXPECT_TRUE(refreshed->item.sharedTo.has_value());
    // Nothing differs, so the result is empty: an empty optional means that there is nothing to
    // replace.
    EXPECT_FALSE(p.refreshingShareFields(p.item));
    PswdItem stranger = listed;
    stranger.id = "other";
    // The share fields do differ here, but an item with another id must not lend them.
    EXPECT_FALSE(p.refreshingShareFields(stranger));
}

TEST(DetailTabType, TitleColourIsStableAndIndexedByTheHash)
{
    EXPECT_EQ(titleColor("Bank"), titleColor("Bank"));
    QSet<int> seen;
    // The titles are "0" to "199", far more than there are colours, so a colour that is never hit
    // points to the indexing rather than to too few samples.
    for (int i = 0; i < 200; ++i) seen.insert(int(titleColor(QString::number(i))));
    // An exact count also fails if a ninth value turns up, for instance from an index out of
    // range.
    EXPECT_EQ(seen.size(), 8);  // every colour of the palette is reachable
}

// A closed tab keeps a target instead of the tab itself, so the target alone has to yield the same
// tab id. For errorNote of "n" that is note_n, the id which the plain tab has as well.
TEST(DetailTabType, ClosedTabTargetsReopenToTheIdOfTheTabTheyCameFrom)
{
    const DetailTabType tabs[] = {
        DetailTabType::pswd(pswdData("p")),
        DetailTabType::editPswd(pswdData("p")),
        DetailTabType::loadingPswd(pswdItem("p")),
        DetailTabType::errorPswd(pswdItem("p"), "x"),
        DetailTabType::note(noteData("n")),
        DetailTabType::editNote(noteData("n")),
        DetailTabType::loadingNote(noteItem("n")),
        DetailTabType::errorNote(noteItem("n"), "x"),
        DetailTabType::loadingRevisionPswd(pswdItem("p")),
        DetailTabType::revisionPswd(pswdData("p")),
        DetailTabType::loadingRevisionNote(noteItem("n")),
        DetailTabType::revisionNote(noteData("n")),
        DetailTabType::newPswd(newState("U")),
        DetailTabType::newNote(newState("V", "t", true)),
        DetailTabType::pswdGroup("example.org"),
    };
    for (const DetailTabType& t : tabs) {
        const ClosedDetailTab c = ClosedDetailTab::make(t, PaneId::right, 3);
        EXPECT_EQ(c.target.tabId(), t.id()) << t.id().toStdString();
        EXPECT_EQ(c.paneId, PaneId::right);
        EXPECT_EQ(c.index, 3);
        // The kinds in which the user can type; the other tabs in the table come back for reading.
        const bool editing = t.kind() == K::editPswd || t.kind() == K::editNote || t.kind() == K::newPswd ||
                             t.kind() == K::newNote;
        EXPECT_EQ(c.restoreAsEditing, editing) << t.id().toStdString();
    }
    // A loading or error tab reopens its item's plain tab; a given flag wins over the kind.
    const ClosedDetailTab loading = ClosedDetailTab::make(DetailTabType::loadingNote(noteItem("n")), PaneId::left, 0, true);
    EXPECT_EQ(loading.target.kind, ClosedDetailTabTarget::Kind::primary);
    EXPECT_TRUE(loading.target.isNote);
    EXPECT_TRUE(loading.restoreAsEditing);
    const ClosedDetailTab newNote = ClosedDetailTab::make(DetailTabType::newNote(newState("V", "t", true)), PaneId::left, 0);
    // The whole state travels with the target, title and sheet flag included, not just the uuid
    // that the id needs.
    EXPECT_EQ(newNote.target.newTab, newState("V", "t", true));
}

TEST(DetailTabType, LoadingRevisionListOperations)
{
    const DetailTabType a = noteTab("a");
    const DetailTabType loadingB = DetailTabType::loadingRevisionNote(noteItem("b"));
    const DetailTabType finishedB = DetailTabType::revisionNote(noteData("b"));
    const DetailTabType c = pswdTab("c");

    // Item ids are compared whatever the family.
    EXPECT_TRUE(DetailTabType::isRevisionLoading({a, DetailTabType::loadingRevisionPswd(pswdItem("b"))}, "b"));
    // The tab has the right item id, but its revision has arrived, so it no longer counts as
    // loading.
    EXPECT_FALSE(DetailTabType::isRevisionLoading({a, finishedB}, "b"));

    // One removal: the list and selection before, the id to remove, and the expected result, list
    // and selection after.
    struct RemoveCase {
        const char* name;
        DetailTabList tabs;
        std::optional<QString> selected;
        QString remove;
        bool removed;
        QStringList after;
        std::optional<QString> selectedAfter;
    };
    // When the selected tab goes, the one that moves into its place is selected, or the new last
    // tab if it stood at the end. In {a, loadingB, c} index 1 goes and c moves there; in {a, c,
    // loadingB} index 2 goes and c is last. An empty list leaves no selection, and a selection
    // elsewhere stays.
    const RemoveCase cases[] = {
        {"selected last of three", {a, c, loadingB}, "revision_note_b", "revision_note_b", true,
         {"note_a", "password_c"}, "password_c"},
        {"selected middle", {a, loadingB, c}, "revision_note_b", "revision_note_b", true, {"note_a", "password_c"},
         "password_c"},
        {"only tab", {loadingB}, "revision_note_b", "revision_note_b", true, {}, std::nullopt},
        {"unselected", {a, loadingB, c}, "note_a", "revision_note_b", true, {"note_a", "password_c"}, "note_a"},
        {"finished tab with the id is left", {a, finishedB}, "revision_note_b", "revision_note_b", false,
         {"note_a", "revision_note_b"}, "revision_note_b"},
    };
    for (const RemoveCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        // Working copies, as the call changes both the list and the selection in place.
        DetailTabList tabs = rc.tabs;
        std::optional<QString> sel = rc.selected;
        EXPECT_EQ(DetailTabType::removeLoadingRevision(tabs, rc.remove, sel), rc.removed);
        EXPECT_EQ(ids(tabs), rc.after);
        EXPECT_EQ(sel, rc.selectedAfter);
    }

    // The finished tab has the id that is asked for, so the refusal rests on its kind. A late
    // answer thus cannot replace a revision already shown.
    DetailTabList withFinished{a, finishedB};
    EXPECT_FALSE(DetailTabType::replaceLoadingRevision(withFinished, "revision_note_b", finishedB));
    DetailTabList loading{a, loadingB};
    EXPECT_TRUE(DetailTabType::replaceLoadingRevision(loading, "revision_note_b", finishedB));
    // The replacement takes the same index, so the tab does not jump.
    EXPECT_EQ(loading[1], finishedB);
}
