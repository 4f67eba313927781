#pragma once

// The note operations against the stand-in server and its Safe: the client's real device keys,
// server client, push channel, unlock key, sealed local cache and drafts, on the virtual clock.

#include "NotesCoreFixture.h"

#include "Records/TrustGate.h"

namespace noteopstest {

using namespace notestest;
using K = DetailTabType::Kind;

inline const QString kRefusal = QStringLiteral("Item details could not be encrypted. Nothing was saved.");

// A note record as the Safe writes it, with its tags and the form of its details.
inline QJsonObject noteRecord(const QString& id, const QString& title, const QString& body, const QJsonArray& tags = {},
                              const char* form = "ak")
{
    return {{"id", id}, {"form", form}, {"title", title}, {"type", "note"}, {"tags", tags}, {"body", QJsonObject{{"note", body}}}};
}

// The shared fixture of the notes view model with what the operations' tests add.
class NoteOpsFixture : public NotesCoreFixture {
protected:
    void SetUp() override
    {
        NotesCoreFixture::SetUp();
        if (HasFatalFailure()) return;
        DecCache::shared().clearAll();
        TrustGate::shared().registry.clear();
    }
    void TearDown() override
    {
        NotesCoreFixture::TearDown();
        TrustGate::shared().registry.clear();
    }

    // A note opened in its tab and loaded.
    void openInTab(const QString& id, bool editing = false)
    {
        vm->openNote(id, editing);
        EXPECT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask(id); }, 2'000)) << dump();
    }
    FileWriteOutcome update(const NoteData& base, const QString& title, const QString& content)
    {
        const auto out = drive(vm->updateNote(base, title, content), 0);
        EXPECT_TRUE(out.has_value()) << "the update did not end";
        return out.value_or(FileWriteOutcome::failed());
    }
    // An unsaved edit of the note stored as the editor stores it.
    void storeEditDraft(const QString& fileId, qint64 baseVer, const QString& baseTitle, const QString& baseContent,
                        const QString& title, const QString& content, const QStringList& tagList = {},
                        const QStringList& baseTagList = {}, bool isSheet = false)
    {
        const QString key = DraftMgr::noteEditKey(QStringLiteral("safe-1"), fileId);
        const QVariantMap record{{"fileId", fileId},       {"baseVersion", baseVer}, {"baseTitle", baseTitle},
                                 {"baseContent", baseContent}, {"baseTags", baseTagList}, {"title", title},
                                 {"content", content},     {"tags", tagList},      {"isSheet", isSheet},
                                 {"savedAt", 1.0}};
        drafts->stageDraft(key, drafts->carryTrustEpoch(record, key));
    }
    std::optional<DraftMgr::NoteEditDraft> editDraft(const QString& fileId)
    {
        return drafts->loadNoteEditDraft(fileId, QStringLiteral("safe-1"));
    }
    std::string dump() const { return logs.lines().join('\n').toStdString(); }
};

}  // namespace noteopstest
