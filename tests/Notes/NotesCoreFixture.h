#pragma once

// The notes view model against the stand-in server and its Safe: the client's real device keys,
// server client, push channel, unlock key, sealed local cache and drafts, on the virtual clock.

#include "ItemVMFixture.h"

#include "Notes/NotesVM.h"
#include "Records/DecCache.h"
#include "Records/DecHelper.h"

namespace notestest {

using namespace itemvmtest;

// A note as the Safe writes it: title, body, version and tags.
inline QJsonObject noteSpec(const QString& id, const QString& title, const QString& body = QStringLiteral("body"),
                            qint64 ver = 1, const QStringList& tags = {})
{
    return {{"id", id},         {"form", "ak"}, {"title", title}, {"type", "note"},
            {"ver", ver},       {"tags", QJsonArray::fromStringList(tags)},
            {"body", QJsonObject{{"note", body}}}};
}

// A listed note row with plain metadata, as the server client hands light-decrypted rows over.
inline PlainMap noteRow(const QString& id, const QString& title, double tsM = 1'000, qint64 ver = 1,
                        const QStringList& tags = {})
{
    PlainArray t;
    for (const QString& tag : tags) t.emplace_back(tag);
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QStringLiteral("note")},
            {QStringLiteral("status"), QStringLiteral("active")},
            {QStringLiteral("ver"), ver},
            {QStringLiteral("ts_a"), tsM},
            {QStringLiteral("ts_m"), tsM},
            {QStringLiteral("data_plain"), *Tervin::pack(PlainMap{{QStringLiteral("title"), title},
                                                                  {QStringLiteral("tags"), t}})},
            {QStringLiteral("_md_trust"), QStringLiteral("verified")}};
}

inline NoteItem item(const QString& id, const QString& title = QStringLiteral("T"), qint64 version = 1)
{
    NoteItem i;
    i.id = id;
    i.title = title;
    i.version = version;
    return i;
}

inline NoteData data(const QString& id, const QString& content = QStringLiteral("body"), qint64 version = 1,
                     const QString& title = QStringLiteral("T"))
{
    return NoteData{item(id, title, version), content, {}};
}

class NotesCoreFixture : public ItemVMFixture<NotesVM> {
protected:
    // Another device of the user writes the next version of a note, with its revision diff.
    static qint64 remoteWrite(const QString& id, const QJsonObject& changes, bool push = false)
    {
        QJsonObject cmd = changes;
        cmd.insert("cmd", "writes_remote");
        cmd.insert("id", id);
        cmd.insert("push", push);
        const QJsonObject out = peer().control(cmd);
        EXPECT_TRUE(out.value("ok").toBool()) << out.value("error").toString().toStdString();
        return out.value("ver").toInteger();
    }

    // The light-decrypted row of a record as the server lists it now.
    PlainMap listedRowOf(const QString& id)
    {
        for (const PlainMap& r : fetch().list)
            if (plainText(r, "id") == id) return r;
        ADD_FAILURE() << "no listed row " << id.toStdString();
        return {};
    }
    // The file-key parameters of a note, as a detail fetch holds them after the Safe released them.
    PlainMap heldParamsOf(const QString& id)
    {
        safeMode("reply");
        API::RequestOptions o;
        o.action = QStringLiteral("file_req_enc_data");
        o.params = PlainMap{{QStringLiteral("ids"), PlainArray{id}}};
        const auto out = drive(api->sendLocked(o), 0);
        EXPECT_TRUE(out && out->ok());
        if (!out || !out->ok()) return {};
        const auto c = DecHelper::decodeDecReply(out->value(), DecHelper::rawBlobs(out->value()), id, std::nullopt);
        EXPECT_TRUE(c);
        return c ? c->decParams() : PlainMap{};
    }
    // The chain-aware revision rows of a note from the stand-in, from `lastVer` on.
    API::ChainAwareRevisions chainRows(const QString& id, qint64 lastVer)
    {
        const auto r = drive(api->fileRevisionsChainAware(id, lastVer), 0);
        EXPECT_TRUE(r && r->ok());
        return r && r->ok() ? r->value() : API::ChainAwareRevisions{};
    }
    // A note's edit draft of the signed-in Safe, written to the sealed draft file.
    void writeEditDraft(const QString& fileId, const QString& content)
    {
        const QString key = DraftMgr::noteEditKey(QStringLiteral("safe-1"), fileId);
        const QVariantMap record{{"fileId", fileId},      {"baseVersion", 1},   {"baseTitle", "T"},
                                 {"baseContent", "body"}, {"title", "T"},       {"content", content},
                                 {"tags", QStringList{}}, {"baseTags", QStringList{}}};
        drafts->stageDraft(key, drafts->carryTrustEpoch(record, key));
        drafts->persistNow(key);
        settleCache();
    }
    bool hasEditDraft(const QString& fileId)
    {
        settleCache();
        return drafts->loadNoteEditDraft(fileId, QStringLiteral("safe-1")).has_value();
    }
    void signIn()
    {
        app.session.isAuthenticated = true;
        app.session.currSafeId = QStringLiteral("safe-1");
    }
    // Opens a view tab of the note in the pane (the way the open path leaves a loaded tab).
    void openViewTab(const NoteData& d, PaneId pane = PaneId::left)
    {
        DetailTabList tabs = vm->lists().tabs(pane);
        tabs << DetailTabType::note(d);
        vm->lists().setTabs(pane, tabs);
        vm->lists().setSelectedTabId(pane, tabs.last().id());
    }
    void openTab(const DetailTabType& t, PaneId pane = PaneId::left, bool select = true)
    {
        DetailTabList tabs = vm->lists().tabs(pane);
        tabs << t;
        vm->lists().setTabs(pane, tabs);
        if (select) vm->lists().setSelectedTabId(pane, t.id());
    }
    int count(const QStringList& list, const QString& text) const { return int(list.count(text)); }
    QString logText() const { return logs.lines().join('\n'); }
};

}  // namespace notestest
