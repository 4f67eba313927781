// The whole road with nothing faked but the phone: the client's own keys, codecs, crypto,
// server client and push channel against the stand-in server and Safe.

#include "App/AppState.h"
#include "App/MainWindowView.h"
#include "App/MirvantaApp.h"
#include "App/PairingView.h"
#include "App/SectionScreenV.h"
#include "Core/AppServices.h"
#include "Notes/NotesVM.h"
#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Notes/Markdown/SearchableTextView.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"
#include "Passwords/Editor/PswdFormV.h"
#include "Passwords/Editor/PswdFormVM.h"
#include "History/NoteRevisionV.h"
#include "History/PswdRevisionV.h"
#include "History/RevisionListV.h"
#include "Notes/Screens/NotesView.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabView.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Passwords/PswdHooks.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/FaviconView.h"
#include "Passwords/Screens/PswdCardV.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdsV.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Records/DraftMgr.h"
#include "App/SingleInstance.h"
#include "App/WelcomeView.h"

#include "AppTestSupport.h"
#include "StandInActions.h"
#include "StandInFixture.h"
#include "WebWait.h"
#include "Core/ServerConfig.h"
#include "Net/WsMgr.h"
#include "Tabs/DetailPaneVM.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/TabStateMgr.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QJsonDocument>
#include <QMessageBox>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <memory>

#include <unistd.h>

using namespace apptest;

