// The password editor's widgets offscreen: the demo vault's password edited through the keys
// and saved with the key map's chord until the Safe decrypts the new version, the field rows with
// their buttons, focus chain and accessible names, the generator sheet, the close question and
// the pane focus that gates the chords. Each screen is rendered in both palettes.

#include "PswdEditorFixture.h"

#include "Passwords/Editor/PswdChoiceBarV.h"
#include "Passwords/Editor/PswdEditorKeys.h"
#include "Passwords/Editor/PswdEditorScreens.h"
#include "Passwords/Editor/PswdFormV.h"
#include "Passwords/Editor/PswdGeneratorView.h"
#include "SecretCopyProbe.h"
#include "WidgetChecks.h"
#include "Passwords/Editor/PswdEditorIcons.h"
#include "Passwords/Editor/PswdStrengthIndicator.h"
#include "Platform/KeyMap.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"
#include "Tags/Views/TagPickerView.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextCursor>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace pswdeditortest {
namespace {

QPalette pswdLightPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

QPalette pswdDarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return p;
}

// The widget drew more than one flat colour.
bool drawsSomething(QWidget& w)
{
    const QImage img = w.grab().toImage();
    if (img.isNull() || img.width() < 10 || img.height() < 10) return false;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (img.pixel(x, y) != first) return true;
    return false;
}

QString accessibleText(QObject* o, QAccessible::Text t)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(t) : QString();
}

