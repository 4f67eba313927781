// Two desktop clients of one account, side by side on one stand-in, with nothing faked but the
// phone: the client of this process and a second whole client in a process of its own (the
// client's keys, caches and session are one per process), each paired through its welcome screen
// with the same auto-approving Safe. Both edit the same note and the same password in their
// editor tabs, one of them while the push of the other's save is held back on its way, and both
// end with every change: on the server and in each client's open tab.

#include "App/AppState.h"
#include "App/MainWindowView.h"
#include "App/MainWindowVM.h"
#include "App/MenuItem.h"
#include "App/MirvantaApp.h"
#include "App/PairingView.h"
#include "App/WelcomeView.h"
#include "Core/AppServices.h"
#include "Core/SecureStorage.h"
#include "Core/ServerConfig.h"
#include "Net/API.h"
#include "Net/WsMgr.h"
#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteFormView.h"
#include "Notes/Screens/NoteFormVM.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Notes/Screens/NotesView.h"
#include "Passwords/Editor/PswdFormV.h"
#include "Passwords/Editor/PswdFormVM.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "Platform/SecretStore.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailTabView.h"

#include "AppTestSupport.h"
#include "NetTestSupport.h"
#include "StandInClient.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

namespace twodevices {

using apptest::kHangBoundMs;

// Set for the second client's process: the stand-in's configuration folder.
const QString kSecondClientEnv = QStringLiteral("MV_SECOND_CLIENT_CONFIG");
const QString kNote = QStringLiteral("102");  // the demo shopping list
const QString kPswd = QStringLiteral("202");  // the demo password
const QString kSheet = QStringLiteral("103");  // the demo budget: Rent 1200, Food 420, a total

// What the test does with one client's window, the same in both processes: open an item's editor,
// change it, save it, and read what its tab holds. Each command is a JSON object; so is each answer.
class ClientDriver {
public:
    ClientDriver(MainWindowView* main, const ServerEndpoint& server) : m_main(main), m_server(server) {}

    QJsonObject act(const QJsonObject& cmd)
    {
        const QString op = cmd.value("op").toString();
        if (op == QLatin1String("device")) return {{"device", QStringLiteral("app.") + AppState::shared().currAppId().value_or(QString())}};
        if (op == QLatin1String("open_note")) return openNote(cmd.value("id").toString());
        if (op == QLatin1String("note")) return note(cmd.value("id").toString());
        if (op == QLatin1String("edit_note")) {
            NoteFormView* form = noteForm();
            if (!form) return {{"error", "no note editor"}};
            form->formVM()->setContent(cmd.value("content").toString());
            return note(form->formVM()->itemId());
        }
        if (op == QLatin1String("save_note")) {
            NoteFormView* form = noteForm();
            if (!form) return {{"error", "no note editor"}};
            return save([this] { return noteForm() ? noteForm()->saveButton() : nullptr; },
                        [this] { return noteForm() && noteForm()->formVM()->isSaving(); }, note(form->formVM()->itemId()));
        }
        if (op == QLatin1String("delete_note")) {
            // The note deleted from this device, as its view's Delete does.
            std::optional<bool> deleted;
            auto running = nettest::store(m_main->notes().deleteNote(cmd.value("id").toString()), deleted);
            if (!mvtest::runUntil([&] { return deleted.has_value(); }, kHangBoundMs)) return {{"error", "the delete never ended"}};
            return {{"deleted", *deleted}};
        }
        if (op == QLatin1String("keep_deleted_note")) return keepDeletedNote(cmd.value("id").toString());
        if (op == QLatin1String("open_pswd")) return openPswd(cmd.value("id").toString());
        if (op == QLatin1String("pswd")) return pswd(cmd.value("id").toString());
        if (op == QLatin1String("edit_pswd")) {
            PswdFormV* form = pswdForm();
            if (!form) return {{"error", "no password editor"}};
            if (cmd.contains("username")) form->formVM()->setUsername(cmd.value("username").toString());
            if (cmd.contains("notes")) form->formVM()->setNotes(cmd.value("notes").toString());
            return pswd(cmd.value("id").toString());
        }
        if (op == QLatin1String("save_pswd")) {
            if (!pswdForm()) return {{"error", "no password editor"}};
            return save([this] { return pswdForm() ? pswdForm()->saveButton() : nullptr; },
                        [this] { return pswdForm() && pswdForm()->formVM()->isSaving(); }, pswd(cmd.value("id").toString()));
        }
        if (op == QLatin1String("open_sheet")) return openSheet(cmd.value("id").toString());
        if (op == QLatin1String("sheet")) return sheet(cmd.value("id").toString());
        if (op == QLatin1String("edit_cell")) {
            // A cell typed into and committed, as Return in the grid commits it.
            SheetFormView* form = sheetForm();
            if (!form) return {{"error", "no sheet editor"}};
            form->formVM()->edit().commitCell(cmd.value("text").toString(), cmd.value("row").toInt(), cmd.value("col").toInt());
            return sheet(form->formVM()->sessionId());
        }
        if (op == QLatin1String("insert_row")) {
            // A row inserted at `row` (the toolbar's Insert Row, which adds a row below the selected
            // cell's) and filled.
            SheetFormView* form = sheetForm();
            if (!form) return {{"error", "no sheet editor"}};
            SheetEditVM& edit = form->formVM()->edit();
            const int row = cmd.value("row").toInt();
            if (row < 1) return {{"error", "a row goes below another"}};
            edit.setSelectedCell(CellRef{row - 1, 0});
            edit.insertRow();
            const QJsonArray cells = cmd.value("cells").toArray();
            for (int col = 0; col < cells.size(); ++col) edit.commitCell(cells.at(col).toString(), row, col);
            return sheet(form->formVM()->sessionId());
        }
        if (op == QLatin1String("delete_row")) {
            // A row deleted, as the toolbar's Delete Row deletes the selected cell's row once asked.
            SheetFormView* form = sheetForm();
            if (!form) return {{"error", "no sheet editor"}};
            form->formVM()->edit().setSelectedCell(CellRef{cmd.value("row").toInt(), 0});
            form->formVM()->requestDeleteRow();
            form->formVM()->answerDeleteRow(true);
            return sheet(form->formVM()->sessionId());
        }
        if (op == QLatin1String("decide_row")) {
            // A cell of the row selected, and the bar's Keep or Delete of its row clicked.
            SheetFormView* form = sheetForm();
            if (!form) return {{"error", "no sheet editor"}};
            const int row = cmd.value("row").toInt();
            form->formVM()->cellTapped(CellRef{row, 0});
            mvtest::processEvents();
            if (!form->lineBar()->isVisible()) return {{"error", "the row offers no choice"}};
            QPushButton* b = cmd.value("keep").toBool() ? form->keepLineButton() : form->deleteLineButton();
            if (b->accessibleName() != (cmd.value("keep").toBool() ? QStringLiteral("Keep Row %1") : QStringLiteral("Delete Row %1")).arg(row + 1))
                return {{"error", "the choice is not named for its row: " + b->accessibleName()}};
            QTest::mouseClick(b, Qt::LeftButton);
            mvtest::processEvents();
            return sheet(form->formVM()->sessionId());
        }
        if (op == QLatin1String("save_sheet")) {
            if (!sheetForm()) return {{"error", "no sheet editor"}};
            return save([this] { return sheetForm() ? sheetForm()->saveButton() : nullptr; },
                        [this] { return sheetForm() && sheetForm()->formVM()->isSaving(); },
                        sheet(sheetForm()->formVM()->sessionId()));
        }
        return {{"error", "unknown op " + op}};
    }

private:
    QWidget* noteContent() const { return m_main->notesScreen()->detailArea()->pane(PaneId::left)->content(); }
    QWidget* pswdContent() const { return m_main->passwordsScreen()->detailArea()->pane(PaneId::left)->content(); }
    NoteFormView* noteForm() const { return qobject_cast<NoteFormView*>(noteContent()); }
    PswdFormV* pswdForm() const { return qobject_cast<PswdFormV*>(pswdContent()); }
    SheetFormView* sheetForm() const { return qobject_cast<SheetFormView*>(noteContent()); }
    // Clicks Edit on item `id`'s view and waits until the editor that opens has read the server's
    // copy once more (it does as it opens) and taken the answer in: an edit made elsewhere after
    // this is news to it, whatever time the read took.
    bool editAfterItsRead(QWidget* editButton, const QString& id)
    {
        const QString device = QStringLiteral("app.") + AppState::shared().currAppId().value_or(QString());
        const int before = apptest::bodyReadsOf(m_server, id, device);
        QTest::mouseClick(editButton, Qt::LeftButton);
        return apptest::bodyReadTakenIn(m_server, id, before, device);
    }

