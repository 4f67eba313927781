// Another device of the same account writes through the stand-in (full bodies and revision
// diffs, as a device sends them) while an item is being edited in the window, and no push tells
// of it. Ctrl+S meets the newer version: it reaches the open editor the way a push brings one,
// and so does the list's refresh. The spreadsheet editor keeps the user's value of a cell that a
// pushed version changed too within reach.

#include "Passwords/Editor/PswdFormV.h"
#include "Passwords/Editor/PswdFormVM.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "Revisions/LineDiff.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/SheetModel.h"

#include "SheetWindowSteps.h"
#include "StandInFixture.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

using namespace apptest;

class NewerVersionWindowTest : public SheetWindowSteps {
protected:
    // Another device writes the next version of a note: its full body and its revision diff.
    void otherDeviceWritesNote(const char* id, const QString& before, const QString& after, bool push = false)
    {
        const QJsonObject out = standInControl(standIn, {{"cmd", "writes_remote"},
                                                         {"id", id},
                                                         {"body", QJsonObject{{"note", after}}},
                                                         {"diff", LineDiff::makePatch(before, after).value_or(QString())},
                                                         {"push", push}});
        ASSERT_TRUE(out.value("ok").toBool()) << out.value("error").toString().toStdString();
    }
};

// A note: the same line changed here and on the other device. Ctrl+S brings the other version
// into the editor with both sides of the line; settled, the next Ctrl+S is accepted. Then a
// change to another line on the other device comes with the list's refresh and merges silently.
TEST_F(NewerVersionWindowTest, ANoteEditMeetsAnotherDevicesVersionThroughSaveAndRefresh)
{
    const QString first = QStringLiteral("- [ ] Milk\n- [x] Bread\n- [ ] Coffee\n");
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    form->formVM()->setContent(QStringLiteral("- [ ] Oat milk\n- [x] Bread\n- [ ] Coffee\n"));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesNote("102", first, QStringLiteral("- [ ] Soy milk\n- [x] Bread\n- [ ] Coffee\n")));

    click(form->titleField());
    key(Qt::Key_S, Qt::ControlModifier);
    const QString both = QStringLiteral("<<<<<<< LOCAL\n- [ ] Oat milk\n=======\n- [ ] Soy milk\n>>>>>>> REMOTE\n");
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* f = qobject_cast<NoteFormView*>(noteContent());
        return f && f->formVM()->content().startsWith(both) && !f->formVM()->isSaving();
    }, kHangBoundMs)) << logText();
    form = qobject_cast<NoteFormView*>(noteContent());
    EXPECT_EQ(form->formVM()->effectiveNote()->item.version, 2) << "the edit builds on the other device's version";
    EXPECT_FALSE(logText().find("please refresh") != std::string::npos) << logText();
    EXPECT_EQ(storedVersion("102"), 2) << "nothing was written over the other device's line";

    // Settled and saved again: accepted on top of the other version.
    const QString settled = QStringLiteral("- [ ] Oat and soy milk\n- [x] Bread\n- [ ] Coffee\n");
    form->formVM()->setContent(settled + QStringLiteral("- [ ] Tea\n"));
    click(form->titleField());
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion("102") == 3; }, kHangBoundMs)) << logText();
    EXPECT_EQ(stored("102").value("body").toObject().value("note").toString(), settled + QStringLiteral("- [ ] Tea\n"));

    // Edited again; the other device changes another line; the list's refresh brings it in.
    NoteFormView* again = nullptr;
    if (!(again = qobject_cast<NoteFormView*>(noteContent()))) {
        ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteDetailView*>(noteContent()) != nullptr; }, kHangBoundMs));
        ASSERT_NO_FATAL_FAILURE(editAfterItsRead(qobject_cast<NoteDetailView*>(noteContent())->editButton(), QStringLiteral("102")));
        ASSERT_TRUE(mvtest::runUntil([&] { return (again = qobject_cast<NoteFormView*>(noteContent())) != nullptr; }, kHangBoundMs));
    }
    const QString v3 = settled + QStringLiteral("- [ ] Tea\n");
    ASSERT_TRUE(mvtest::runUntil([&] { return again->formVM()->content() == v3; }, kHangBoundMs)) << logText();
    again->formVM()->setContent(v3 + QStringLiteral("- [ ] Jam\n"));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesNote("102", v3, QStringLiteral("- [x] Oat and soy milk\n- [x] Bread\n- [ ] Coffee\n- [ ] Tea\n")));
    click(main->notesScreen()->refreshButton());
    const QString merged = QStringLiteral("- [x] Oat and soy milk\n- [x] Bread\n- [ ] Coffee\n- [ ] Tea\n- [ ] Jam\n");
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* f = qobject_cast<NoteFormView*>(noteContent());
        return f && f->formVM()->content() == merged;
    }, kHangBoundMs)) << logText();
    click(qobject_cast<NoteFormView*>(noteContent())->titleField());
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion("102") == 5; }, kHangBoundMs)) << logText();
    EXPECT_EQ(stored("102").value("body").toObject().value("note").toString(), merged);
}

