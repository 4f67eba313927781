#pragma once

// The password editor over the passwords view model against the stand-in server and its Safe:
// the client's real keys, server client, unlock key, sealed drafts and local cache, on the
// virtual clock. Two passwords are listed, one of them with the demo vault's values.

#include "PswdsFixture.h"

#include "Passwords/Editor/PswdFormVM.h"
#include "Passwords/PswdHooks.h"
#include "Records/TrustGate.h"

#include <QUrl>

#include <memory>

namespace pswdeditortest {

using namespace pswdstest;

class PswdEditorFixture : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        DecCache::shared().clearAll();
        TrustGate::shared().registry.clear();
        unlockForReal();
        if (HasFatalFailure()) return;
        QJsonObject bank = pswdSpec("p1", "Bank", "bank.example", "olive", "hunter2", "first line");
        bank.insert("tags", QJsonArray{"t1"});
        serve({bank, pswdSpec("201", "Example mail", "https://mail.example.com", "demo@example.com",
                              "correct-horse-battery", "")});
        safeMode("reply");
        PswdHooks::setCopy([this](const QString& text, bool sensitive) { copies << qMakePair(text, sensitive); });
        PswdHooks::setOpenUrl([this](const QUrl& url) { opened << url; });
    }
    void TearDown() override
    {
        forms.clear();
        PswdHooks::setCopy({});
        PswdHooks::setOpenUrl({});
        TrustGate::shared().registry.clear();
        PswdsFixture::TearDown();
    }

    // The edit form of a listed password, as its edit tab shows it, on screen.
    PswdFormVM& editForm(const QString& id, PaneId pane = PaneId::left)
    {
        const PswdData d = openInTab(id);
        vm->switchTabToEdit(id, d);
        PswdFormVM::Inputs in;
        in.pswdData = d;
        in.paneId = pane;
        in.detailTabId = QStringLiteral("password_") + id;
        in.onDismiss = [this] { ++dismissed; };
        return show(std::move(in));
    }
    // The form of a new-password tab, on screen.
    PswdFormVM& newForm(const QString& uuid = QStringLiteral("U1"), const QString& prefillTitle = {},
                        const QString& prefillUrl = {})
    {
        if (!vm->findNewTab(uuid)) {
            NewTabState s = NewTabState::fresh();
            s.uuid = uuid;
            s.prefillTitle = prefillTitle;
            s.prefillUrl = prefillUrl;
            DetailTabList tabs = vm->lists().tabs(PaneId::left);
            tabs << DetailTabType::newPswd(s);
            vm->lists().setTabs(PaneId::left, tabs);
        }
        PswdFormVM::Inputs in;
        in.tabId = uuid;
        in.detailTabId = QStringLiteral("new_password_") + uuid;
        in.prefillTitle = prefillTitle;
        in.prefillUrl = prefillUrl;
        in.onDismiss = [this] { ++dismissed; };
        in.onSavedAndClose = [this](const DetailTabType& t) { savedAndClosed << t; };
        return show(std::move(in));
    }
    PswdFormVM& show(PswdFormVM::Inputs in)
    {
        forms.push_back(std::make_unique<PswdFormVM>(*vm, std::move(in), drafts.get()));
        forms.back()->appear();
        return *forms.back();
    }
    void saveAndWait(PswdFormVM& form)
    {
        form.beginSave();
        EXPECT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
    }
    std::optional<QVariantMap> storedDraft(const QString& key)
    {
        settleCache();
        return drafts->loadDraft(key);
    }
    static QString editKey(const QString& id) { return DraftMgr::pswdEditKey(QStringLiteral("safe-1"), id); }
    static QString newKey(const QString& uuid) { return DraftMgr::pswdKey(QStringLiteral("safe-1"), uuid); }
    // What the stand-in's Safe decrypts from the record's newest version.
    static QJsonObject serverBody(const QString& id) { return writesState(id).value("body").toObject(); }
    static QJsonObject serverMeta(const QString& id) { return writesState(id).value("meta").toObject(); }
    static qint64 serverVersion(const QString& id)
    {
        return writesState(id).value("row").toObject().value("ver").toInteger();
    }
    std::string dump() const { return logs.lines().join('\n').toStdString(); }

    std::vector<std::unique_ptr<PswdFormVM>> forms;
    int dismissed = 0;
    QList<DetailTabType> savedAndClosed;
    QList<QPair<QString, bool>> copies;
    QList<QUrl> opened;
};

}  // namespace pswdeditortest
