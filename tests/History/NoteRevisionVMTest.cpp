// The note history model against the stand-in: list, selection, what is fetched, stored and
// computed diffs, late replies, failures and restore writing a real new version.

#include "RevisionPeerFixture.h"

namespace {

using namespace revtest;
using NCS = NoteRevisionVM::CompareState;
using NTS = NoteRevisionVM::ContentState;

class NoteRevisionVMTest : public RevisionPeerFixture {};

TEST_F(NoteRevisionVMTest, CurrentVersionWithStoredDiffShowsItWithoutAnyFetch)
{
    // Two writes after the first version bring the note to version 3. The list holds v3 and v2 but
    // not version 1, and the text of version v is kTexts[v - 1].
    writeNote(2);
    auto rvm = noteVM(openNote("n1", 3));
    loadAll(*rvm);
    EXPECT_EQ(versions(*rvm), (QStringList{"v3", "v2"}));
    ASSERT_TRUE(rvm->selectedRevision());
    EXPECT_EQ(rvm->selectedRevision()->ver, 3);
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[2]));
    // The expected value is built from a patch and not with lineDiff, because a stored diff is
    // shown as the patch it was saved as.
    EXPECT_EQ(rvm->diffChanges(), std::optional(diffChangesFromPatch(*LineDiff::makePatch(kTexts[1], kTexts[2]))));
    EXPECT_EQ(rvm->compareState(), NCS::diff);
    EXPECT_EQ(rvm->compareHeaderText(), QStringLiteral("v2 → v3"));
    EXPECT_EQ(rvm->restoreArea(), RevisionPaneVM::RestoreArea::none);
    EXPECT_TRUE(fetches().isEmpty());
    // The diffs arrive with the list only because inc_diff asks for them; this is what lets the
    // current version be compared without a content request.
    EXPECT_EQ(lastRequest("file_revisions").value("params").toObject(),
              (QJsonObject{{"file_id", "n1"}, {"inc_diff", true}}));
}

// Covers the choice between a stored diff and a computed one. A stored diff spares the
// predecessor's text, and the current version's own text is known from the open note, so a
// selection asks for just the texts that are still needed. For version 3 of 4 that is {3} with
// stored diffs and {3, 2} without.
TEST_F(NoteRevisionVMTest, WhatEachSelectionFetches)
{
    struct Case {
        const char* name;
        bool withDiffs;
        qint64 select;
        QList<qint64> fetched;  // versions asked for in one request; empty: no request
        std::optional<QString> diffFrom;  // the diff shown is the one from this text to the selected
        NCS compare;
    };
    const Case cases[] = {
        {"an older version with a stored diff fetches only itself", true, 3, {3}, kTexts[1], NCS::diff},
        {"an older version without one fetches itself and its predecessor", false, 3, {3, 2}, kTexts[1], NCS::diff},
        {"the current version without one fetches its predecessor", false, 4, {3}, kTexts[2], NCS::diff},
        {"the oldest listed version has no comparison", false, 2, {2}, std::nullopt, NCS::text},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own note, so the versions written for one case do not add to the
        // history of the next.
        const QString id = QStringLiteral("n%1").arg(++n);
        writeNote(3, c.withDiffs, id);
        auto rvm = noteVM(openNote(id, 4));
        loadAll(*rvm);
        // Counted after loading, since loading selects the current version and may fetch for it.
        // The request log also runs on through all the cases, so only the growth from here on
        // belongs to the selection.
        const int before = int(fetches().size());
        rvm->selectAt(indexOf(*rvm, c.select));
        settle(*rvm);
        QStringList ids;
        for (qint64 v : c.fetched) ids << idOf(*rvm, v);
        const QList<QStringList> all = fetches();
        if (c.fetched.isEmpty()) {
            EXPECT_EQ(all.size(), before);
        } else {
            // Exactly one more request: when a version and its predecessor are both needed, they
            // must travel together, in the order selected version first.
            ASSERT_EQ(all.size(), before + 1);
            EXPECT_EQ(all.last(), ids);
        }
        EXPECT_EQ(rvm->contentState(), NTS::text);
        EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[c.select - 1]));
        if (c.diffFrom) {
            // The two sources give different lists for the same pair of texts: a patch holds the
            // changed lines with a little context, while lineDiff is given both texts whole. The
            // expected value therefore has to come from the same source as the model's.
            const QList<DiffChange> expected = c.withDiffs
                ? diffChangesFromPatch(*LineDiff::makePatch(*c.diffFrom, kTexts[c.select - 1]))
                : lineDiff(*c.diffFrom, kTexts[c.select - 1]);
            EXPECT_EQ(rvm->diffChanges(), std::optional(expected));
        }
        EXPECT_EQ(rvm->compareState(), c.compare);
        // Version 2 is the oldest one listed, so there is no pair to name and the header reads
        // "Original"; version 3 gives "v2 → v3".
        EXPECT_EQ(rvm->compareHeaderText(), c.select == 2 ? QStringLiteral("Original")
                                                          : QStringLiteral("v%1 → v%2").arg(c.select - 1).arg(c.select));
    }
}

