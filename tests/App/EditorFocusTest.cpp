// Keyboard focus in the editors of the real main window: keys go to the window the way the
// window system delivers them, and the toolkit's focus routing alone decides where they land.

#include "App/AppDelegate.h"
#include "App/AppWiring.h"
#include "App/ClipboardMgr.h"
#include "App/ConnectionIndicator.h"
#include "App/MainWindowView.h"
#include "App/MirvantaApp.h"
#include "App/WebEngineCheck.h"
#include "App/WebEngineTrial.h"
#include "Notes/NotesVM.h"
#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Notes/Markdown/MdToolbar.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NotesView.h"
#include "Passwords/Editor/PswdFormV.h"
#include "Settings/SettingsView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/SheetEditVM.h"
#include "Support/TixViews.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagsSettingsView.h"
#include "Passwords/Screens/PswdsV.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabView.h"

#include "ChromeFixture.h"
#include "WebWait.h"
#include "Platform/KeyMap.h"
#include "Passwords/Screens/PswdGroupList.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <QWebEngineView>

#include <memory>

using namespace apptest;

namespace {

// Shows the real main window, sends it synthetic keys and clicks, and checks in the forms and
// their view models where the typed text ended up. SetUp builds and activates the window over
// signed-in state, and the tests reach the screens through `main`. Keys go to the window's native
// handle while clicks go to a chosen widget, so a click sets the focus and the keys after it prove
// where it went. The note body is a web page that answers asynchronously, so its tests poll for
// readiness, focus and content. Tags, the engine override and the shared trial outlive a window,
// so tests that set them put them back.
class EditorFocusTest : public SignedInTest {
protected:
    // The state is wired and the list response is served before the window is built. The window
    // must also be active before a test starts, because QApplication::focusWidget() gives nothing
    // while no window of the application is active.
    void SetUp() override
    {
        SignedInTest::SetUp();
        AppWiring::install(state);
        MainWindowView::Options o;
        o.listFetch = list.fetch();
        serveWindowList();
        window = std::make_unique<MirvantaWindow>(state, delegate, indicator, o);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        main = window->contentView()->mainWindowView();
        mvtest::processEvents();
    }
    void TearDown() override
    {
        // The window was built over the state, the delegate and the indicator, so it goes first,
        // while they all still exist. From here on `main` dangles.
        window.reset();
        SignedInTest::TearDown();
    }
    // Text typed into the window through the window system, one key press and release per
    // character; the focused widget of the window receives them.
    void type(const QString& text)
    {
        // One Latin-1 character per key click: a character outside Latin-1 turns into 0, so test
        // text has to stay within that range. An empty string sends no key and only lets pending
        // events run.
        for (QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
        mvtest::processEvents();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(window->windowHandle(), k, mods);
        mvtest::processEvents();
    }
    // A click where the user clicks: a text view's press lands on its viewport.
    void click(QWidget* w)
    {
        // `w` must not be null, since its rect is read below. In a scroll area the viewport is the
        // child that receives mouse events, so a press sent to the outer widget would not act as a
        // click in the text.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) w = area->viewport();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        mvtest::processEvents();
    }
    // Used in failure messages: the runtime class and object name of the focused widget, or
    // "nothing", which usually points to a window that is not active rather than to a wrong field.
    QString focusName() const
    {
        QWidget* f = QApplication::focusWidget();
        return f ? QString::fromLatin1(f->metaObject()->className()) + QLatin1Char(' ') + f->objectName()
                 : QStringLiteral("nothing");
    }
    // Goes through the visible button, as a user would, and picks up the form from the left pane.
    // The result is null when something other than a password form opened there, so callers assert
    // it before use.
    PswdFormV* newPswdForm()
    {
        main->viewModel().selectSection(MenuItem::passwords);
        mvtest::processEvents();
        click(main->passwordsScreen()->newPswdButton());
        return qobject_cast<PswdFormV*>(main->passwordsScreen()->detailArea()->pane(PaneId::left)->content());
    }

    // Declaration order matters here: `clipboard` is constructed from `board`, and `delegate` from
    // `clipboard`, so each has to come after what it is given.
    FakeBoard board;
    ClipboardMgr clipboard{board};
    AppDelegate delegate{state, clipboard};
    ConnectionIndicator indicator;
    std::unique_ptr<MirvantaWindow> window;
    // Borrowed from `window`: set at the end of SetUp and valid only until TearDown resets the
    // window.
    MainWindowView* main = nullptr;
};

// Return has to lead from title to address to user name to password. The strings all differ, so a
// key that lands one field off shows up as one value too long and another one missing text.
TEST_F(EditorFocusTest, EveryFieldOfANewPasswordTakesWhatIsTyped)
{
    PswdFormV* form = newPswdForm();
    ASSERT_TRUE(form);
    // A click in the title, then Return from field to field, then a click in the notes.
    click(form->titleField());
    type(QStringLiteral("Mail"));
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Mail")) << "focus on " << focusName().toStdString();
    key(Qt::Key_Return);
    type(QStringLiteral("mail.example.com"));
    key(Qt::Key_Return);
    type(QStringLiteral("ada"));
    key(Qt::Key_Return);
    type(QStringLiteral("s3cret"));
    click(form->notesField());
    type(QStringLiteral("hello"));
    EXPECT_EQ(form->formVM()->url(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(form->formVM()->username(), QStringLiteral("ada"));
    EXPECT_EQ(form->formVM()->password(), QStringLiteral("s3cret"));
    EXPECT_EQ(form->formVM()->notes(), QStringLiteral("hello"));

    // Shift+Tab and a click go back to an earlier field; End then typing appends there.
    click(form->usernameField());
    // The click lands in the middle of the field, and where that puts the caret depends on the
    // text's width. End makes the result certain: "ada" becomes "adax".
    key(Qt::Key_End);
    type(QStringLiteral("x"));
    EXPECT_EQ(form->formVM()->username(), QStringLiteral("adax"));
    click(form->urlField());
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(form->titleField()->hasFocus()) << focusName().toStdString();
    // Without this the typed "box" would replace the selection and the title would read "box"
    // instead of "Mailbox".
    key(Qt::Key_End);  // tabbing in selects the whole text
    type(QStringLiteral("box"));
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Mailbox"));
    EXPECT_TRUE(form->saveButton()->isEnabled());
}

// The title is clicked once, at the start. Everything typed later relies on focus and caret
// surviving the other clicks: "Ma", then "il" after the reveal button, then "box" after the
// cancelled question, giving "Mailbox".
TEST_F(EditorFocusTest, AClickThatTakesNoFocusOrACancelledQuestionLeavesTheKeyboard)
{
    PswdFormV* form = newPswdForm();
    ASSERT_TRUE(form);
    click(form->titleField());
    type(QStringLiteral("Ma"));
    // The reveal button takes no focus; the pane's empty footer neither.
    click(form->revealButton());
    type(QStringLiteral("il"));
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Mail")) << "focus on " << focusName().toStdString();

    // Back with unsaved changes asks; Cancel leaves the editor with the keyboard.
    click(form->backButton());
    QMessageBox* question = form->closeQuestion();
    ASSERT_TRUE(question);
    QAbstractButton* cancel = nullptr;
    // The button is found by its role, not by its label, so the test does not depend on the
    // wording of the question.
    for (QAbstractButton* b : question->buttons())
        if (question->buttonRole(b) == QMessageBox::RejectRole) cancel = b;
    ASSERT_TRUE(cancel);
    click(cancel);
    // closeQuestion() is null once the question is gone. Typing before that could still send keys
    // while the dialog holds the focus.
    ASSERT_TRUE(mvtest::runUntil([&] { return !form->closeQuestion(); }, 2000));
    // The window system hands the keyboard back to the window the question sat on.
    QApplication::setActiveWindow(window.get());
    type(QStringLiteral("box"));
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Mailbox")) << "focus on " << focusName().toStdString();
}

TEST_F(EditorFocusTest, TheNoteEditorsTitleAndBodyEachTakeTheirOwnKeys)
{
    click(main->notesScreen()->newNoteButton());
    auto* form = qobject_cast<NoteFormView*>(main->notesScreen()->detailArea()->pane(PaneId::left)->content());
    ASSERT_TRUE(form);
    // The page loads asynchronously and the spy counts only signals emitted after it is attached,
    // so it is attached as soon as the form is at hand. An earlier editorReady would be missed and
    // the wait would run out.
    QSignalSpy ready(form->editor(), &CodeMirrorEditor::editorReady);
    ASSERT_TRUE(waitOnLoop([&] { return ready.count() > 0; })) << "the editor page did not load";
    auto* web = form->editor()->findChild<QWebEngineView*>();
    // A web view passes its input on to its focus proxy, so that inner widget is the one to click,
    // not the view itself.
    QWidget* body = web->focusProxy();
    ASSERT_TRUE(body);

    click(form->titleField());
    type(QStringLiteral("Groceries"));
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Groceries")) << "focus on " << focusName().toStdString();

    // Into the body and back: each click takes the keys with it.
    click(body);
    // Qt's focus can be on the web view before the page's own editor has it. Typing earlier could
    // lose the first letters.
    ASSERT_TRUE(waitForPageEditorFocus(web)) << "focus on " << focusName().toStdString();
    type(QStringLiteral("Milk"));
    // Typed text travels through the page and back to the view model, so the content is polled.
    // The title, by contrast, can be compared directly after typing.
    EXPECT_TRUE(waitOnLoop([&] { return form->formVM()->content() == QStringLiteral("Milk"); }))
        << form->formVM()->content().toStdString() << ", focus on " << focusName().toStdString();
    click(form->titleField());
    key(Qt::Key_End);
    type(QStringLiteral("List"));
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("GroceriesList")) << "focus on " << focusName().toStdString();
    // The body must still hold just "Milk": none of the letters of "List" may have reached it.
    EXPECT_EQ(form->formVM()->content(), QStringLiteral("Milk"));
    EXPECT_TRUE(form->saveButton()->isEnabled());

    // A toolbar button formats the body and leaves the keyboard in it.
    click(body);
    ASSERT_TRUE(waitForPageEditorFocus(web)) << "focus on " << focusName().toStdString();
    key(Qt::Key_End, Qt::ControlModifier);
    // Keys and the toolbar's command reach the page by separate channels: a key typed after
    // Ctrl+End comes back only once the page has moved its caret, before Bold is clicked.
    type(QStringLiteral("x"));
    ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content() == QStringLiteral("Milkx"); }));
    // Takes the probe letter out again and waits for the page to report it, so Bold starts from
    // exactly "Milk" with the caret at its end.
    key(Qt::Key_Backspace);
    ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content() == QStringLiteral("Milk"); }));
    // With nothing selected, Bold inserts an empty pair of markers and leaves the caret between
    // them: "Milk" becomes "Milk****", and the "b" typed next lands inside as "Milk**b**". Had the
    // button kept the focus, the "b" would not arrive.
    click(form->toolbar()->button(QStringLiteral("bold")));
    ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content() == QStringLiteral("Milk****"); }))
        << form->formVM()->content().toStdString();
    type(QStringLiteral("b"));
    EXPECT_TRUE(waitOnLoop([&] { return form->formVM()->content() == QStringLiteral("Milk**b**"); }))
        << form->formVM()->content().toStdString() << ", focus on " << focusName().toStdString();
}

