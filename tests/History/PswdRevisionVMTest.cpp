// The password history model against the stand-in: changed fields, what is fetched, masking,
// and the texts handed to restore.

#include "RevisionPeerFixture.h"

namespace {

using namespace revtest;
using PCS = PswdRevisionVM::CompareState;

class PswdRevisionVMTest : public RevisionPeerFixture {};

TEST_F(PswdRevisionVMTest, ChangedFieldsAndTheirDiffsAgainstThePredecessor)
{
    // The first body becomes version 2 and the last version 5, so the fields of version v are
    // bodies[v - 2]. The last two are equal on purpose, to give a version that changed nothing.
    const QList<QJsonObject> bodies{fields("olive", "s3cret", "a"), fields("olive2", "s3cret", "a"),
                                    fields("olive2", "new", "a\nb"), fields("olive2", "new", "a\nb")};
    writePswd(bodies);
    auto rvm = std::make_unique<PswdRevisionVM>(openPswd(5, bodies.last()), PswdRevisionVM::RestoreAction{}, api.get());
    loadAll(*rvm);
    ASSERT_EQ(versions(*rvm), (QStringList{"v5", "v4", "v3", "v2"}));
    // The current entry's fields come from the password; only its predecessor is fetched.
    ASSERT_EQ(fetches().size(), 1);
    EXPECT_EQ(fetches().first(), QStringList{idOf(*rvm, 4)});
    struct Case {
        const char* name;
        qint64 ver;
        // The flags stand in the order username, password, notes.
        PswdRevisionVM::ChangedFields changed;
        QStringList sections;
        PCS compare;
    };
    // Each version is compared with the one before it: for v4, bodies[2] against bodies[1] changes
    // "s3cret" to "new" and "a" to "a\nb", but not the username. Version 2 has no listed
    // predecessor, so all three flags are set and the fields are shown in full.
    const Case cases[] = {
        {"identical to its predecessor", 5, {false, false, false}, {}, PCS::fieldCompare},
        {"password and notes changed", 4, {false, true, true}, {"Password", "Notes Field"}, PCS::fieldCompare},
        {"only the username changed", 3, {true, false, false}, {"Username"}, PCS::fieldCompare},
        {"the oldest listed version", 2, {true, true, true}, {}, PCS::fullFields},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rvm->selectAt(indexOf(*rvm, c.ver));
        settle(*rvm);
        EXPECT_EQ(rvm->selected().username, std::optional(bodies[c.ver - 2].value("username").toString()));
        EXPECT_EQ(rvm->selected().password, std::optional(bodies[c.ver - 2].value("password").toString()));
        EXPECT_EQ(rvm->changedFields(), c.changed);
        EXPECT_EQ(rvm->compareState(), c.compare);
        // With full fields there is no predecessor to set against, so the sections are checked for
        // comparisons only.
        if (c.compare != PCS::fieldCompare) continue;
        QStringList labels;
        for (const PswdRevisionVM::FieldDiff& d : rvm->fieldDiffs()) labels << d.label;
        EXPECT_EQ(labels, c.sections);
    }
    rvm->selectAt(indexOf(*rvm, 4));
    settle(*rvm);
    // Notes come last among the sections, so the last one must hold the diff from "a" to "a\nb".
    EXPECT_EQ(rvm->fieldDiffs().last().changes, lineDiff("a", "a\nb"));
}

TEST_F(PswdRevisionVMTest, MissingFieldsReadAsEmptyAndRestoreGetsEmptyTexts)
{
    // The first body has a username and nothing else; as version 2 it is the older entry selected
    // below.
    writePswd({QJsonObject{{"username", "olive"}}, fields("olive", "x", "y")});
    QList<QStringList> restored;
    auto rvm = std::make_unique<PswdRevisionVM>(
        openPswd(3, fields("olive", "x", "y")),
        [&](const QString& u, const QString& p, const QString& n) { restored << QStringList{u, p, n}; }, api.get());
    loadAll(*rvm);
    rvm->selectAt(indexOf(*rvm, 2));
    settle(*rvm);
    // The optional has to hold an empty text and not be empty itself: a field missing from a
    // loaded version is blank, whereas no value would mean that nothing was loaded.
    EXPECT_EQ(rvm->selected().password, std::optional<QString>(QString()));
    EXPECT_EQ(rvm->selected().notes, std::optional<QString>(QString()));
    EXPECT_EQ(rvm->compareState(), PCS::fullFields);
    // Asserted first, because restoring is refused without the button and the check of the
    // restored texts would then fail for a less obvious reason.
    ASSERT_EQ(rvm->restoreArea(), RevisionPaneVM::RestoreArea::button);
    rvm->restoreSelected();
    EXPECT_EQ(restored, (QList<QStringList>{{"olive", "", ""}}));
}

TEST_F(PswdRevisionVMTest, AnUnverifiedVersionShowsTheHintAndIsNotRestored)
{
    // Plain metadata on the version rows proves nothing about who wrote them.
    put({QJsonObject{{"id", "p1"}, {"form", "legacy"}, {"title", "Bank"}, {"type", "password"}, {"tags", QJsonArray{}},
                     {"body", fields("olive", "s3cret", "")}}});
    // The two writes make versions 2 and 3, so the version selected below holds "one" and the
    // current one "two".
    remoteWrite("p1", {{"body", fields("olive", "one", "")}});
    remoteWrite("p1", {{"body", fields("olive", "two", "")}});
    QList<QStringList> restored;
    auto rvm = std::make_unique<PswdRevisionVM>(
        openPswd(3, fields("olive", "two", "")),
        [&](const QString& u, const QString& p, const QString& n) { restored << QStringList{u, p, n}; }, api.get());
    loadAll(*rvm);
    rvm->selectAt(indexOf(*rvm, 2));
    settle(*rvm);
    // A missing proof of origin does not hide the content: the fields can be read, and just the
    // restore is withheld.
    EXPECT_EQ(rvm->selected().password, std::optional<QString>(QStringLiteral("one")));
    EXPECT_FALSE(rvm->selectedRevision()->isVerified);
    EXPECT_EQ(rvm->restoreArea(), RevisionPaneVM::RestoreArea::unverifiedHint);
    rvm->restoreSelected();
    EXPECT_TRUE(restored.isEmpty());
}

TEST_F(PswdRevisionVMTest, EverySelectionMasksBothPasswordsAgain)
{
    writePswd({fields("olive", "one", ""), fields("olive", "two", "")});
    auto rvm = std::make_unique<PswdRevisionVM>(openPswd(3, fields("olive", "two", "")),
                                                PswdRevisionVM::RestoreAction{}, api.get());
    loadAll(*rvm);
    rvm->setShowSelPswd(true);
    // Showing one password must leave the other masked, so the two flags cannot share a value.
    EXPECT_FALSE(rvm->showOrigPswd());
    rvm->setShowOrigPswd(true);
    // Version 3 is already selected after loading. Choosing it again must still mask both
    // passwords, so the reset cannot depend on the selection having changed; nothing is awaited,
    // since it has to happen at once.
    rvm->selectAt(indexOf(*rvm, 3));
    EXPECT_FALSE(rvm->showSelPswd());
    EXPECT_FALSE(rvm->showOrigPswd());
}

TEST_F(PswdRevisionVMTest, AFailedFetchLeavesNoFieldsAndLogs)
{
    writePswd({fields("olive", "one", ""), fields("olive", "two", "")});
    auto rvm = std::make_unique<PswdRevisionVM>(openPswd(3, fields("olive", "two", "")),
                                                PswdRevisionVM::RestoreAction{}, api.get());
    loadAll(*rvm);
    // Must follow loading: that already fetches v2 as the predecessor of v3, and would use up the
    // queued failure.
    peer().queue("file_req_enc_revision_data", {{"status", 404}, {"text", "gone"}});
    rvm->selectAt(indexOf(*rvm, 2));
    settle(*rvm);
    EXPECT_EQ(rvm->contentState(), PswdRevisionVM::ContentState::failed);
    // The fields of v2 were seen once as the predecessor's, yet a failed fetch must leave the
    // placeholder and not show those.
    EXPECT_EQ(rvm->compareState(), PCS::placeholder);
    EXPECT_TRUE(logText().contains(QStringLiteral("[PswdRevisionV] 載入版本內容失敗: http(404)")));
}

}  // namespace