TEST_F(NoteRevisionVMTest, ANoteWithoutServerHistoryShowsTheSyntheticCurrentEntry)
{
    // The note is stored once and never written again, so the server has no version rows for it
    // and the model has to build the entry from the open note.
    put({noteSpec("n1", "Plan", kTexts[0], 1)});
    NoteData d = openNote("n1", 1);
    // An unmistakable time, so that the mtime checked below can only have come from the open note.
    d.item.updatedAt = 1'234.0;
    // A restore action is supplied, so the missing restore area below is due to the entry being
    // the current one and not to the lack of an action.
    auto rvm = noteVM(d, [](const QString&) {});
    loadAll(*rvm);
    ASSERT_EQ(rvm->revisions().size(), 1);
    const RevisionItem& r = rvm->revisions().first();
    EXPECT_EQ(r.id, RevisionItem::currentId);
    EXPECT_EQ(r.ver, 1);
    EXPECT_EQ(r.mtime, 1'234.0);
    EXPECT_TRUE(r.isVerified);
    EXPECT_TRUE(rvm->isSelected(r));
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[0]));
    EXPECT_EQ(rvm->compareState(), NCS::text);
    EXPECT_EQ(rvm->restoreArea(), RevisionPaneVM::RestoreArea::none);
    EXPECT_TRUE(fetches().isEmpty());
}

TEST_F(NoteRevisionVMTest, AReplyForAnEarlierSelectionIsDropped)
{
    writeNote(3);
    auto rvm = noteVM(openNote("n1", 4));
    loadAll(*rvm);
    // The older version's fetch is on its way when the current version (known at once) is
    // chosen: its reply must not replace the current text.
    rvm->selectAt(indexOf(*rvm, 2));
    // Without a fetch still under way at this point, the test would not exercise a late reply at
    // all.
    ASSERT_TRUE(rvm->isLoadingContent());
    rvm->selectAt(indexOf(*rvm, 4));
    settle(*rvm);
    // The current text is there at once, so settling may end before the old reply is in. Waiting
    // for the request to be logged and the client to be idle makes sure the reply has come before
    // the checks.
    ASSERT_TRUE(driveUntil([&] { return fetches().size() == 1 && clientIdle(); }, 0));
    // The condition is never met, so this uses up its time limit and gives a wrongly accepted
    // reply the chance to show itself; the result is ignored on purpose.
    driveUntil([] { return false; }, 0, 100);
    EXPECT_EQ(rvm->selectedRevision()->ver, 4);
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[3]));
    EXPECT_FALSE(rvm->isLoadingContent());
}

TEST_F(NoteRevisionVMTest, TheFileKeyAloneOpensVersionsAndStoredDiffs)
{
    writeNote(2);
    NoteData d = openNote("n1", 3);
    // With the "nd" entry gone, both the stored diff of v3 and the text of v2 have to open with
    // what remains in the key data.
    d.fileKeyData.erase(QStringLiteral("nd"));
    auto rvm = noteVM(d);
    loadAll(*rvm);
    EXPECT_TRUE(rvm->diffChanges().has_value());
    rvm->selectAt(indexOf(*rvm, 2));
    settle(*rvm);
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[1]));
}

