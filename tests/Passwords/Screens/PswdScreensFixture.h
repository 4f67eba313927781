#pragma once

// The password screens over the passwords view model against the stand-in server and its Safe:
// the client's real keys, server client, unlock key and local cache, on the virtual clock. Four
// passwords in three groups: two of example.com, one of example.org, one without a link.

#include "PswdsFixture.h"

#include "Passwords/Screens/PswdsScreenVM.h"
#include "Tabs/DetailPanes.h"

#include <memory>

namespace pswdscreenstest {

using namespace pswdstest;

inline QJsonObject sharedInSpec(const char* id, const char* title, const char* url, const char* perm)
{
    QJsonObject s = pswdSpec(id, title, url, "crew", "team-pass", "");
    s.insert("form", "shared");
    s.insert("share_perm", perm);
    s.insert("share_id", QStringLiteral("share-") + id);
    return s;
}

class PswdScreensFixture : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        unlockForReal();
        if (HasFatalFailure()) return;
        serve(specs());
        safeMode("reply");
    }
    virtual QJsonArray specs() const
    {
        return {pswdSpec("a1", "Mail", "https://mail.example.com", "ada@example.com", "correct-horse-battery-staple-42"),
                pswdSpec("a2", "Webmail", "https://www.example.com/login", "ada", "hunter2"),
                pswdSpec("b1", "Bank", "https://bank.example.org", "olive", "Tr0ub4dor&3", "pin 1234"),
                pswdSpec("c1", "Wifi", QString(), QString(), "ssid-pass")};
    }
    // The position of the group with that key in the grouped list, or -1.
    int groupIndex(const QString& key) const
    {
        const QList<PswdGroup>& groups = vm->groupedPswds();
        for (int i = 0; i < groups.size(); ++i)
            if (groups[i].rootDomain == key) return i;
        return -1;
    }
    QStringList leftTabs() const { return tabIds(vm->detailTabs()); }
    QStringList rightTabs() const { return tabIds(vm->splitTabs()); }
    std::optional<QString> leftSelected() const { return vm->selectedTabId(); }
    std::optional<QString> rightSelected() const { return vm->splitSelectedTabId(); }
};

}  // namespace pswdscreenstest