class PswdFormVTest : public PswdEditorFixture {
protected:
    void TearDown() override
    {
        view.reset();
        // The caret and scroll memory of one test's tabs is no later test's.
        DetailViewportStore::shared().reset();
        PswdEditorScreens::unregisterFactories();
        TagsMgr::shared().setTags({});
        PswdEditorFixture::TearDown();
    }
    // The editor a pane builds for the tab through the registered factory, on screen.
    void showTab(const DetailTabType& tab, PaneId pane = PaneId::left)
    {
        PswdEditorScreens::registerFactories(drafts.get());
        DetailContentContext c(tab);
        c.paneId = pane;
        c.detailTabId = tab.id();
        c.pswdsVM = vm.get();
        c.onDismiss = [this] { ++dismissed; };
        c.onSavedAndClose = [this](const DetailTabType& t) { savedAndClosed << t; };
        view.reset(qobject_cast<PswdFormV*>(DetailScreens::make(c)));
        ASSERT_TRUE(view) << "no editor for the tab";
        view->resize(700, 760);
        view->show();
        QApplication::setActiveWindow(view.get());
        QTest::qWait(0);
    }
    void showEdit(const QString& id)
    {
        const PswdData d = openInTab(id);
        vm->switchTabToEdit(id, d);
        showTab(DetailTabType::editPswd(d));
    }
    void showNew(const QString& uuid = QStringLiteral("W1"))
    {
        NewTabState s = NewTabState::fresh();
        s.uuid = uuid;
        DetailTabList tabs = vm->lists().tabs(PaneId::left);
        tabs << DetailTabType::newPswd(s);
        vm->lists().setTabs(PaneId::left, tabs);
        showTab(DetailTabType::newPswd(s));
    }
    // A named chord of the key map, pressed where the focus is.
    void press(std::string_view id)
    {
        const QKeySequence seq = KeyMap::sequence(id);
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : view.get(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
    }
    void type(QWidget* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    std::unique_ptr<PswdFormV> view;
};

}  // namespace

TEST_F(PswdFormVTest, TheDemoPasswordEditedInTheWidgetsIsWhatTheSafeDecrypts)
{
    // As the stand-in runs with "--safe auto-approve --demo-vault": the demo passwords, and a
    // phone that approves every release on its own (the answer waits for the client's next
    // request, so the virtual clock needs no real delay).
    put({pswdSpec("202", "Example bank", "https://bank.example.org", "demo", "Tr0ub4dor&3", "Demo only")});
    load();
    safeMode("auto", "poll");
    TagsMgr::shared().setTags({Tag{"t1", "Work", "blue", 0}, Tag{"t2", "Home", "green", 1}});
    showEdit(QStringLiteral("201"));
    EXPECT_EQ(view->titleField()->text(), QStringLiteral("Example mail"));
    EXPECT_EQ(view->usernameField()->text(), QStringLiteral("demo@example.com"));
    EXPECT_EQ(view->pswdField()->text(), QStringLiteral("correct-horse-battery"));
    EXPECT_EQ(view->pswdField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view->versionLabel()->text(), QStringLiteral("v1"));
    EXPECT_FALSE(view->saveButton()->isDefault()) << "no changes yet";

    type(view->usernameField(), QStringLiteral(".new"));
    view->pswdField()->selectAll();
    type(view->pswdField(), QStringLiteral("Br4nd-new!pass"));
    type(view->notesField(), QStringLiteral("rotated"));
    ASSERT_EQ(view->tagPicker()->chips().size(), 2);
    view->tagPicker()->chips()[1]->click();
    EXPECT_TRUE(view->saveButton()->isDefault());
    EXPECT_TRUE(vm->editingHasChanges(QStringLiteral("201")));

    for (const QPalette& p : {pswdLightPalette(), pswdDarkPalette()}) {
        view->setPalette(p);
        EXPECT_TRUE(drawsSomething(*view));
    }

    // The save first reads the server's copy without asking for the key; the stand-in's
    // auto-approving Safe holds even that read for approval, which the save never waits for, so
    // the read is answered at once here.
    safeMode("reply");
    view->titleField()->setFocus();
    press("editor.save");
    ASSERT_TRUE(view->formVM()->isSaving());
    EXPECT_FALSE(view->saveButton()->isEnabled()) << "the button waits for the save";
    EXPECT_TRUE(view->backButton()->isEnabled()) << "leaving stays possible while the save travels";
    press("editor.save");
    ASSERT_TRUE(driveUntil([&] { return !view->formVM()->isSaving(); }, 2'000)) << dump();
    EXPECT_EQ(asked("file_update"), 1);
    // The stand-in's Safe opens the new version with its own keys.
    EXPECT_EQ(serverBody(QStringLiteral("201")),
              (QJsonObject{{"username", "demo@example.com.new"}, {"password", "Br4nd-new!pass"}, {"note", "rotated"}}));
    EXPECT_EQ(serverMeta(QStringLiteral("201")).value("tags").toArray(), QJsonArray{"t2"});
    EXPECT_EQ(serverVersion(QStringLiteral("201")), 2);
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::pswd) << "back to the detail";
}

TEST_F(PswdFormVTest, FieldRowsButtonsFocusChainAndAccessibleNames)
{
    showNew();
    ASSERT_TRUE(driveUntil([&] { return view->titleField()->hasFocus(); }, 0, 2'000)) << "a new password starts in the title";
    EXPECT_FALSE(view->copyUsernameButton()->isVisible());
    EXPECT_FALSE(view->copyPswdButton()->isVisible());
    EXPECT_FALSE(view->openLinkButton()->isVisible());
    EXPECT_FALSE(view->strength()->isVisible());
    EXPECT_FALSE(view->unconfirmedBanner()->isVisible());
    EXPECT_EQ(view->backButton()->accessibleName(), QStringLiteral("Close"));
    // Close and Save draw their cross and check mark beside the words, not as font glyphs.
    EXPECT_EQ(mvtest::undrawnFaces({{view->backButton(), QStringLiteral("Close")}, {view->saveButton(), QStringLiteral("Save")}})
                  .join(u'\n')
                  .toStdString(),
              "");
    EXPECT_TRUE(view->saveButton()->text().startsWith(QStringLiteral("Save"))) << view->saveButton()->text().toStdString();

    // Return walks title, website, username, password, notes.
    QTest::keyClicks(view->titleField(), QStringLiteral("Mail"));
    QTest::keyClick(view->titleField(), Qt::Key_Return);
    EXPECT_TRUE(view->urlField()->hasFocus());
    QTest::keyClicks(view->urlField(), QStringLiteral("https://www.mail.example.net/inbox"));
    EXPECT_TRUE(view->openLinkButton()->isVisible()) << "a new password's link may open as typed";
    QTest::keyClick(view->urlField(), Qt::Key_Return);
    EXPECT_TRUE(view->usernameField()->hasFocus());
    EXPECT_EQ(view->urlField()->text(), QStringLiteral("mail.example.net")) << "leaving the field keeps the host";
    EXPECT_TRUE(view->urlNote()->isVisible());
    EXPECT_TRUE(view->urlNote()->text().contains(QStringLiteral("https://www.mail.example.net/inbox")));
    QTest::keyClicks(view->usernameField(), QStringLiteral("me"));
    EXPECT_TRUE(view->copyUsernameButton()->isVisible());
    QTest::keyClick(view->usernameField(), Qt::Key_Return);
    EXPECT_TRUE(view->pswdField()->hasFocus());
    const QString secret = QStringLiteral("Sup3r!secret-991");
    QTest::keyClicks(view->pswdField(), secret);
    EXPECT_TRUE(view->strength()->isVisible());
    EXPECT_STREQ(view->strength()->rating().label, "Strong");
    QTest::keyClick(view->pswdField(), Qt::Key_Return);
    EXPECT_TRUE(view->notesField()->hasFocus());
    QTest::keyClick(view->notesField(), Qt::Key_Return);
    EXPECT_EQ(view->formVM()->notes(), QStringLiteral("\n")) << "Return in the notes is a line break";
    view->urlField()->setFocus();
    EXPECT_FALSE(view->urlNote()->isVisible()) << "entering the website again clears the note";

    // The reveal button shows and masks; the field's name and description never carry the value.
    view->revealButton()->click();
    EXPECT_EQ(view->pswdField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(view->revealButton()->toolTip(), QStringLiteral("Hide"));
    view->revealButton()->click();
    EXPECT_EQ(view->pswdField()->echoMode(), QLineEdit::Password);
    view->revealButton()->click();
    for (QWidget* w : std::initializer_list<QWidget*>{
             view->titleField(), view->urlField(), view->usernameField(), view->pswdField(), view->notesField(),
             view->tagPicker(), view->openLinkButton(), view->copyUsernameButton(), view->copyPswdButton(),
             view->revealButton(), view->generatorButton(), view->backButton(), view->saveButton(), view->strength()}) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QString name = accessibleText(w, QAccessible::Name);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(name.contains(secret));
        EXPECT_FALSE(accessibleText(w, QAccessible::Description).contains(secret));
    }
    EXPECT_EQ(accessibleText(view->pswdField(), QAccessible::Name), QStringLiteral("Password"));

    // The copy buttons hand the values over as sensitive copies.
    view->copyPswdButton()->click();
    view->copyUsernameButton()->click();
    EXPECT_EQ(copies, (QList<QPair<QString, bool>>{{secret, true}, {"me", true}}));
    view->openLinkButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last(), QUrl(QStringLiteral("https://mail.example.net")));

    // Emptying the password hides its bars and its copy button.
    view->pswdField()->selectAll();
    QTest::keyClick(view->pswdField(), Qt::Key_Backspace);
    EXPECT_FALSE(view->strength()->isVisible());
    EXPECT_FALSE(view->copyPswdButton()->isVisible());

    for (const QPalette& p : {pswdLightPalette(), pswdDarkPalette()}) {
        view->setPalette(p);
        EXPECT_TRUE(drawsSomething(*view));
    }
}

TEST_F(PswdFormVTest, TheNotesPlaceholderIsDrawnFainterThanContent)
{
    showNew();
    auto* placeholder = view->findChild<QLabel*>(QStringLiteral("pswdNotesPlaceholder"));
    ASSERT_TRUE(placeholder);
    ASSERT_TRUE(placeholder->isVisible());
    QPalette darkPal = QApplication::style()->standardPalette();
    for (QPalette::ColorRole r : {QPalette::Window, QPalette::Base, QPalette::Button})
        darkPal.setColor(r, QColor(0x24, 0x24, 0x26));
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        darkPal.setColor(r, QColor(0xeb, 0xeb, 0xf0));
    darkPal.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    for (const QPalette& pal : {QApplication::style()->standardPalette(), darkPal}) {
        view->setPalette(pal);
        QCoreApplication::processEvents();
        const QImage img = placeholder->grab().toImage();
        // The placeholder's darkest (light) or lightest (dark) ink is not the content's colour.
        const QColor text = pal.color(QPalette::Text);
        const bool dark = text.lightness() > pal.color(QPalette::Base).lightness();
        int extreme = dark ? 0 : 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const int l = QColor(img.pixel(x, y)).lightness();
                extreme = dark ? std::max(extreme, l) : std::min(extreme, l);
            }
        EXPECT_GT(std::abs(extreme - text.lightness()), 40) << (dark ? "dark" : "light");
    }
}

TEST_F(PswdFormVTest, TheGeneratorSheetKeepsEveryControlInsideWithALongResult)
{
    // The longest result, without a place to break a line.
    PswdGeneratorView sheet([](const QString&) {}, nullptr, [](int, bool, bool, bool, bool) {
        return PswdGenerator::Result{QString(64, u'W'), std::nullopt};
    });
    sheet.show();
    QCoreApplication::processEvents();
    const QRect inside = sheet.rect();
    for (QWidget* w : sheet.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&sheet) || (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w))) continue;
        const QRect r(w->mapTo(&sheet, QPoint(0, 0)), w->size());
        EXPECT_LE(r.right(), inside.right()) << w->objectName().toStdString() << " " << w->metaObject()->className();
    }
    // An unticked class can be ticked again.
    for (QCheckBox* box : sheet.findChildren<QCheckBox*>()) {
        box->setChecked(false);
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_TRUE(box->isChecked()) << box->text().toStdString();
    }
}