TEST_F(NoteRevisionVMTest, AnUnopenableStoredDiffFallsBackToTheLineDiff)
{
    writeNote(2);
    // Damages the chain after it was written, so the list still carries a diff for v3 but it
    // cannot be opened.
    peer().control({{"cmd", "writes_chain"}, {"id", "n1"}, {"corrupt", QJsonArray{2}}});
    auto rvm = noteVM(openNote("n1", 3));
    loadAll(*rvm);
    // One request, for v2 alone: v3's text is known from the open note, and the predecessor is
    // needed now that the diff has to be computed.
    ASSERT_EQ(fetches().size(), 1);
    EXPECT_EQ(fetches().first(), QStringList{idOf(*rvm, 2)});
    EXPECT_EQ(rvm->diffChanges(), std::optional(lineDiff(kTexts[1], kTexts[2])));
}

TEST_F(NoteRevisionVMTest, AFailedFetchLogsAndShowsTheFailure)
{
    writeNote(2);
    auto rvm = noteVM(openNote("n1", 3));
    loadAll(*rvm);
    // Queued after loading, so that it answers the request made by selecting v2. ASSERTs on the
    // list are not needed: a stored diff means loading made no content request of its own.
    peer().queue("file_req_enc_revision_data", {{"status", 404}, {"text", "gone"}});
    rvm->selectAt(indexOf(*rvm, 2));
    settle(*rvm);
    EXPECT_EQ(rvm->contentState(), NTS::failed);
    // A stored diff was decoded, but the oldest listed version has no predecessor.
    EXPECT_EQ(rvm->compareState(), NCS::placeholder);
    EXPECT_TRUE(logText().contains(QStringLiteral("[NoteRevisionV] 載入版本內容失敗: http(404)"))) << logText().toStdString();
}

TEST_F(NoteRevisionVMTest, AFailedListShowsItsErrorAndARetryLoadsAgain)
{
    writeNote(1);
    auto rvm = noteVM(openNote("n1", 2));
    // The queued failure answers the first list request; the retry then gets the real rows.
    peer().queue("file_revisions", {{"status", 404}, {"text", "gone"}});
    loadList(*rvm);
    EXPECT_FALSE(rvm->isLoading());
    EXPECT_EQ(rvm->errorMsg(), std::optional<QString>(QStringLiteral("http(404)")));
    rvm->startLoad();
    // Starting again must clear the old error and show loading at once, before any reply, so that
    // the two states are never shown together.
    EXPECT_TRUE(rvm->isLoading());
    EXPECT_FALSE(rvm->errorMsg());
    ASSERT_TRUE(driveUntil([&] { return !rvm->isLoading(); }, 0));
    EXPECT_EQ(versions(*rvm), (QStringList{"v2"}));
}

TEST_F(NoteRevisionVMTest, OnlyAVerifiedOlderVersionWithItsTextOffersRestore)
{
    // The verdict comes from the metadata each version row carries: sealed under the Account Key
    // it opens and is verified; plain metadata proves nothing.
    struct Case {
        const char* name;
        const char* form;
        bool verified;
    };
    const Case cases[] = {
        {"metadata under the Account Key", "ak", true},
        {"plain metadata", "legacy", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("r%1").arg(++n);
        QJsonObject spec = noteSpec(id, "Plan", kTexts[0], 1);
        spec.insert("form", c.form);
        put({spec});
        // Two writes take the note from version 1 to 3, which makes v2 an older version that is
        // listed and can be selected.
        remoteWrite(id, {{"body", QJsonObject{{"note", kTexts[1]}}}});
        remoteWrite(id, {{"body", QJsonObject{{"note", kTexts[2]}}}});
        // Declared before the model, because the restore action holds a reference to it and the
        // model is destroyed first.
        QStringList restored;
        auto rvm = noteVM(openNote(id, 3), [&](const QString& content) { restored << content; });
        loadAll(*rvm);
        rvm->selectAt(indexOf(*rvm, 2));
        // Not offered until the version's text has arrived.
        EXPECT_NE(rvm->restoreArea(), RevisionPaneVM::RestoreArea::button);
        settle(*rvm);
        EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[1]));
        EXPECT_EQ(rvm->selectedRevision()->isVerified, c.verified);
        EXPECT_EQ(rvm->restoreArea(),
                  c.verified ? RevisionPaneVM::RestoreArea::button : RevisionPaneVM::RestoreArea::unverifiedHint);
        // An unverified version is not restored, whatever is asked.
        rvm->restoreSelected();
        EXPECT_EQ(restored, c.verified ? QStringList{kTexts[1]} : QStringList{});
    }
}

