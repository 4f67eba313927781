// Changes made on another device of the same account that meet the same field here, in the real
// window against the stand-in: a password changed on both devices is marked where it is and
// offers both values without showing either unasked; a note that still holds conflict blocks
// asks before it writes them; a title changed on both devices is put to the device that saves
// second. What the stand-in stores is checked each time.

#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"
#include "Revisions/LineDiff.h"

#include "RemoteFixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace apptest;

namespace {

class RemoteConflictTest : public RemoteFixture {
protected:
    QString storedNote() const { return stored(QStringLiteral("102")).value("body").toObject().value("note").toString(); }
    // Presses the question's button of that object name.
    void answer(QMessageBox* box, const char* button)
    {
        auto* b = box ? box->findChild<QPushButton*>(QString::fromLatin1(button)) : nullptr;
        ASSERT_TRUE(b) << "the question has no " << button;
        click(b);
    }
    void saveNote()
    {
        click(qobject_cast<NoteFormView*>(noteContent())->titleField());
        key(Qt::Key_S, Qt::ControlModifier);
    }
    // The "Unsaved Changes" question while it is shown, or nullptr.
    static QMessageBox* closeQuestion()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == QLatin1String("Unsaved Changes"))
                return box;
        return nullptr;
    }
    // The other device writes the shopping list as `text`, told to every device.
    void otherDeviceWritesNote(const QString& text)
    {
        const QString held = storedNote();
        ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(
            QStringLiteral("102"), {{"body", QJsonObject{{"note", text}}}, {"diff", LineDiff::makePatch(held, text).value_or(QString())}},
            true));
    }
};

}  // namespace

// The password typed here and changed on the other device (pushed): the field keeps the user's
// password, masked, and a strip under it says so and holds the other one, masked until asked. A
// save waits for the choice and says so whole; "Keep Mine" then saves the user's password.
TEST_F(RemoteConflictTest, APasswordChangedOnBothDevicesOffersBothWithoutShowingThem)
{
    PswdFormV* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPswdEditor(QStringLiteral("202"), form));
    click(form->pswdField());
    key(Qt::Key_A, Qt::ControlModifier);
    typeKeys(QStringLiteral("Mine-PW1"));
    ASSERT_EQ(form->formVM()->password(), QStringLiteral("Mine-PW1"));

    ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(QStringLiteral("202"),
                                              {{"body", QJsonObject{{"username", "demo"}, {"password", "Theirs-PW2"},
                                                                    {"note", "Demo only"}}}},
                                              true));
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* f = qobject_cast<PswdFormV*>(pswdContent());
        return f && f->formVM()->editedPswd() && f->formVM()->editedPswd()->item.version == 2;
    }, kHangBoundMs)) << logText();
    form = qobject_cast<PswdFormV*>(pswdContent());
    EXPECT_EQ(form->pswdField()->text(), QStringLiteral("Mine-PW1")) << "the password field holds something else";
    EXPECT_EQ(form->pswdField()->echoMode(), QLineEdit::Password);
    auto* choice = form->findChild<QWidget*>(QStringLiteral("pswdPasswordChoice"));
    ASSERT_TRUE(choice && choice->isVisible()) << "nothing marks the password as changed on both devices";
    EXPECT_FALSE(visibleTexts(form).contains(QStringLiteral("Theirs-PW2"))) << "the other password was shown unasked";
    auto* reveal = visibleButton(choice, "pswdChoiceReveal");
    ASSERT_TRUE(reveal);
    click(reveal);
    EXPECT_TRUE(visibleTexts(choice).contains(QStringLiteral("Theirs-PW2"))) << visibleTexts(choice).toStdString();

    // Saved before choosing: refused, and the refusal reads whole.
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return !form->formVM()->isSaving(); }, kHangBoundMs));
    const QString refusal = QStringLiteral("Choose which password to keep before saving");
    EXPECT_EQ(bannerText(refusal), std::optional<QString>(refusal)) << logText();
    EXPECT_EQ(storedVersion(QStringLiteral("202")), 2);

    auto* mine = visibleButton(choice, "pswdKeepMineButton");
    ASSERT_TRUE(mine);
    click(mine);
    EXPECT_FALSE(choice->isVisible());
    EXPECT_EQ(form->pswdField()->text(), QStringLiteral("Mine-PW1"));
    click(form->pswdField());
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("202")) == 3; }, kHangBoundMs)) << logText();
    EXPECT_EQ(stored(QStringLiteral("202")).value("body").toObject().value("password").toString(), QStringLiteral("Mine-PW1"));
}