    QJsonObject openNote(const QString& id)
    {
        m_main->viewModel().selectSection(MenuItem::notes);
        if (!mvtest::runUntil([&] { return m_main->notes().hasLoadedListOnce(); }, kHangBoundMs)) return {{"error", "the notes never loaded"}};
        m_main->notesScreen()->screenVM()->openNote(id, false);
        if (!mvtest::runUntil([&] { return qobject_cast<NoteDetailView*>(noteContent()) && m_main->notes().tabNoteData(id); }, kHangBoundMs))
            return {{"error", "the note did not open"}};
        if (!editAfterItsRead(qobject_cast<NoteDetailView*>(noteContent())->editButton(), id))
            return {{"error", "the note's editor never read the server's copy"}};
        if (!mvtest::runUntil([&] { return noteForm() && !noteForm()->formVM()->content().isEmpty(); }, kHangBoundMs))
            return {{"error", "the note's editor did not open"}};
        return note(id);
    }
    // Keeps the edit of a note deleted elsewhere as a new note through its editor's strip; the
    // new note's id once its tab shows it.
    QJsonObject keepDeletedNote(const QString& id)
    {
        NoteFormView* form = noteForm();
        auto* keep = form ? form->findChild<QPushButton*>(QStringLiteral("keepDeletedEditButton")) : nullptr;
        if (!keep || !keep->isVisible()) return {{"error", "no way to keep the deleted note's text"}};
        QTest::mouseClick(keep, Qt::LeftButton);
        QString created;
        const bool shown = mvtest::runUntil([&] {
            for (const DetailTabType& t : m_main->notes().detailTabs())
                if (t.kind() == DetailTabType::Kind::note && t.itemId() != id) created = t.itemId();
            return !created.isEmpty();
        }, kHangBoundMs);
        if (!shown) return {{"error", "the kept note never showed"}};
        return {{"id", created}};
    }
    QJsonObject openSheet(const QString& id)
    {
        m_main->viewModel().selectSection(MenuItem::notes);
        if (!mvtest::runUntil([&] { return m_main->notes().hasLoadedListOnce(); }, kHangBoundMs)) return {{"error", "the notes never loaded"}};
        m_main->notesScreen()->screenVM()->openNote(id, false);
        if (!mvtest::runUntil([&] { return qobject_cast<SheetDetailView*>(noteContent()) != nullptr; }, kHangBoundMs))
            return {{"error", "the sheet did not open"}};
        if (!editAfterItsRead(qobject_cast<SheetDetailView*>(noteContent())->editButton(), id))
            return {{"error", "the sheet's editor never read the server's copy"}};
        if (!mvtest::runUntil([&] { return sheetForm() && sheetForm()->formVM()->edit().sheet().activeRowCount() > 1; }, kHangBoundMs))
            return {{"error", "the sheet's editor did not open"}};
        return sheet(id);
    }
    // What the sheet's tab holds: the first two columns of the rows that hold something, the
    // version they build on, and, while its editor is open, the cells marked as conflicts.
    QJsonObject sheet(const QString& id) const
    {
        const auto rowsOf = [](const SheetData& s) {
            QJsonArray rows;
            for (int r = 0; r < s.activeRowCount(); ++r) rows.append(QJsonArray{s.cell(r, 0).rawText(), s.cell(r, 1).rawText()});
            while (!rows.isEmpty() && rows.last().toArray() == QJsonArray{QString(), QString()}) rows.removeLast();
            return rows;
        };
        const SheetFormView* form = sheetForm();
        if (!form || form->formVM()->sessionId() != id) {
            // The editor closed (a save turns it back into the sheet's view): the tab's data.
            const auto tab = m_main->notes().tabNoteData(id);
            const auto data = tab ? SheetData::fromJSON(tab->content) : std::nullopt;
            if (!data) return {{"editor", false}};
            return {{"editor", false}, {"rows", rowsOf(*data)}, {"base", tab->item.version}, {"changed", false}, {"conflicts", 0}};
        }
        const SheetFormVM& vm = *form->formVM();
        const auto base = vm.effectiveNote();
        QJsonArray lines;
        for (const SheetLineConflict& l : vm.edit().lineConflicts())
            lines.append(QJsonObject{{"column", l.column}, {"index", l.index}, {"taken_here", l.takenLocally}});
        return {{"editor", true}, {"rows", rowsOf(vm.edit().sheet())}, {"base", base ? base->item.version : -1},
                {"changed", vm.hasUnsavedChanges()}, {"saving", vm.isSaving()}, {"conflicts", int(vm.edit().cellConflicts().size())},
                {"lines", lines}, {"asked", form->decisionQuestion() != nullptr},
                {"question", form->decisionQuestion() ? form->decisionQuestion()->text() : QString()}};
    }
    QJsonObject openPswd(const QString& id)
    {
        m_main->viewModel().selectSection(MenuItem::passwords);
        if (!mvtest::runUntil([&] { return m_main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) return {{"error", "the passwords never loaded"}};
        m_main->passwordsScreen()->screenVM()->openPswd(id, false);
        if (!mvtest::runUntil([&] { return qobject_cast<PswdDetailV*>(pswdContent()) != nullptr; }, kHangBoundMs))
            return {{"error", "the password did not open"}};
        if (!editAfterItsRead(qobject_cast<PswdDetailV*>(pswdContent())->editButton(), id))
            return {{"error", "the password's editor never read the server's copy"}};
        if (!mvtest::runUntil([&] { return pswdForm() && !pswdForm()->formVM()->password().isEmpty(); }, kHangBoundMs))
            return {{"error", "the password's editor did not open"}};
        return pswd(id);
    }
    // What the note's tab holds: its editor's fields and the version they build on, or the tab's
    // data when its editor has closed; and the tab's data in any case.
    QJsonObject note(const QString& id) const
    {
        QJsonObject out{{"editor", false}, {"changed", false}, {"saving", false}};
        const auto tab = m_main->notes().tabNoteData(id);
        if (tab) out = {{"content", tab->content}, {"base", tab->item.version}, {"tab_content", tab->content}, {"tab_ver", tab->item.version}};
        if (const NoteFormView* form = noteForm(); form && form->formVM()->itemId() == id) {
            const NoteFormVM& vm = *form->formVM();
            const auto base = vm.effectiveNote();
            out.insert("editor", true);
            out.insert("content", vm.content());
            out.insert("base", base ? base->item.version : -1);
            out.insert("changed", vm.hasChanges());
            out.insert("saving", vm.isSaving());
            const auto* bar = form->findChild<QWidget*>(QStringLiteral("deletedEditBar"));
            out.insert("deleted_bar", bar && bar->isVisible());
        }
        out.insert("listed", m_main->notes().listedNote(id).has_value());
        return out;
    }
    QJsonObject pswd(const QString& id) const
    {
        QJsonObject out{{"editor", false}, {"changed", false}, {"saving", false}};
        if (const auto tab = m_main->pswds().tabData(id))
            out = {{"username", tab->item.username}, {"password", tab->password}, {"notes", tab->notes}, {"base", tab->item.version},
                   {"tab_notes", tab->notes}, {"tab_ver", tab->item.version}};
        if (const PswdFormV* form = pswdForm()) {
            const PswdFormVM& vm = *form->formVM();
            const auto& data = vm.workingData() ? vm.workingData() : vm.pswdData();
            if (data && data->item.id == id) {
                out.insert("editor", true);
                out.insert("username", vm.username());
                out.insert("password", vm.password());
                out.insert("notes", vm.notes());
                out.insert("base", data->item.version);
                out.insert("changed", vm.hasChanges());
                out.insert("saving", vm.isSaving());
            }
        }
        return out;
    }
    // Presses Save once it can be pressed and waits for the save to end; the fields as they stand
    // before. The editor is looked up afresh each time: a newer version can replace it meanwhile.
    QJsonObject save(const std::function<QPushButton*()>& button, const std::function<bool()>& saving, QJsonObject before)
    {
        before.insert("enabled", mvtest::runUntil([&] { return button() && button()->isEnabled(); }, kHangBoundMs));
        if (!button() || !button()->isEnabled()) return before;
        QTest::mouseClick(button(), Qt::LeftButton);
        before.insert("ended", mvtest::runUntil([&] { return !saving(); }, kHangBoundMs));
        return before;
    }

    MainWindowView* m_main;
    ServerEndpoint m_server;
};

// A client of this process paired through its welcome screen with the stand-in of `endpoint`, as
// a new user pairs.
class PairedClient {
public:
    explicit PairedClient(const ServerEndpoint& endpoint)
    {
        apptest::pointClientAt(endpoint, m_memory);
        app = std::make_unique<MirvantaApp>();
        app->launch({});
        // An earlier test of this process may have left the shared session paired elsewhere.
        AppState::shared().logout(0, true);
        MirvantaWindow& window = app->window();
        window.show();
        main = window.contentView()->mainWindowView();
        QTest::mouseClick(main->welcomeView()->pairButton(), Qt::LeftButton);
        if (!main->welcomeView()->pairingView()) return;
        QTest::mouseClick(main->welcomeView()->pairingView()->startButton(), Qt::LeftButton);
        paired = mvtest::runUntil([&] { return AppState::shared().isAuthenticated(); }, kHangBoundMs)
                 && mvtest::runUntil([&] { return WsMgr::shared().state() == WsState::connected; }, kHangBoundMs)
                 && mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs);
        driver = std::make_unique<ClientDriver>(main, endpoint);
    }
    ~PairedClient()
    {
        driver.reset();
        app.reset();
        SecretStore::shared().removeAll(SecureStorage::keychainSvc, SecureStorage::keychainAccessGroup);
        SecretStore::setShared(nullptr);
        AppServices::reset();
        ServerConfig::clearOverrides();
    }

    std::unique_ptr<MirvantaApp> app;
    MainWindowView* main = nullptr;
    std::unique_ptr<ClientDriver> driver;
    bool paired = false;

private:
    MemorySecretStore m_memory;
};

// ---- the second client (its own process) ------------------------------------------------------

// Started by the test below with the stand-in's configuration folder; skipped otherwise. It pairs,
// then reads one command a line on standard input and answers each with one line "@@" + JSON.
class SecondClientSide : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString configDir = qEnvironmentVariable(qPrintable(kSecondClientEnv));
        if (configDir.isEmpty()) GTEST_SKIP() << "the second client runs only as its own process";
        client = std::make_unique<PairedClient>(nettest::StandInProcess::endpointIn(configDir));
        ASSERT_TRUE(client->paired) << logs.lines().join(u'\n').toStdString();
    }
    void TearDown() override { client.reset(); }