TEST_F(PswdFormVTest, EveryStrengthWordStaysReadableInBothAppearances)
{
    // Light and dark windows as the appearance switch sets them; the sheet's field colour too.
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xec, 0xec, 0xec));
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Base, Qt::white);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    QWidget host;
    host.setAutoFillBackground(true);
    auto* indicator = new PswdStrengthIndicator(&host);
    host.resize(240, 40);
    indicator->setGeometry(0, 0, 240, 40);
    host.show();
    for (const QPalette& palette : {light, dark, light}) {
        host.setPalette(palette);
        for (const char* pswd : {"abc", "abcdefgh1A", "abcdefghij1A", "abcdefghij1A!"}) {
            indicator->setPswd(QString::fromLatin1(pswd));
            QCoreApplication::processEvents();
            const QStringList low = mvtest::lowContrastTexts(&host, 3.0);
            EXPECT_TRUE(low.isEmpty()) << indicator->label()->text().toStdString() << ": " << low.join(u'\n').toStdString();
        }
    }
}

TEST_F(PswdFormVTest, TheEditLinkButtonFollowsTheStoredLinkAndItsVerdict)
{
    TrustGate::shared().registry.insert(QStringLiteral("p1"), MetadataTrust::verified);
    showEdit(QStringLiteral("p1"));
    EXPECT_TRUE(view->openLinkButton()->isVisible()) << "the stored link of a verified password";
    const QSize boxWidth = view->usernameField()->size();
    type(view->urlField(), QStringLiteral("x"));
    EXPECT_FALSE(view->openLinkButton()->isVisible()) << "an edited link is not offered until saved";
    QTest::keyClick(view->urlField(), Qt::Key_Backspace);
    EXPECT_TRUE(view->openLinkButton()->isVisible());
    EXPECT_EQ(view->usernameField()->size(), boxWidth) << "the rows stay aligned";
}

