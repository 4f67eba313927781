// The settings screen as widgets, offscreen: every page opens and draws in light and dark, the
// page keys go through the key map, the device page's rows act, the logs page sends to the
// support stand-in and counts its cooldown down, and outside pages come in through factories.

#include "Net/API.h"
#include "Packages/Tamsel/LocalUpdater.h"
#include "Packages/Tamsel/TamselUserDriver.h"
#include "Platform/KeyMap.h"
#include "Platform/UserDefaults.h"
#include "Records/DecCache.h"
#include "Settings/ChangelogTextView.h"
#include "Settings/SettingsPages.h"
#include "Settings/SettingsView.h"
#include "Settings/SettingsWidgets.h"
#include "Support/DebugReportAPI.h"
#include "Tabs/TabLook.h"
#include "Support/TixAPI.h"
#include "Support/TixVM.h"
#include "SupportFixture.h"
#include "WidgetChecks.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>

#include <coroutine>

namespace {

using namespace supporttest;

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    return p;
}

bool draws(QWidget& w)
{
    const QImage img = w.grab().toImage();
    if (img.isNull()) return false;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (img.pixel(x, y) != first) return true;
    return false;
}

struct Hold {
    std::coroutine_handle<> waiting;
    bool opened = false;
    void open()
    {
        opened = true;
        if (auto h = std::exchange(waiting, {})) h.resume();
    }
    struct Awaiter {
        Hold& h;
        bool await_ready() const { return h.opened; }
        void await_suspend(std::coroutine_handle<> c) { h.waiting = c; }
        void await_resume() const {}
    };
    Awaiter operator co_await() { return Awaiter{*this}; }
};

class SettingsViewTest : public SupportFixture {
public:
    SettingsViewTest()
    {
        app.session.isAuthenticated = true;
        app.session.currAppId = QStringLiteral("app.7");
    }
    SettingsView& view()
    {
        if (!m_view) {
            SettingsVM::Deps deps;
            deps.updates = &updates;
            deps.tix = &tix;
            deps.reports = &reports;
            deps.hooks.appName = [this] { return appName; };
            deps.hooks.updateDeviceName = [this](QString name) -> QCoro::Task<bool> {
                saves << name;
                co_await hold;
                appName = name;
                co_return true;
            };
            deps.hooks.appearance = [this] { return appearance; };
            deps.hooks.setAppearance = [this](AppearanceChoice a) { appearance = a; };
            deps.hooks.appDataFileId = [] { return std::optional<QString>(QStringLiteral("file-9")); };
            deps.hooks.encPk = [] { return QByteArray(); };
            deps.hooks.copyText = [this](const QString& t) { copied << t; };
            m_vm = std::make_unique<SettingsVM>(std::move(deps));
            m_view = std::make_unique<SettingsView>(*m_vm, nullptr, &tix);
            m_view->resize(1000, 760);
            m_view->show();
        }
        return *m_view;
    }
    SettingsDevicePage& device() { return *static_cast<SettingsDevicePage*>(view().page(SettingsMenu::device)); }
    SettingsLogsPage& logsPage() { return *static_cast<SettingsLogsPage*>(view().page(SettingsMenu::logs)); }
    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    Tamsel tamsel{[](UpdaterUserDriver& user, UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
                      return std::make_unique<LocalUpdater>(
                          LocalUpdater::Config{QStringLiteral("1.0.0"), {}, QStringLiteral("/nonexistent/x"), {}}, user,
                          delegate);
                  },
                  [] { return std::nullopt; }};
    UpdateMgr updates{&tamsel};
    TixAPI tixApi{peer().origin(), keychain, [] { return TixAccountScope::current(); }};
    TixVM tix{&tixApi};
    DebugReportAPI reports{peer().origin()};
    std::optional<QString> appName = QStringLiteral("Desk");
    AppearanceChoice appearance = AppearanceChoice::system;
    Hold hold;
    QStringList saves;
    QStringList copied;

private:
    std::unique_ptr<SettingsVM> m_vm;
    std::unique_ptr<SettingsView> m_view;
};

TEST_F(SettingsViewTest, EveryPageOpensAndDrawsInLightAndDark)
{
    for (SettingsMenu m : SettingsMenus::all()) {
        SCOPED_TRACE(SettingsMenus::title(m).toStdString());
        QAbstractButton* b = view().menuButton(m);
        ASSERT_TRUE(b);
        EXPECT_FALSE(b->accessibleName().isEmpty());
        click(b);
        EXPECT_EQ(view().vm().selectedMenu(), m);
        EXPECT_TRUE(view().page(m)->isVisible());
        for (const QPalette& pal : {QPalette(), darkPalette()}) {
            view().setPalette(pal);
            EXPECT_TRUE(draws(view()));
        }
    }
    // Controls carry accessible names.
    for (QAbstractButton* b : view().findChildren<QAbstractButton*>()) {
        if (b->isVisible()) {
            EXPECT_FALSE(b->accessibleName().isEmpty() && b->text().isEmpty()) << b->metaObject()->className();
        }
    }
}

