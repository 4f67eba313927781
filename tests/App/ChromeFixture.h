#pragma once

// A signed-in session for the main-window tests: device keys paired with a Safe, the session
// restored from them, the window's model and its two sections over a scripted record list (the
// server's answer), and helpers to build list records and tabs.

#include "App/AppState.h"
#include "App/MainWindowVM.h"
#include "App/ShellSectionVM.h"

#include "AppTestSupport.h"
#include "Core/AppServices.h"
#include "Net/API.h"
#include "Packages/Tervin/Tervin.h"
#include "Tabs/DetailPanes.h"

#include <memory>

namespace apptest {

// A listed server record of a note or password as the light decryption hands it on: its plain
// metadata packed under "data_plain".
inline PlainMap record(const QString& id, const char* type, const QString& title, const QString& url = {})
{
    PlainMap plain{{QStringLiteral("title"), title}};
    if (!url.isEmpty()) plain[QStringLiteral("url")] = url;
    return PlainMap{{QStringLiteral("id"), id},
                    {QStringLiteral("type"), QString::fromLatin1(type)},
                    {QStringLiteral("status"), QStringLiteral("active")},
                    {QStringLiteral("ver"), 1},
                    {QStringLiteral("_md_trust"), QStringLiteral("verified")},
                    {QStringLiteral("data_plain"), Tervin::pack(plain).value_or(QByteArray())}};
}

// What the scripted server lists; a fetch answers with the rows of the moment, at once or after
// a delay.
struct ScriptedList {
    PlainRows rows;
    bool fails = false;
    qint64 delayMs = 0;  // on the virtual clock
    int fetches = 0;
    ShellListFetch fetch()
    {
        return [this]() -> QCoro::Task<std::optional<PlainRows>> {
            ++fetches;
            if (delayMs > 0) co_await sleepFor(delayMs);
            if (fails) co_return std::nullopt;
            // A copy: the rows stay for the next fetch.
            co_return std::optional<PlainRows>(rows);
        };
    }
};

class SignedInTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        list.rows = pswdList.rows = {record(QStringLiteral("1"), "note", QStringLiteral("Groceries")),
                     record(QStringLiteral("2"), "note", QStringLiteral("Journal")),
                     record(QStringLiteral("3"), "note", QStringLiteral("Budget")),
                     record(QStringLiteral("7"), "password", QStringLiteral("Mail"), QStringLiteral("https://mail.example.com")),
                     record(QStringLiteral("8"), "password", QStringLiteral("Webmail"), QStringLiteral("https://www.example.com/")),
                     record(QStringLiteral("9"), "password", QStringLiteral("Bank"), QStringLiteral("https://bank.example.org"))};
        signIn(QStringLiteral("55"));
    }
    // Pairs the device with the Safe and restores the session from it.
    void signIn(const QString& safeId)
    {
        if (!mgr) makeMgr();
        ASSERT_TRUE(mgr->commitPairing(QStringLiteral("7"), safeId, QStringLiteral("Ada"), QStringLiteral("Desk"),
                                       QByteArray(32, 'p'), QByteArray(32, 'k')));
        state.restoreSession();
        ASSERT_TRUE(state.isAuthenticated());
    }
    void signOut() { ASSERT_TRUE(state.logout(0, false)); }
    // The window's own view models read the session through the service hooks and their list
    // through the server client, which here answers with the scripted list.
    void serveWindowList()
    {
        AppServicesHooks h;
        const QUuid sessionId = QUuid::createUuid();
        h.session = [this, sessionId] {
            AppSessionFields f;
            f.sessionId = sessionId;
            f.isAuthenticated = state.isAuthenticated();
            f.currSafeId = state.currSafeId();
            f.currAppId = state.currAppId();
            return f;
        };
        AppServices::install(std::move(h));
        API::shared().setCachedFullList(list.rows);
        servesWindowList = true;
    }
    void TearDown() override
    {
        if (servesWindowList) {
            API::shared().setCachedFullList(std::nullopt);
            AppServices::reset();
        }
        ShellTest::TearDown();
    }
    void loadLists()
    {
        notes.initialLoadIfNeeded();
        pswds.initialLoadIfNeeded();
        mvtest::processEvents();
    }
    QStringList tabIds(WindowSection& s, PaneId pane) const
    {
        QStringList ids;
        for (const DetailTabType& t : s.lists().tabs(pane)) ids << t.id();
        return ids;
    }

    ScriptedList list;      // what the notes section is told
    ScriptedList pswdList;  // what the passwords section is told
    AppState state;
    MainWindowVM window{state};
    ShellNotesVM notes{list.fetch()};
    ShellPswdsVM pswds{pswdList.fetch()};
    bool servesWindowList = false;
};

}  // namespace apptest
