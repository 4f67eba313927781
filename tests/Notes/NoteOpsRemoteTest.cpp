// Server copies meeting open notes (replaced when not edited; merged into an edit only when
// trusted; conflicts presented), unsaved drafts merged onto the server copy on restore, and the
// write check of notes shared with the user.

#include "NoteOpsFixture.h"

#include "Sheets/SheetModel.h"
#include "Sheets/SheetTextDiff.h"

namespace noteopstest {
namespace {

// Builds a note in memory, with no server or decryption involved. Trust defaults to verified, so a
// test of a refused copy has to ask for another level; fields not set here, such as the subtype,
// keep their defaults and are filled in by the caller.
NoteData note(const QString& id, qint64 ver, const QString& title, const QString& content, const QStringList& tags = {},
              MetadataTrust trust = MetadataTrust::verified)
{
    NoteData d;
    d.item.id = id;
    d.item.version = ver;
    d.item.title = title;
    d.item.tags = tags;
    d.item.metadataTrust = trust;
    d.content = content;
    return d;
}

// The tests on this fixture hand NoteData objects straight to the view model as "server copies",
// so each one controls version, trust and text exactly instead of going through a fetch.
class NoteOpsRemoteTest : public NoteOpsFixture {
protected:
    // A note open in an edit tab with `base` as its base.
    void editing(const NoteData& base)
    {
        // The note is first placed as a plain tab, because the switch below needs an open tab of
        // that id to turn into an edit tab.
        vm->lists().setTabs(PaneId::left, {DetailTabType::note(base)});
        vm->beginEditing(base);
        vm->switchTabToEdit(base.item.id, base);
        // A merge asks the gate's registry as well as the copy's own metadataTrust. SetUp leaves
        // the registry empty, so without this entry the merge tests would end in the "could not be
        // verified" refusal.
        TrustGate::shared().registry.insert(base.item.id, MetadataTrust::verified);
    }
};

}  // namespace

// The apply generation counts copies that really reached the tab: version 1 over 2 is refused and
// leaves it at 0, then the copies of version 2 and version 3 bring it to 2.
TEST_F(NoteOpsRemoteTest, ACopyReplacesATabThatIsNotEdited)
{
    const NoteData v2 = note("n1", 2, "Plan", "two");
    vm->lists().setTabs(PaneId::left, {DetailTabType::note(v2)});
    vm->applyRemoteUpdate("n1", note("n1", 1, "Plan", "older"), false);
    EXPECT_EQ(vm->tabNoteData("n1")->content, QStringLiteral("two")) << "an older copy never replaces a newer one";
    EXPECT_EQ(vm->tabApplyGeneration("n1"), 0);
    // An equal version is applied, so only a strictly older copy is turned away. The last argument
    // makes the call silent, which is why no banner is expected here but one is for version 3.
    vm->applyRemoteUpdate("n1", note("n1", 2, "Plan", "same version"), true);
    EXPECT_EQ(vm->tabNoteData("n1")->content, QStringLiteral("same version"));
    EXPECT_TRUE(app.infoBanners.isEmpty());
    vm->applyRemoteUpdate("n1", note("n1", 3, "Plan", "three"), false);
    EXPECT_EQ(app.infoBanners, QStringList{"'Plan' updated from server"});
    EXPECT_EQ(vm->tabApplyGeneration("n1"), 2);
    // The copy's own id differs from the id it is applied to. Its version 9 would win on number
    // alone, so the tab staying at 3 shows that the id is compared too.
    vm->applyRemoteUpdate("n1", note("other", 9, "X", "x"), false);
    EXPECT_EQ(vm->tabNoteData("n1")->item.version, 3);
}

// Title and body are merged separately, each three ways: base version 1, the live edit, and the
// server's version 2. A side that still equals the base gives way to the other side.
TEST_F(NoteOpsRemoteTest, ATrustedCopyIsMergedIntoTheEdit)
{
    const NoteData base = note("n1", 1, "Plan", "a\nb\nc", {"t1"});
    struct Row {
        const char* name;
        QString liveTitle, liveBody;
        NoteData remote;
        QString title, body;
        // Whether the edit still differs from the server copy after the merge, not whether the
        // user typed something: when both sides chose the title "Same", nothing is left to save
        // and this is false.
        bool changes;
        bool conflict;
        QString otherTitle;  // the other device's title, waiting for the next save's question
    };
    // In the first row the live body equals the base, so the server's "B" is taken; the server's
    // title equals the base, so "Mine" stays and still counts as a change. Two different renames
    // keep the user's title and raise no conflict; the server's title is only set aside.
    const std::vector<Row> rows = {
        {"the user renamed, the server changed the body", "Mine", "a\nb\nc", note("n1", 2, "Plan", "a\nB\nc", {"t1"}), "Mine",
         "a\nB\nc", true, false, {}},
        {"both renamed differently", "Mine", "a\nb\nc", note("n1", 2, "Theirs", "a\nb\nc", {"t1"}), "Mine", "a\nb\nc", true,
         false, "Theirs"},
        {"both renamed alike", "Same", "a\nb\nc", note("n1", 2, "Same", "a\nb\nc", {"t1"}), "Same", "a\nb\nc", false, false, {}},
        {"only the server renamed", "Plan", "a\nb\nc", note("n1", 2, "Theirs", "a\nb\nc", {"t1"}), "Theirs", "a\nb\nc", false,
         false, {}},
        {"both changed one line", "Plan", "a\nmine\nc", note("n1", 2, "Plan", "a\ntheirs\nc", {"t1"}), "Plan",
         "a\n<<<<<<< LOCAL\nmine\n=======\ntheirs\n>>>>>>> REMOTE\nc", true, true, {}},
    };
    for (const Row& row : rows) {
        // The rows share one view model, so the previous row's tabs, live values and conflict have
        // to go before the note is opened again at version 1.
        vm->clearAllOnLogout();
        app.warningBanners.clear();
        editing(base);
        vm->setEditingLiveTitle("n1", row.liveTitle);
        vm->setEditingLiveContent("n1", row.liveBody);
        vm->applyRemoteUpdate("n1", row.remote, true);
        EXPECT_EQ(vm->editingLiveTitle().value("n1"), row.title) << row.name;
        EXPECT_EQ(vm->editingLiveContent().value("n1"), row.body) << row.name;
        EXPECT_EQ(vm->editingHasChangesMap().value("n1"), row.changes) << row.name;
        // The base moves to the server's version in every row, the conflicting one included.
        EXPECT_EQ(vm->editingBase().value("n1").item.version, 2) << row.name;
        EXPECT_EQ(vm->detailTabs()[0].kind(), DetailTabType::Kind::editNote) << row.name;
        EXPECT_EQ(vm->pendingMergeConflict().has_value(), row.conflict) << row.name;
        EXPECT_EQ(vm->editingOtherTitles().value("n1"), row.otherTitle) << row.name;
        // A conflict, and a title renamed on both sides, are announced even to a silent caller.
        EXPECT_EQ(app.warningBanners.size(), (row.conflict ? 1 : 0) + (row.otherTitle.isEmpty() ? 0 : 1)) << row.name;
    }
    // Clearing happens at the start of a row, so the conflict of the last row is still pending
    // after the loop.
    EXPECT_EQ(vm->pendingMergeConflict()->mergedContent, rows.back().body);
}

// Each row breaks exactly one condition for merging: a gate entry exists, the gate's verdict is
// verified, the copy itself is verified, the copy is not a placeholder. The other conditions hold,
// so a dropped check shows up in its own row.
TEST_F(NoteOpsRemoteTest, AnUntrustedCopyLeavesTheDraftAlone)
{
    const NoteData base = note("n1", 1, "Plan", "body");
    struct Row {
        const char* name;
        NoteData remote;
        std::optional<MetadataTrust> live;
    };
    NoteData placeholder = note("n1", 2, "Plan", "server");
    placeholder.item.isDecFailed = true;
    const std::vector<Row> rows = {
        {"a verified copy the gate has no verdict for", note("n1", 2, "Plan", "server"), std::nullopt},
        {"a copy quarantined by the gate", note("n1", 2, "Plan", "server"), MetadataTrust::quarantined},
        {"an unverified copy", note("n1", 2, "Plan", "server", {}, MetadataTrust::unverified), MetadataTrust::verified},
        {"a placeholder of an undecryptable note", placeholder, MetadataTrust::verified},
    };
    for (const Row& row : rows) {
        vm->clearAllOnLogout();
        app.dangerBanners.clear();
        editing(base);
        vm->setEditingLiveContent("n1", "typed");
        // This has to follow editing(), which registers the note as verified. No value in the row
        // means no registry entry at all, which must be refused just like a bad verdict.
        if (row.live) TrustGate::shared().registry.insert("n1", *row.live);
        else TrustGate::shared().registry.remove("n1");
        vm->applyRemoteUpdate("n1", row.remote, false);
        EXPECT_EQ(vm->editingLiveContent().value("n1"), QStringLiteral("typed")) << row.name;
        // The base must stay at version 1 along with the text: moving it on would make the draft
        // look as if it had been typed against a server copy the user never received.
        EXPECT_EQ(vm->editingBase().value("n1").item.version, 1) << row.name;
        EXPECT_EQ(app.dangerBanners,
                  QStringList{"This note's server data could not be verified, so your draft was kept and not merged"})
            << row.name;
    }
}

// The returned note is the server's copy unchanged, while the draft or its merge goes into the
// live editing values. The draft's base version decides: 2 matches the server and skips the merge,
// 1 leads to a three-way merge.
TEST_F(NoteOpsRemoteTest, RestoringAnEditDraft)
{
    const NoteData server = note("n1", 2, "Server title", "a\nB\nc", {"s"});
    struct Row {
        const char* name;
        qint64 baseVer;
        QString baseTitle, baseContent;
        QStringList baseTags;
        QString title, content;
        QStringList tags;
        bool isSheet;
        // expected
        QString liveTitle, liveContent;
        QStringList liveTags;
        // Stricter than the merge into a live edit: here a title renamed differently on both sides
        // counts as a conflict, even when the bodies merge without trouble.
        bool conflict;
        // Also the expected has-changes flag. When the merge comes out equal to the server's note,
        // as with "both renamed alike", there is nothing to save and the stored draft is removed.
        bool draftKept;
        QString otherTitle;  // the server's title, waiting for the next save's question
    };
    // In the first row the old base "x" plays no part, since the versions match. For the tags,
    // base {o}, draft {d} and server {s} give {d, s}: both sides removed "o" and each addition is
    // kept, the draft's first.
    const std::vector<Row> rows = {
        {"a draft made against the server's version is taken as it is", 2, "Old", "x", {"o"}, "Draft", "a\nb\nc", {"d"}, false,
         "Draft", "a\nb\nc", {"d"}, false, true, {}},
        {"the draft renamed, the server changed the body", 1, "Server title", "a\nb\nc", {"s"}, "Renamed", "a\nb\nc", {"s"},
         false, "Renamed", "a\nB\nc", {"s"}, false, true, {}},
        {"both renamed alike", 1, "Old", "a\nb\nc", {"s"}, "Server title", "a\nb\nc", {"s"}, false, "Server title", "a\nB\nc",
         {"s"}, false, false, {}},
        {"both renamed differently", 1, "Old", "a\nb\nc", {"s"}, "Renamed", "a\nb\nc", {"s"}, false, "Renamed", "a\nB\nc",
         {"s"}, true, true, "Server title"},
        // What either side added or removed stays: no conflict to resolve.
        {"both changed the tags differently", 1, "Server title", "a\nb\nc", {"o"}, "Server title", "a\nb\nc", {"d"}, false,
         "Server title", "a\nB\nc", {"d", "s"}, false, true, {}},
        {"both changed the same line", 1, "Server title", "a\nb\nc", {"s"}, "Server title", "a\nmine\nc", {"s"}, false,
         "Server title", "a\n<<<<<<< LOCAL\nmine\n=======\nB\n>>>>>>> REMOTE\nc", {"s"}, true, true, {}},
    };
    for (const Row& row : rows) {
        vm->clearAllOnLogout();
        app.warningBanners.clear();
        storeEditDraft("n1", row.baseVer, row.baseTitle, row.baseContent, row.title, row.content, row.tags, row.baseTags,
                       row.isSheet);
        const NoteData shown = vm->restoreEditDraft(server);
        EXPECT_EQ(shown, server) << row.name;
        EXPECT_TRUE(vm->editingFileIds().contains("n1")) << row.name;
        EXPECT_EQ(vm->editingLiveTitle().value("n1"), row.liveTitle) << row.name;
        EXPECT_EQ(vm->editingLiveContent().value("n1"), row.liveContent) << row.name;
        EXPECT_EQ(vm->editingLiveTags().value("n1"), row.liveTags) << row.name;
        EXPECT_EQ(vm->pendingMergeConflict().has_value(), row.conflict) << row.name;
        EXPECT_EQ(app.warningBanners.size(), row.conflict ? 1 : 0) << row.name;
        EXPECT_EQ(editDraft("n1").has_value(), row.draftKept) << row.name;
        EXPECT_EQ(vm->editingHasChangesMap().value("n1"), row.draftKept) << row.name;
        EXPECT_EQ(vm->editingOtherTitles().value("n1"), row.otherTitle) << row.name;
    }

    // A spreadsheet draft for a Markdown note is of another kind: it goes.
    vm->clearAllOnLogout();
    // The server note has no sheet subtype, so the isSheet flag is the mismatch. The draft's "{}"
    // must not reach the live Markdown text either.
    storeEditDraft("n1", 1, "T", "{}", "T", "{}", {}, {}, true);
    vm->restoreEditDraft(server);
    EXPECT_FALSE(editDraft("n1"));
    EXPECT_FALSE(vm->editingHasChangesMap().value("n1"));
    EXPECT_FALSE(vm->editingLiveContent().contains("n1"));
}

// A spreadsheet edited with its editor off screen takes a server change into its live sheet:
// unchanged locally, the server's text as it is; changed on both sides, a three-way merge.
TEST_F(NoteOpsRemoteTest, AServerChangeReachesASpreadsheetEditedOffScreen)
{
    // The common base of every merge below. withCell changes one cell in a fresh copy of it, so
    // two results differ from the base only in their own cells.
    const SheetData sheet = SheetData::makeDefault(3, 3);
    const auto json = [](const SheetData& s) { return *SheetData::toJSON(s); };
    const auto withCell = [&](int r, int c, const QString& text) {
        SheetData s = sheet;
        s.tabs[0].data[r][c] = SheetCellVal::text(text);
        return s;
    };
    NoteData base = note("n1", 1, "Sheet", json(sheet), {"t"});
    base.item.subtype = QStringLiteral("sheet");
    NoteData remote = base;
    remote.item.version = 2;
    // The trailing spaces make the text differ from what toJSON writes. Parsing and writing the
    // sheet again would lose them, and the byte-for-byte comparison would fail.
    remote.content = json(withCell(0, 0, "server")) + QStringLiteral("   ");  // any spelling the server holds

    editing(base);
    // Sheets have their own live value, apart from the live text of Markdown notes. Here it equals
    // the base, which is what "unchanged locally" means to the merge.
    vm->setEditingLiveSheetJson("n1", base.content);
    vm->setEditingLiveTitle("n1", "Sheet");
    vm->applyRemoteUpdate("n1", remote, true);
    EXPECT_EQ(vm->editingLiveSheetJson().value("n1"), remote.content) << "taken byte for byte";
    EXPECT_EQ(vm->editingBase().value("n1").item.version, 2);
    EXPECT_EQ(vm->detailTabs()[0].kind(), DetailTabType::Kind::editNote);
    EXPECT_TRUE(app.infoBanners.isEmpty());

    // Both sides changed other cells: merged, and said so.
    vm->clearAllOnLogout();
    editing(base);
    // Cell (2,2) is changed here and cell (0,0) by the server, so both edits can survive in one
    // sheet.
    vm->setEditingLiveSheetJson("n1", json(withCell(2, 2, "mine")));
    remote.content = json(withCell(0, 0, "server"));
    // Silent as before, yet a banner is expected this time: a real merge alters what the user
    // typed and is announced regardless.
    vm->applyRemoteUpdate("n1", remote, true);
    const std::optional<SheetData> merged = SheetData::fromJSON(vm->editingLiveSheetJson().value("n1"));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->tabs[0].data[0][0], SheetCellVal::text("server"));
    EXPECT_EQ(merged->tabs[0].data[2][2], SheetCellVal::text("mine"));
    // The sheet merge's own verdict picks the banner.
    const bool conflict = sheetThreeWayMerge(sheet, withCell(2, 2, "mine"), withCell(0, 0, "server")).conflict;
    EXPECT_EQ(conflict ? app.warningBanners : app.infoBanners,
              QStringList{conflict ? "Conflict detected, please resolve manually" : "Content merged automatically"});