// From a new note's title, one Tab or Return goes on to the body: what is typed next is the body's.
TEST_F(EditorFocusTest, TabOrReturnInANewNotesTitleGoesOnToTheBody)
{
    // Qt reports the main Return key and the keypad's Enter as different key codes, so both
    // appear. The empty titles check that the move to the body does not depend on something having
    // been typed.
    const struct {
        const char* what;
        Qt::Key key;
        const char* title;  // typed before the key
    } cases[] = {{"Tab at once", Qt::Key_Tab, ""},
                 {"Tab after the title", Qt::Key_Tab, "Errands"},
                 {"Return after the title", Qt::Key_Return, "Errands"},
                 {"Enter at once", Qt::Key_Enter, ""}};
    for (const auto& c : cases) {
        click(main->notesScreen()->newNoteButton());
        auto* form = qobject_cast<NoteFormView*>(main->notesScreen()->detailArea()->pane(PaneId::left)->content());
        ASSERT_TRUE(form) << c.what;
        QSignalSpy ready(form->editor(), &CodeMirrorEditor::editorReady);
        ASSERT_TRUE(waitOnLoop([&] { return ready.count() > 0; })) << "the editor page did not load";
        auto* web = form->editor()->findChild<QWebEngineView*>();

        // The new note starts in its title.
        EXPECT_TRUE(form->titleField()->hasFocus()) << c.what << ": focus on " << focusName().toStdString();
        type(QString::fromLatin1(c.title));
        key(c.key);
        ASSERT_TRUE(waitForPageEditorFocus(web)) << c.what << ": focus on " << focusName().toStdString();
        type(QStringLiteral("Post"));
        EXPECT_TRUE(waitOnLoop([&] { return form->formVM()->content() == QStringLiteral("Post"); }))
            << c.what << ": body \"" << form->formVM()->content().toStdString() << "\", focus on " << focusName().toStdString();
        // The title must be unchanged, which shows that the key moved the focus without adding to
        // the text and that no letter of "Post" went to the title.
        EXPECT_EQ(form->formVM()->title(), QString::fromLatin1(c.title)) << c.what;

        // Closed unsaved: the next case starts from a new note again.
        click(form->backButton());
        // A question appears only if the form asks about unsaved changes, so its absence is
        // accepted. The button with the destructive role is the one that discards them.
        if (QMessageBox* question = form->closeQuestion()) {
            for (QAbstractButton* b : question->buttons())
                if (question->buttonRole(b) == QMessageBox::DestructiveRole) click(b);
        }
        // The tab has to be gone before the next round, or the left pane could still hold this
        // round's form when the next one is looked up.
        ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().lists().tabs(PaneId::left).isEmpty(); }, 2000)) << c.what;
        QApplication::setActiveWindow(window.get());
    }
}