TEST_F(PswdFormVTest, TheGeneratorSheetHandsOverOnePasswordAndShowsItInClear)
{
    showEdit(QStringLiteral("p1"));
    view->generatorButton()->click();
    PswdGeneratorView* sheet = view->generatorSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->isVisible());
    const QString generated = sheet->vm()->generatedPswd();
    EXPECT_EQ(generated.size(), 16);
    EXPECT_EQ(sheet->result()->text(), generated);
    EXPECT_EQ(accessibleText(sheet->result(), QAccessible::Name), QStringLiteral("Generated password"))
        << "the label's name never carries the password";
    EXPECT_TRUE(sheet->strength()->isVisible());
    EXPECT_TRUE(drawsSomething(*sheet));
    for (QWidget* w : std::initializer_list<QWidget*>{sheet->closeButton(), sheet->copyButton(), sheet->regenerateButton(),
                                                      sheet->lengthSlider(), sheet->option(0), sheet->option(1),
                                                      sheet->option(2), sheet->option(3), sheet->useButton()}) {
        const QString name = accessibleText(w, QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << w->objectName().toStdString();
        EXPECT_FALSE(name.contains(generated));
    }
    EXPECT_EQ(accessibleText(sheet->option(3), QAccessible::Name), QStringLiteral("Symbols (!@#$%...)"));

    // The generated password is copied only through the sensitive copy, whichever way.
    copies.clear();
    secretcopy::resetBoards();
    secretcopy::copyEveryWay(sheet->result());
    secretcopy::expectNoPlainCopy(generated);
    EXPECT_EQ(copies, (QList<QPair<QString, bool>>{{generated, true}, {generated, true}, {generated, true}}));
    copies.clear();

    // The slider and the class toggles draw anew; with no class the hint shows and nothing can be used.
    sheet->lengthSlider()->setValue(32);
    EXPECT_EQ(sheet->vm()->generatedPswd().size(), 32);
    EXPECT_EQ(sheet->lengthLabel()->text(), QStringLiteral("32"));
    for (int i = 0; i < 4; ++i) sheet->option(i)->click();
    EXPECT_EQ(sheet->result()->text(), QStringLiteral("Select at least one character type"));
    EXPECT_FALSE(sheet->useButton()->isEnabled());
    EXPECT_FALSE(sheet->copyButton()->isEnabled());
    EXPECT_FALSE(sheet->strength()->isVisible());
    sheet->option(2)->click();
    const QString digits = sheet->vm()->generatedPswd();
    ASSERT_EQ(digits.size(), 32);
    for (QChar c : digits) EXPECT_TRUE(c.isDigit());
    sheet->copyButton()->click();
    EXPECT_EQ(copies.last(), qMakePair(digits, true));

    sheet->useButton()->click();
    EXPECT_FALSE(view->generatorSheet());
    EXPECT_EQ(view->pswdField()->text(), digits);
    EXPECT_EQ(view->pswdField()->echoMode(), QLineEdit::Normal) << "the new password is shown";
    EXPECT_FALSE(view->formVM()->showPswdGenerator());
    // Shown in the field, it is copied only through the sensitive copy, whichever way.
    copies.clear();
    secretcopy::resetBoards();
    secretcopy::copyEveryWay(view->pswdField(), true);
    secretcopy::expectNoPlainCopy(digits);
    EXPECT_EQ(copies, (QList<QPair<QString, bool>>{{digits, true}, {digits, true}, {digits, true}}));
    // So are the notes: a password's notes are as secret as the password.
    const QString notes = QStringLiteral("PIN 4711");
    view->notesField()->setPlainText(notes);
    view->notesField()->selectAll();
    copies.clear();
    secretcopy::resetBoards();
    secretcopy::copyEveryWay(view->notesField());
    secretcopy::expectNoPlainCopy(notes);
    ASSERT_FALSE(copies.isEmpty());
    for (const auto& c : copies) EXPECT_EQ(c, qMakePair(notes, true));

    // A second sheet starts afresh; closing it changes nothing.
    view->generatorButton()->click();
    sheet = view->generatorSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->vm()->length(), 16);
    sheet->closeButton()->click();
    EXPECT_EQ(view->pswdField()->text(), digits);
}

