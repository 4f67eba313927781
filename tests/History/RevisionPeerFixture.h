#pragma once

// The revision panes' models against the stand-in server and its Safe: records written there
// with their versions, opened through the real key release, and their histories read and
// decrypted with the record's real file key.

#include "NotesCoreFixture.h"

#include "Revisions/LineDiff.h"
#include "History/NoteRevisionVM.h"
#include "History/PswdRevisionVM.h"

namespace revtest {

using namespace notestest;

// Texts of a note's versions, oldest first.
inline const QStringList kTexts{QStringLiteral("one\ntwo\nthree"), QStringLiteral("one\n2\nthree"),
                                QStringLiteral("one\n2\nthree\nfour"), QStringLiteral("zero\none\n2\nthree\nfour")};

// A password's three fields as a version's body holds them.
inline QJsonObject fields(const QString& u, const QString& p, const QString& n)
{
    return {{"username", u}, {"password", p}, {"note", n}};
}

class RevisionPeerFixture : public NotesCoreFixture {
protected:
    // Password "p1" at version 1, then each body in turn as the next version.
    void writePswd(const QList<QJsonObject>& bodies)
    {
        put({QJsonObject{{"id", "p1"}, {"form", "ak"}, {"title", "Bank"}, {"type", "password"}, {"tags", QJsonArray{}},
                         {"body", fields("olive", "s3cret", "")}}});
        for (const QJsonObject& b : bodies) remoteWrite("p1", {{"body", b}});
    }
    // Password "p1" as an open tab holds it at that version, with these fields.
    PswdData openPswd(qint64 version, const QJsonObject& current)
    {
        PswdData d;
        d.item.id = QStringLiteral("p1");
        d.item.title = QStringLiteral("Bank");
        d.item.version = version;
        d.item.username = current.value("username").toString();
        d.password = current.value("password").toString();
        d.notes = current.value("note").toString();
        d.fileKeyData = heldParamsOf("p1");
        return d;
    }
    // A note ("n1" unless named) at version 1, then written `writes` more times by another device, with the line
    // diff of each write stored when `withDiffs`.
    void writeNote(int writes, bool withDiffs = true, const QString& id = QStringLiteral("n1"))
    {
        put({noteSpec(id, "Plan", kTexts[0], 1)});
        for (int i = 1; i <= writes; ++i) {
            QJsonObject change{{"body", QJsonObject{{"note", kTexts[i]}}}};
            if (withDiffs) change.insert("diff", *LineDiff::makePatch(kTexts[i - 1], kTexts[i]));
            remoteWrite(id, change);
        }
    }
    // A spreadsheet note whose versions hold these texts in cell A1, oldest first; the last is
    // the current one, as an open tab holds it.
    NoteData writeSheet(const QString& id, const QStringList& a1)
    {
        QStringList bodies;
        for (const QString& text : a1) {
            SheetData s = SheetData::makeDefault(2, 2);
            s.tabs[0].data[0][0] = SheetCellVal::text(text);
            bodies << *SheetData::toJSON(s);
        }
        put({noteSpec(id, "Budget", bodies[0], 1)});
        for (qsizetype i = 1; i < bodies.size(); ++i) remoteWrite(id, {{"body", QJsonObject{{"note", bodies[i]}}}});
        NoteData d = data(id, bodies.last(), a1.size(), QStringLiteral("Budget"));
        d.item.subtype = QStringLiteral("sheet");
        d.fileKeyData = heldParamsOf(id);
        return d;
    }
    static QString a1Of(const std::optional<SheetData>& s)
    {
        return s ? s->tabs[0].data[0][0].rawText() : QStringLiteral("(none)");
    }
    // The note as an open tab holds it: its stored text and its released file-key data.
    NoteData openNote(const QString& id, int version)
    {
        NoteData d = data(id, kTexts[version - 1], version, QStringLiteral("Plan"));
        d.fileKeyData = heldParamsOf(id);
        return d;
    }
    std::unique_ptr<NoteRevisionVM> noteVM(const NoteData& d, std::function<void(const QString&)> restore = {})
    {
        return std::make_unique<NoteRevisionVM>(d, std::move(restore), api.get());
    }
    // Loads the list and waits until the selection's fetch has ended.
    void loadAll(RevisionPaneVM& rvm)
    {
        loadList(rvm);
        settle(rvm);
    }
    void loadList(RevisionPaneVM& rvm)
    {
        auto load = [](RevisionPaneVM& r) -> QCoro::Task<bool> {
            co_await r.loadRevisions();
            co_return true;
        };
        ASSERT_TRUE(drive(load(rvm), 0)) << "the list load did not end";
    }
    void settle(RevisionPaneVM& rvm)
    {
        ASSERT_TRUE(driveUntil([&] { return !rvm.isLoadingContent() && clientIdle(); }, 0)) << "the fetch did not end";
    }
    static QStringList versions(const RevisionPaneVM& rvm)
    {
        QStringList out;
        for (const RevisionItem& r : rvm.revisions()) out << QStringLiteral("v%1").arg(r.ver);
        return out;
    }
    // The revision ids of every "file_req_enc_revision_data" request, one list per request.
    static QList<QStringList> fetches()
    {
        QList<QStringList> out;
        for (const QJsonValue& req : peer().requestsFor("file_req_enc_revision_data")) {
            QStringList ids;
            for (const QJsonValue& v : req.toObject().value("params").toObject().value("revision_ids").toArray())
                ids << v.toString();
            out << ids;
        }
        return out;
    }
    static QString idOf(const RevisionPaneVM& rvm, qint64 ver)
    {
        for (const RevisionItem& r : rvm.revisions())
            if (r.ver == ver) return r.id;
        return {};
    }
    static qsizetype indexOf(const RevisionPaneVM& rvm, qint64 ver)
    {
        for (qsizetype i = 0; i < rvm.revisions().size(); ++i)
            if (rvm.revisions()[i].ver == ver) return i;
        return -1;
    }
};

}  // namespace revtest