    mvtest::DefaultsScope defaults;
    mvtest::LogCapture logs;
    std::unique_ptr<PairedClient> client;
};

TEST_F(SecondClientSide, Serve)
{
    // Commands are read as they come while the event loop runs: pushes reach the client between
    // them as well.
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            loop.quit();
            return;
        }
        pending.append(buf, n);
        input.setEnabled(false);  // a command runs the event loop itself
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QJsonObject cmd = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            const QJsonObject out = cmd.value("op").toString() == QLatin1String("log")
                                        ? QJsonObject{{"log", logs.lines().join(u'\n')}}
                                        : client->driver->act(cmd);
            mvtest::answerChildCommand(out);
        }
        input.setEnabled(true);
    });
    loop.exec();
}

// ---- the test -----------------------------------------------------------------------------------

// The second client's process: one command, one answer, while the first client keeps running. It
// has settings, data and caches of its own.
class SecondClient {
public:
    SecondClient(const QString& configDir, const QString& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kSecondClientEnv, configDir);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SecondClientSide.Serve")});
        m_process.waitForStarted(kHangBoundMs);
    }
    ~SecondClient()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(15'000)) m_process.kill();
    }
    // The answer to `cmd`; empty when the process ended or did not answer in time.
    QJsonObject ask(const QJsonObject& cmd, int timeoutMs = 2 * kHangBoundMs)
    {
        return mvtest::askChild(m_process, cmd, timeoutMs);
    }