TEST_F(SettingsViewTest, MenuRowsShowTheirShortcutWhenItFitsElseInATooltip)
{
    QAbstractButton* device = view().menuButton(SettingsMenu::device);
    ASSERT_TRUE(device);
    const QString shortcut = SettingsMenus::shortcutLabel(SettingsMenu::device);
    ASSERT_FALSE(shortcut.isEmpty());
    device->resize(400, device->height());
    EXPECT_TRUE(device->toolTip().isEmpty());
    EXPECT_TRUE(draws(*device));
    device->resize(60, device->height());
    EXPECT_EQ(device->toolTip(), SettingsMenus::title(SettingsMenu::device) + u' ' + shortcut);
    EXPECT_EQ(device->accessibleDescription(), shortcut);
}

// Each menu row draws its symbol before its title, which is the words alone.
TEST_F(SettingsViewTest, MenuRowsDrawTheirSymbols)
{
    for (SettingsMenu m : {SettingsMenu::device, SettingsMenu::import_, SettingsMenu::feedback, SettingsMenu::shortcuts,
                           SettingsMenu::logs}) {
        auto* row = qobject_cast<SettingsMenuRow*>(view().menuButton(m));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text(), SettingsMenus::title(m));
        EXPECT_FALSE(row->symbol().isEmpty());
        const QImage image = row->grab().toImage();
        const int size = SettingsMenuRow::symbolSize;
        const QRect area(8, (row->height() - size) / 2, size, size);
        EXPECT_GT(mvtest::inkContrast(image, area), 2.0) << row->text().toStdString() << ": no symbol drawn";
    }
}

TEST_F(SettingsViewTest, PageKeysGoThroughTheKeyMap)
{
    const auto cmd = KeyMap::platformModifiers(KeyMap::Command);
    QTest::keyClick(&view(), Qt::Key_4, cmd);
    EXPECT_EQ(view().vm().selectedMenu(), SettingsMenu::shortcuts);
    QTest::keyClick(&view(), Qt::Key_5, cmd);
    EXPECT_EQ(view().vm().selectedMenu(), SettingsMenu::logs);
    QTest::keyClick(&view(), Qt::Key_1, cmd | KeyMap::platformModifiers(KeyMap::Shift));
    EXPECT_EQ(view().vm().selectedMenu(), SettingsMenu::logs);
    app.session.isAuthenticated = false;
    view().vm().sessionChanged();
    QTest::keyClick(&view(), Qt::Key_2, cmd);
    EXPECT_EQ(view().vm().selectedMenu(), SettingsMenu::logs);
    EXPECT_FALSE(view().menuButton(SettingsMenu::import_)->isEnabled());
    EXPECT_FALSE(view().menuButton(SettingsMenu::feedback)->isEnabled());
    QTest::keyClick(&view(), Qt::Key_1, cmd);
    EXPECT_EQ(view().vm().selectedMenu(), SettingsMenu::device);
}

TEST_F(SettingsViewTest, ShortcutPageShowsTheChordsOfTheKeyMap)
{
    click(view().menuButton(SettingsMenu::shortcuts));
    QStringList shown;
    for (QLabel* l : view().page(SettingsMenu::shortcuts)->findChildren<QLabel*>())
        if (!l->accessibleDescription().isEmpty()) shown << l->accessibleDescription();
    EXPECT_TRUE(shown.contains(KeyMap::hint("window.reopenClosedTab")));
    EXPECT_TRUE(shown.contains(KeyMap::hint("detail.previousTab")));
    EXPECT_TRUE(shown.contains(KeyMap::hint("editor.repeatLast")));
}

TEST_F(SettingsViewTest, TheDeviceNameIsShownAsWritten)
{
    const QString hostile = QStringLiteral("<img src=\"/some/local.png\"><b>Desk</b>");
    appName = hostile;
    SettingsDevicePage& d = device();
    mvtest::processEvents();
    EXPECT_FALSE(mvtest::labelsShowing(&d, hostile).isEmpty());
    EXPECT_EQ(mvtest::markupLabels(&d, hostile).join(u'\n').toStdString(), "");
}