TEST_F(PswdFormVTest, TheCloseQuestionAndThePaneFocusThatGatesTheChords)
{
    showEdit(QStringLiteral("p1"));
    type(view->usernameField(), QStringLiteral("-x"));
    ASSERT_TRUE(view->saveButton()->text().contains(KeyMap::hint("editor.save")));

    // Another pane takes the focus: no hints, and the chords do nothing here.
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(PaneId::right));
    EXPECT_FALSE(view->saveButton()->text().contains(KeyMap::hint("editor.save")));
    EXPECT_FALSE(view->backButton()->text().contains(KeyMap::hint("editor.close")));
    press("editor.save");
    press("editor.close");
    EXPECT_FALSE(view->formVM()->isSaving());
    EXPECT_FALSE(view->closeQuestion());
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(PaneId::left));

    press("editor.close");
    QMessageBox* box = view->closeQuestion();
    ASSERT_TRUE(box) << "changes ask before closing";
    EXPECT_EQ(box->informativeText(), QStringLiteral("Do you want to save changes before closing?"));
    EXPECT_TRUE(drawsSomething(*box));
    box->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    EXPECT_FALSE(view->formVM()->showCloseConfirm());
    EXPECT_TRUE(vm->hasEditTab(QStringLiteral("p1")));

    press("editor.close");
    box = view->closeQuestion();
    ASSERT_TRUE(box);
    box->findChild<QPushButton*>(QStringLiteral("dontSaveButton"))->click();
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::pswd) << "back to the detail, unsaved";
    EXPECT_EQ(asked("file_update"), 0);
}