private:
    QProcess m_process;
};

class TwoDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty(qPrintable(kSecondClientEnv))) GTEST_SKIP();
        standIn = std::make_unique<nettest::DemoStandIn>(home.filePath(QStringLiteral("config/Mirvanta")));
        ASSERT_TRUE(standIn->ok()) << "the stand-in server did not start";
        // The second client first: it pairs in its own process while this one pairs too.
        second = std::make_unique<SecondClient>(standIn->configDir(), home.filePath(QStringLiteral("second")));
        first = std::make_unique<PairedClient>(standIn->endpoint());
        ASSERT_TRUE(first->paired) << log();
        firstDevice = first->driver->act({{"op", "device"}}).value("device").toString();
        secondDevice = second->ask({{"op", "device"}}).value("device").toString();
        ASSERT_TRUE(secondDevice.startsWith(QLatin1String("app."))) << "the second client did not pair";
        ASSERT_NE(firstDevice, secondDevice);
    }
    void TearDown() override
    {
        second.reset();
        first.reset();
    }
    std::string log() const { return logs.lines().join(u'\n').toStdString(); }
    std::string secondLog() { return second->ask({{"op", "log"}}).value("log").toString().toStdString(); }
    QJsonObject control(const QJsonObject& cmd)
    {
        return mvtest::postControl(standIn->endpoint().baseUrl + QStringLiteral("/_control"), cmd);
    }
    QJsonObject wsControl(const QJsonObject& cmd)
    {
        return mvtest::postControl(QStringLiteral("http://127.0.0.1:%1/v3/_ws_control").arg(standIn->port()), cmd);
    }
    QJsonObject stored(const QString& id) { return control({{"cmd", "writes_state"}, {"id", id}}); }
    qint64 storedVer(const QString& id) { return stored(id).value("row").toObject().value("ver").toInteger(); }
    int heldPushes(const QString& device)
    {
        int n = 0;
        for (const QJsonValue& v : wsControl({{"cmd", "log"}}).value("held_pushes").toArray())
            n += v.toObject().value("id").toString() == device ? 1 : 0;
        return n;
    }
    // Pushes of list changes to `device` are held back until `letGo`.
    void holdListPushes(const QString& device)
    {
        ASSERT_TRUE(wsControl({{"cmd", "hold_pushes"}, {"id", device}, {"actions", QJsonArray{"file_list_updated"}}}).value("ok").toBool());
    }
    int letGo(const QString& device) { return wsControl({{"cmd", "release_pushes"}, {"id", device}}).value("released").toInt(); }
    // A command to one of the two clients.
    QJsonObject ask(bool onFirst, const QJsonObject& cmd) { return onFirst ? first->driver->act(cmd) : second->ask(cmd); }

    QTemporaryDir home;
    mvtest::DefaultsScope defaults;
    mvtest::LogCapture logs;
    std::unique_ptr<nettest::DemoStandIn> standIn;
    std::unique_ptr<SecondClient> second;
    std::unique_ptr<PairedClient> first;
    QString firstDevice, secondDevice;
};