// A password: the other device changes only the notes, this one only the user name. Ctrl+S
// merges the other version into the form, without a banner that says the save failed; the next
// Ctrl+S writes both.
TEST_F(NewerVersionWindowTest, APasswordEditMeetsAnotherDevicesVersionThroughSave)
{
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    const auto pswdContent = [&] { return main->passwordsScreen()->detailArea()->pane(PaneId::left)->content(); };
    main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("202"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<PswdDetailV*>(pswdContent()) != nullptr; }, kHangBoundMs)) << logText();
    ASSERT_NO_FATAL_FAILURE(editAfterItsRead(qobject_cast<PswdDetailV*>(pswdContent())->editButton(), QStringLiteral("202")));
    PswdFormV* form = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] {
        form = qobject_cast<PswdFormV*>(pswdContent());
        return form && form->usernameField()->text() == QStringLiteral("demo");
    }, kHangBoundMs)) << logText();

    click(form->usernameField());
    key(Qt::Key_End);
    for (QChar c : QStringLiteral(".k")) QTest::keyClick(app->window().windowHandle(), c.toLatin1());
    mvtest::processEvents();
    ASSERT_EQ(form->formVM()->username(), QStringLiteral("demo.k"));
    const QJsonObject out = standInControl(standIn, {{"cmd", "writes_remote"},
                                                     {"id", "202"},
                                                     {"body", QJsonObject{{"username", "demo"},
                                                                          {"password", "Tr0ub4dor&3"},
                                                                          {"note", "Demo only\nBranch 12"}}},
                                                     {"push", false}});
    ASSERT_TRUE(out.value("ok").toBool());
    logs.clear();

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* f = qobject_cast<PswdFormV*>(pswdContent());
        return f && f->notesField()->toPlainText() == QStringLiteral("Demo only\nBranch 12") && !f->formVM()->isSaving();
    }, kHangBoundMs)) << logText();
    form = qobject_cast<PswdFormV*>(pswdContent());
    EXPECT_EQ(form->usernameField()->text(), QStringLiteral("demo.k"));
    EXPECT_FALSE(logText().find("[UI] Failed to update password") != std::string::npos) << logText();
    EXPECT_EQ(storedVersion("202"), 2);

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion("202") == 3; }, kHangBoundMs)) << logText();
    EXPECT_EQ(stored("202").value("body").toObject(),
              (QJsonObject{{"username", "demo.k"}, {"password", "Tr0ub4dor&3"}, {"note", "Demo only\nBranch 12"}}));
    EXPECT_EQ(stored("202").value("meta").toObject().value("url").toString(), QStringLiteral("https://bank.example.org"))
        << "the link nobody changed stays as it was";
}

// A cell typed here and changed by a pushed version of the other device: the cell shows the
// other value and that it conflicts; selected, it offers the user's value back.
TEST_F(NewerVersionWindowTest, ASheetCellChangedOnBothSidesKeepsTheUserValueWithinReach)
{
    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openBudgetSheetEditor(sheet));
    // B2 (Food) typed as 500 and committed.
    ASSERT_NO_FATAL_FAILURE(typeIntoCell(sheet, CellRef{1, 1}, QStringLiteral("500")));
    SheetGridView* grid = sheet->grid();

    // The other device's version, B2 = 600, pushed.
    std::optional<SheetData> theirs = SheetData::fromJSON(stored("103").value("body").toObject().value("note").toString());
    ASSERT_TRUE(theirs);
    theirs->setCell(1, 1, SheetCellVal::number(600));
    const QJsonObject out = standInControl(standIn, {{"cmd", "writes_remote"},
                                                     {"id", "103"},
                                                     {"body", QJsonObject{{"note", *SheetData::toJSON(*theirs)}}},
                                                     {"push", true}});
    ASSERT_TRUE(out.value("ok").toBool());
    ASSERT_TRUE(mvtest::runUntil([&] { return sheet->formVM()->edit().sheet().cell(1, 1) == SheetCellVal::number(600); }, kHangBoundMs))
        << logText();
    EXPECT_TRUE(grid->accessibleText(1, 1).contains(QStringLiteral("500"))) << grid->accessibleText(1, 1).toStdString();
    EXPECT_EQ(sheet->versionLabel()->text(), QStringLiteral("v2")) << "the edit builds on the pushed version";

    // Selected, the cell offers the user's value back.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect({1, 1}).center().toPoint());
    mvtest::processEvents();
    ASSERT_TRUE(sheet->conflictBar()->isVisible()) << logText();
    EXPECT_TRUE(sheet->conflictText()->text().contains(QStringLiteral("500"))) << sheet->conflictText()->text().toStdString();
    click(sheet->useMyValueButton());
    EXPECT_EQ(sheet->formVM()->edit().sheet().cell(1, 1), SheetCellVal::number(500));
    EXPECT_FALSE(sheet->conflictBar()->isVisible());
    EXPECT_TRUE(sheet->formVM()->hasUnsavedChanges());
}

}  // namespace