TEST_F(PswdFormVTest, AnUnconfirmedDraftShowsTheStripUntilConfirmed)
{
    const QString key = editKey(QStringLiteral("p1"));
    drafts->stageDraft(key, {{"fileId", "p1"}, {"baseVersion", 1}, {"baseTitle", "Bank"}, {"baseUrl", "bank.example"},
                             {"baseUsername", "olive"}, {"basePassword", "hunter2"}, {"baseNotes", "first line"},
                             {"baseTags", QStringList{"t1"}}, {"title", "Bank"}, {"url", "bank.example"},
                             {"username", "drafted"}, {"password", "hunter2"}, {"notes", "first line"},
                             {"tags", QStringList{"t1"}}, {"savedAt", 1.0}});
    drafts->persistNow(key);
    showEdit(QStringLiteral("p1"));
    EXPECT_EQ(view->usernameField()->text(), QStringLiteral("drafted"));
    ASSERT_TRUE(view->unconfirmedBanner()->isVisible());
    EXPECT_TRUE(drawsSomething(*view));
    QPushButton* confirm = view->unconfirmedBanner()->findChild<QPushButton*>();
    ASSERT_TRUE(confirm);
    confirm->click();
    EXPECT_FALSE(view->unconfirmedBanner()->isVisible());
    EXPECT_EQ(storedDraft(key)->value("trustEpoch").toInt(), 2);
}

}  // namespace pswdeditortest