TEST_F(TwoDevices, BothEndWithEveryChangeToTheSameNoteAndPassword)
{
    // ---- the note: the second client saves while its push to the first is held back.
    const QJsonObject firstOpened = first->driver->act({{"op", "open_note"}, {"id", kNote}});
    const QJsonObject secondOpened = second->ask({{"op", "open_note"}, {"id", kNote}});
    ASSERT_FALSE(firstOpened.contains("error")) << firstOpened.value("error").toString().toStdString() << log();
    ASSERT_FALSE(secondOpened.contains("error")) << secondOpened.value("error").toString().toStdString() << secondLog();
    const QString original = firstOpened.value("content").toString();
    ASSERT_EQ(secondOpened.value("content").toString(), original);
    ASSERT_TRUE(original.contains(QStringLiteral("- [ ] Milk\n")));
    const QString secondsLine = QStringLiteral("- [ ] Oat milk\n");
    const QString firstsLine = QStringLiteral("- [ ] Tea\n");

    holdListPushes(firstDevice);
    second->ask({{"op", "edit_note"}, {"content", QString(original).replace(QStringLiteral("- [ ] Milk\n"), secondsLine)}});
    ASSERT_TRUE(second->ask({{"op", "save_note"}}).value("ended").toBool()) << secondLog();
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVer(kNote) == 2; }, kHangBoundMs)) << secondLog();
    ASSERT_TRUE(mvtest::runUntil([&] { return heldPushes(firstDevice) > 0; }, kHangBoundMs)) << "the push to the first client was not held";
    EXPECT_EQ(first->driver->act({{"op", "note"}, {"id", kNote}}).value("base").toInteger(), 1);

    // The first client edits another line and saves on its old base: the newer version it learns
    // of that way reaches its open editor as a push would, merged without a word since the lines
    // differ (and the save carries both, or the next one does).
    first->driver->act({{"op", "edit_note"}, {"content", original + firstsLine}});
    ASSERT_TRUE(first->driver->act({{"op", "save_note"}}).value("ended").toBool()) << log();
    const auto firstHasBoth = [&] {
        const QString c = first->driver->act({{"op", "note"}, {"id", kNote}}).value("content").toString();
        return c.contains(secondsLine) && c.contains(firstsLine);
    };
    EXPECT_TRUE(mvtest::runUntil(firstHasBoth, kHangBoundMs))
        << "the refused save left the first client's editor without the newer version: "
        << first->driver->act({{"op", "note"}, {"id", kNote}}).value("content").toString().toStdString();

    // The held push arrives late. Whichever road brought the newer version, the next save
    // carries both changes.
    EXPECT_GT(letGo(firstDevice), 0);
    ASSERT_TRUE(mvtest::runUntil(firstHasBoth, kHangBoundMs)) << "not even the push merged the newer version: " << log();
    if (storedVer(kNote) == 2) {
        const QJsonObject saved = first->driver->act({{"op", "save_note"}});
        ASSERT_TRUE(saved.value("ended").toBool()) << QJsonDocument(saved).toJson().toStdString() << log();
    }
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVer(kNote) == 3; }, kHangBoundMs)) << log();
    const QString noteNow = stored(kNote).value("body").toObject().value("note").toString();
    EXPECT_TRUE(noteNow.contains(secondsLine) && noteNow.contains(firstsLine)) << noteNow.toStdString();

    // Both open tabs show the server's version, each on its base.
    for (const bool onFirst : {true, false}) {
        SCOPED_TRACE(onFirst ? "the first client" : "the second client");
        QJsonObject tab;
        EXPECT_TRUE(mvtest::runUntil([&] {
            tab = ask(onFirst, {{"op", "note"}, {"id", kNote}});
            return tab.value("content").toString() == noteNow && tab.value("base").toInteger() == 3;
        }, kHangBoundMs)) << QJsonDocument(tab).toJson().toStdString() << (onFirst ? log() : secondLog());
        EXPECT_FALSE(tab.value("changed").toBool());
        EXPECT_EQ(tab.value("tab_ver").toInteger(), 3);
    }
    EXPECT_EQ(storedVer(kNote), 3) << "a version was written again";

    // ---- the password: the first client saves while its push to the second is held back.
    const QJsonObject firstPswd = first->driver->act({{"op", "open_pswd"}, {"id", kPswd}});
    const QJsonObject secondPswd = second->ask({{"op", "open_pswd"}, {"id", kPswd}});
    ASSERT_FALSE(firstPswd.contains("error")) << firstPswd.value("error").toString().toStdString() << log();
    ASSERT_FALSE(secondPswd.contains("error")) << secondPswd.value("error").toString().toStdString() << secondLog();
    const QString password = firstPswd.value("password").toString();
    const QString firstsNotes = QStringLiteral("Changed on the first client");
    const QString secondsName = QStringLiteral("demo-second");

    holdListPushes(secondDevice);
    first->driver->act({{"op", "edit_pswd"}, {"id", kPswd}, {"notes", firstsNotes}});
    ASSERT_TRUE(first->driver->act({{"op", "save_pswd"}, {"id", kPswd}}).value("ended").toBool()) << log();
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVer(kPswd) == 2; }, kHangBoundMs)) << log();
    ASSERT_TRUE(mvtest::runUntil([&] { return heldPushes(secondDevice) > 0; }, kHangBoundMs)) << "the push to the second client was not held";

    // The second client changes only the user name and saves on its old base: the newer version
    // it learns of that way is merged into its form, the first client's notes beside its user
    // name (and the save carries both, or the next one does).
    second->ask({{"op", "edit_pswd"}, {"id", kPswd}, {"username", secondsName}});
    ASSERT_TRUE(second->ask({{"op", "save_pswd"}, {"id", kPswd}}).value("ended").toBool()) << secondLog();
    const auto secondHasBoth = [&] {
        const QJsonObject f = second->ask({{"op", "pswd"}, {"id", kPswd}});
        return f.value("username").toString() == secondsName && f.value("notes").toString() == firstsNotes;
    };
    EXPECT_TRUE(mvtest::runUntil(secondHasBoth, kHangBoundMs))
        << "the refused save left the second client's form on the old version: "
        << QJsonDocument(second->ask({{"op", "pswd"}, {"id", kPswd}})).toJson().toStdString();

    EXPECT_GT(letGo(secondDevice), 0);
    ASSERT_TRUE(mvtest::runUntil(secondHasBoth, kHangBoundMs)) << "not even the push merged the newer version: " << secondLog();
    if (storedVer(kPswd) == 2) {
        const QJsonObject saved = second->ask({{"op", "save_pswd"}, {"id", kPswd}});
        ASSERT_TRUE(saved.value("ended").toBool()) << QJsonDocument(saved).toJson().toStdString() << secondLog();
    }
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVer(kPswd) == 3; }, kHangBoundMs)) << secondLog();
    const QJsonObject pswdNow = stored(kPswd).value("body").toObject();
    EXPECT_EQ(pswdNow.value("username").toString(), secondsName);
    EXPECT_EQ(pswdNow.value("note").toString(), firstsNotes);
    EXPECT_EQ(pswdNow.value("password").toString(), password);

    for (const bool onFirst : {true, false}) {
        SCOPED_TRACE(onFirst ? "the first client" : "the second client");
        QJsonObject form;
        EXPECT_TRUE(mvtest::runUntil([&] {
            form = ask(onFirst, {{"op", "pswd"}, {"id", kPswd}});
            return form.value("username").toString() == secondsName && form.value("notes").toString() == firstsNotes
                   && form.value("base").toInteger() == 3;
        }, kHangBoundMs)) << QJsonDocument(form).toJson().toStdString() << (onFirst ? log() : secondLog());
        EXPECT_EQ(form.value("password").toString(), password);
        EXPECT_FALSE(form.value("changed").toBool());
        EXPECT_EQ(form.value("tab_ver").toInteger(), 3);
    }
    EXPECT_EQ(storedVer(kPswd), 3) << "a version was written again";
}