    // An editor on screen merges itself: here only the base moves on.
    vm->clearAllOnLogout();
    editing(base);
    vm->setEditingLiveSheetJson("n1", json(withCell(2, 2, "mine")));
    // Marks the sheet's editor as on screen. From then on the live value belongs to that editor,
    // and replacing it from here would compete with the editor's own merge.
    vm->setSheetEditSessionMounted("n1", true);
    vm->applyRemoteUpdate("n1", remote, false);
    EXPECT_EQ(vm->editingLiveSheetJson().value("n1"), json(withCell(2, 2, "mine")));
    EXPECT_EQ(vm->editingBase().value("n1").item.version, 2);
    EXPECT_EQ(app.infoBanners.last(), QStringLiteral("'Sheet' updated from server"));
}

// Merged ranges added on both sides that now overlap: the sheet merge can only give the server's
// sheet. The user's sheet stays in the edit and the conflict is put to the user, who would
// otherwise save it over the server's change without a word.
TEST_F(NoteOpsRemoteTest, ASheetMergeThatCanOnlyKeepTheServerCopyRaisesAConflict)
{
    const SheetData sheet = SheetData::makeDefault(4, 4);
    SheetData mine = sheet;
    // This range covers rows and columns 0 to 1, and the server's covers 1 to 3, so they meet in
    // cell (1,1) and cannot both be kept.
    mine.tabs[0].data[0][0] = SheetCellVal::merge(SheetCellVal::text("mine"), 2, 2);
    SheetData theirs = sheet;
    theirs.tabs[0].data[1][1] = SheetCellVal::merge(SheetCellVal::text("theirs"), 3, 3);
    ASSERT_TRUE(sheetThreeWayMerge(sheet, mine, theirs).keptRemote) << "the fixture must overlap";

    NoteData base = note("n1", 1, "Sheet", *SheetData::toJSON(sheet), {"t"});
    base.item.subtype = QStringLiteral("sheet");
    NoteData remote = base;
    remote.item.version = 2;
    // The user did not rename, so the server's title wins and is the one the conflict and its
    // banner must show.
    remote.item.title = QStringLiteral("Their sheet");
    remote.content = *SheetData::toJSON(theirs);
    const QString typed = *SheetData::toJSON(mine);

    editing(base);
    vm->setEditingLiveSheetJson("n1", typed);
    vm->setEditingLiveTitle("n1", "Sheet");
    vm->applyRemoteUpdate("n1", remote, false);

    EXPECT_EQ(vm->editingLiveSheetJson().value("n1"), typed) << "the user's sheet stays";
    EXPECT_EQ(vm->editingBase().value("n1").item.version, 2);
    const std::optional<NotesVM::MergeConflict> conflict = vm->pendingMergeConflict();
    ASSERT_TRUE(conflict) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(conflict->fileId, QStringLiteral("n1"));
    EXPECT_EQ(conflict->title, QStringLiteral("Their sheet"));
    EXPECT_EQ(conflict->localData.content, typed);
    EXPECT_EQ(conflict->remoteData, remote);
    // The conflict starts from the user's sheet, not from the server's sheet that the merge
    // returned.
    EXPECT_EQ(conflict->mergedContent, typed);
    EXPECT_EQ(app.warningBanners, QStringList{"Merge conflict in 'Their sheet' - please resolve"});
    EXPECT_TRUE(app.infoBanners.isEmpty()) << app.infoBanners.join(" | ").toStdString();
    // A failed serialisation would also leave the user's sheet in place, so the live value alone
    // cannot tell the two paths apart; the log lines can.
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 離場表格合併有衝突：n1")), 1);
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 離場表格合併結果序列化失敗，保留本機內容：n1")), 0);
}