namespace pswdeditortest {

TEST_F(PswdFormVTest, TheFactoryBuildsEditorsOnlyForEditableTabsOfThePasswordsViewModel)
{
    PswdEditorScreens::registerFactories(drafts.get());
    const PswdData d = openInTab(QStringLiteral("p1"));
    PswdData failed = d;
    failed.item.isDecFailed = true;
    NewTabState s = NewTabState::fresh();
    struct Case {
        const char* name;
        DetailTabType tab;
        bool withVM;
        bool editor;
    };
    const Case cases[] = {
        {"edit", DetailTabType::editPswd(d), true, true},
        {"new", DetailTabType::newPswd(s), true, true},
        {"edit of an undecryptable record", DetailTabType::editPswd(failed), true, false},
        {"no passwords view model", DetailTabType::editPswd(d), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetailContentContext ctx(c.tab);
        ctx.detailTabId = c.tab.id();
        ctx.pswdsVM = c.withVM ? vm.get() : nullptr;
        std::unique_ptr<DetailTabContentV> screen(PswdEditorScreens::make(ctx, drafts.get()));
        EXPECT_EQ(qobject_cast<PswdFormV*>(screen.get()) != nullptr, c.editor);
    }
    EXPECT_TRUE(DetailScreens::hasFactory(DetailTabType::Kind::editPswd));
    EXPECT_TRUE(DetailScreens::hasFactory(DetailTabType::Kind::newPswd));

    // The notes placeholder lies over an empty editor only.
    showNew(QStringLiteral("F1"));
    QLabel* placeholder = view->findChild<QLabel*>(QStringLiteral("pswdNotesPlaceholder"));
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->text(), QStringLiteral("Notes Field"));
    type(view->notesField(), QStringLiteral("n"));
    EXPECT_FALSE(placeholder->isVisible());
    QTest::keyClick(view->notesField(), Qt::Key_Backspace);
    EXPECT_TRUE(placeholder->isVisible());
}

}  // namespace pswdeditortest