// The cards' leading symbols, the appearance choices, the update status's mark and the sign-out
// are drawn, not glyphs a font may lack, and the controls keep their names.
TEST_F(SettingsViewTest, DevicePageDrawsItsSymbols)
{
    SettingsDevicePage& d = device();
    const QList<QLabel*> symbols = d.findChildren<QLabel*>(QStringLiteral("cardSymbol"));
    EXPECT_GE(symbols.size(), 6);
    for (QLabel* l : symbols) {
        EXPECT_TRUE(l->text().isEmpty()) << l->text().toStdString();
        EXPECT_TRUE(mvtest::hasInk(l->pixmap().toImage())) << "a card symbol draws nothing";
    }
    EXPECT_EQ(mvtest::undrawnFaces({{d.appearance()->button(0), QStringLiteral("System")},
                                    {d.appearance()->button(1), QStringLiteral("Light")},
                                    {d.appearance()->button(2), QStringLiteral("Dark")},
                                    {d.signOutButton(), QStringLiteral("Sign Out")}})
                  .join(u'\n')
                  .toStdString(),
              "");
    // Each state of the update status: its mark drawn before the words, no glyph among them.
    SymbolLabel* status = d.updateStatus();
    ASSERT_TRUE(status);
    mvtest::processEvents();  // the background check has its answer
    EXPECT_EQ(mvtest::glyphTexts(&d).join(u'\n').toStdString(), "");
    d.autoUpdates()->click();  // a found update waits for the user
    tamsel.userDriver().showUpdateFound({"2.0", "200"}, [](UpdateChoice) {});
    mvtest::processEvents();
    EXPECT_EQ(status->symbol(), QStringLiteral("arrow.down.circle"));
    EXPECT_EQ(mvtest::glyphTexts(&d).join(u'\n').toStdString(), "");
    tamsel.userDriver().showReadyToInstallAndRelaunch([](UpdateChoice) {});
    mvtest::processEvents();
    EXPECT_EQ(status->symbol(), QStringLiteral("checkmark"));
    EXPECT_EQ(mvtest::glyphTexts(&d).join(u'\n').toStdString(), "");
    const int size = 12;
    const QRect mark(0, (status->height() - size) / 2, size, size);
    EXPECT_GT(mvtest::inkContrast(status->grab().toImage(), mark), 2.0) << "the status's mark draws nothing";
}

TEST_F(SettingsViewTest, DevicePageRowsAct)
{
    SettingsDevicePage& d = device();
    // The name: edit, type, Return twice while the save runs: one request.
    SettingsWidgets::SettingsEditableField* name = d.nameRow();
    click(name->editButton());
    ASSERT_TRUE(name->field()->isVisible());
    EXPECT_EQ(name->field()->text(), QStringLiteral("Desk"));
    name->field()->selectAll();
    QTest::keyClicks(name->field(), QStringLiteral("Studio"));
    QTest::keyClick(name->field(), Qt::Key_Return);
    QTest::keyClick(name->field(), Qt::Key_Return);
    EXPECT_FALSE(name->saveButton()->isVisible()) << "saving";
    ASSERT_TRUE(hold.waiting) << saves.size();
    hold.open();
    mvtest::processEvents();
    EXPECT_EQ(saves, QStringList{QStringLiteral("Studio")});
    EXPECT_FALSE(name->field()->isVisible());
    EXPECT_EQ(app.successBanners, QStringList{QStringLiteral("Updated: Studio")});

    // Cache lifetime and appearance.
    click(d.cacheTtl()->button(0));
    EXPECT_EQ(DecCache::shared().ttlMinutes(), 0);
    click(d.appearance()->button(2));
    EXPECT_EQ(appearance, AppearanceChoice::dark);

    // Automatic updates.
    d.autoUpdates()->click();
    EXPECT_TRUE(updates.disableAutoCheck());
    EXPECT_FALSE(d.autoUpdates()->isChecked());

    // The update button follows the status.
    EXPECT_EQ(d.updateButton()->text(), QStringLiteral("Check Update"));
    tamsel.userDriver().showUpdateFound({"2.0", "200"}, [](UpdateChoice) {});
    mvtest::processEvents();
    EXPECT_EQ(d.updateButton()->text(), QStringLiteral("Install"));
    EXPECT_TRUE(d.updateStatus()->text().contains(QStringLiteral("v2.0")));
    // The ampersand of "Update & Relaunch" is shown, not taken as a mnemonic mark.
    tamsel.userDriver().showReadyToInstallAndRelaunch([](UpdateChoice) {});
    mvtest::processEvents();
    EXPECT_EQ(d.updateButton()->text(), QStringLiteral("Update && Relaunch"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(d.updateButton())->text(QAccessible::Name),
              QStringLiteral("Update & Relaunch"));

    // Sign-out: Cancel changes nothing, Sign Out signs out.
    click(d.signOutButton());
    ASSERT_TRUE(d.signOutAlert());
    click(d.signOutAlert()->button(QMessageBox::Cancel));
    mvtest::processEvents();
    EXPECT_TRUE(app.logouts.empty());
    click(d.signOutButton());
    ASSERT_TRUE(d.signOutAlert());
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : d.signOutAlert()->buttons())
        if (d.signOutAlert()->buttonRole(b) == QMessageBox::DestructiveRole) confirm = b;
    ASSERT_TRUE(confirm);
    click(confirm);
    mvtest::processEvents();
    app.session.isAuthenticated = false;  // what the shell's logout does
    view().vm().sessionChanged();
    ASSERT_EQ(app.logouts.size(), 1u);
    EXPECT_FALSE(d.signOutButton()->isEnabled());

    // The hidden server switch.
    const bool wasDev = API::shared().useDevServer();
    for (int i = 0; i < 5; ++i) QTest::mouseClick(d.versionLabel(), Qt::LeftButton);
    EXPECT_EQ(API::shared().useDevServer(), !wasDev);
    EXPECT_EQ(d.devBadge()->isVisibleTo(&d), !wasDev);
    API::shared().setUseDevServer(wasDev);

    EXPECT_FALSE(d.changelog()->toPlainText().isEmpty());
}