// The second client deletes a note while the first has typed into it: the first client's editor
// keeps the text and says the note was deleted; kept as a new note, the text is on the server
// and the deleted note was never written again.
TEST_F(TwoDevices, ANoteDeletedOnOneDeviceWhileTheOtherEditsItKeepsTheEdit)
{
    const QString note = QStringLiteral("101");
    const QJsonObject opened = first->driver->act({{"op", "open_note"}, {"id", note}});
    ASSERT_FALSE(opened.contains("error")) << opened.value("error").toString().toStdString() << log();
    const QString typed = opened.value("content").toString() + QStringLiteral("Typed before the deletion\n");
    first->driver->act({{"op", "edit_note"}, {"content", typed}});
    const int writes = stored(note).value("writes").toInt();

    const QJsonObject deleted = second->ask({{"op", "delete_note"}, {"id", note}});
    ASSERT_TRUE(deleted.value("deleted").toBool()) << QJsonDocument(deleted).toJson().toStdString() << secondLog();
    QJsonObject tab;
    ASSERT_TRUE(mvtest::runUntil([&] {
        tab = first->driver->act({{"op", "note"}, {"id", note}});
        return !tab.value("listed").toBool();
    }, kHangBoundMs)) << "the deletion never reached the first client: " << log();
    mvtest::processEvents();
    tab = first->driver->act({{"op", "note"}, {"id", note}});
    EXPECT_TRUE(tab.value("editor").toBool()) << "the edit closed with its text: " << QJsonDocument(tab).toJson().toStdString();
    EXPECT_EQ(tab.value("content").toString(), typed);
    EXPECT_TRUE(tab.value("deleted_bar").toBool()) << "nothing says the note was deleted";

    const QJsonObject kept = first->driver->act({{"op", "keep_deleted_note"}, {"id", note}});
    ASSERT_FALSE(kept.contains("error")) << kept.value("error").toString().toStdString() << log();
    const QString created = kept.value("id").toString();
    EXPECT_EQ(stored(created).value("body").toObject().value("note").toString(), typed);
    EXPECT_EQ(stored(note).value("writes").toInt(), writes + 1) << "the deleted note was written after its deletion";
    // The other device lists the kept note as a new one.
    EXPECT_TRUE(mvtest::runUntil([&] { return second->ask({{"op", "note"}, {"id", created}}).value("listed").toBool(); },
                                 kHangBoundMs)) << secondLog();
}