// The first line typed into here and changed on the other device (pushed): the editor holds both
// sides in conflict blocks. Ctrl+S asks first; Cancel writes nothing, "Save Anyway" writes them.
TEST_F(RemoteConflictTest, ANoteStillHoldingConflictBlocksAsksBeforeSavingThem)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    const QString first = storedNote();
    ASSERT_TRUE(first.startsWith(QStringLiteral("- [ ] Milk\n"))) << first.toStdString();
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral("Oat ")));
    const QString theirs = QString(first).replace(QStringLiteral("- [ ] Milk\n"), QStringLiteral("- [ ] Soy milk\n"));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(
        QStringLiteral("102"), {{"body", QJsonObject{{"note", theirs}}}, {"diff", LineDiff::makePatch(first, theirs).value_or(QString())}},
        true));
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* f = qobject_cast<NoteFormView*>(noteContent());
        return f && f->formVM()->content().contains(QStringLiteral("<<<<<<< LOCAL"));
    }, kHangBoundMs)) << logText();
    ASSERT_EQ(storedVersion(QStringLiteral("102")), 2);

    saveNote();
    ASSERT_TRUE(mvtest::runUntil([&] { return question("conflictBlocksQuestion") != nullptr; }, kHangBoundMs))
        << "saved without a word: v" << storedVersion(QStringLiteral("102"));
    EXPECT_EQ(storedVersion(QStringLiteral("102")), 2);
    ASSERT_NO_FATAL_FAILURE(answer(question("conflictBlocksQuestion"), "cancelButton"));
    ASSERT_TRUE(mvtest::runUntil([&] { return question("conflictBlocksQuestion") == nullptr; }, kHangBoundMs));
    EXPECT_EQ(storedVersion(QStringLiteral("102")), 2);
    EXPECT_FALSE(qobject_cast<NoteFormView*>(noteContent())->formVM()->isSaving());

    saveNote();
    ASSERT_TRUE(mvtest::runUntil([&] { return question("conflictBlocksQuestion") != nullptr; }, kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(answer(question("conflictBlocksQuestion"), "saveAnywayButton"));
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 3; }, kHangBoundMs)) << logText();
    EXPECT_TRUE(storedNote().startsWith(QStringLiteral("<<<<<<< LOCAL\nOat - [ ] Milk\n=======\n- [ ] Soy milk\n>>>>>>> REMOTE\n")))
        << storedNote().toStdString();
}

// The title typed on here, and renamed on the other device, which saved first (no push): the
// save here meets that version, which comes into the editor with a word that the title was
// changed there too. The next save asks which title to keep; "Keep My Title" writes it.
TEST_F(RemoteConflictTest, ANoteRenamedOnBothDevicesIsPutToTheDeviceThatSavesSecond)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    click(form->titleField());
    key(Qt::Key_End);
    typeKeys(QStringLiteral(" home"));
    ASSERT_EQ(form->formVM()->title(), QStringLiteral("Shopping list home"));
    // Renamed only: its body's revision diff changes nothing.
    const QString body = storedNote();
    ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(
        QStringLiteral("102"), {{"title", "Groceries"}, {"diff", LineDiff::makePatch(body, body).value_or(QString())}}, false));
    logs.clear();

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* f = qobject_cast<NoteFormView*>(noteContent());
        return f && !f->formVM()->isSaving() && f->formVM()->effectiveNote()->item.version == 2;
    }, kHangBoundMs)) << logText();
    EXPECT_EQ(stored(QStringLiteral("102")).value("meta").toObject().value("title").toString(), QStringLiteral("Groceries"));
    EXPECT_NE(logText().find("[UI] The title was also changed on another device"), std::string::npos) << logText();
    EXPECT_EQ(qobject_cast<NoteFormView*>(noteContent())->formVM()->title(), QStringLiteral("Shopping list home"));

    saveNote();
    ASSERT_TRUE(mvtest::runUntil([&] { return question("titleChoiceQuestion") != nullptr; }, kHangBoundMs))
        << "saved over the other title without a word: v" << storedVersion(QStringLiteral("102"));
    EXPECT_TRUE(question("titleChoiceQuestion")->text().contains(QStringLiteral("Groceries")))
        << question("titleChoiceQuestion")->text().toStdString();
    EXPECT_EQ(storedVersion(QStringLiteral("102")), 2);
    ASSERT_NO_FATAL_FAILURE(answer(question("titleChoiceQuestion"), "keepMyTitleButton"));
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("102")) == 3; }, kHangBoundMs)) << logText();
    EXPECT_EQ(stored(QStringLiteral("102")).value("meta").toObject().value("title").toString(),
              QStringLiteral("Shopping list home"));
}