namespace {


TEST(EndToEnd, PairsWithTheStandInSafeAndReachesTheMainWindow)
{
    QTemporaryDir home;
    const QString configDir = home.filePath(QStringLiteral("config/Mirvanta"));
    StandIn standIn(configDir);
    ASSERT_TRUE(standIn.ok()) << "the stand-in server did not start";
    ServerConfig::setOverride(ServerConfig::Env::prod, standIn.endpoint());
    ServerConfig::setOverride(ServerConfig::Env::dev, standIn.endpoint());
    mvtest::DefaultsScope defaults;
    mvtest::LogCapture logs;

    // The real Secret Service when one answers (so the client executable can restore the
    // pairing below); otherwise the in-memory store.
    const bool secretService = LibsecretStore::isServiceAvailable();
    MemorySecretStore memory;
    if (!secretService) SecretStore::setShared(&memory);
    SecretStore::shared().removeAll(SecureStorage::keychainSvc, SecureStorage::keychainAccessGroup);
    // Earlier tests of this process may have replaced the shared session's service hooks with
    // their banner recorders; the view models below read the signed-in session through them.
    AppServicesHooks hooks;
    hooks.session = [] {
        const AppState& s = AppState::shared();
        return AppSessionFields{s.sessionId(), s.currAppId(), s.currSafeId(), s.isAuthenticated()};
    };
    AppServices::install(std::move(hooks));

    auto app = std::make_unique<MirvantaApp>();
    app->launch({});
    MainWindowView* main = app->window().contentView()->mainWindowView();
    WelcomeView* welcome = main->welcomeView();
    ASSERT_EQ(main->currentScreen(), welcome);
    QTest::mouseClick(welcome->pairButton(), Qt::LeftButton);
    ASSERT_TRUE(welcome->pairingView());
    QTest::mouseClick(welcome->pairingView()->startButton(), Qt::LeftButton);

    // Handshake, temporary channel, QR code, the Safe's scan, the commit and the session restore.
    ASSERT_TRUE(mvtest::runUntil([&] { return AppState::shared().isAuthenticated(); }, 20'000))
        << "pairing did not finish: " << logs.lines().join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(AppState::shared().currSafeId(), QStringLiteral("4242"));
    EXPECT_EQ(AppState::shared().nickname(), QStringLiteral("Demo"));
    EXPECT_EQ(main->currentScreen(), main->screen(ContentScreen::notes));
    EXPECT_FALSE(welcome->showsPairing());
    EXPECT_EQ(CryptoMgr::shared().accountKey().size(), 32);
    const QString token = *CryptoMgr::shared().connectionToken();
    EXPECT_TRUE(token.startsWith(QLatin1String("app.")));
    // The paired identity's own push channel is open on the stand-in.
    EXPECT_TRUE(mvtest::runUntil([&] { return WsMgr::shared().state() == WsState::connected; }, 10'000));
    EXPECT_TRUE(standIn.openChannels().contains(token));

    // The notes section lists the demo vault's notes; a row opens its item in a tab, and the tab
    // state written for this Safe names it.
    NotesVM& notes = main->notes();
    ASSERT_TRUE(mvtest::runUntil([&] { return notes.hasLoadedListOnce(); }, 10'000))
        << logs.lines().join(QStringLiteral("\n")).toStdString();
    QStringList shown;
    for (const NoteItem& n : notes.filteredNotes()) shown << n.id;
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"101", "102", "103"}));
    main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), false);
    EXPECT_EQ(notes.lists().selectedTabId(PaneId::left), QStringLiteral("note_102"));
    // The Safe releases the note's key and its rendered body shows in the tab.
    const auto shownBody = [&] {
        auto* detail = qobject_cast<NoteDetailView*>(main->notesScreen()->detailArea()->pane(PaneId::left)->content());
        return detail ? detail->body()->markdownView()->toPlainText() : QString();
    };
    EXPECT_TRUE(mvtest::runUntil([&] { return shownBody().contains(QStringLiteral("Bread")); }, 15'000))
        << logs.lines().join(QStringLiteral("\n")).toStdString();
    const auto saved = TabStateMgr::shared().load(QStringLiteral("4242"));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->noteTabs.size(), 1);
    EXPECT_EQ(saved->noteTabs.first().fileId, QStringLiteral("102"));

    // The passwords section lists the demo passwords; the Safe releases the one opened, whose
    // user name and password show (the password masked until revealed) and copy as sensitive
    // copies, beside the site icon the stand-in serves.
    main->viewModel().selectSection(MenuItem::passwords);
    PswdsVM& pswds = main->pswds();
    ASSERT_TRUE(mvtest::runUntil([&] { return pswds.hasLoadedListOnce(); }, 10'000))
        << logs.lines().join(QStringLiteral("\n")).toStdString();
    QStringList listed;
    for (const PswdItem& p : pswds.filteredPswds()) listed << p.id;
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"201", "202"}));
    QList<std::pair<QString, bool>> copies;
    PswdHooks::setCopy([&copies](const QString& text, bool sensitive) { copies.append({text, sensitive}); });
    main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("202"), false);
    const auto pswdDetail = [&] {
        return qobject_cast<PswdDetailV*>(main->passwordsScreen()->detailArea()->pane(PaneId::left)->content());
    };
    ASSERT_TRUE(mvtest::runUntil([&] { return pswdDetail() != nullptr; }, 15'000))
        << logs.lines().join(QStringLiteral("\n")).toStdString();
    PswdCardV* card = pswdDetail()->card();
    EXPECT_EQ(card->userValue()->text(), QStringLiteral("demo"));
    EXPECT_EQ(card->pswdValue()->text(), QString(11, QChar(0x2022)));
    QTest::mouseClick(card->revealButton(), Qt::LeftButton);
    EXPECT_EQ(card->pswdValue()->text(), QStringLiteral("Tr0ub4dor&3"));
    QTest::mouseClick(card->copyUserButton(), Qt::LeftButton);
    QTest::mouseClick(card->copyPswdButton(), Qt::LeftButton);
    EXPECT_EQ(copies, (QList<std::pair<QString, bool>>{{"demo", true}, {"Tr0ub4dor&3", true}}));
    EXPECT_TRUE(mvtest::runUntil([&] { return card->tile()->hasImage(); }, 10'000)) << "no site icon";
    PswdHooks::setCopy({});
    main->viewModel().selectSection(MenuItem::notes);

    // After a restart the tab comes back once the list has loaded.
    app.reset();
    app = std::make_unique<MirvantaApp>();
    app->launch({});
    main = app->window().contentView()->mainWindowView();
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().lists().tabs(PaneId::left).size() == 1; }, 10'000));
    EXPECT_EQ(main->notes().lists().selectedTabId(PaneId::left), QStringLiteral("note_102"));

    if (secretService) {
        // The client executable restores that pairing from the keyring and opens its channel.
        WsMgr::shared().disconnect();
        QProcess client;
        client.setProcessEnvironment(clientEnv(home));
        client.start(QStringLiteral(MV_CLIENT_PATH), {});
        ASSERT_TRUE(client.waitForStarted(5000));
        EXPECT_TRUE(mvtest::runUntil([&] { return standIn.openChannels().contains(token); }, 15'000))
            << "the client executable did not restore the session";
        // Its socket is there before a second start looks for it (the channel above may still be
        // the one of this test's own client, going away).
        const QString clientDefaults = home.filePath(QStringLiteral("config/Mirvanta/defaults.json"));
        EXPECT_TRUE(mvtest::runUntil([&] { return QFileInfo::exists(SingleInstance::nameFor(clientDefaults)); }, 15'000))
            << "the client executable is not listening for later starts";

        // A second start hands its link to the running client and exits at once; the client opens
        // the item in a tab, which its saved tab state names. (Starting the executable can take
        // many seconds on a loaded machine, hence the generous cap.)
        QProcess second;
        second.setProcessEnvironment(clientEnv(home));
        second.start(QStringLiteral(MV_CLIENT_PATH), {QStringLiteral("mirvanta://item/4242/101")});
        ASSERT_TRUE(second.waitForFinished(30'000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(client.state(), QProcess::Running);
        const auto openNoteTabs = [&] {
            UserDefaults stored(clientDefaults);
            QStringList ids;
            if (const auto state = TabStateMgr(&stored).load(QStringLiteral("4242")))
                for (const TabStateMgr::SavedTab& t : state->noteTabs) ids << t.fileId;
            return ids;
        };
        EXPECT_TRUE(mvtest::runUntil([&] { return openNoteTabs().contains(QStringLiteral("101")); }, 15'000))
            << "the running client did not open the link; its note tabs: "
            << openNoteTabs().join(QStringLiteral(", ")).toStdString();

        // A start without a link also finds it and leaves it running.
        QProcess third;
        third.setProcessEnvironment(clientEnv(home));
        third.start(QStringLiteral(MV_CLIENT_PATH), {});
        ASSERT_TRUE(third.waitForFinished(30'000));
        EXPECT_EQ(third.exitCode(), 0);
        EXPECT_EQ(client.state(), QProcess::Running);
        client.kill();
        client.waitForFinished(3000);
    }
    SecretStore::shared().removeAll(SecureStorage::keychainSvc, SecureStorage::keychainAccessGroup);
    SecretStore::setShared(nullptr);
    ServerConfig::clearOverrides();
}


TEST_F(EndToEndPaired, EditedDemoItemsAreRestoredToTheirFirstVersionsFromTheirHistory)
{
    const QString first = QStringLiteral("- [ ] Milk\n- [x] Bread\n- [ ] Coffee\n");
    const QString edited = QStringLiteral("- [ ] Milk\n- [x] Bread\n- [x] Coffee\n- [ ] Tea\n");
    const auto content = [&] { return noteContent(); };
    const auto stored = [&] { return standInControl(standIn, {{"cmd", "writes_state"}, {"id", "102"}}); };

    // Edit and save: the stand-in's Safe opens version 2.
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    EXPECT_EQ(form->formVM()->content(), first);
    form->formVM()->setContent(edited);
    ASSERT_TRUE(form->saveButton()->isEnabled());
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] { return stored().value("row").toObject().value("ver").toInt() == 2; }, 15'000))
        << logText();
    EXPECT_EQ(stored().value("body").toObject().value("note").toString(), edited);

    // Back on the note's view, its history lists both versions, the first verified.
    const auto viewAtVersion2 = [&] {
        auto* d = qobject_cast<NoteDetailView*>(content());
        return d && d->body()->markdownView()->toPlainText().contains(QStringLiteral("Tea")) ? d : nullptr;
    };
    if (!mvtest::runUntil([&] { return viewAtVersion2() != nullptr; }, 5'000)) {
        if (auto* f = qobject_cast<NoteFormView*>(content())) QTest::mouseClick(f->backButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(mvtest::runUntil([&] { return viewAtVersion2() != nullptr; }, 10'000)) << logText();
    QTest::mouseClick(viewAtVersion2()->versionButton(), Qt::LeftButton);
    NoteRevisionV* pane = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] {
        pane = qobject_cast<NoteRevisionV*>(content());
        return pane && pane->vm()->revisions().size() == 2 && !pane->vm()->isLoadingContent();
    }, 15'000)) << logText();
    EXPECT_EQ(pane->vm()->revisions().first().ver, 2);
    EXPECT_TRUE(pane->vm()->revisions().last().isVerified) << logText();

    // Pick version 1 in the list; once its text has arrived the restore button shows.
    RevisionListV* list = pane->listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    QPushButton* restore = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] {
        for (QPushButton* b : pane->findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("Restore") && b->isVisible()) restore = b;
        return restore != nullptr;
    }, 15'000)) << "no restore button: " << logText();
    EXPECT_EQ(pane->vm()->selectedContent(), std::optional<QString>(first));
    QTest::mouseClick(restore, Qt::LeftButton);

    // A third version whose body the Safe opens to the first version's text; the note's tab
    // shows it again.
    ASSERT_TRUE(mvtest::runUntil([&] { return stored().value("row").toObject().value("ver").toInt() == 3; }, 15'000))
        << logText();
    EXPECT_EQ(stored().value("body").toObject().value("note").toString(), first);
    EXPECT_TRUE(mvtest::runUntil([&] { return logs.lines().join('\n').contains(QStringLiteral("[UI] Version restored")); }, 5'000))
        << logText();
    EXPECT_TRUE(mvtest::runUntil([&] {
        auto* d = qobject_cast<NoteDetailView*>(content());
        return d && !d->body()->markdownView()->toPlainText().contains(QStringLiteral("Tea"));
    }, 10'000)) << logText();

    // The same road for a demo password: its three fields come back.
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, 10'000)) << logText();
    const QJsonObject firstFields{{"username", "demo"}, {"password", "Tr0ub4dor&3"}, {"note", "Demo only"}};
    const auto pswdContent = [&] { return main->passwordsScreen()->detailArea()->pane(PaneId::left)->content(); };
    const auto pswdStored = [&] { return standInControl(standIn, {{"cmd", "writes_state"}, {"id", "202"}}); };
    main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("202"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<PswdDetailV*>(pswdContent()) != nullptr; }, 15'000)) << logText();
    QTest::mouseClick(qobject_cast<PswdDetailV*>(pswdContent())->editButton(), Qt::LeftButton);
    PswdFormV* pswdForm = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] {
        pswdForm = qobject_cast<PswdFormV*>(pswdContent());
        return pswdForm && pswdForm->pswdField()->text() == QStringLiteral("Tr0ub4dor&3");
    }, 10'000)) << logText();
    pswdForm->formVM()->setPassword(QStringLiteral("n3w-secret"));
    pswdForm->formVM()->setNotes(QStringLiteral("Changed"));
    QTest::mouseClick(pswdForm->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] { return pswdStored().value("row").toObject().value("ver").toInt() == 2; }, 15'000))
        << logText();
    EXPECT_EQ(pswdStored().value("body").toObject().value("password").toString(), QStringLiteral("n3w-secret"));
    const auto pswdViewAtVersion2 = [&] {
        auto* d = qobject_cast<PswdDetailV*>(pswdContent());
        return d && d->card()->data().password == QStringLiteral("n3w-secret") ? d : nullptr;
    };
    if (!mvtest::runUntil([&] { return pswdViewAtVersion2() != nullptr; }, 5'000)) {
        if (auto* f = qobject_cast<PswdFormV*>(pswdContent())) QTest::mouseClick(f->backButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(mvtest::runUntil([&] { return pswdViewAtVersion2() != nullptr; }, 10'000)) << logText();
    QTest::mouseClick(pswdViewAtVersion2()->card()->revisionButton(), Qt::LeftButton);
    PswdRevisionV* pswdPane = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] {
        pswdPane = qobject_cast<PswdRevisionV*>(pswdContent());
        return pswdPane && pswdPane->vm()->revisions().size() == 2 && !pswdPane->vm()->isLoadingContent();
    }, 15'000)) << logText();
    RevisionListV* pswdList = pswdPane->listView();
    QTest::mouseClick(pswdList->viewport(), Qt::LeftButton, {},
                      pswdList->visualRect(pswdList->model()->index(1, 0)).center());
    QPushButton* pswdRestore = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] {
        for (QPushButton* b : pswdPane->findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("Restore") && b->isVisible()) pswdRestore = b;
        return pswdRestore != nullptr;
    }, 15'000)) << "no restore button: " << logText();
    QTest::mouseClick(pswdRestore, Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] { return pswdStored().value("row").toObject().value("ver").toInt() == 3; }, 15'000))
        << logText();
    EXPECT_EQ(pswdStored().value("body").toObject(), firstFields);
    EXPECT_TRUE(mvtest::runUntil([&] {
        auto* d = qobject_cast<PswdDetailV*>(pswdContent());
        return d && d->card()->data().password == QStringLiteral("Tr0ub4dor&3");
    }, 10'000)) << logText();
}

// The tab layout on disk follows each change of a tab's mode at once, as a crash would find it:
// an editor left by Back or by Save reopens as the note's view.
TEST_F(EndToEndPaired, TheSavedTabLayoutFollowsEachChangeOfATabsMode)
{
    // Read back from the file, as the next start after a crash reads it.
    const auto savedEditing = [&]() -> std::optional<bool> {
        mvtest::processEvents();  // the store writes its changes on the next turn of the event loop
        UserDefaults onDisk(UserDefaults::shared().path());
        const auto state = TabStateMgr(&onDisk).load(AppState::shared().currSafeId().value_or(QString()));
        if (!state || state->noteTabs.size() != 1 || state->noteTabs.first().fileId != QLatin1String("102"))
            return std::nullopt;
        return state->noteTabs.first().isEditing;
    };
    const auto showsView = [&] { return qobject_cast<NoteDetailView*>(noteContent()) != nullptr; };

    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    EXPECT_EQ(savedEditing(), std::optional<bool>(true));

    // Back, with nothing changed.
    QTest::mouseClick(form->backButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil(showsView, 10'000)) << logText();
    EXPECT_EQ(savedEditing(), std::optional<bool>(false)) << "after Back";

    // Save: the editor goes back to the view once the Safe has the new version.
    QTest::mouseClick(qobject_cast<NoteDetailView*>(noteContent())->editButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] { return (form = qobject_cast<NoteFormView*>(noteContent())) != nullptr; }, 10'000));
    EXPECT_EQ(savedEditing(), std::optional<bool>(true));
    ASSERT_TRUE(mvtest::runUntil([&] { return form->formVM()->content().contains(QStringLiteral("Bread")); }, 10'000));
    form->formVM()->setContent(form->formVM()->content() + QStringLiteral("- [ ] Tea\n"));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    if (!mvtest::runUntil(showsView, 10'000)) {
        if (auto* f = qobject_cast<NoteFormView*>(noteContent())) QTest::mouseClick(f->backButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(mvtest::runUntil(showsView, 10'000)) << logText();
    EXPECT_EQ(savedEditing(), std::optional<bool>(false)) << "after Save";
}

// The server pushes the changed list row of a write, here before its reply. The echo of the
// user's own save, fetched while the edit is still open (the user typed on during the save), is
// a copy the trust gate has judged: it must not be held back as unverified server data.
TEST_F(EndToEndPaired, SavingAnEditedDemoNoteShowsNoDangerBanner)
{
    // The stand-in tells a write to the account's other devices; here the writer hears it too.
    standInControl(standIn, {{"cmd", "writes_set"}, {"echo", true}});
    const auto stored = [&] { return standInControl(standIn, {{"cmd", "writes_state"}, {"id", "102"}}); };
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    const QString edited = form->formVM()->content() + QStringLiteral("- [ ] Tea\n");
    form->formVM()->setContent(edited);
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    // Typing on while the save travels keeps the editor open on the saved version.
    form->formVM()->setContent(edited + QStringLiteral("- [ ] Jam\n"));
    ASSERT_TRUE(mvtest::runUntil([&] { return stored().value("row").toObject().value("ver").toInt() == 2; }, 15'000))
        << logText();
    // Let the echo's fetch come back and be applied.
    mvtest::runUntil([] { return false; }, 3'000);
    EXPECT_FALSE(logs.lines().join('\n').contains(QStringLiteral("could not be verified"))) << logText();
    EXPECT_FALSE(logs.lines().join('\n').contains(QStringLiteral("C5："))) << logText();
}

TEST_F(EndToEndPaired, ANewPasswordAndANoteTypedIntoTheWindowReachTheSafe)
{
    // The stand-in tells a write to the account's other devices; here the writer hears it too.
    standInControl(standIn, {{"cmd", "writes_set"}, {"echo", true}});
    QWidget& window = app->window();
    const auto stored = [&](const QString& id) { return standInControl(standIn, {{"cmd", "writes_state"}, {"id", id}}); };

    // A new password: title, user name and password typed into their fields, then Save.
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, 10'000)) << logText();
    click(main->passwordsScreen()->newPswdButton());
    auto* pswdForm = qobject_cast<PswdFormV*>(main->passwordsScreen()->detailArea()->pane(PaneId::left)->content());
    ASSERT_TRUE(pswdForm);
    click(pswdForm->titleField());
    typeInto(window, QStringLiteral("Mailbox"));
    click(pswdForm->usernameField());
    typeInto(window, QStringLiteral("ada"));
    click(pswdForm->pswdField());
    typeInto(window, QStringLiteral("s3cret-Pass"));
    mvtest::processEvents();
    ASSERT_TRUE(pswdForm->saveButton()->isEnabled()) << "title " << pswdForm->formVM()->title().toStdString();
    click(pswdForm->saveButton());
    QString pswdId;
    ASSERT_TRUE(mvtest::runUntil([&] {
        for (const PswdItem& p : main->pswds().filteredPswds())
            if (p.title == QStringLiteral("Mailbox")) pswdId = p.id;
        return !pswdId.isEmpty();
    }, 15'000)) << logText();
    const QJsonObject pswd = stored(pswdId);
    EXPECT_EQ(pswd.value("meta").toObject().value("title").toString(), QStringLiteral("Mailbox")) << logText();
    // The new row shows its user name at once, and still after the server's echo of the write.
    const auto listedUser = [&] {
        for (const PswdItem& p : main->pswds().filteredPswds())
            if (p.id == pswdId) return p.username;
        return QStringLiteral("(not listed)");
    };
    EXPECT_EQ(listedUser(), QStringLiteral("ada"));
    mvtest::runUntil([] { return false; }, 1500);
    EXPECT_EQ(listedUser(), QStringLiteral("ada")) << logText();
    EXPECT_EQ(pswd.value("body").toObject().value("username").toString(), QStringLiteral("ada"));
    EXPECT_EQ(pswd.value("body").toObject().value("password").toString(), QStringLiteral("s3cret-Pass"));

    // A new note: title and body typed, then Save.
    main->viewModel().selectSection(MenuItem::notes);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, 10'000)) << logText();
    click(main->notesScreen()->newNoteButton());
    auto* noteForm = qobject_cast<NoteFormView*>(main->notesScreen()->detailArea()->pane(PaneId::left)->content());
    ASSERT_TRUE(noteForm);
    bool ready = false;
    QObject::connect(noteForm->editor(), &CodeMirrorEditor::editorReady, noteForm, [&] { ready = true; });
    ASSERT_TRUE(waitOnLoop([&] { return ready; }, 20'000)) << "the editor page did not load";
    click(noteForm->titleField());
    typeInto(window, QStringLiteral("Errands"));
    auto* web = noteForm->editor()->findChild<QWebEngineView*>();
    click(web->focusProxy());
    ASSERT_TRUE(waitForPageEditorFocus(web));
    typeInto(window, QStringLiteral("Post the letters"));
    ASSERT_TRUE(waitOnLoop([&] { return noteForm->formVM()->content() == QStringLiteral("Post the letters"); }, 10'000))
        << noteForm->formVM()->title().toStdString() << " / " << noteForm->formVM()->content().toStdString();
    ASSERT_TRUE(noteForm->saveButton()->isEnabled());
    click(noteForm->saveButton());
    QString noteId;
    ASSERT_TRUE(mvtest::runUntil([&] {
        for (const NoteItem& n : main->notes().filteredNotes())
            if (n.title == QStringLiteral("Errands")) noteId = n.id;
        return !noteId.isEmpty();
    }, 15'000)) << logText();
    const QJsonObject note = stored(noteId);
    EXPECT_EQ(note.value("meta").toObject().value("title").toString(), QStringLiteral("Errands")) << logText();
    EXPECT_EQ(note.value("body").toObject().value("note").toString(), QStringLiteral("Post the letters"));
}

// Ctrl+E on a note's view puts the keyboard in its editor once the page is ready: what is typed
// next is the note's text, not keys for the button that had the keyboard before (a space there
// made a new note).
TEST_F(EndToEndPaired, TheKeyboardGoesToTheNoteEditorThatCtrlEOpens)
{
    QWidget& window = app->window();
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, 10'000)) << logText();
    main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteDetailView*>(noteContent()) != nullptr; }, 15'000))
        << logText();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    main->notesScreen()->newNoteButton()->setFocus(Qt::OtherFocusReason);
    mvtest::processEvents();

    QTest::keyClick(window.windowHandle(), Qt::Key_E, Qt::ControlModifier);
    NoteFormView* form = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (form = qobject_cast<NoteFormView*>(noteContent())) != nullptr; }, 10'000));
    auto* web = form->editor()->findChild<QWebEngineView*>();
    ASSERT_TRUE(web);
    ASSERT_TRUE(waitForPageEditorFocus(web)) << "the page's editor never took the keyboard; focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    ASSERT_TRUE(mvtest::runUntil([&] { return web->focusProxy() && web->focusProxy()->hasFocus(); }, 5'000))
        << "the keyboard stays outside the editor";
    const QString before = form->formVM()->content();
    typeInto(window, QStringLiteral(" zq"));
    EXPECT_TRUE(waitOnLoop([&] { return form->formVM()->content().contains(QStringLiteral(" zq")); }))
        << form->formVM()->content().toStdString();
    EXPECT_EQ(form->formVM()->content().size(), before.size() + 3);
    EXPECT_EQ(main->notes().detailTabs().size(), 1) << "a key reached the New Note button";
}

// The history of a note opened on its first version, a save made while that history is open, then
// the first version restored: it is written as a new version on top of the save.
TEST_F(EndToEndPaired, AVersionRestoredAfterASaveMadeWhileItsHistoryWasOpenIsWritten)
{
    const QString first = QStringLiteral("- [ ] Milk\n- [x] Bread\n- [ ] Coffee\n");
    const auto stored = [&] { return standInControl(standIn, {{"cmd", "writes_state"}, {"id", "102"}}); };
    const auto version = [&] { return stored().value("row").toObject().value("ver").toInt(); };
    DetailPaneVM* pane = main->notesScreen()->detailArea()->paneVM(PaneId::left);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, 10'000)) << logText();
    main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteDetailView*>(noteContent()) != nullptr; }, 15'000))
        << logText();
    QTest::mouseClick(qobject_cast<NoteDetailView*>(noteContent())->versionButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* history = qobject_cast<NoteRevisionV*>(noteContent());
        return history && history->vm()->revisions().size() == 1 && !history->vm()->isLoadingContent();
    }, 15'000)) << logText();

    // Back on the note: edited and saved as version 2.
    pane->selectTab(QStringLiteral("note_102"));
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteDetailView*>(noteContent()) != nullptr; }, 10'000));
    QTest::mouseClick(qobject_cast<NoteDetailView*>(noteContent())->editButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] {
        auto* f = qobject_cast<NoteFormView*>(noteContent());
        return f && f->formVM()->content() == first;
    }, 10'000)) << logText();
    auto* form = qobject_cast<NoteFormView*>(noteContent());
    form->formVM()->setContent(first + QStringLiteral("- [ ] Tea\n"));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] { return version() == 2 && qobject_cast<NoteDetailView*>(noteContent()); }, 15'000))
        << logText();

    // The history again: version 1 chosen and restored.
    pane->selectTab(QStringLiteral("revision_note_102"));
    NoteRevisionV* history = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] {
        history = qobject_cast<NoteRevisionV*>(noteContent());
        return history && history->vm()->revisions().size() == 2 && !history->vm()->isLoadingContent();
    }, 15'000)) << logText();
    RevisionListV* list = history->listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    QPushButton* restore = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] {
        for (QPushButton* b : history->findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("Restore") && b->isVisible()) restore = b;
        return restore != nullptr && history->vm()->selectedContent() == std::optional<QString>(first);
    }, 15'000)) << "no restore button: " << logText();
    QTest::mouseClick(restore, Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] { return version() == 3; }, 15'000)) << "nothing was written: " << logText();
    EXPECT_EQ(stored().value("body").toObject().value("note").toString(), first);
    EXPECT_FALSE(logs.lines().join('\n').contains(QStringLiteral("No changes to save"))) << logText();
}

// A save belongs to its tab: the screen shown when the user comes back to the tab while the save
// travels shows it running, and its end keeps what was typed there. An edit the user discarded
// while its save travelled stays discarded.
TEST_F(EndToEndPaired, ANoteSaveTravellingAcrossATabSwitchBelongsToItsTab)
{
    QWidget& window = app->window();
    const auto stored = [&] { return standInControl(standIn, {{"cmd", "writes_state"}, {"id", "102"}}); };
    const auto version = [&] { return stored().value("row").toObject().value("ver").toInt(); };
    const auto editor = [&] { return qobject_cast<NoteFormView*>(noteContent()); };
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    const QString title = form->formVM()->title();

    click(form->titleField());
    key(Qt::Key_End);
    typeInto(window, QStringLiteral(" A"));
    holdNext(standIn, "file_update");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, 15'000)) << logText();

    // Another tab, then this one again.
    main->notesScreen()->screenVM()->openNote(QStringLiteral("101"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return noteContent() && !editor(); }, 15'000)) << logText();
    main->notesScreen()->detailArea()->paneVM(PaneId::left)->selectTab(QStringLiteral("note_102"));
    ASSERT_TRUE(mvtest::runUntil([&] { return editor() != nullptr; }, 10'000)) << logText();
    NoteFormView* again = editor();
    EXPECT_FALSE(again->saveButton()->isEnabled()) << "the tab's save is still running";
    click(again->titleField());
    key(Qt::Key_End);
    typeInto(window, QStringLiteral("B"));
    ASSERT_EQ(again->formVM()->title(), title + QStringLiteral(" AB"));

    ASSERT_EQ(standInControl(standIn, {{"cmd", "release_held"}}).value("released").toInt(), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return version() == 2 && !editor()->formVM()->isSaving(); }, 15'000)) << logText();
    mvtest::runUntil([] { return false; }, 1'000);
    ASSERT_TRUE(editor()) << "the tab stays in its editor with what was typed on the new screen";
    EXPECT_EQ(editor()->titleField()->text(), title + QStringLiteral(" AB"));
    EXPECT_EQ(stored().value("meta").toObject().value("title").toString(), title + QStringLiteral(" A"));
    const QString draftKey = DraftMgr::noteEditKey(*AppState::shared().currSafeId(), QStringLiteral("102"));
    const std::optional<QVariantMap> draft = DraftMgr::shared().loadDraft(draftKey);
    ASSERT_TRUE(draft) << "the typing is kept in the draft";
    EXPECT_EQ(draft->value("title").toString(), title + QStringLiteral(" AB"));

    // Saved again, typed on, and the edit discarded while that save travels: the note's tab shows
    // the saved version, and neither the editor nor the discarded text comes back.
    NoteFormView* last = editor();
    holdNext(standIn, "file_update");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, 15'000)) << logText();
    typeInto(window, QStringLiteral("C"));
    key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return last->closeQuestion() != nullptr; }, 5'000)) << "no close question";
    auto* dontSave = last->closeQuestion()->findChild<QPushButton*>(QStringLiteral("dontSaveButton"));
    ASSERT_TRUE(dontSave);
    click(dontSave);
    ASSERT_TRUE(mvtest::runUntil([&] { return noteContent() && !editor(); }, 10'000)) << logText();
    ASSERT_EQ(standInControl(standIn, {{"cmd", "release_held"}}).value("released").toInt(), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return version() == 3; }, 15'000)) << logText();
    mvtest::runUntil([] { return false; }, 1'500);
    EXPECT_FALSE(editor()) << "the discarded edit does not come back";
    EXPECT_FALSE(main->notes().hasEditTab(QStringLiteral("102")));
    EXPECT_EQ(main->notes().tabNoteData(QStringLiteral("102"))->item.title, title + QStringLiteral(" AB"))
        << "the tab shows the saved version";
    EXPECT_FALSE(DraftMgr::shared().loadDraft(draftKey)) << "the discarded text is not drafted again";
}

TEST_F(EndToEndPaired, ANewPasswordsScreenShownAgainWhileItIsCreatedCreatesItOnce)
{
    QWidget& window = app->window();
    const auto content = [&] { return main->passwordsScreen()->detailArea()->pane(PaneId::left)->content(); };
    const auto editor = [&] { return qobject_cast<PswdFormV*>(content()); };
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, 10'000)) << logText();
    click(main->passwordsScreen()->newPswdButton());
    ASSERT_TRUE(editor());
    QString newTabId;
    for (const DetailTabType& t : main->pswds().detailTabs())
        if (t.kind() == DetailTabType::Kind::newPswd) newTabId = t.id();
    ASSERT_FALSE(newTabId.isEmpty());
    click(editor()->titleField());
    typeInto(window, QStringLiteral("Bank"));
    const int adds = requestsOf(standIn, QStringLiteral("file_add"));
    holdNext(standIn, "file_add");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, 15'000)) << logText();

    // Another tab, then the new password's tab again: its save is running, Save is off, and
    // Ctrl+S there waits for that save.
    main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("201"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return content() && !editor(); }, 15'000)) << logText();
    main->passwordsScreen()->detailArea()->paneVM(PaneId::left)->selectTab(newTabId);
    ASSERT_TRUE(mvtest::runUntil([&] { return editor() != nullptr; }, 10'000)) << logText();
    mvtest::processEvents();  // the new screen puts the keyboard in its title on its next turn
    EXPECT_FALSE(editor()->saveButton()->isEnabled());
    click(editor()->usernameField());
    typeInto(window, QStringLiteral("ada"));
    key(Qt::Key_S, Qt::ControlModifier);

    // The creation lands, then the save that waited writes what was typed on the new screen: the
    // password is created once, holds "ada", and the tab shows it.
    ASSERT_EQ(standInControl(standIn, {{"cmd", "release_held"}}).value("released").toInt(), 1);
    QString id;
    const auto stored = [&] { return standInControl(standIn, {{"cmd", "writes_state"}, {"id", id}}); };
    ASSERT_TRUE(mvtest::runUntil([&] {
        for (const DetailTabType& t : main->pswds().detailTabs())
            if (t.kind() == DetailTabType::Kind::pswd && t.pswdData()->item.title == u"Bank") id = t.itemId();
        return !id.isEmpty() && stored().value("body").toObject().value("username").toString() == u"ada";
    }, 15'000)) << logText();
    EXPECT_EQ(requestsOf(standIn, QStringLiteral("file_add")) - adds, 1) << "the password was created once";
    EXPECT_EQ(main->pswds().tabData(id)->item.username, QStringLiteral("ada"));
}

TEST(EndToEnd, SecondStartOfTheExecutableDeliversItsLink)
{
    // This process stands as the running client of a settings folder; the executable, started
    // with that folder and a link, must hand the link over and exit.
    QTemporaryDir home;
    const QString name = SingleInstance::nameFor(home.filePath(QStringLiteral("config")) + QStringLiteral("/Mirvanta/defaults.json"));
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QStringList received;
    int activations = 0;
    QObject::connect(&running, &SingleInstance::linkReceived, [&](const QString& l) { received << l; });
    QObject::connect(&running, &SingleInstance::activationRequested, [&] { ++activations; });

    for (const QStringList& args : {QStringList{QStringLiteral("mirvanta://item/0012/7")}, QStringList{}}) {
        QProcess second;
        second.setProcessEnvironment(clientEnv(home));
        second.start(QStringLiteral(MV_CLIENT_PATH), args);
        ASSERT_TRUE(second.waitForStarted(5000));
        EXPECT_TRUE(mvtest::runUntil([&] { return second.state() == QProcess::NotRunning; }, 10'000));
        EXPECT_EQ(second.exitCode(), 0);
    }
    EXPECT_TRUE(mvtest::runUntil([&] { return !received.isEmpty() && activations == 2; }, 2000));
    EXPECT_EQ(received, QStringList{QStringLiteral("mirvanta://item/0012/7")});
    EXPECT_EQ(activations, 2);  // one per start, with a link or without
}

TEST(EndToEnd, AStartWithoutAPrivateSocketFolderOpensAWindowOfItsOwn)
{
    // No runtime folder, and the temporary folder's place for ours taken by a plain file: there is
    // nowhere private for the socket, and the start runs on its own instead of exiting.
    QTemporaryDir home;
    QTemporaryDir tmp;
    QFile planted(tmp.filePath(QStringLiteral("mirvanta-") + QString::number(::geteuid())));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    QProcessEnvironment env = clientEnv(home);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp.path());

    QProcess client;
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(MV_CLIENT_PATH), {QStringLiteral("mirvanta://item/1/2")});
    ASSERT_TRUE(client.waitForStarted(5000));
    // The launch steps ran: they leave their mark in the client's settings.
    const QString defaultsPath = home.filePath(QStringLiteral("config/Mirvanta/defaults.json"));
    EXPECT_TRUE(mvtest::runUntil([&] {
        return UserDefaults(defaultsPath).integer(QStringLiteral("NSInitialToolTipDelay"), -1) == 0 ||
               client.state() == QProcess::NotRunning;
    }, 15'000));
    EXPECT_EQ(client.state(), QProcess::Running) << client.readAllStandardError().toStdString();
    client.kill();
    client.waitForFinished(3000);
}

}  // namespace