// The second client inserts a row above Food while the first has typed Food's new amount: the push
// of the insert merges into the first client's editor with the amount still on Food, and the first
// client's save writes both, with no conflict on either device.
TEST_F(TwoDevices, ARowInsertedOnOneDeviceWhileTheOtherEditsACellBelowItKeepsTheEditOnItsRow)
{
    for (const bool onFirst : {true, false}) {
        const QJsonObject opened = ask(onFirst, {{"op", "open_sheet"}, {"id", kSheet}});
        ASSERT_FALSE(opened.contains("error")) << opened.value("error").toString().toStdString() << (onFirst ? log() : secondLog());
        ASSERT_EQ(opened.value("rows").toArray().at(1).toArray().at(0).toString(), QStringLiteral("Food"));
    }
    first->driver->act({{"op", "edit_cell"}, {"row", 1}, {"col", 1}, {"text", "800"}});

    const QJsonObject inserted = second->ask({{"op", "insert_row"}, {"row", 1}, {"cells", QJsonArray{"Savings", "300"}}});
    ASSERT_EQ(inserted.value("rows").toArray().at(1).toArray(), (QJsonArray{"Savings", "300"})) << secondLog();
    ASSERT_TRUE(second->ask({{"op", "save_sheet"}}).value("ended").toBool()) << secondLog();
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVer(kSheet) == 2; }, kHangBoundMs)) << secondLog();

    // The push reaches the first client's open editor: the other device's row comes in above Food,
    // and the typed amount stays on Food.
    const auto budget = [](const QJsonObject& s) {
        QStringList rows;
        for (const QJsonValue& row : s.value("rows").toArray()) rows << row.toArray().at(0).toString() + u'=' + row.toArray().at(1).toString();
        return rows.mid(0, 3);
    };
    const QStringList expected{"Rent=1200", "Savings=300", "Food=800"};
    QJsonObject firsts;
    ASSERT_TRUE(mvtest::runUntil([&] {
        firsts = first->driver->act({{"op", "sheet"}, {"id", kSheet}});
        return firsts.value("base").toInteger() == 2;
    }, kHangBoundMs)) << "the insert never reached the first client: " << log();
    EXPECT_EQ(budget(firsts), expected) << QJsonDocument(firsts).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_EQ(firsts.value("conflicts").toInt(), 0);
    EXPECT_TRUE(firsts.value("changed").toBool()) << "the typed amount no longer counts as a change";

    ASSERT_TRUE(first->driver->act({{"op", "save_sheet"}}).value("ended").toBool()) << log();
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVer(kSheet) == 3; }, kHangBoundMs)) << log();
    const auto storedSheet = SheetData::fromJSON(stored(kSheet).value("body").toObject().value("note").toString());
    ASSERT_TRUE(storedSheet);
    EXPECT_EQ(storedSheet->cell(1, 0), SheetCellVal::text(QStringLiteral("Savings")));
    EXPECT_EQ(storedSheet->cell(1, 1), SheetCellVal::number(300));
    EXPECT_EQ(storedSheet->cell(2, 0), SheetCellVal::text(QStringLiteral("Food")));
    EXPECT_EQ(storedSheet->cell(2, 1), SheetCellVal::number(800));

    // The second client's editor, unchanged since its save, takes the first client's version whole.
    QJsonObject seconds;
    EXPECT_TRUE(mvtest::runUntil([&] {
        seconds = second->ask({{"op", "sheet"}, {"id", kSheet}});
        return seconds.value("base").toInteger() == 3;
    }, kHangBoundMs)) << secondLog();
    EXPECT_EQ(budget(seconds), expected);
    EXPECT_EQ(seconds.value("conflicts").toInt(), 0);
    EXPECT_FALSE(seconds.value("changed").toBool());
    EXPECT_EQ(storedVer(kSheet), 3) << "a version was written again";
}

