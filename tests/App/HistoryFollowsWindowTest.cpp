// A note's history open in the window while another device of the account saves the note through
// the stand-in, and the server pushes the change: the history lists the new version as the
// current one, keeps the version the user chose, and restoring that version asks first.

#include "History/NoteRevisionV.h"
#include "History/RevisionListV.h"
#include "Revisions/LineDiff.h"

#include "StandInFixture.h"

#include <QAbstractItemModel>
#include <QMessageBox>
#include <QToolButton>

namespace {

using namespace apptest;

class HistoryFollowsWindowTest : public EndToEndPaired {
protected:
    // The patch is computed from before to after, so before has to be the text the previous write
    // left; the test therefore chains v1 to v2, v2 to v3 and v3 to v4. A failed ASSERT here only
    // leaves this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
    // as well.
    void otherDeviceWrites(const QString& before, const QString& after)
    {
        const QJsonObject out = standInControl(standIn, {{"cmd", "writes_remote"},
                                                         {"id", "102"},
                                                         {"body", QJsonObject{{"note", after}}},
                                                         {"diff", LineDiff::makePatch(before, after).value_or(QString())},
                                                         {"push", true}});
        ASSERT_TRUE(out.value("ok").toBool()) << out.value("error").toString().toStdString();
    }
    QJsonObject stored() { return standInControl(standIn, {{"cmd", "writes_state"}, {"id", "102"}}); }
    int storedVersion() { return stored().value("row").toObject().value("ver").toInt(); }
    NoteRevisionV* history() const { return qobject_cast<NoteRevisionV*>(noteContent()); }
    // The rows of the history's list as they read aloud.
    QStringList rows() const
    {
        QStringList out;
        NoteRevisionV* h = history();
        if (!h || !h->listView()) return out;
        QAbstractItemModel* m = h->listView()->model();
        for (int i = 0; i < m->rowCount(); ++i) out << m->index(i, 0).data(Qt::AccessibleTextRole).toString();
        return out;
    }
    // The question before a restore, while it shows.
    QMessageBox* question() const
    {
        // A box that exists but is hidden counts as no question, so the same call can wait for it
        // both to appear and to close.
        NoteRevisionV* h = history();
        QMessageBox* box = h ? h->restoreQuestionBox() : nullptr;
        return box && box->isVisible() ? box : nullptr;
    }
    QPushButton* restoreButton() const
    {
        if (NoteRevisionV* h = history())
            for (QPushButton* b : h->findChildren<QPushButton*>())
                if (b->accessibleName() == QStringLiteral("Restore") && b->isVisible()) return b;
        return nullptr;
    }
};

TEST_F(HistoryFollowsWindowTest, AVersionSavedElsewhereIsListedAndARestoreOverItAsksFirst)
{
    const QString v1 = QStringLiteral("- [ ] Milk\n- [x] Bread\n- [ ] Coffee\n");
    const QString v2 = v1 + QStringLiteral("- [ ] Tea\n");
    const QString v3 = v2 + QStringLiteral("- [ ] Honey\n");
    const QString v4 = v3 + QStringLiteral("- [ ] Jam\n");
    // The list is loaded before the other device writes, so the two versions reach a window that
    // is already running.
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(v1, v2));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(v2, v3));
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().listedNote("102") && main->notes().listedNote("102")->version == 3; },
                                 kHangBoundMs)) << logText();
    main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), false);
    // Honey first appears in v3, so finding it proves that the tab shows the third version and not
    // an older text.
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* d = qobject_cast<NoteDetailView*>(noteContent());
        return d && d->body()->markdownView()->toPlainText().contains(QStringLiteral("Honey"));
    }, kHangBoundMs)) << logText();
    click(qobject_cast<NoteDetailView*>(noteContent())->versionButton());
    // The row count is tested first: it is 0 until the history is open, which keeps history() from
    // being dereferenced while null.
    ASSERT_TRUE(mvtest::runUntil([&] { return rows().size() == 2 && !history()->vm()->isLoadingContent(); }, kHangBoundMs))
        << logText();
    ASSERT_TRUE(rows().first().contains(QStringLiteral("Current"))) << rows().join(" | ").toStdString();

    // Version 2 chosen; while the user reads it, the other device saves version 4.
    RevisionListV* list = history()->listView();
    // Row 0 is the current version 3, so row 1 is version 2. Item views take mouse input on their
    // viewport, and visualRect is in its coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    ASSERT_TRUE(mvtest::runUntil([&] { return restoreButton() && history()->vm()->selectedContent() == std::optional<QString>(v2); },
                                 kHangBoundMs)) << logText();
    ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(v3, v4));
    ASSERT_TRUE(mvtest::runUntil([&] { return rows().size() == 3; }, kHangBoundMs))
        << "the history never listed the other device's version: " << rows().join(" | ").toStdString() << "\n" << logText();
    EXPECT_TRUE(rows()[0].startsWith(QStringLiteral("v4")) && rows()[0].contains(QStringLiteral("Current")))
        << rows().join(" | ").toStdString();
    // Row 1 now holds version 3, which was row 0 and current until version 4 pushed it down.
    EXPECT_FALSE(rows()[1].contains(QStringLiteral("Current"))) << rows().join(" | ").toStdString();
    // Version 2 has moved from row 1 to row 2, so a selection kept by row number would now point
    // at version 3.
    EXPECT_EQ(history()->vm()->selectedRevision()->ver, 2) << "the chosen version stays selected";
    // The note's own tab has the new version too (the restore writes on top of it).
    ASSERT_TRUE(mvtest::runUntil([&] {
        for (const DetailTabType& t : main->notes().detailTabs())
            if (t.kind() == DetailTabType::Kind::note && t.noteData()->item.version == 4) return true;
        return false;
    }, kHangBoundMs)) << logText();

    // Restore: the question names the newer version; Cancel leaves everything as it is.
    ASSERT_TRUE(restoreButton());
    click(restoreButton());
    QMessageBox* box = nullptr;
    // The condition also stores the box it finds, for the checks and the click below.
    ASSERT_TRUE(mvtest::runUntil([&] { return (box = question()) != nullptr; }, kHangBoundMs))
        << "restored without a word: version " << storedVersion();
    EXPECT_EQ(box->informativeText(), QStringLiteral("Version 4 was saved after you chose version 2. Restoring version 2 "
                                                     "replaces it as the current version."));
    click(box->findChild<QPushButton*>(QStringLiteral("cancelButton")));
    ASSERT_TRUE(mvtest::runUntil([&] { return !question(); }, kHangBoundMs));
    // The condition is never true, so this just keeps events running for 300 ms. A write wrongly
    // started by Cancel gets time to land before the version is checked.
    mvtest::runUntil([] { return false; }, 300);
    EXPECT_EQ(storedVersion(), 4) << "cancelled, nothing was written";
    ASSERT_TRUE(history()) << "the history stays open";

    // Again, and on: version 2's text is written on top of version 4.
    ASSERT_TRUE(restoreButton());
    click(restoreButton());
    ASSERT_TRUE(mvtest::runUntil([&] { return (box = question()) != nullptr; }, kHangBoundMs));
    click(box->findChild<QPushButton*>(QStringLiteral("confirmButton")));
    // A restore adds a version instead of going back to number 2: 4 becomes 5, with v2's text, so
    // the Honey and Jam lines are gone from the current note.
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion() == 5; }, kHangBoundMs)) << "nothing was written: " << logText();
    EXPECT_EQ(stored().value("body").toObject().value("note").toString(), v2);
    EXPECT_TRUE(logs.lines().join('\n').contains(QStringLiteral("Version restored"))) << logText();
}

}  // namespace