TEST_F(SettingsViewTest, LogsPageSendsAfterConfirmationAndCountsTheCooldown)
{
    AppLogger::shared().setRecentLogs({});
    click(view().menuButton(SettingsMenu::logs));
    SettingsLogsPage& p = logsPage();
    EXPECT_TRUE(p.emptyNote()->isVisible());
    EXPECT_EQ(p.count()->text(), QStringLiteral("(0)"));
    EXPECT_FALSE(p.sendButton()->isEnabled());

    AppLogger::shared().appendRecent({QUuid::createUuid(), clock->now(), LogLevel::error, QStringLiteral("boom")});
    EXPECT_FALSE(p.emptyNote()->isVisible());
    EXPECT_TRUE(p.text()->toPlainText().endsWith(QStringLiteral(" boom")));
    click(p.copyButton());
    EXPECT_EQ(copied, QStringList{p.text()->toPlainText()});

    click(p.sendButton());
    ASSERT_TRUE(p.confirmation());
    QAbstractButton* send = nullptr;
    for (QAbstractButton* b : p.confirmation()->buttons())
        if (b->text() == QStringLiteral("Send")) send = b;
    ASSERT_TRUE(send);
    // The header's buttons stay where they are through the send, its outcome and its countdown.
    const auto places = [&] {
        return QList<QRect>{p.copyButton()->geometry(), p.sendButton()->geometry(), p.clearButton()->geometry()};
    };
    mvtest::processEvents();
    const QList<QRect> before = places();
    click(send);
    ASSERT_TRUE(mvtest::runUntil([&] { return p.result()->text().startsWith(QStringLiteral("Sent: ")); }, 10'000));
    mvtest::processEvents();
    EXPECT_EQ(places(), before);
    EXPECT_EQ(p.sendButton()->text(), QStringLiteral("60s"));
    EXPECT_FALSE(p.sendButton()->isEnabled());
    clock->advance(1000);
    EXPECT_EQ(p.sendButton()->text(), QStringLiteral("59s"));
    clock->advance(59'000);
    EXPECT_TRUE(p.sendButton()->isEnabled());

    // Ready again, the button draws its symbol before "Send"; a failure draws its warning mark
    // before the words: no glyph a font may lack.
    EXPECT_EQ(mvtest::undrawnFaces({{p.sendButton(), QStringLiteral("Send debug logs")}}).join(u'\n').toStdString(), "");
    EXPECT_EQ(p.sendButton()->text(), QStringLiteral("Send"));
    peer().queue(QStringLiteral("debug"), {{"status", 500}, {"text", "oops"}});
    Running failing(view().vm().sendLogs());
    ASSERT_TRUE(failing.wait());
    mvtest::processEvents();
    EXPECT_EQ(p.result()->text(), QStringLiteral("Failed to send debug logs"));
    EXPECT_EQ(p.result()->symbol(), QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(mvtest::glyphTexts(&p).join(u'\n').toStdString(), "");
    EXPECT_EQ(places(), before);

    click(p.clearButton());
    EXPECT_EQ(p.count()->text(), QStringLiteral("(0)"));
    EXPECT_TRUE(p.text()->toPlainText().isEmpty());
}

// The text follows the log only while the page is shown, and then by adding the new entries at
// the top and dropping the oldest at the bottom, not by rewriting everything on every entry.
TEST_F(SettingsViewTest, LogsPageFollowsTheLogOnlyWhileShownAndByEdits)
{
    AppLogger::shared().setRecentLogs({});
    view();
    SettingsLogsPage& p = logsPage();
    const auto entry = [&](const QString& msg) {
        AppLogger::shared().appendRecent({QUuid::createUuid(), clock->now(), LogLevel::info, msg});
    };
    const auto asShown = [&] {
        QPlainTextEdit reference;
        reference.setPlainText(view().vm().formattedLogs());
        return reference.toPlainText();
    };
    QTextDocument* doc = p.text()->document();
    const int revision = doc->revision();
    for (int i = 0; i < 30; ++i) entry(QStringLiteral("while hidden %1").arg(i));
    EXPECT_EQ(doc->revision(), revision) << "the hidden page was updated";
    click(view().menuButton(SettingsMenu::logs));
    EXPECT_EQ(p.text()->toPlainText(), asShown());
    EXPECT_EQ(p.count()->text(), QStringLiteral("(30)"));

    struct Change {
        int at, removed, added;
    };
    QList<Change> changes;
    QObject listening;
    QObject::connect(doc, &QTextDocument::contentsChange, &listening, [&](int at, int removed, int added) {
        changes.append({at, removed, added});
    });
    entry(QStringLiteral("first line\nsecond line"));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].at, 0);
    EXPECT_EQ(changes[0].removed, 0);
    EXPECT_EQ(p.text()->toPlainText(), asShown());
    EXPECT_TRUE(p.text()->toPlainText().contains(QStringLiteral("first line\nsecond line")));

    // Past the logger's cap the oldest entries come off the bottom, one at a time.
    changes.clear();
    for (int i = 0; i < int(AppLogger::maxLogCount); ++i) entry(QStringLiteral("entry %1").arg(i));
    EXPECT_EQ(p.text()->toPlainText(), asShown());
    for (const Change& c : changes) EXPECT_LT(c.removed, 100) << "a rewrite from " << c.at;
    // A carriage return in a message still ends up as the whole text would show it.
    entry(QStringLiteral("windows\r\nline"));
    entry(QStringLiteral("after it"));
    EXPECT_EQ(p.text()->toPlainText(), asShown());
    AppLogger::shared().setRecentLogs({});
    EXPECT_TRUE(p.text()->toPlainText().isEmpty());
    entry(QStringLiteral("again"));
    EXPECT_EQ(p.text()->toPlainText(), asShown());
}

TEST_F(SettingsViewTest, OutsidePagesComeInThroughFactories)
{
    click(view().menuButton(SettingsMenu::import_));
    QWidget* before = view().page(SettingsMenu::import_);
    EXPECT_FALSE(before->findChildren<QLabel*>().isEmpty()) << "a placeholder";
    auto* made = new QLabel(QStringLiteral("import screen"));
    view().setPageFactory(SettingsMenu::import_, [made](QWidget*) { return made; });
    EXPECT_EQ(view().page(SettingsMenu::import_), made);
    EXPECT_TRUE(made->isVisible());
}

TEST_F(SettingsViewTest, APageIsBuiltWhenItIsFirstSelected)
{
    const auto built = [&](const char* className) {
        for (QWidget* w : view().findChildren<QWidget*>())
            if (qstrcmp(w->metaObject()->className(), className) == 0) return true;
        return false;
    };
    EXPECT_TRUE(built("SettingsDevicePage"));
    EXPECT_FALSE(built("SettingsShortcutsPage"));
    EXPECT_FALSE(built("SettingsLogsPage"));

    // An outside page set before it is shown is made when it is first selected, once.
    int made = 0;
    view().setPageFactory(SettingsMenu::import_, [&made](QWidget*) {
        ++made;
        return new QLabel(QStringLiteral("import screen"));
    });
    EXPECT_EQ(made, 0);
    click(view().menuButton(SettingsMenu::import_));
    EXPECT_EQ(made, 1);
    QWidget* import = view().page(SettingsMenu::import_);
    ASSERT_TRUE(import);
    EXPECT_TRUE(import->isVisible());

    click(view().menuButton(SettingsMenu::logs));
    EXPECT_TRUE(built("SettingsLogsPage"));
    EXPECT_TRUE(logsPage().isVisible());
    click(view().menuButton(SettingsMenu::import_));
    EXPECT_EQ(view().page(SettingsMenu::import_), import);
    EXPECT_EQ(made, 1);

    // A factory that makes nothing leaves the placeholder.
    SettingsVM::Deps deps;
    deps.updates = &updates;
    deps.tix = &tix;
    SettingsVM vm(std::move(deps));
    SettingsView other(vm, nullptr, &tix);
    other.setPageFactory(SettingsMenu::import_, [](QWidget*) { return nullptr; });
    other.show();
    QTest::mouseClick(other.menuButton(SettingsMenu::import_), Qt::LeftButton);
    ASSERT_TRUE(other.page(SettingsMenu::import_));
    EXPECT_FALSE(other.page(SettingsMenu::import_)->findChildren<QLabel*>().isEmpty()) << "a placeholder";
}

// The menu holds exactly its five pages (the tag screen lives in the sidebar, not here).
TEST_F(SettingsViewTest, TheMenuHasFivePages)
{
    QStringList titles;
    for (SettingsMenu m : SettingsMenus::all()) titles << SettingsMenus::title(m);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Device"), QStringLiteral("Import"), QStringLiteral("Feedback"),
                                   QStringLiteral("Shortcuts"), QStringLiteral("Logs")}));
    QWidget* menu = view().findChild<QWidget*>(QStringLiteral("settingsMenu"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->findChildren<QAbstractButton*>().size(), 5);
}