TEST_F(EditorFocusTest, TagFilterChordsToggleTheFilterOutsideTextFields)
{
    // The tag list is shared beyond this window, which is why the test empties it again at its
    // end.
    TagsMgr& tags = TagsMgr::shared();
    main->viewModel().selectSection(MenuItem::passwords);
    mvtest::processEvents();  // the section reloads the tag list as it shows
    tags.setTags({Tag{"t1", "Home", "blue", 0}, Tag{"t2", "Work", "green", 1}, Tag{"t3", "Bank", "red", 2}});
    // Asked of KeyMap rather than written as Qt::ControlModifier, because on macOS Qt uses that
    // name for the Command key.
    const Qt::KeyboardModifiers control = KeyMap::platformModifiers(KeyMap::Control);
    PswdsV* screen = main->passwordsScreen();
    // Puts the focus on a widget that is not a text field, where the chords are meant to act on
    // the filter.
    screen->list()->setFocus();

    // The digit is a position in the list counted from one, so 3 picks the third tag, "t3".
    // Pressing it twice sets the filter and then clears it.
    key(Qt::Key_3, control);
    EXPECT_EQ(tags.activeFilter(), std::optional<QString>(QStringLiteral("t3")));
    key(Qt::Key_3, control);  // the same tag again clears it
    EXPECT_FALSE(tags.activeFilter());
    key(Qt::Key_2, control);
    EXPECT_EQ(tags.activeFilter(), std::optional<QString>(QStringLiteral("t2")));
    // Only three tags exist, so 7 matches none. The filter is still "t2" from the step before, so
    // the check proves that it was cleared and not just left empty.
    key(Qt::Key_7, control);  // beyond the tags: cleared
    EXPECT_FALSE(tags.activeFilter());

    // In the list's search field the chord belongs to the field.
    click(screen->searchField());
    // No filter is active at this point, so a chord that got past the search field would show up
    // as "t1".
    key(Qt::Key_1, control);
    EXPECT_FALSE(tags.activeFilter());
    tags.setTags({});
}

