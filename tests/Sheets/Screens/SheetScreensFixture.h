#pragma once

// The spreadsheet screens over the notes view model against the stand-in server and its Safe:
// the client's real keys, server client, unlock key, sealed drafts and local cache, on the
// virtual clock. The stand-in serves its demo vault (note "103" is its spreadsheet) and two
// sheets of the tests' own: one with typed columns and two tabs, one whose body is not a sheet.

#include "NoteOpsFixture.h"
#include "PeerDemoVault.h"

#include "Sheets/SheetCellPosMgr.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/Screens/SheetHooks.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace sheetscreenstest {

using namespace noteopstest;

inline QJsonObject sheetRecord(const QString& id, const QString& title, const QString& body)
{
    return {{"id", id},   {"form", "ak"}, {"title", title}, {"type", "note"}, {"subtype", "sheet"},
            {"tags", QJsonArray{}}, {"body", QJsonObject{{"note", body}}}};
}

// Two tabs; on the first: a header row (frozen), a checkbox column C, a timer column D and an
// auto-date-free text layout of 6 rows by 4 columns.
inline SheetData typedSheet()
{
    SheetData s = SheetData::makeDefault(6, 4);
    SheetTab& t = s.tabs[0];
    t.name = QStringLiteral("Tasks");
    t.meta.frozenRows = 1;
    QMap<QString, SheetColCfg> cfg;
    SheetColCfg check;
    check.type = SheetColType::checkbox;
    cfg.insert(QStringLiteral("C"), check);
    SheetColCfg timer;
    timer.type = SheetColType::timer;
    cfg.insert(QStringLiteral("D"), timer);
    t.meta.colCfg = cfg;
    const QStringList head{QStringLiteral("Item"), QStringLiteral("Qty"), QStringLiteral("Done"), QStringLiteral("Time")};
    for (int c = 0; c < 4; ++c) t.data[0][c] = SheetCellVal::text(head[c]);
    t.data[1][0] = SheetCellVal::text(QStringLiteral("apples"));
    t.data[1][1] = SheetCellVal::number(3);
    t.data[2][0] = SheetCellVal::text(QStringLiteral("pears"));
    t.data[2][1] = SheetCellVal::number(5);
    SheetTab second = SheetData::makeDefault(5, 3).tabs[0];
    second.id = QStringLiteral("T2");
    second.name = QStringLiteral("Later");
    s.tabs.append(second);
    return s;
}

class SheetScreensFixture : public NoteOpsFixture {
protected:
    void SetUp() override
    {
        NoteOpsFixture::SetUp();
        if (HasFatalFailure()) return;
        signIn();
        unlockForReal();
        if (HasFatalFailure()) return;
        QJsonArray specs = PeerDemoVault::specs();
        specs.append(sheetRecord(QStringLiteral("s2"), QStringLiteral("Groceries"), *SheetData::toJSON(typedSheet())));
        specs.append(sheetRecord(QStringLiteral("big"), QStringLiteral("Long list"),
                                 *SheetData::toJSON(SheetData::makeDefault(30, 8))));
        specs.append(sheetRecord(QStringLiteral("bad"), QStringLiteral("Broken"), QStringLiteral("{\"tabs\": 7")));
        serve(specs);
        safeMode("reply");
        SheetHooks::setSensitiveCopy([this](const QString& text) { copied << text; });
        SheetHooks::setReadText([this]() -> std::optional<QString> { return clipboardText; });
    }
    void TearDown() override
    {
        forms.clear();
        // Remembered cell positions wait on this test's clock: written now, and forgotten so
        // that the next test opens its sheets without a selection.
        SheetCellPosMgr::shared().flushPendingWrites();
        SheetCellPosMgr::shared().clearAll(QStringLiteral("safe-1"));
        SheetHooks::setSensitiveCopy({});
        SheetHooks::setReadText({});
        NoteOpsFixture::TearDown();
    }

    // The edit form of a listed sheet, as its edit tab shows it, on screen.
    SheetFormVM& editForm(const QString& id, PaneId pane = PaneId::left)
    {
        openInTab(id);
        const std::optional<NoteData> d = vm->tabNoteData(id);
        EXPECT_TRUE(d) << dump();
        vm->switchTabToEdit(id, d.value_or(NoteData{}));
        SheetFormVM::Inputs in;
        in.noteData = d;
        in.paneId = pane;
        in.onDismiss = [this] { ++dismissed; };
        return show(std::move(in));
    }
    // The form of a new sheet's tab, on screen.
    SheetFormVM& newForm(const QString& uuid = QStringLiteral("S1"))
    {
        if (!vm->hasNewNoteTab(uuid)) {
            NewTabState s = NewTabState::fresh(true);
            s.uuid = uuid;
            openTab(DetailTabType::newNote(s));
        }
        SheetFormVM::Inputs in;
        in.tabId = uuid;
        in.onDismiss = [this] { ++dismissed; };
        in.onSavedAndClose = [this](const DetailTabType& t) { savedAndClosed << t; };
        return show(std::move(in));
    }
    SheetFormVM& show(SheetFormVM::Inputs in)
    {
        forms.push_back(std::make_unique<SheetFormVM>(*vm, std::move(in), drafts.get()));
        forms.back()->appear();
        return *forms.back();
    }
    void saveAndWait(SheetFormVM& form)
    {
        form.save();
        EXPECT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    }
    // Types text into a cell the way the grid does: select it, open the editor, commit.
    static void type(SheetFormVM& form, int row, int col, const QString& text)
    {
        form.cellTapped(CellRef{row, col});
        form.startInlineEdit(true, text, std::nullopt);
        form.handleInlineCmd(SheetInlineEditCmd::commit);
    }
    std::optional<QVariantMap> storedDraft(const QString& key)
    {
        settleCache();
        return drafts->loadDraft(key);
    }
    static QString editKey(const QString& id) { return DraftMgr::noteEditKey(QStringLiteral("safe-1"), id); }
    static QString newKey(const QString& uuid) { return DraftMgr::noteKey(QStringLiteral("safe-1"), uuid); }
    // The sheet the stand-in's Safe reads from the record's newest version.
    static std::optional<SheetData> serverSheet(const QString& id)
    {
        return SheetData::fromJSON(writesState(id).value("body").toObject().value("note").toString());
    }
    // The title the stand-in's Safe reads from the record's newest metadata.
    static QString serverMetaTitle(const QString& id)
    {
        return writesState(id).value("meta").toObject().value("title").toString();
    }

    std::vector<std::unique_ptr<SheetFormVM>> forms;
    int dismissed = 0;
    QList<DetailTabType> savedAndClosed;
    QStringList copied;
    std::optional<QString> clipboardText;
};

}  // namespace sheetscreenstest