// Typed at a person's pace at the end of the note's last line (no line feed after it) while the
// other device puts "NOTE: " before that line and saves: the merged version holds both sides in
// a conflict block, and every key, also those typed after it came in, lands where the user types,
// inside the user's side. Ctrl+S then asks before it writes the blocks, and so does leaving.
TEST_F(RemoteConflictTest, KeysTypedOnALineChangedElsewhereStayInTheUsersSideAndTheSaveAsks)
{
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    const QString lines = QStringLiteral("- [ ] Milk\n- [x] Bread\n");
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesNote(lines + QStringLiteral("- [ ] Coffee")));
    ASSERT_EQ(storedVersion(QStringLiteral("102")), 2);
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    ASSERT_TRUE(mvtest::runUntil([&] { return form->formVM()->content() == lines + QStringLiteral("- [ ] Coffee"); },
                                 kHangBoundMs)) << form->formVM()->content().toStdString();
    auto* web = form->editor()->findChild<QWebEngineView*>();
    ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs));
    key(Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs));

    // Typed steadily from before the other device saves until well after its version came in;
    // the first keys have reached the editor's text when it saves, so that the line is changed on
    // both sides.
    ASSERT_NO_FATAL_FAILURE(typeIntoPage(form, QStringLiteral(" bea")));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesNote(lines + QStringLiteral("NOTE: - [ ] Coffee")));
    const QString stream = QStringLiteral("ns from the market and some milk for the week, ");
    const auto arrived = [&] { return form->formVM()->content().contains(QStringLiteral("<<<<<<< LOCAL")); };
    int afterArrival = 0;
    const QString typed = QStringLiteral(" bea") + typeOnUntil(stream, arrived, 12, afterArrival);
    ASSERT_GE(afterArrival, 12) << "the other device's version never came in: " << logText();

    const QString expected = lines + QStringLiteral("<<<<<<< LOCAL\n- [ ] Coffee") + typed
                             + QStringLiteral("\n=======\nNOTE: - [ ] Coffee\n>>>>>>> REMOTE");
    ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content().size() >= expected.size(); }, kHangBoundMs))
        << form->formVM()->content().toStdString();
    EXPECT_EQ(form->formVM()->content(), expected);
    ASSERT_EQ(storedVersion(QStringLiteral("102")), 3);

    // Ctrl+S in the editor asks; Cancel writes nothing.
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return question("conflictBlocksQuestion") != nullptr; }, kHangBoundMs))
        << "saved without a word: v" << storedVersion(QStringLiteral("102"));
    ASSERT_NO_FATAL_FAILURE(answer(question("conflictBlocksQuestion"), "cancelButton"));
    ASSERT_TRUE(mvtest::runUntil([&] { return question("conflictBlocksQuestion") == nullptr; }, kHangBoundMs));
    EXPECT_EQ(storedVersion(QStringLiteral("102")), 3);

    // Leaving asks too, and its Save asks about the blocks before it writes them.
    form = qobject_cast<NoteFormView*>(noteContent());
    ASSERT_TRUE(form);
    // The window is active again once its question went, as a window manager makes it.
    app->window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->window(), kHangBoundMs));
    ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs));
    key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return closeQuestion() != nullptr; }, kHangBoundMs)) << "left without a word";
    ASSERT_NO_FATAL_FAILURE(answer(closeQuestion(), "saveButton"));
    ASSERT_TRUE(mvtest::runUntil([&] { return question("conflictBlocksQuestion") != nullptr; }, kHangBoundMs))
        << "saved without a word: v" << storedVersion(QStringLiteral("102"));
    ASSERT_NO_FATAL_FAILURE(answer(question("conflictBlocksQuestion"), "cancelButton"));
    EXPECT_EQ(storedVersion(QStringLiteral("102")), 3);
    EXPECT_TRUE(qobject_cast<NoteFormView*>(noteContent())) << "the editor went with the blocks unsaved";
}