class NoteOpsShareCheckTest : public NoteOpsFixture {
protected:
    void SetUp() override
    {
        NoteOpsFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for before anything is served.
        if (HasFatalFailure()) return;
        QJsonObject ro = noteRecord("s1", "RO", "x");
        ro.insert("form", "shared");
        ro.insert("share_perm", "r");
        QJsonObject rw = noteRecord("s2", "RW", "y");
        rw.insert("form", "shared");
        rw.insert("share_perm", "rw");
        serve({ro, rw, noteRecord("n1", "Own", "z")});
    }
    SharedWritePermission check(const NoteItem& item)
    {
        // A check that does not end counts as allowed, so the cases expecting denied or
        // unconfirmed fail on it.
        return drive(vm->ensureSharedWritePermission(item), 0).value_or(SharedWritePermission::allowed);
    }
    // The share id is what makes the item a shared one. The permission given here is only the
    // caller's copy, which the list may contradict.
    static NoteItem sharedItem(const QString& id, const char* perm)
    {
        NoteItem i;
        i.id = id;
        i.shareId = QStringLiteral("share-") + id;
        i.sharePerm = QString::fromLatin1(perm);
        return i;
    }
};

TEST_F(NoteOpsShareCheckTest, TheListDecidesAndAMissingSharedNoteFailsClosed)
{
    const int lists = asked("file_list");
    EXPECT_EQ(check(sharedItem("s1", "rw")), SharedWritePermission::denied) << "the list's permission wins";
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("You no longer have permission to edit this item."));
    // The reverse of the case above: the item says "r", the list says "rw", and the write is
    // allowed.
    EXPECT_EQ(check(sharedItem("s2", "r")), SharedWritePermission::allowed);
    NoteItem own;
    // Neither listed nor shared: without a share id there is no permission to look up, so it
    // passes without a reload.
    own.id = QStringLiteral("gone");
    EXPECT_EQ(check(own), SharedWritePermission::allowed);
    EXPECT_EQ(asked("file_list"), lists) << "no reload for a listed note or an own one";

    // Missing from the list: reloaded; still missing from the server's full list is a denial.
    app.dangerBanners.clear();
    // No served note has this id, so one reload takes place and its full list settles the matter,
    // whatever the item itself claims.
    EXPECT_EQ(check(sharedItem("s9", "rw")), SharedWritePermission::denied);
    EXPECT_EQ(asked("file_list"), lists + 1);
    EXPECT_EQ(app.dangerBanners, QStringList{"You no longer have permission to edit this item."});

    // The reload fails: unconfirmed.
    peer().queue("file_list", {{"status", 500}, {"text", "down"}});
    // A failed reload proves nothing about the permission, so the result is kept apart from a
    // denial and the banner asks the user to try again.
    EXPECT_EQ(check(sharedItem("s9", "rw")), SharedWritePermission::unconfirmed);
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Failed to submit, please try again later"));

    // Nothing is sent for a refused write.
    const int updates = asked("file_update");
    NoteData d;
    // The item claims "rw" while the list holds "r". The save has to run the same check before
    // sending, so the outcome is accessDenied and the count of file_update requests stays the
    // same.
    d.item = sharedItem("s1", "rw");
    const auto out = drive(vm->updateNote(d, "changed", "changed"), 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, FileWriteOutcome::Kind::accessDenied);
    EXPECT_EQ(asked("file_update"), updates);
}

}  // namespace noteopstest