TEST_F(NoteRevisionVMTest, ASpreadsheetIsComparedAsTwoSheets)
{
    // The three values become versions 1 to 3, so A1 reads "b" in v2 and "c" in v3.
    auto rvm = noteVM(writeSheet("s1", {"a", "b", "c"}));
    loadAll(*rvm);
    // The current version's own text is known; only its predecessor is fetched, and meanwhile
    // the comparison shows the loading state.
    rvm->selectAt(indexOf(*rvm, 3));
    ASSERT_TRUE(rvm->isLoadingContent());
    EXPECT_EQ(rvm->compareState(), NCS::loading);
    settle(*rvm);
    // The same request appears twice: once from loading, which selects v3, and once from selecting
    // v3 again. A predecessor fetched earlier is asked for anew.
    EXPECT_EQ(fetches(), (QList<QStringList>{{idOf(*rvm, 2)}, {idOf(*rvm, 2)}}));
    EXPECT_EQ(a1Of(rvm->newSheetData()), QStringLiteral("c"));
    EXPECT_EQ(a1Of(rvm->oldSheetData()), QStringLiteral("b"));
    EXPECT_EQ(rvm->compareState(), NCS::sheetDiff);
    // A sheet is compared through its two data sets, so the line diff stays empty even though both
    // texts are known.
    EXPECT_FALSE(rvm->diffChanges());
    EXPECT_EQ(rvm->sheetVersionsText(), QStringLiteral("(v2 → v3)"));

    // The oldest listed version: no old sheet, and the header names only its version.
    rvm->selectAt(indexOf(*rvm, 2));
    settle(*rvm);
    EXPECT_EQ(fetches().last(), QStringList{idOf(*rvm, 2)});
    EXPECT_EQ(a1Of(rvm->newSheetData()), QStringLiteral("b"));
    EXPECT_FALSE(rvm->oldSheetData());
    EXPECT_EQ(rvm->compareState(), NCS::sheetDiff);
    EXPECT_EQ(rvm->contentHeaderText(), QStringLiteral("Version 2"));
    EXPECT_TRUE(rvm->sheetVersionsText().isEmpty());
}

}  // namespace

namespace {

using namespace revtest;

TEST_F(NoteRevisionVMTest, AVersionSavedSinceThePaneOpenedIsTheCurrentOne)
{
    // The pane was opened on version 2; a save has written version 3 since.
    writeNote(2);
    // The open note says version 2 while the server is at 3, so the model must take the current
    // version from the list and not from the note it was given.
    auto rvm = noteVM(openNote("n1", 2));
    loadAll(*rvm);
    EXPECT_EQ(versions(*rvm), (QStringList{"v3", "v2"}));
    EXPECT_EQ(rvm->currentVersion(), 3);
    ASSERT_TRUE(rvm->selectedRevision());
    EXPECT_EQ(rvm->selectedRevision()->ver, 3) << "the newest version is selected";
    EXPECT_TRUE(rvm->isCurrent(rvm->revisions()[0]));
    EXPECT_FALSE(rvm->isCurrent(rvm->revisions()[1]));
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[2])) << "its text is fetched, not the pane's own";
    EXPECT_EQ(rvm->restoreArea(), RevisionPaneVM::RestoreArea::none);

    // The version the pane opened with is an older one now, with its own text and no fetch.
    const int before = int(fetches().size());
    // With the note opened at version 3, selecting v2 costs a request; here v2 is the very text
    // the pane holds, so the request count must not move.
    rvm->selectAt(indexOf(*rvm, 2));
    settle(*rvm);
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[1]));
    EXPECT_EQ(fetches().size(), before);
}

}  // namespace