// judge() works on the facts it is handed, so these cases need neither root rights nor a changed
// environment, and no window.
TEST(WebEngineCheck, SetUpsThatWouldEndTheProcessAreRecognised)
{
    using WebEngineCheck::Facts;
    const auto facts = [](bool root, bool envOff, const char* flags, QStringList args, bool helper) {
        Facts f;
        f.runsAsRoot = root;
        f.sandboxDisabledByEnv = envOff;
        f.chromiumFlags = QString::fromLatin1(flags);
        f.arguments = std::move(args);
        f.helperFound = helper;
        return f;
    };
    // Two things make a setup unusable: a missing helper, or running as root with the sandbox
    // still on. Any one of the three ways to turn the sandbox off is enough for root. The flag has
    // to match as a whole word: "--no-sandboxing" begins with "--no-sandbox" but must not count.
    const struct {
        const char* what;
        Facts facts;
        bool usable;
    } cases[] = {
        {"a normal user", facts(false, false, "", {}, true), true},
        {"root with the sandbox on", facts(true, false, "", {}, true), false},
        {"root, sandbox off by the environment", facts(true, true, "", {}, true), true},
        {"root, sandbox off by the engine's flags", facts(true, false, "--disable-gpu --no-sandbox", {}, true), true},
        {"root, sandbox off by an argument", facts(true, false, "", {"mirvanta", "--no-sandbox"}, true), true},
        {"root, a flag that only looks alike", facts(true, false, "--no-sandboxing", {}, true), false},
        {"no helper program", facts(false, false, "", {}, false), false},
    };
    for (const auto& c : cases) {
        const WebEngineCheck::Verdict v = WebEngineCheck::judge(c.facts);
        EXPECT_EQ(v.usable, c.usable) << c.what;
        // A reason is given exactly when the verdict is unusable, so an empty reason and `usable`
        // must agree.
        EXPECT_EQ(v.reason.isEmpty(), c.usable) << c.what;
    }
}