// What an assistive tool sees and does: a list of page tabs whose press action opens the page;
// no check box, no toggle. Every page is reached this way, without a click.
TEST_F(SettingsViewTest, MenuRowsArePageTabsThatOpenTheirPageThroughTheirAction)
{
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view().findChild<QWidget*>(QStringLiteral("settingsMenu")));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    for (SettingsMenu m : {SettingsMenu::import_, SettingsMenu::shortcuts, SettingsMenu::logs, SettingsMenu::feedback,
                           SettingsMenu::device}) {
        SCOPED_TRACE(SettingsMenus::title(m).toStdString());
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(view().menuButton(m));
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), SettingsMenus::title(m));
        EXPECT_FALSE(tab->state().checkable);
        QAccessibleActionInterface* actions = tab->actionInterface();
        ASSERT_TRUE(actions);
        EXPECT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(view().vm().selectedMenu(), m);
        EXPECT_TRUE(view().page(m)->isVisible());
        EXPECT_TRUE(tab->state().selected);
        // Pressing the open page's tab again keeps it open.
        actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(view().vm().selectedMenu(), m);
        EXPECT_TRUE(tab->state().selected);
        for (SettingsMenu other : SettingsMenus::all()) {
            if (other == m) continue;
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(view().menuButton(other))->state().selected);
        }
    }
    // Without a session, the tabs that need one offer no action.
    app.session.isAuthenticated = false;
    view().vm().sessionChanged();
    QAccessibleInterface* import = QAccessible::queryAccessibleInterface(view().menuButton(SettingsMenu::import_));
    EXPECT_TRUE(import->state().disabled);
    EXPECT_TRUE(import->actionInterface()->actionNames().isEmpty());
    import->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(view().vm().selectedMenu(), SettingsMenu::device);
}

