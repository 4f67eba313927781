// Restoring a version the whole way against the stand-in: the client saves a note or password,
// the history lists the version it started from as verified, and restoring that version writes
// a new version that the Safe opens with the record's file key and releases again.

#include "RevisionPeerFixture.h"

#include "Passwords/PswdsVM.h"
#include "Records/TrustGate.h"

namespace {

using namespace revtest;

class RevisionRestoreTest : public RevisionPeerFixture {
protected:
    void SetUp() override
    {
        RevisionPeerFixture::SetUp();
        if (HasFatalFailure()) return;
        DecCache::shared().clearAll();
        TrustGate::shared().registry.clear();
        unlockForReal();
    }
    void TearDown() override
    {
        RevisionPeerFixture::TearDown();
        TrustGate::shared().registry.clear();
    }
    template <class Task>
    FileWriteOutcome written(Task task)
    {
        auto out = drive(std::move(task), 0);
        EXPECT_TRUE(out.has_value()) << "the write did not end";
        return out.value_or(FileWriteOutcome::failed());
    }
    // The record's body as the Safe opened it from the last write, and its version.
    static std::pair<QJsonObject, qint64> stored(const QString& id)
    {
        const QJsonObject s = writesState(id);
        return {s.value("body").toObject(), s.value("row").toObject().value("ver").toInteger()};
    }
    std::string dump() const { return logs.lines().join('\n').toStdString(); }
};

TEST_F(RevisionRestoreTest, RestoringTheFirstVersionOfANoteWritesItAgainAsTheNewest)
{
    serve({noteSpec("n1", "Plan", kTexts[0], 1)});
    safeMode("reply");
    const std::optional<NoteData> opened = drive(vm->loadData(QStringLiteral("n1")), 2'000).value_or(std::nullopt);
    ASSERT_TRUE(opened) << dump();
    ASSERT_EQ(written(vm->updateNote(*opened, QStringLiteral("Plan"), kTexts[1])).kind, FileWriteOutcome::Kind::updated)
        << dump();
    ASSERT_EQ(stored("n1"), std::make_pair(QJsonObject{{"note", kTexts[1]}}, qint64(2)));

    // The history as the revision tab opens it, with the saved note's own file key.
    NoteData current = *opened;
    current.item.version = 2;
    current.content = kTexts[1];
    QStringList restored;
    auto rvm = noteVM(current, [&](const QString& content) { restored << content; });
    loadAll(*rvm);
    ASSERT_EQ(versions(*rvm), (QStringList{"v2", "v1"}));
    rvm->selectAt(indexOf(*rvm, 1));
    settle(*rvm);
    EXPECT_EQ(rvm->selectedContent(), std::optional<QString>(kTexts[0]));
    ASSERT_TRUE(rvm->selectedRevision()->isVerified) << dump();
    ASSERT_EQ(rvm->restoreArea(), RevisionPaneVM::RestoreArea::button);
    rvm->restoreSelected();
    ASSERT_EQ(restored, QStringList{kTexts[0]});

    // The host writes the handed text as the note's next version, from the tab's data.
    const FileWriteOutcome out = written(vm->updateNote(current, current.item.title, restored.first()));
    ASSERT_EQ(out.kind, FileWriteOutcome::Kind::updated) << dump();
    EXPECT_EQ(out.result.version, 3);
    EXPECT_EQ(stored("n1"), std::make_pair(QJsonObject{{"note", kTexts[0]}}, qint64(3)));
    // The Safe releases the key again and the new version opens to the first version's text.
    DecCache::shared().clearAll();
    const std::optional<NoteData> reopened = drive(vm->loadData(QStringLiteral("n1")), 2'000).value_or(std::nullopt);
    ASSERT_TRUE(reopened) << dump();
    EXPECT_EQ(reopened->content, kTexts[0]);
    EXPECT_EQ(reopened->item.version, 3);

    // The history now holds all three; the newest is the restored text.
    NoteData after = *reopened;
    auto again = noteVM(after);
    loadAll(*again);
    EXPECT_EQ(versions(*again), (QStringList{"v3", "v2", "v1"}));
    EXPECT_EQ(again->selectedContent(), std::optional<QString>(kTexts[0]));
}

TEST_F(RevisionRestoreTest, RestoringTheFirstVersionOfAPasswordWritesItsThreeFieldsAgain)
{
    const QJsonObject first{{"username", "olive"}, {"password", "s3cret"}, {"note", "pin 1234"}};
    put({QJsonObject{{"id", "p1"}, {"form", "ak"}, {"title", "Bank"}, {"type", "password"},
                     {"url", "https://bank.example.org"}, {"tags", QJsonArray{}}, {"body", first}}});
    PswdsVM pswds(ItemVMDeps{api.get(), ws.get(), unlock.get(), cache.get(), drafts.get(), tags.get()});
    api->setCachedFullList(std::nullopt);
    ASSERT_TRUE(drive(pswds.loadList(true), 0).has_value());
    safeMode("reply");
    const std::optional<PswdData> opened = drive(pswds.loadData(QStringLiteral("p1")), 2'000).value_or(std::nullopt);
    ASSERT_TRUE(opened) << dump();
    ASSERT_EQ(written(pswds.updatePswd(*opened, opened->item.title, opened->item.url, QStringLiteral("olive2"),
                                       QStringLiteral("n3w"), QString()))
                  .kind,
              FileWriteOutcome::Kind::updated)
        << dump();

    PswdData current = *opened;
    current.item.version = 2;
    current.item.username = QStringLiteral("olive2");
    current.password = QStringLiteral("n3w");
    current.notes.clear();
    QList<QStringList> restored;
    PswdRevisionVM rvm(current, [&](const QString& u, const QString& p, const QString& n) { restored << QStringList{u, p, n}; },
                       api.get());
    loadAll(rvm);
    ASSERT_EQ(versions(rvm), (QStringList{"v2", "v1"}));
    rvm.selectAt(indexOf(rvm, 1));
    settle(rvm);
    ASSERT_EQ(rvm.restoreArea(), RevisionPaneVM::RestoreArea::button) << dump();
    rvm.restoreSelected();
    ASSERT_EQ(restored, (QList<QStringList>{{"olive", "s3cret", "pin 1234"}}));

    const QStringList& r = restored.first();
    const FileWriteOutcome out = written(pswds.updatePswd(current, current.item.title, current.item.url, r[0], r[1], r[2]));
    ASSERT_EQ(out.kind, FileWriteOutcome::Kind::updated) << dump();
    EXPECT_EQ(stored("p1"), std::make_pair(first, qint64(3)));
    DecCache::shared().clearAll();
    const std::optional<PswdData> reopened = drive(pswds.loadData(QStringLiteral("p1")), 2'000).value_or(std::nullopt);
    ASSERT_TRUE(reopened) << dump();
    EXPECT_EQ(reopened->item.username, QStringLiteral("olive"));
    EXPECT_EQ(reopened->password, QStringLiteral("s3cret"));
    EXPECT_EQ(reopened->notes, QStringLiteral("pin 1234"));
    pswds.cancelAllFetchTasks();
}

}  // namespace