// The second client deletes Food's row while the first has typed Food's new amount: the push keeps
// the row in the first client's editor, marked, as a change still to decide; its save asks about
// the row by name and writes nothing, and what the user then chooses on the row's bar is stored:
// kept (with the amount), and the next time deleted.
TEST_F(TwoDevices, ARowDeletedOnOneDeviceWhileTheOtherTypesIntoItWaitsForTheUsersChoice)
{
    struct Round {
        const char* name;
        const char* amount;
        bool keep;
    };
    for (const Round& r : {Round{"kept", "800", true}, Round{"deleted", "900", false}}) {
        SCOPED_TRACE(r.name);
        for (const bool onFirst : {true, false}) {
            const QJsonObject opened = ask(onFirst, {{"op", "open_sheet"}, {"id", kSheet}});
            ASSERT_FALSE(opened.contains("error")) << opened.value("error").toString().toStdString() << (onFirst ? log() : secondLog());
            ASSERT_EQ(opened.value("rows").toArray().at(1).toArray().at(0).toString(), QStringLiteral("Food"));
        }
        const qint64 before = storedVer(kSheet);
        first->driver->act({{"op", "edit_cell"}, {"row", 1}, {"col", 1}, {"text", r.amount}});
        const QJsonObject deleted = second->ask({{"op", "delete_row"}, {"row", 1}});
        ASSERT_NE(deleted.value("rows").toArray().at(1).toArray().at(0).toString(), QStringLiteral("Food")) << secondLog();
        ASSERT_TRUE(second->ask({{"op", "save_sheet"}}).value("ended").toBool()) << secondLog();
        ASSERT_TRUE(mvtest::runUntil([&] { return storedVer(kSheet) == before + 1; }, kHangBoundMs)) << secondLog();

        QJsonObject firsts;
        ASSERT_TRUE(mvtest::runUntil([&] {
            firsts = first->driver->act({{"op", "sheet"}, {"id", kSheet}});
            return firsts.value("base").toInteger() == before + 1;
        }, kHangBoundMs)) << "the deletion never reached the first client: " << log();
        EXPECT_EQ(firsts.value("rows").toArray().at(1).toArray(), (QJsonArray{"Food", r.amount}));
        EXPECT_EQ(firsts.value("lines").toArray(), (QJsonArray{QJsonObject{{"column", false}, {"index", 1}, {"taken_here", false}}}))
            << "Food's row is not marked";
        EXPECT_TRUE(firsts.value("changed").toBool());

        first->driver->act({{"op", "save_sheet"}});
        firsts = first->driver->act({{"op", "sheet"}, {"id", kSheet}});
        EXPECT_TRUE(firsts.value("asked").toBool()) << "the save did not ask about the row";
        EXPECT_TRUE(firsts.value("question").toString().contains(QStringLiteral("Row 2: changed here, deleted on another device")))
            << firsts.value("question").toString().toStdString();
        EXPECT_EQ(storedVer(kSheet), before + 1) << "the row was written back with no one deciding";
        // Review goes back to the grid, where the row's own bar decides.
        auto* review = first->main->findChild<QPushButton*>(QStringLiteral("sheetDecideReview"));
        ASSERT_TRUE(review) << log();
        QTest::mouseClick(review, Qt::LeftButton);
        mvtest::processEvents();
        const QJsonObject decided = first->driver->act({{"op", "decide_row"}, {"row", 1}, {"keep", r.keep}});
        ASSERT_FALSE(decided.contains("error")) << decided.value("error").toString().toStdString();
        EXPECT_TRUE(decided.value("lines").toArray().isEmpty());

        ASSERT_TRUE(first->driver->act({{"op", "save_sheet"}}).value("ended").toBool()) << log();
        ASSERT_TRUE(mvtest::runUntil([&] { return !first->driver->act({{"op", "sheet"}, {"id", kSheet}}).value("editor").toBool(); },
                                     kHangBoundMs)) << log();
        const auto saved = SheetData::fromJSON(stored(kSheet).value("body").toObject().value("note").toString());
        ASSERT_TRUE(saved);
        bool food = false;
        for (int row = 0; row < saved->activeRowCount(); ++row)
            if (saved->cell(row, 0).rawText() == QStringLiteral("Food")) {
                food = true;
                EXPECT_EQ(saved->cell(row, 1).rawText(), QString::fromLatin1(r.amount));
            }
        EXPECT_EQ(food, r.keep);
        EXPECT_EQ(storedVer(kSheet), r.keep ? before + 2 : before + 1) << "what the other device stored was written again";
        // The second client's tab follows what was stored.
        EXPECT_TRUE(mvtest::runUntil([&] {
            const QJsonObject seconds = second->ask({{"op", "sheet"}, {"id", kSheet}});
            return seconds.value("base").toInteger() == storedVer(kSheet);
        }, kHangBoundMs)) << secondLog();
    }
}

}  // namespace twodevices