// The password's notes typed on here at a person's pace while the other device changes the same
// line and saves (pushed): the notes field keeps the user's text, every key where it was typed and
// no conflict markers, and a strip under it holds the other device's notes with the choice, as for
// the password. A save waits for the choice and says so; "Keep Mine" then saves the user's notes.
TEST_F(RemoteConflictTest, APasswordsNotesChangedOnBothDevicesAreOfferedLikeItsOtherFields)
{
    PswdFormV* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPswdEditor(QStringLiteral("202"), form));
    auto* notes = form->findChild<QPlainTextEdit*>(QStringLiteral("pswdNotesField"));
    ASSERT_TRUE(notes);
    ASSERT_EQ(form->formVM()->notes(), QStringLiteral("Demo only"));
    click(notes);
    key(Qt::Key_End, Qt::ControlModifier);

    // The first keys are in the field when the other device saves.
    typeKeys(QStringLiteral(" he"));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWrites(QStringLiteral("202"),
                                              {{"body", QJsonObject{{"username", "demo"}, {"password", "Tr0ub4dor&3"},
                                                                    {"note", "Demo only there"}}}},
                                              true));
    const QString stream = QStringLiteral("re, for the branch in town; ");
    const auto arrived = [&] {
        auto* f = qobject_cast<PswdFormV*>(pswdContent());
        return f && f->formVM()->editedPswd() && f->formVM()->editedPswd()->item.version == 2;
    };
    int afterArrival = 0;
    const QString typed = QStringLiteral(" he") + typeOnUntil(stream, arrived, 8, afterArrival);
    ASSERT_GE(afterArrival, 8) << "the other device's version never came in: " << logText();
    form = qobject_cast<PswdFormV*>(pswdContent());
    notes = form->findChild<QPlainTextEdit*>(QStringLiteral("pswdNotesField"));
    const QString mine = QStringLiteral("Demo only") + typed;
    EXPECT_EQ(form->formVM()->notes(), mine);
    EXPECT_EQ(notes->toPlainText(), mine);
    auto* choice = form->findChild<QWidget*>(QStringLiteral("pswdNotesChoice"));
    ASSERT_TRUE(choice && choice->isVisible()) << "nothing marks the notes as changed on both devices";
    EXPECT_TRUE(visibleTexts(choice).contains(QStringLiteral("Demo only there"))) << visibleTexts(choice).toStdString();

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return !form->formVM()->isSaving(); }, kHangBoundMs));
    const QString refusal = QStringLiteral("Choose which notes to keep before saving");
    EXPECT_EQ(bannerText(refusal), std::optional<QString>(refusal)) << logText();
    EXPECT_EQ(storedVersion(QStringLiteral("202")), 2);

    auto* keep = visibleButton(choice, "pswdKeepMineButton");
    ASSERT_TRUE(keep);
    click(keep);
    EXPECT_FALSE(choice->isVisible());
    click(notes);
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion(QStringLiteral("202")) == 3; }, kHangBoundMs)) << logText();
    // Saved without the spaces it ends with, as every save trims them.
    EXPECT_EQ(stored(QStringLiteral("202")).value("body").toObject().value("note").toString(), mine.trimmed());
}