// Keys sent to the window, so that the focus decides where they land.
void typeInWindow(QWidget& w, const QString& text)
{
    for (QChar c : text) QTest::keyClick(w.windowHandle(), c.toLatin1());
}

// How strongly the surroundings of `w` change between two renderings of `root`: the pixels of a
// band 4 wide around the control's edge whose colour moved by a contrast of at least 2:1, as a
// share of the band's length. A mark the user can see changes a good part of it.
double markAround(const QImage& before, const QImage& after, QWidget* root, QWidget* w)
{
    const QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
    const QRect outer = r.adjusted(-4, -4, 4, 4).intersected(before.rect());
    const QRect inner = r.adjusted(4, 4, -4, -4);
    int changed = 0;
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (inner.contains(x, y)) continue;
            if (mvtest::contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)) >= 2.0) ++changed;
        }
    return double(changed) / double(2 * (r.width() + r.height()));
}

// Every control the keyboard can reach shows that it has it, in light and dark: a Space pressed
// on a control the user cannot see as focused must not change a setting unnoticed.
TEST_F(SettingsViewTest, EveryFocusableControlShowsThatItHasTheKeyboard)
{
    QApplication::setActiveWindow(&view());
    for (SettingsMenu m : SettingsMenus::all()) {
        click(view().menuButton(m));
        QWidget* page = view().page(m);
        QList<QWidget*> reachable;
        for (QWidget* w : view().findChildren<QWidget*>()) {
            const bool inPage = page->isAncestorOf(w) || view().findChild<QWidget*>(QStringLiteral("settingsMenu"))->isAncestorOf(w);
            if (inPage && w->isVisibleTo(&view()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) reachable << w;
        }
        EXPECT_FALSE(reachable.isEmpty());
        for (const QPalette& pal : {QPalette(), darkPalette()}) {
            view().setPalette(pal);
            for (QWidget* w : reachable) {
                SCOPED_TRACE(SettingsMenus::title(m).toStdString() + ": " + mvtest::describe(w).toStdString());
                for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
                    if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w, 8, 8);
                view().setFocus(Qt::OtherFocusReason);
                mvtest::processEvents();
                const QImage unfocused = view().grab().toImage();
                w->setFocus(Qt::TabFocusReason);
                mvtest::processEvents();
                ASSERT_TRUE(w->hasFocus());
                EXPECT_GT(markAround(unfocused, view().grab().toImage(), &view(), w), 0.5) << "no visible focus";
            }
        }
        view().setPalette(QPalette());
    }
}

