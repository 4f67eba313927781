// The upload: the selected items land in the stand-in as sealed password records in batches,
// the report names what was stored and what not, and nothing goes without the Account Key.

#include "ImportFixture.h"

namespace {

using namespace importtest;

class ImportUpload : public ImportFixture {
protected:
    // A generic export of `n` passwords on sites of their own.
    QString manyCsv(int n, const QString& name = QStringLiteral("many.csv"))
    {
        QByteArray csv = "name,url,username,password,notes\n";
        for (int i = 1; i <= n; ++i)
            csv += QStringLiteral("Item %1,https://item%1.example,user%1,pw%1,note %1\n").arg(i).toUtf8();
        return writeFile(name, csv);
    }
    static QStringList itemTitles(int from, int to)
    {
        QStringList out;
        for (int i = from; i <= to; ++i) out << QStringLiteral("Item %1").arg(i);
        return out;
    }
    const ImportReport& report() const { return imp->importState().report; }
    // A file of manyCsv(total) whose first `stored` items the server holds, imported again: those
    // are left out, the rest comes in, and then the server holds every item once.
    void importTheRestAgain(const QString& file, int stored, int total)
    {
        imp->reset();
        importCsv(ImportSource::generic, file);
        ASSERT_EQ(kind(), Kind::preview) << stateText();
        EXPECT_EQ(imp->skippedExactDups(), stored);
        EXPECT_EQ(titlesOf(imp->items()), itemTitles(stored + 1, total));
        upload();
        ASSERT_EQ(kind(), Kind::complete) << stateText();
        EXPECT_FALSE(report().stopped);
        EXPECT_EQ(report().importedCount, total - stored);
        EXPECT_TRUE(report().failedItems.isEmpty());
        EXPECT_EQ(report().skippedExactCount, stored);
        load();
        QStringList titles;
        for (const PswdItem& p : vm->pswds()) titles << p.title;
        titles.sort();
        QStringList all = itemTitles(1, total);
        all.sort();
        EXPECT_EQ(titles, all);
    }
    QStringList failedTitles(const QString& reason) const
    {
        QStringList out;
        for (const ImportReport::FailedItem& f : report().failedItems)
            if (f.reason == reason) out << f.title;
        return out;
    }
    // The records the passwords list gained, as the stand-in's Safe opens them: title, link,
    // tags, user name, password and notes.
    QMap<QString, QJsonObject> storedBy(const QStringList& before)
    {
        QMap<QString, QJsonObject> out;
        for (const PswdItem& p : vm->pswds()) {
            if (before.contains(p.id)) continue;
            const QJsonObject s = writesState(p.id);
            const QJsonObject meta = s.value("meta").toObject();
            const QJsonObject body = s.value("body").toObject();
            QJsonObject all{{"url", meta.value("url")},       {"tags", meta.value("tags")},
                            {"username", body.value("username")}, {"password", body.value("password")},
                            {"note", body.value("note")},     {"flags", s.value("row").toObject().value("flags")}};
            out.insert(meta.value("title").toString(), all);
        }
        return out;
    }
};

TEST_F(ImportUpload, KeepassImportLandsSealedAndASecondRunImportsNothing)
{
    // The stand-in's demo passwords.
    existing({pswdSpec("201", "Example mail", "https://mail.example.com", "demo@example.com", "correct-horse-battery"),
              pswdSpec("202", "Example bank", "https://bank.example.org", "demo", "Tr0ub4dor&3", "Demo only")});
    connect();
    safeMode("auto");
    importKdbx(dataFile("import-demo.kdbx"), "import-pw");
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    EXPECT_EQ(titlesOf(imp->items()), QStringList({"Forum", "Rail pass", "Example bank"}));
    EXPECT_EQ(imp->items()[2].duplicateInfo, "Existing: demo (different password)");
    EXPECT_EQ(imp->skippedExactDups(), 1);
    const QStringList tagOfBank = imp->items()[2].tags;
    const QStringList tagOfRail = imp->items()[1].tags;

    const QStringList before = idsOf(vm->pswds());
    upload();
    ASSERT_EQ(kind(), Kind::complete) << stateText();
    EXPECT_EQ(report().importedCount, 3);
    EXPECT_TRUE(report().failedItems.isEmpty());
    EXPECT_EQ(report().skippedExactCount, 1);
    EXPECT_EQ(imp->currImportItem(), "Batch 1-3");
    EXPECT_EQ(imp->importProgress(), 1.0);

    // The list reloaded; the Safe opens every record exactly as the file had it.
    const QMap<QString, QJsonObject> stored = storedBy(before);
    ASSERT_EQ(stored.keys(), QStringList({"Example bank (Imported)", "Forum", "Rail pass"}));
    const QJsonArray sealedFlags{"ak", "encv2"};
    const QJsonObject forum = stored["Forum"];
    EXPECT_EQ(forum["url"], "forum.test");
    EXPECT_EQ(forum["username"], "alice");
    EXPECT_EQ(forum["password"], "p4ss w0rd");
    EXPECT_EQ(forum["note"], "line one\nline two");
    EXPECT_TRUE(forum["tags"].isUndefined() || forum["tags"].toArray().isEmpty());
    EXPECT_EQ(forum["flags"].toArray(), sealedFlags);
    const QJsonObject bank = stored["Example bank (Imported)"];
    EXPECT_EQ(bank["username"], "demo");
    EXPECT_EQ(bank["password"], "new-bank-secret");
    EXPECT_EQ(bank["note"], "Changed at the branch");
    EXPECT_EQ(bank["tags"].toArray(), QJsonArray::fromStringList(tagOfBank));
    EXPECT_EQ(stored["Rail pass"]["url"], "rail.example.net");
    EXPECT_EQ(stored["Rail pass"]["tags"].toArray(), QJsonArray::fromStringList(tagOfRail));

    // The same file again: everything is there already.
    imp->reset();
    const int adds = asked("file_add");
    importKdbx(dataFile("import-demo.kdbx"), "import-pw");
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    EXPECT_TRUE(imp->items().isEmpty());
    EXPECT_EQ(imp->skippedExactDups(), 4);
    imp->startImport(vm.get());
    EXPECT_EQ(kind(), Kind::error);
    EXPECT_EQ(imp->importState().text, "No items selected");
    EXPECT_EQ(asked("file_add"), adds);
}

TEST_F(ImportUpload, ASecondRunSkipsEntriesWithoutALinkThatAreStoredAlready)
{
    existing({pswdSpec("h1", "Router", {}, "admin", "r0uter"), pswdSpec("h2", "Web", "https://web.example", "w", "w1")});
    connect();
    safeMode("auto");
    const QString csv = writeFile("hostless.csv", "name,url,username,password\n"
                                                  "Router,,admin,r0uter\n"      // stored already, no link
                                                  "Printer,,admin,r0uter\n"     // another title: another entry
                                                  "Router,,admin,changed\n"     // another password
                                                  "Web,https://web.example,w,w1\n");
    importCsv(ImportSource::generic, csv);
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    EXPECT_EQ(imp->matchedIds(), QStringList({"h1", "h2"}));
    EXPECT_EQ(titlesOf(imp->items()), QStringList({"Printer", "Router"}));
    for (const ImportItem& i : imp->items()) EXPECT_FALSE(i.isDuplicate) << i.title.toStdString();
    EXPECT_EQ(imp->skippedExactDups(), 2);
    upload();
    ASSERT_EQ(kind(), Kind::complete) << stateText();
    EXPECT_EQ(report().importedCount, 2);

    // The same file again imports nothing twice.
    imp->reset();
    const int adds = asked("file_add");
    importCsv(ImportSource::generic, csv);
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    EXPECT_TRUE(imp->items().isEmpty()) << titlesOf(imp->items()).join(',').toStdString();
    EXPECT_EQ(imp->skippedExactDups(), 4);
    EXPECT_EQ(asked("file_add"), adds);
}

TEST_F(ImportUpload, WithoutTheAccountKeyNothingIsSent)
{
    importCsv(ImportSource::chrome, dataFile("chrome.csv"));
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    // The Account Key has not arrived from the Safe (a start without it).
    ASSERT_TRUE(storage.commit({}, {QStringLiteral("mv.account_key")}).ok());
    restartKeys();
    ASSERT_TRUE(crypto->accountKey().isEmpty());
    imp->startImport(vm.get());
    driveUntil([] { return false; }, 1'000, 300);
    EXPECT_EQ(kind(), Kind::error);
    EXPECT_EQ(imp->importState().text, ImportVM::noAccountKeyText());
    EXPECT_EQ(asked("file_add"), 0);
    EXPECT_EQ(imp->items().size(), 3) << "the preview's items stay for a later try";
}

TEST_F(ImportUpload, BatchesOfAHundredWithAPauseBetween)
{
    importCsv(ImportSource::generic, manyCsv(101));
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    imp->startImport(vm.get());
    EXPECT_EQ(kind(), Kind::importing);
    ASSERT_TRUE(driveUntil([&] { return asked("file_add") == 1 && imp->importProgress() > 0; }, 0));
    EXPECT_EQ(imp->currImportItem(), "Batch 1-100");
    EXPECT_DOUBLE_EQ(imp->importProgress(), 100.0 / 101.0);
    EXPECT_EQ(peer().requestsFor("file_add").last().toObject()["params"].toObject()["list"].toArray().size(), 100);
    clock->advance(499);
    driveUntil([] { return false; }, 0, 200);
    EXPECT_EQ(asked("file_add"), 1) << "the next batch waits half a second";
    clock->advance(1);
    ASSERT_TRUE(driveUntil([&] { return kind() != Kind::importing; }, 1'000));
    EXPECT_EQ(asked("file_add"), 2);
    EXPECT_EQ(imp->currImportItem(), "Batch 101-101");
    ASSERT_EQ(kind(), Kind::complete) << stateText();
    EXPECT_EQ(report().importedCount, 101);
    EXPECT_EQ(vm->pswds().size(), 101);
}

TEST_F(ImportUpload, AFailedBatchIsReportedAndASecondRunCompletesIt)
{
    safeMode("reply");
    const QString file = manyCsv(150);
    importCsv(ImportSource::generic, file);
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    imp->startImport(vm.get());
    ASSERT_TRUE(driveUntil([&] { return asked("file_add") == 1 && imp->importProgress() > 0; }, 0));
    // The second batch fails on the server.
    peer().queue("file_add", {{"status", 404}, {"text", "gone"}});
    ASSERT_TRUE(driveUntil([&] { return kind() != Kind::importing; }, 1'000));
    ASSERT_EQ(kind(), Kind::complete) << stateText();
    EXPECT_EQ(report().importedCount, 100);
    EXPECT_EQ(failedTitles("Server error"), itemTitles(101, 150));
    EXPECT_EQ(report().failedItems.size(), 50);
    EXPECT_EQ(vm->pswds().size(), 100);

    // The same file again: the hundred stored ones are found and left out.
    importTheRestAgain(file, 100, 150);
}

// The user goes to another screen while "Batch 101-200" travels: that batch's answer is still
// taken in, no further batch goes, and the user is told how many were stored and that the rest
// were not, here and in the report that waits for the return. The same file again brings in the
// rest and nothing twice.
TEST_F(ImportUpload, LeavingTheScreenStopsTheRunAndASecondRunBringsInTheRest)
{
    safeMode("reply");
    const QString file = manyCsv(250);
    importCsv(ImportSource::generic, file);
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    imp->startImport(vm.get());
    ASSERT_TRUE(driveUntil([&] { return asked("file_add") == 1 && imp->importProgress() > 0; }, 0));
    peer().holdAnswers("file_add");
    ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 1'000));
    EXPECT_EQ(imp->currImportItem(), "Batch 101-200");
    imp->leave();
    EXPECT_EQ(peer().releaseHeld(), 1);
    ASSERT_TRUE(driveUntil([&] { return kind() != Kind::importing; }, 1'000)) << stateText();
    ASSERT_EQ(kind(), Kind::complete) << stateText();
    EXPECT_EQ(asked("file_add"), 2) << "no batch after the one under way";
    EXPECT_TRUE(report().stopped);
    EXPECT_EQ(report().importedCount, 200);
    EXPECT_EQ(report().failedItems.size(), 50);
    EXPECT_EQ(failedTitles("Not imported: the import stopped"), itemTitles(201, 250));
    const QString told = "Import stopped when its screen was left: 200 of 250 passwords imported, 50 not imported. "
                         "Import the same file again to add the rest; the ones already imported are skipped.";
    EXPECT_EQ(ImportVM::stoppedText(report()), told);
    // The banner is short enough to show whole; the report keeps the whole sentence.
    EXPECT_EQ(app.warningBanners.count("Import stopped: 200 of 250 passwords imported."), 1)
        << app.warningBanners.join('\n').toStdString();
    // The passwords list shows what was stored, so that the next run recognises it.
    EXPECT_EQ(vm->pswds().size(), 200);

    importTheRestAgain(file, 200, 250);
}

TEST_F(ImportUpload, TheReportFollowsWhatTheServerStored)
{
    struct Case {
        const char* name;
        QJsonObject fileAdd;  // the answer to the upload
        bool listFails;       // the list that would tell cannot be read either
        int stored;           // what the server holds afterwards
        int imported;
        QString reason;       // of the items reported, all of them
        int reported;
    };
    QJsonArray metas;
    for (int i = 0; i < 3; ++i) metas.append(QJsonObject{{"id", QStringLiteral("f%1").arg(i)}});
    const QJsonObject lost{{"after_handling", true}, {"status", 404}, {"text", "gone"}};
    const QString unknown = "Not confirmed by the server: import the file again to add it if it is missing";
    const QList<Case> cases{
        {"all stored, three confirmed", {{"after_handling", true}, {"keep_metas", 3}}, false, 5, 5, {}, 0},
        {"three confirmed that were never stored", {{"sealed", QJsonObject{{"file_metas_added", metas}}}}, false, 0, 0,
         "Server rejected", 5},
        {"no confirmations at all", {{"sealed", QJsonObject{{"ok", true}}}}, false, 0, 0, "Server rejected", 5},
        {"all stored, the answer lost", lost, false, 5, 5, {}, 0},
        {"nothing stored, the request failed", {{"status", 404}, {"text", "gone"}}, false, 0, 0, "Server error", 5},
        {"all stored, the answer lost and the list unreadable", lost, true, 5, 0, unknown, 5},
        {"two confirmed, the list unreadable", {{"after_handling", true}, {"keep_metas", 2}}, true, 5, 0, unknown, 5},
    };
    safeMode("reply");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five passwords of this case alone.
        QByteArray csv = "name,url,username,password\n";
        for (int i = 1; i <= 5; ++i) csv += QStringLiteral("C%1 %2,https://c%1-%2.example,u,p%2\n").arg(n).arg(i).toUtf8();
        const QString file = writeFile(QStringLiteral("case%1.csv").arg(n++), csv);
        imp->reset();
        importCsv(ImportSource::generic, file);
        ASSERT_EQ(kind(), Kind::preview) << stateText();
        const int before = int(vm->pswds().size());
        peer().queue("file_add", c.fileAdd);
        if (c.listFails) peer().queue("file_list", {{"status", 404}, {"text", "gone"}});
        upload();
        ASSERT_EQ(kind(), Kind::complete) << stateText();
        api->setCachedFullList(std::nullopt);
        load();
        EXPECT_EQ(vm->pswds().size() - before, c.stored);
        EXPECT_EQ(report().importedCount, c.imported);
        EXPECT_EQ(report().failedItems.size(), c.reported);
        for (const ImportReport::FailedItem& f : report().failedItems) {
            EXPECT_EQ(f.reason, c.reason);
            EXPECT_EQ(f.outcomeUnknown, c.reason == unknown);
        }
        // What was left open is settled by importing the file again: nothing stored comes twice.
        if (c.reason == unknown) {
            imp->reset();
            importCsv(ImportSource::generic, file);
            ASSERT_EQ(kind(), Kind::preview) << stateText();
            EXPECT_EQ(imp->skippedExactDups(), c.stored);
            EXPECT_EQ(imp->items().size(), 5 - c.stored);
        }
    }
}

TEST_F(ImportUpload, ASessionChangeStopsTheRun)
{
    importCsv(ImportSource::generic, manyCsv(250));
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    imp->startImport(vm.get());
    ASSERT_TRUE(driveUntil([&] { return asked("file_add") == 1 && imp->importProgress() > 0; }, 0));
    logout();
    ASSERT_TRUE(driveUntil([&] { return kind() != Kind::importing; }, 1'000));
    ASSERT_EQ(kind(), Kind::complete) << stateText();
    EXPECT_EQ(report().importedCount, 100);
    EXPECT_EQ(failedTitles("Interrupted: account or server changed"), itemTitles(101, 250));
    EXPECT_EQ(asked("file_add"), 1);

    // Signed out before anything was sent: nothing to report.
    imp->reset();
    pair();
    importCsv(ImportSource::generic, manyCsv(3, "three.csv"));
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    imp->startImport(vm.get());
    logout();
    ASSERT_TRUE(driveUntil([&] { return kind() != Kind::importing; }, 1'000));
    EXPECT_EQ(kind(), Kind::error);
    EXPECT_EQ(imp->importState().text, "Import stopped because the account or server changed.");
}

TEST_F(ImportUpload, SelectionDecidesWhatIsSent)
{
    importCsv(ImportSource::chrome, dataFile("chrome.csv"));
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    imp->deselectAll();
    imp->startImport(vm.get());
    EXPECT_EQ(imp->importState().text, "No items selected");
    // From the error state back to the source choice and through the same file again.
    imp->retry();
    EXPECT_EQ(kind(), Kind::selectSource);
    importCsv(ImportSource::chrome, dataFile("chrome.csv"));
    imp->toggleItem(1);
    upload();
    ASSERT_EQ(kind(), Kind::complete) << stateText();
    EXPECT_EQ(report().importedCount, 2);
    QStringList titles;
    for (const PswdItem& p : vm->pswds()) titles << p.title;
    titles.sort();
    EXPECT_EQ(titles, QStringList({"  Spaced  ", "Shop"}));
}

}  // namespace
