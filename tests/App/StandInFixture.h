#pragma once

// The stand-in server and Safe of the end-to-end tests, started for one test with auto-approve and
// the demo vault, and a client of this process paired with it through its welcome screen.

#include "App/AppState.h"
#include "App/MainWindowView.h"
#include "App/MirvantaApp.h"
#include "App/PairingView.h"
#include "App/WelcomeView.h"
#include "Core/AppServices.h"
#include "Core/SecureStorage.h"
#include "Core/ServerConfig.h"
#include "Net/API.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"
#include "Notes/Screens/NotesView.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Notes/Markdown/SearchableTextView.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "Platform/SecretStore.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabView.h"

#include "AppTestSupport.h"
#include "StandInClient.h"
#include "NetTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace apptest {

// The stand-in server and Safe, started for one test with auto-approve and the demo vault.
class StandIn : public nettest::DemoStandIn {
public:
    using DemoStandIn::DemoStandIn;
    QJsonObject wsControl(const QJsonObject& cmd)
    {
        return mvtest::postControl(QStringLiteral("http://127.0.0.1:%1/v3/_ws_control").arg(port()), cmd);
    }
    QStringList openChannels()
    {
        QStringList ids;
        for (const auto& v : wsControl({{"cmd", "log"}}).value(QStringLiteral("open")).toArray()) ids << v.toString();
        return ids;
    }
};

inline QProcessEnvironment clientEnv(const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    return env;
}

// The stand-in's control endpoint: what the server and its Safe hold.
inline QJsonObject standInControl(const StandIn& standIn, const QJsonObject& cmd)
{
    return mvtest::postControl(standIn.endpoint().baseUrl + QStringLiteral("/_control"), cmd);
}

// A client of this process paired through its welcome screen, as a new user pairs, with a
// stand-in server and Safe of its own (auto-approve, the demo vault) and an in-memory keyring.
class EndToEndPaired : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standIn.ok()) << "the stand-in server did not start";
        pointClientAt(standIn.endpoint(), memory);

        app = std::make_unique<MirvantaApp>();
        app->launch({});
        // An earlier test of this process may have left the shared session paired, with the keys
        // and trust state of another stand-in: sign out the way the app does before pairing anew.
        AppState::shared().logout(0, true);
        MirvantaWindow& window = app->window();
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kHangBoundMs));
        main = window.contentView()->mainWindowView();
        ASSERT_EQ(main->currentScreen(), main->welcomeView());
        QTest::mouseClick(main->welcomeView()->pairButton(), Qt::LeftButton);
        ASSERT_TRUE(main->welcomeView()->pairingView());
        QTest::mouseClick(main->welcomeView()->pairingView()->startButton(), Qt::LeftButton);
        ASSERT_TRUE(mvtest::runUntil([&] { return AppState::shared().isAuthenticated(); }, kHangBoundMs)) << logText();
    }
    void TearDown() override
    {
        // The shared session signs out with the test, so that no later test of this process meets
        // this test's pairing. It keeps observing the process's notifications (pending shares, the
        // device's name, the workspace): it observes them once for the whole process, as in the
        // application, and a later test's session needs them.
        if (app) {
            AppState::shared().logout(0, true);
            // Whatever was still in flight (the unlock key's release polling the Safe, a tab's
            // load) has its answer, however long a busy machine takes, and the code that awaited
            // it sees the session gone: a request left waiting would keep its coroutine alive
            // past the end of the process.
            EXPECT_TRUE(mvtest::runUntil([] { return !API::shared().requestLock().isLocked(); }, kHangBoundMs))
                << "a request of the test never ended";
            mvtest::processEvents();
        }
        app.reset();
        SecretStore::shared().removeAll(SecureStorage::keychainSvc, SecureStorage::keychainAccessGroup);
        SecretStore::setShared(nullptr);
        AppServices::reset();
        ServerConfig::clearOverrides();
    }
    std::string logText() const { return logs.lines().join(QStringLiteral("\n")).toStdString(); }
    // A key pressed in the window, as the window system delivers it.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(app->window().windowHandle(), k, mods);
        mvtest::processEvents();
    }
    // A click in the middle of `w`.
    static void click(QWidget* w)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        mvtest::processEvents();
    }
    QWidget* noteContent() const { return main->notesScreen()->detailArea()->pane(PaneId::left)->content(); }
    // Clicks Edit on item `id`'s view and waits until the editor that opens has read the server's
    // copy once more (it does as it opens) and taken the answer in: a version written elsewhere
    // after this is news to the editor, and no answer of that read lands in the middle of the
    // test's typing.
    void editAfterItsRead(QWidget* editButton, const QString& id)
    {
        const int before = bodyReadsOf(standIn.endpoint(), id);
        QTest::mouseClick(editButton, Qt::LeftButton);
        ASSERT_TRUE(bodyReadTakenIn(standIn.endpoint(), id, before)) << "the editor never read the server's copy: " << logText();
    }
    // Opens the demo shopping list (102) once the notes have loaded, and its editor on it.
    void openShoppingListEditor(NoteFormView*& form)
    {
        ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
        main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), false);
        ASSERT_TRUE(mvtest::runUntil([&] {
            auto* d = qobject_cast<NoteDetailView*>(noteContent());
            return d && d->body()->markdownView()->toPlainText().contains(QStringLiteral("Bread"));
        }, kHangBoundMs)) << logText();
        ASSERT_NO_FATAL_FAILURE(editAfterItsRead(qobject_cast<NoteDetailView*>(noteContent())->editButton(), QStringLiteral("102")));
        ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<NoteFormView*>(noteContent()) != nullptr; }, kHangBoundMs))
            << logText();
        form = qobject_cast<NoteFormView*>(noteContent());
        ASSERT_TRUE(mvtest::runUntil([&] { return form->formVM()->content().contains(QStringLiteral("Bread")); }, kHangBoundMs));
    }

    QTemporaryDir home;
    StandIn standIn{home.filePath(QStringLiteral("config/Mirvanta"))};
    mvtest::DefaultsScope defaults;
    mvtest::LogCapture logs;
    MemorySecretStore memory;
    std::unique_ptr<MirvantaApp> app;
    MainWindowView* main = nullptr;
};

}  // namespace apptest