TEST_F(EditorFocusTest, ANoteEditorThatCannotStartSaysSoAndTheRestGoesOn)
{
    // Forces the verdict whatever the machine can do. It has to be set before the note is opened,
    // and it stays in force until it is cleared at the end of the test.
    WebEngineCheck::setOverride(WebEngineCheck::Verdict{false, QStringLiteral("No engine here.")});
    click(main->notesScreen()->newNoteButton());
    QWidget* content = main->notesScreen()->detailArea()->pane(PaneId::left)->content();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->objectName(), QStringLiteral("editorUnavailable"));
    // The placeholder must not merely cover an editor: no web view may have been created
    // underneath it.
    EXPECT_FALSE(content->findChild<QWebEngineView*>());
    auto* reason = content->findChild<QLabel*>(QStringLiteral("editorUnavailableReason"));
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->text(), QStringLiteral("No engine here."));
    EXPECT_TRUE(draws(*content));
    // Its Close closes the tab; the other editors open as before.
    click(content->findChild<QPushButton*>(QStringLiteral("closeButton")));
    EXPECT_TRUE(main->notes().lists().tabs(PaneId::left).isEmpty());
    PswdFormV* form = newPswdForm();
    ASSERT_TRUE(form);
    click(form->titleField());
    type(QStringLiteral("Still"));
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Still"));
    WebEngineCheck::setOverride(std::nullopt);
}