namespace pswdeditortest {

TEST_F(PswdFormVTest, ASaveRunsToItsEndWhenTheEditorGoesMeanwhile)
{
    showEdit(QStringLiteral("p1"));
    type(view->pswdField(), QStringLiteral("-rotated"));
    press("editor.save");
    ASSERT_TRUE(view->formVM()->isSaving());
    // Another tab is selected: the pane drops this screen while the save travels.
    view.reset();
    ASSERT_TRUE(driveUntil([&] { return vm->detailTabs().first().kind() == DetailTabType::Kind::pswd; }, 2'000)) << dump();
    EXPECT_EQ(serverBody(QStringLiteral("p1")).value("password").toString(), QStringLiteral("hunter2-rotated"));
    EXPECT_EQ(vm->detailTabs().first().pswdData()->item.version, 2);
    EXPECT_FALSE(vm->editingFileIds().contains(QStringLiteral("p1")));
    EXPECT_FALSE(storedDraft(editKey(QStringLiteral("p1")))) << "the saved edit's draft is gone";
}

}  // namespace pswdeditortest

// The editor's eyes and cross are the detail area's drawings: one of each in the project.
TEST(PswdEditorIcons, TheEyesAndTheCrossAreTheSharedDrawings)
{
    for (const QString name : {"eye", "eye.slash", "xmark"}) {
        const QImage editor = PswdEditorIcons::icon(name, Qt::black, 16).pixmap(16).toImage().convertToFormat(
            QImage::Format_ARGB32_Premultiplied);
        QImage shared(16, 16, QImage::Format_ARGB32_Premultiplied);
        shared.fill(Qt::transparent);
        QPainter p(&shared);
        TabLook::paintSymbol(p, QRectF(0, 0, 16, 16), name, Qt::black, 1.4);
        p.end();
        EXPECT_EQ(editor, shared) << name.toStdString();
    }
}

namespace pswdeditortest {

// The user name and the password changed here and on the other device: each field keeps the
// user's value and gets a strip with the other device's; the password's stays masked until its
// reveal button is pressed, and no name of the strips gives either password away. "Use Theirs"
// and "Keep Mine" settle each strip. Both palettes draw.
TEST_F(PswdFormVTest, FieldsChangedOnBothDevicesOfferTheOtherValue)
{
    showEdit(QStringLiteral("p1"));
    ASSERT_FALSE(view->usernameChoice()->isVisible());
    ASSERT_FALSE(view->pswdChoice()->isVisible());
    type(view->usernameField(), QStringLiteral("-me"));
    view->pswdField()->selectAll();
    type(view->pswdField(), QStringLiteral("My-Secret-1"));
    PswdData theirs = *vm->tabData(QStringLiteral("p1"));
    theirs.item.version += 1;
    theirs.item.username = QStringLiteral("olive-them");
    theirs.password = QStringLiteral("Their-Secret-2");
    vm->applyRemoteUpdate(QStringLiteral("p1"), theirs, true);

    EXPECT_EQ(view->usernameField()->text(), QStringLiteral("olive-me"));
    EXPECT_EQ(view->pswdField()->text(), QStringLiteral("My-Secret-1"));
    EXPECT_EQ(view->pswdField()->echoMode(), QLineEdit::Password);
    PswdChoiceBarV* user = view->usernameChoice();
    PswdChoiceBarV* pswd = view->pswdChoice();
    ASSERT_TRUE(user->isVisible() && pswd->isVisible());
    EXPECT_EQ(user->otherLabel()->text(), QStringLiteral("olive-them"));
    // However narrow the pane, the other value has the strip's width, not what its buttons leave.
    view->resize(420, 760);
    QApplication::processEvents();
    EXPECT_GE(user->otherLabel()->width(), user->width() - 60) << user->otherLabel()->width() << " of " << user->width();
    EXPECT_FALSE(user->revealButton()) << "a user name is not masked in the form either";
    EXPECT_FALSE(pswd->otherLabel()->text().contains(QStringLiteral("Their")));
    for (QObject* o : std::initializer_list<QObject*>{pswd, pswd->otherLabel(), pswd->revealButton(),
                                                      pswd->keepMineButton(), pswd->useTheirsButton()}) {
        const QString name = accessibleText(o, QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << o->objectName().toStdString();
        EXPECT_FALSE(name.contains(QStringLiteral("Secret"))) << name.toStdString();
    }
    EXPECT_EQ(pswd->otherLabel()->textInteractionFlags(), Qt::NoTextInteraction) << "a shown secret is selectable";
    for (const QPalette& palette : {pswdLightPalette(), pswdDarkPalette()}) {
        view->setPalette(palette);
        EXPECT_TRUE(drawsSomething(*pswd));
    }
    QTest::mouseClick(pswd->revealButton(), Qt::LeftButton);
    EXPECT_EQ(pswd->otherLabel()->text(), QStringLiteral("Their-Secret-2"));
    EXPECT_EQ(accessibleText(pswd->revealButton(), QAccessible::Name), QStringLiteral("Hide"));

    QTest::mouseClick(pswd->useTheirsButton(), Qt::LeftButton);
    EXPECT_EQ(view->pswdField()->text(), QStringLiteral("Their-Secret-2"));
    EXPECT_FALSE(pswd->isVisible());
    QTest::mouseClick(user->keepMineButton(), Qt::LeftButton);
    EXPECT_EQ(view->usernameField()->text(), QStringLiteral("olive-me"));
    EXPECT_FALSE(user->isVisible());
    EXPECT_TRUE(vm->editingChoices().isEmpty());
}

// The notes' caret and selection come back in the tab's next editor, as the note editor's do.
TEST_F(PswdFormVTest, TheNotesCaretComesBackInTheTabsNextEditor)
{
    showEdit(QStringLiteral("p1"));
    view->notesField()->setFocus();
    QTextCursor c = view->notesField()->textCursor();
    c.setPosition(5);
    c.setPosition(2, QTextCursor::KeepAnchor);
    view->notesField()->setTextCursor(c);
    const PswdData d = *vm->tabData(QStringLiteral("p1"));
    view.reset();
    showTab(DetailTabType::editPswd(d));
    ASSERT_EQ(view->notesField()->toPlainText(), QStringLiteral("first line"));
    EXPECT_EQ(view->notesField()->textCursor().anchor(), 5);
    EXPECT_EQ(view->notesField()->textCursor().position(), 2);
    QTest::keyClicks(view->notesField(), QStringLiteral("X"));
    EXPECT_EQ(view->formVM()->notes(), QStringLiteral("fiX line")) << "the selection was not the one left";
}

}  // namespace pswdeditortest