// Return and Enter press the focused row, choice or button as Space does; a field keeps its own.
TEST_F(SettingsViewTest, ReturnPressesTheFocusedControl)
{
    QApplication::setActiveWindow(&view());
    view().menuButton(SettingsMenu::shortcuts)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view().windowHandle(), Qt::Key_Return);
    EXPECT_EQ(view().vm().selectedMenu(), SettingsMenu::shortcuts);
    view().menuButton(SettingsMenu::device)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view().windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(view().vm().selectedMenu(), SettingsMenu::device);

    SettingsDevicePage& d = device();
    d.cacheTtl()->button(2)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view().windowHandle(), Qt::Key_Return);
    EXPECT_EQ(DecCache::shared().ttlMinutes(), 30);
    d.cacheTtl()->button(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view().windowHandle(), Qt::Key_Space);
    EXPECT_EQ(DecCache::shared().ttlMinutes(), 0);
    const bool wasOn = d.autoUpdates()->isChecked();
    d.autoUpdates()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view().windowHandle(), Qt::Key_Return);
    EXPECT_NE(d.autoUpdates()->isChecked(), wasOn);
    // With a modifier it is not a press.
    QTest::keyClick(view().windowHandle(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_NE(d.autoUpdates()->isChecked(), wasOn);
}

// The pencil opens the name field with the keyboard in it: the name typed next is the one saved.
TEST_F(SettingsViewTest, ThePencilGivesTheKeyboardToTheNameField)
{
    QApplication::setActiveWindow(&view());
    SettingsWidgets::SettingsEditableField* name = device().nameRow();
    for (QWidget* p = name->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(name);
    click(name->editButton());
    ASSERT_TRUE(name->field()->isVisible());
    EXPECT_TRUE(name->field()->hasFocus());
    typeInWindow(view(), QStringLiteral("Studio"));
    QTest::keyClick(view().windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(hold.waiting);
    hold.open();
    mvtest::processEvents();
    EXPECT_EQ(saves, QStringList{QStringLiteral("Studio")});
    // Closed again, the keyboard is back on the pencil, not on whatever comes next.
    EXPECT_FALSE(name->field()->isVisible());
    EXPECT_TRUE(name->editButton()->hasFocus());
}

// Send disables itself while the report goes and during the cooldown; the keyboard that was on it
// must not move on to "Clear", where the next Space or Return would wipe the log.
TEST_F(SettingsViewTest, AfterSendTheKeyboardIsNotOnClear)
{
    AppLogger::shared().setRecentLogs({});
    AppLogger::shared().appendRecent({QUuid::createUuid(), clock->now(), LogLevel::error, QStringLiteral("boom")});
    QApplication::setActiveWindow(&view());
    click(view().menuButton(SettingsMenu::logs));
    SettingsLogsPage& p = logsPage();
    p.sendButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view().windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(p.confirmation());
    QAbstractButton* send = nullptr;
    for (QAbstractButton* b : p.confirmation()->buttons())
        if (b->text() == QStringLiteral("Send")) send = b;
    ASSERT_TRUE(send);
    click(send);
    ASSERT_TRUE(mvtest::runUntil([&] { return p.result()->text().startsWith(QStringLiteral("Sent: ")); }, 10'000));
    QApplication::setActiveWindow(&view());
    mvtest::processEvents();
    EXPECT_NE(QApplication::focusWidget(), p.clearButton());
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) QTest::keyClick(view().windowHandle(), key);
    EXPECT_FALSE(p.text()->toPlainText().isEmpty()) << "the log was cleared";
    EXPECT_NE(p.count()->text(), QStringLiteral("(0)"));
}

// An update found and downloaded by a background check says so: "Ready" after a green mark, and
// "Update & Relaunch" as the prominent button, filled with the accent colour.
TEST_F(SettingsViewTest, AnUpdateDownloadedByItselfSaysSo)
{
    SettingsDevicePage& d = device();
    mvtest::processEvents();
    TamselUserDriver& driver = tamsel.userDriver();
    driver.autoStartDownload = true;  // what a background check asks for
    bool downloading = false;
    driver.showUpdateFound({"2.0", "200"}, [&](UpdateChoice c) { downloading = c == UpdateChoice::install; });
    ASSERT_TRUE(downloading) << "the download starts by itself";
    driver.showDownloadInitiated([] {});
    driver.showDownloadDidReceiveExpectedContentLength(100);
    driver.showDownloadDidReceiveData(100);
    driver.showReadyToInstallAndRelaunch([](UpdateChoice) {});
    mvtest::processEvents();
    EXPECT_EQ(d.updateStatus()->text(), QStringLiteral("Ready"));
    EXPECT_EQ(d.updateButton()->text(), QStringLiteral("Update && Relaunch"));
    EXPECT_TRUE(d.updateButtonIsProminent());
    for (const QPalette& pal : {QPalette(), darkPalette()}) {
        view().setPalette(pal);
        mvtest::processEvents();
        // The mark is green, in either palette.
        const QImage status = d.updateStatus()->grab().toImage();
        QColor mark;
        for (int y = 0; y < status.height(); ++y)
            for (int x = 0; x < 14 && x < status.width(); ++x)
                if (status.pixelColor(x, y).saturation() > mark.saturation()) mark = status.pixelColor(x, y);
        EXPECT_GT(mark.saturation(), 120);
        EXPECT_NEAR(mark.hslHue(), 135, 25) << mark.name().toStdString();
        // The button's face is the accent colour (a plain button's is grey).
        const QImage button = d.updateButton()->grab().toImage();
        const QColor face = button.pixelColor(button.width() / 8, button.height() / 2);
        EXPECT_GT(face.hslSaturation(), 120) << face.name().toStdString();
        EXPECT_NEAR(face.hslHue(), view().palette().color(QPalette::Highlight).hslHue(), 12) << face.name().toStdString();
        // Its words read on it.
        EXPECT_GT(mvtest::inkContrast(button, button.rect().adjusted(4, 4, -4, -4)), 3.0);
    }
    view().setPalette(QPalette());
    // Before, a plain check: the plain bordered button.
    tamsel.userDriver().onUpToDate();
    mvtest::processEvents();
    EXPECT_FALSE(d.updateButtonIsProminent());
}

// A start that runs another build than the update it relaunched into says so on the device page,
// beside whatever the update status is; the same release found again is offered, not downloaded.
TEST_F(SettingsViewTest, AnUpdateThatDidNotTakeEffectIsSaid)
{
    SettingsDevicePage& d = device();
    mvtest::processEvents();
    EXPECT_FALSE(d.updateNotice()->isVisible());
    UserDefaults::shared().set(Tamsel::installedBuildKey, QStringLiteral("200"));
    UserDefaults::shared().set(Tamsel::installedVersionKey, QStringLiteral("2.0"));
    tamsel.settleInstalledBuild(QStringLiteral("100"));
    mvtest::processEvents();
    ASSERT_TRUE(d.updateNotice()->isVisible());
    EXPECT_EQ(d.updateNotice()->text(), QStringLiteral("The update to 2.0 did not take effect: build 100 is still running."));
    EXPECT_EQ(d.updateNotice()->accessibleName(), QStringLiteral("Update notice"));

    TamselUserDriver& driver = tamsel.userDriver();
    driver.autoStartDownload = true;  // what a background check asks for
    bool downloading = false;
    driver.showUpdateFound({"2.0", "200"}, [&](UpdateChoice c) { downloading = c == UpdateChoice::install; });
    mvtest::processEvents();
    EXPECT_FALSE(downloading) << "the release that did not take is not downloaded again by itself";
    EXPECT_EQ(d.updateButton()->text(), QStringLiteral("Install"));
    EXPECT_TRUE(d.updateNotice()->isVisible());
    for (const QPalette& pal : {QPalette(), darkPalette()}) {
        view().setPalette(pal);
        EXPECT_TRUE(draws(d));
    }
    view().setPalette(QPalette());
    // The user's own "Install" downloads it.
    click(d.updateButton());
    EXPECT_TRUE(downloading);
}

// The log says where settings come from on this system: a missing update feed points at
// server.ini, and no line names another system's bundle file.
TEST_F(SettingsViewTest, LogLinesNameThisSystemsSettings)
{
    view();
    const Tamsel withoutFeed{{}, [] { return std::nullopt; }};
    const QString all = logs.lines().join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("[Tamsel] TSFeedURL 未設置")) && all.contains(QStringLiteral("server.ini")))
        << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Info.plist")));
}

TEST_F(SettingsViewTest, ShowingTheScreenStartsABackgroundCheck)
{
    view();
    EXPECT_EQ(logs.lines().count(QStringLiteral("[Tamsel] checkInBackground")), 1);
    view().hide();
    updates.setDisableAutoCheck(true);
    view().show();
    EXPECT_EQ(logs.lines().count(QStringLiteral("[Tamsel] checkInBackground")), 1);
}

}  // namespace

// The release notes are written as text, never read as markup, in the colours of the palette they
// are shown in: a switch of appearance writes them again.
// An editable row's pencil, check mark and cross are drawn, not glyphs a font may lack, and keep
// their names.
TEST(SettingsWidgetsTest, EditableFieldButtonsAreDrawnSymbols)
{
    SettingsWidgets::SettingsEditableField field(QStringLiteral("character.textbox"), Qt::blue, QStringLiteral("Device Name"));
    field.show(QStringLiteral("Desk"), true, QStringLiteral("Desk"), false, true);
    EXPECT_EQ(mvtest::undrawnFaces({{field.editButton(), QStringLiteral("Edit Device Name")},
                                    {field.saveButton(), QStringLiteral("Save")},
                                    {field.cancelButton(), QStringLiteral("Cancel")}})
                  .join(u'\n')
                  .toStdString(),
              "");
}

TEST(ChangelogTextViewTest, ShowsItsEntriesAsWrittenInThePalettesColours)
{
    ChangelogEntry entry;
    entry.version = QStringLiteral("v9.9.9");
    entry.date = QStringLiteral("2026-12-01");
    entry.items = {QStringLiteral("<b>Bold</b> & <img src=\"/x.png\">")};
    QPalette light;
    light.setColor(QPalette::Highlight, QColor(0x11, 0x22, 0x33));
    ChangelogTextView view({entry});
    view.setPalette(light);
    EXPECT_TRUE(view.toPlainText().contains(QStringLiteral("<b>Bold</b> & <img src=\"/x.png\">")));
    EXPECT_TRUE(view.toHtml().contains(QStringLiteral("#112233")));

    QPalette dark = light;
    dark.setColor(QPalette::Highlight, QColor(0xaa, 0xbb, 0xcc));
    view.setPalette(dark);
    EXPECT_TRUE(view.toHtml().contains(QStringLiteral("#aabbcc")));
    EXPECT_FALSE(view.toHtml().contains(QStringLiteral("#112233")));
}