TEST_F(EditorFocusTest, TheFirstNoteEditorWaitsForTheEnginesTrialStartAndFollowsItsAnswer)
{
    // The child stands in for the engine's trial start: one that loads, one that crashes.
    const struct {
        // In the crash case the shell sends SIGSEGV to itself, since $$ is its own process id, so
        // the child ends by a signal and not with an exit code. "exit 0" is a normal, successful
        // end.
        const char* what;
        const char* child;
        bool opens;
    } cases[] = {
        {"the engine crashes as it starts", "kill -SEGV $$", false},
        {"the engine starts", "exit 0", true},
    };
    for (const auto& c : cases) {
        // A new trial per case, so each starts without an answer. It is declared before the guard
        // below, and locals are destroyed in reverse order, so the shared pointer is cleared
        // before the trial goes away.
        WebEngineTrial trial;
        trial.setChild({QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(c.child)},
                        QProcessEnvironment::systemEnvironment()});
        WebEngineTrial::setShared(&trial);
        // Put back on every way out, a failed assertion's too: the trial dies with this scope.
        const std::unique_ptr<void, void (*)(void*)> unshare(&trial, [](void*) { WebEngineTrial::setShared(nullptr); });
        // Needed for the second round, because the crash case ends on the passwords section.
        main->viewModel().selectSection(MenuItem::notes);
        mvtest::processEvents();
        click(main->notesScreen()->newNoteButton());
        DetailTabView* pane = main->notesScreen()->detailArea()->pane(PaneId::left);
        ASSERT_TRUE(pane->content()) << c.what;
        // The click must not block on the child: until the answer is in, the tab shows a waiting
        // placeholder without a web view.
        EXPECT_EQ(pane->content()->objectName(), QStringLiteral("editorStarting")) << c.what;
        EXPECT_FALSE(pane->content()->findChild<QWebEngineView*>()) << c.what;
        EXPECT_TRUE(draws(*pane->content())) << c.what;
        // Two separate waits, so a failure tells whether the child never answered or the pane
        // never acted on the answer. The pane replaces its content, so content() is read afresh
        // each time instead of being kept in a variable.
        ASSERT_TRUE(waitOnLoop([&] { return trial.state() == WebEngineTrial::State::answered; }, 10'000)) << c.what;
        ASSERT_TRUE(waitOnLoop([&] { return pane->content() && pane->content()->objectName() != QStringLiteral("editorStarting"); }, 5'000))
            << c.what;
        if (c.opens) {
            auto* form = qobject_cast<NoteFormView*>(pane->content());
            ASSERT_TRUE(form) << c.what;
            click(form->titleField());
            type(QStringLiteral("Ready"));
            EXPECT_EQ(form->formVM()->title(), QStringLiteral("Ready")) << c.what;
        } else {
            EXPECT_EQ(pane->content()->objectName(), QStringLiteral("editorUnavailable")) << c.what;
            EXPECT_FALSE(pane->content()->findChild<QWebEngineView*>()) << c.what;
            auto* reason = pane->content()->findChild<QLabel*>(QStringLiteral("editorUnavailableReason"));
            ASSERT_TRUE(reason) << c.what;
            // The text shown must be the trial's own reason, not a general message. answer() can
            // be dereferenced here because the wait above saw the trial in its answered state.
            EXPECT_EQ(reason->text(), trial.answer()->reason) << c.what;
            click(pane->content()->findChild<QPushButton*>(QStringLiteral("closeButton")));
            EXPECT_TRUE(main->notes().lists().tabs(PaneId::left).isEmpty()) << c.what;
            // The rest of the client goes on.
            PswdFormV* form = newPswdForm();
            ASSERT_TRUE(form) << c.what;
            click(form->titleField());
            type(QStringLiteral("Still"));
            EXPECT_EQ(form->formVM()->title(), QStringLiteral("Still")) << c.what;
        }
    }
}

TEST_F(EditorFocusTest, SheetTagAndTicketFieldsTakeWhatIsTypedIntoThem)
{
    // A new spreadsheet: its title, then the formula bar of a chosen cell.
    click(main->notesScreen()->newSheetButton());
    auto* sheet = qobject_cast<SheetFormView*>(main->notesScreen()->detailArea()->pane(PaneId::left)->content());
    ASSERT_TRUE(sheet);
    click(sheet->titleField());
    type(QStringLiteral("Budget"));
    EXPECT_EQ(sheet->formVM()->title(), QStringLiteral("Budget")) << "focus on " << focusName().toStdString();
    // Cell (0, 0) is A1. It is chosen through the view model, so the focus has to come from the
    // click on the formula bar that follows.
    sheet->formVM()->selectCell(0, 0, false);
    mvtest::processEvents();
    click(sheet->valueField());
    type(QStringLiteral("12"));
    EXPECT_EQ(sheet->valueField()->text(), QStringLiteral("12")) << "focus on " << focusName().toStdString();
    key(Qt::Key_Return);
    // Return commits the entry and may move the selection, so A1 is selected again. The check then
    // reads what the sheet stored, not what the field still displays.
    sheet->formVM()->selectCell(0, 0, false);
    EXPECT_EQ(sheet->formVM()->edit().selectedCellText(), QStringLiteral("12"));

    // A tag's name on the Tags screen.
    main->viewModel().selectSection(MenuItem::tags);
    mvtest::processEvents();  // the screen reloads the tag list as it shows
    TagsMgr::shared().setTags({Tag{"t1", "Home", "blue", 0}});
    mvtest::processEvents();
    // findChild looks only at descendants, never at the object itself, so the case where the
    // screen is itself the tags view is tried separately.
    auto* tags = main->screen(ContentScreen::tags)->findChild<TagsSettingsView*>();
    if (!tags) tags = qobject_cast<TagsSettingsView*>(main->screen(ContentScreen::tags));
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->rows().size(), 1);
    QLineEdit* name = tags->rows().first()->nameField();
    click(name);
    key(Qt::Key_End);
    type(QStringLiteral("work"));
    EXPECT_EQ(name->text(), QStringLiteral("Homework")) << "focus on " << focusName().toStdString();
    TagsMgr::shared().setTags({});

    // A new ticket's title and description in Settings > Feedback.
    main->viewModel().selectSection(MenuItem::settings);
    mvtest::processEvents();
    SettingsView* settings = main->settingsView();
    click(settings->menuButton(SettingsMenu::feedback));
    auto* tickets = settings->page(SettingsMenu::feedback)->findChild<TixInlineV*>();
    ASSERT_TRUE(tickets);
    // With no tickets yet, an empty-state button may be showing in place of the usual one, so the
    // visible one is clicked. The cast gives both branches of the conditional a common pointer
    // type.
    click(tickets->emptyNewButton() && tickets->emptyNewButton()->isVisible() ? static_cast<QWidget*>(tickets->emptyNewButton())
                                                                               : tickets->newButton());
    ASSERT_TRUE(tickets->form());
    click(tickets->form()->titleField());
    type(QStringLiteral("Crash"));
    click(tickets->form()->description());
    type(QStringLiteral("On save"));
    // Both fields are compared only after both were typed into, so letters of "On save" that
    // strayed into the title would show here.
    EXPECT_EQ(tickets->form()->titleField()->text(), QStringLiteral("Crash")) << "focus on " << focusName().toStdString();
    EXPECT_EQ(tickets->form()->description()->toPlainText(), QStringLiteral("On save"));
}

}  // namespace
