// The first stage of a run on both roads: a CSV export or a KeePass database read with the real
// readers, the states it leads to, and what happens to the master password.

#include "ImportFixture.h"

#include "Import/Screens/ImportVMParts.h"

#include "Import/ImportErrors.h"

#include <QMetaProperty>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThreadPool>

#include <iostream>

namespace {

using namespace importtest;

class ImportFileRoads : public ImportFixture {
protected:
    // No published field of the view model holds `secret` in any form (a secret of one or two
    // characters would be found in any text).
    void expectNotPublished(const QString& secret)
    {
        if (secret.trimmed().size() < 3) return;
        const QMetaObject* mo = imp->metaObject();
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const QVariant v = mo->property(i).read(imp.get());
            EXPECT_FALSE(v.toString().contains(secret)) << mo->property(i).name();
        }
        EXPECT_FALSE(imp->importState().text.contains(secret));
    }
};

TEST_F(ImportFileRoads, CsvExportsOfEverySource)
{
    struct Case {
        const char* file;
        ImportSource source;
        QStringList titles;
        QStringList urls;
        QString firstNotes;
    };
    const QList<Case> cases{
        {"chrome.csv", ImportSource::chrome, {"Shop", "news", "  Spaced  "}, {"shop.example", "news.example.org", "spaced.example"},
         "gift card\nin drawer"},
        {"firefox.csv", ImportSource::firefox, {"shop", "accounts"}, {"shop.example", "accounts.example.net"}, ""},
        {"safari.csv", ImportSource::safari, {"Bank"}, {"bank.example.org"}, "Branch 7"},
        {"safari-four.csv", ImportSource::safari, {"Four Fields"}, {"four.example"}, ""},
        {"onepassword.csv", ImportSource::onePassword, {"Mail"}, {"mail.example.com"}, "personal"},
        {"generic.csv", ImportSource::generic, {"not a link", "Local"}, {"not a link", "intranet"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        imp->reset();
        importCsv(c.source, dataFile(c.file));
        // Nothing related exists: straight to the preview.
        ASSERT_EQ(kind(), Kind::preview) << stateText();
        EXPECT_EQ(titlesOf(imp->items()), c.titles);
        QStringList urls;
        for (const ImportItem& i : imp->items()) urls << i.url;
        EXPECT_EQ(urls, c.urls);
        EXPECT_EQ(imp->items().first().notes, c.firstNotes);
        EXPECT_TRUE(logs.contains(QStringLiteral("[ImportVM] 解析 CSV: %1 筆").arg(c.titles.size())));
        EXPECT_TRUE(logs.contains("[ImportVM] 無網域匹配，直接進入預覽"));
    }
}

TEST_F(ImportFileRoads, CsvFailuresEndInTheErrorState)
{
    QFile big(files.filePath("big.csv"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(70'000'000));
    big.close();
    struct Case {
        const char* name;
        QString path;
        QString text;
        bool logged;
    };
    const QList<Case> cases{
        {"only short rows", dataFile("short-rows.csv"), "No valid passwords found in file", false},
        {"a quote never closed", dataFile("open-quote.csv"), ImportFileError::corruptFile().description(), true},
        {"UTF-16 with a byte-order mark",
         dataFile("utf16.csv"),
         QStringLiteral("The file couldn’t be opened because the text encoding of its contents can’t be determined."), true},
        {"a 70 MB file", big.fileName(), "This file is too large to import", true},
        {"a missing file", files.filePath("absent.csv"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        imp->reset();
        logs.clear();
        importCsv(ImportSource::chrome, c.path);
        ASSERT_EQ(kind(), Kind::error) << stateText();
        if (!c.text.isEmpty()) {
            EXPECT_EQ(imp->importState().text, c.text);
        }
        EXPECT_FALSE(imp->importState().text.isEmpty());
        EXPECT_EQ(logs.lines().join('\n').contains("[ImportVM] 檔案讀取或解析失敗: "), c.logged);
        EXPECT_TRUE(imp->items().isEmpty());
    }
}

// A CSV export's bytes are its passwords in the clear: a read that is cancelled before it decodes
// them, or that cannot decode them, overwrites them as a read that goes on does.
TEST_F(ImportFileRoads, ACsvReadThatIsCancelledOrCannotDecodeOverwritesTheFileBytes)
{
    const QByteArray readable = "name,url,username,password,note\nShop,https://shop.example,olive,csv-secret-4711,\n";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool cancel;
    };
    const Case cases[] = {
        {"bytes that are not UTF-8", readable + "Odd,https://odd.example,\xff\xfe,x,\n", false},
        {"cancelled before the bytes are decoded", readable, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        imp->reset();
        const QString path = writeFile(QStringLiteral("export-%1.csv").arg(++n), c.bytes);
        QMutex mutex;
        QList<QByteArray> wiped;
        importvm::setWipeHook([&](QStringView, QByteArrayView bytes) {
            QMutexLocker lock(&mutex);
            if (!bytes.isEmpty()) wiped << bytes.toByteArray();
        });
        const auto unhook = qScopeGuard([] { importvm::setWipeHook({}); });
        if (!c.cancel) {
            importCsv(ImportSource::chrome, path);
            EXPECT_EQ(kind(), Kind::error) << stateText();
        } else {
            // Every worker is held, so that the read starts only once the reset has cancelled it.
            QThreadPool& pool = *QThreadPool::globalInstance();
            QSemaphore hold;
            const int workers = pool.maxThreadCount();
            for (int i = 0; i < workers; ++i) pool.start([&hold] { hold.acquire(); });
            imp->setSelectedSource(ImportSource::chrome);
            imp->handleSelectedFile(path, {});
            imp->reset();
            hold.release(workers);
            pool.waitForDone();
            driveUntil([] { return false; }, 0, 100);
            EXPECT_EQ(kind(), Kind::selectSource);
            EXPECT_TRUE(imp->items().isEmpty());
        }
        QMutexLocker lock(&mutex);
        EXPECT_TRUE(wiped.contains(c.bytes)) << "the file's bytes were released as they were";
    }
}

TEST_F(ImportFileRoads, ASecondFileSupersedesTheFirst)
{
    imp->setSelectedSource(ImportSource::chrome);
    imp->handleSelectedFile(dataFile("chrome.csv"), {});
    // The source chosen later does not change the run already started; the second file wins.
    imp->setSelectedSource(ImportSource::safari);
    imp->handleSelectedFile(dataFile("safari.csv"), {});
    settle();
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    EXPECT_EQ(titlesOf(imp->items()), QStringList{"Bank"});
    // And a reset during the read leaves the source choice in place.
    imp->handleSelectedFile(dataFile("chrome.csv"), {});
    imp->reset();
    driveUntil([] { return false; }, 0, 300);
    EXPECT_EQ(kind(), Kind::selectSource);
    EXPECT_TRUE(imp->items().isEmpty());
    EXPECT_EQ(imp->selectedSource(), ImportSource::safari);
}

TEST_F(ImportFileRoads, KeepassDatabasesWithTheirPasswords)
{
    struct Case {
        const char* name;
        QString path;
        QString password;
        Kind kind;
        QString text;
        QStringList titles;
    };
    const QList<Case> cases{
        {"our database", dataFile("import-demo.kdbx"), "import-pw", Kind::preview, {},
         {"Forum", "Example mail", "Rail pass", "Example bank"}},
        {"a wrong password", dataFile("import-demo.kdbx"), "import-PW", Kind::error, "Wrong master password", {}},
        {"KDBX 4 with Argon2d", sharedKdbx("Format400.kdbx"), "t", Kind::preview, {}, {"Format400"}},
        {"a header that no longer matches its hash", sharedKdbx("BrokenHeaderHash.kdbx"), " ", Kind::error, {}, {}},
        {"a database that also needs a key file", sharedKdbx("KeyFileProtected.kdbx"), "a", Kind::error,
         "Wrong master password", {}},
        {"not a KDBX file", sharedKdbx("basic.kdb"), "a", Kind::error, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.isEmpty()) {
            std::cerr << "skipped " << c.name << ": the shared KDBX fixtures are not beside the checkout\n";
            continue;
        }
        imp->reset();
        importKdbx(c.path, c.password);
        ASSERT_EQ(kind(), c.kind) << stateText();
        if (!c.text.isEmpty()) {
            EXPECT_EQ(imp->importState().text, c.text);
        }
        if (c.kind == Kind::preview) {
            EXPECT_EQ(titlesOf(imp->items()), c.titles);
        }
        // The password goes as soon as the database has been read, whatever the outcome.
        EXPECT_FALSE(imp->hasMasterPswd());
        EXPECT_FALSE(imp->isParsingKdbx());
        expectNotPublished(c.password);
        // The database stays chosen: "Retry" asks for the password again.
        imp->retry();
        EXPECT_EQ(kind(), Kind::enterPassword);
        EXPECT_TRUE(imp->hasKdbxFile());
    }
}

TEST_F(ImportFileRoads, KeepassEntriesBecomeItemsWithGroupTags)
{
    importKdbx(dataFile("import-demo.kdbx"), "import-pw");
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    const QList<ImportItem>& items = imp->items();
    ASSERT_EQ(items.size(), 4);
    // The entry without user name and password is dropped; the log counts it.
    EXPECT_TRUE(logs.contains("[ImportVM] 解析 KDBX: 5 筆"));
    const ImportItem& forum = items[0];
    EXPECT_EQ(forum.url, "forum.test");
    EXPECT_EQ(forum.username, "alice");
    EXPECT_EQ(forum.password, "p4ss w0rd");
    EXPECT_EQ(forum.notes, "line one\nline two");
    EXPECT_TRUE(forum.tags.isEmpty()) << "an entry of the root group gets no tag";
    // "Mail" and "mail" differ in case only: one tag.
    ASSERT_EQ(items[1].tags.size(), 1);
    EXPECT_EQ(items[1].tags, items[2].tags);
    ASSERT_EQ(items[3].tags.size(), 1);
    EXPECT_NE(items[3].tags, items[1].tags);
    QStringList names;
    for (const Tag& t : tags->tags()) names << t.name;
    EXPECT_EQ(names.size(), 2) << names.join(", ").toStdString();
}

TEST_F(ImportFileRoads, MasterPasswordIsWipedWhenTheReadIsCancelled)
{
    struct Case {
        const char* name;
        std::function<void(ImportVM&)> cancel;
    };
    const QList<Case> cases{
        {"a reset", [](ImportVM& vm) { vm.reset(); }},
        {"another database chosen", [](ImportVM& vm) { vm.selectKdbxFile(dataFile("import-demo.kdbx")); }},
        {"a CSV file chosen", [](ImportVM& vm) { vm.handleSelectedFile(dataFile("safari.csv"), {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        imp->reset();
        imp->setSelectedSource(ImportSource::keepass);
        imp->selectKdbxFile(dataFile("import-demo.kdbx"));
        imp->setMasterPswd("import-pw");
        imp->unlockKdbx({});
        ASSERT_TRUE(imp->isParsingKdbx());
        c.cancel(*imp);
        driveUntil([] { return false; }, 0, 1'500);
        EXPECT_FALSE(imp->hasMasterPswd());
        EXPECT_FALSE(imp->isParsingKdbx());
        expectNotPublished("import-pw");
        // The cancelled read published nothing of its own.
        for (const ImportItem& i : imp->items()) EXPECT_NE(i.title, "Forum");
    }
}

TEST_F(ImportFileRoads, ASupersededKeepassRunWipesTheEntrySecrets)
{
    // The texts overwritten in place, in the buffers that held them.
    QStringList wiped;
    bool superseded = false;
    importvm::setWipeHook([&](QStringView text, QByteArrayView) {
        wiped << text.toString();
        // The database has been read (its password goes now): a reset supersedes the run before
        // it has turned the entries into rows.
        if (text == u"import-pw" && !superseded) {
            superseded = true;
            QMetaObject::invokeMethod(imp.get(), [this] { imp->reset(); }, Qt::QueuedConnection);
        }
    });
    const auto unhook = qScopeGuard([] { importvm::setWipeHook({}); });
    imp->setSelectedSource(ImportSource::keepass);
    imp->selectKdbxFile(dataFile("import-demo.kdbx"));
    imp->setMasterPswd("import-pw");
    imp->unlockKdbx({});
    // The read takes as long as the machine lets it: the test waits for the superseded run to
    // have wiped the entries' secrets (it does so as it ends), bounded only against a hang.
    const QStringList secrets{"correct-horse-battery", "new-bank-secret", "p4ss w0rd", "tr4in", "Changed at the branch"};
    const auto allWiped = [&] {
        return std::all_of(secrets.begin(), secrets.end(), [&](const QString& s) { return wiped.contains(s); });
    };
    const bool ended = driveUntil([&] { return superseded && allWiped(); }, 0, 120'000);
    ASSERT_TRUE(superseded);
    EXPECT_EQ(kind(), Kind::selectSource);
    EXPECT_TRUE(imp->items().isEmpty());
    EXPECT_TRUE(ended);
    for (const QString& secret : secrets) EXPECT_TRUE(wiped.contains(secret)) << secret.toStdString();
}

TEST_F(ImportFileRoads, LeavingThePreviewWipesTheRowsSecrets)
{
    // Texts are wiped by their last holder, which may be a reader thread still letting go of
    // its copy: the list is shared with it under a lock.
    QMutex lock;
    QStringList wipedTexts;
    importvm::setWipeHook([&](QStringView text, QByteArrayView) {
        QMutexLocker hold(&lock);
        wipedTexts << text.toString();
    });
    const auto unhook = qScopeGuard([] { importvm::setWipeHook({}); });
    const auto wiped = [&] {
        QMutexLocker hold(&lock);
        return wipedTexts;
    };
    importCsv(ImportSource::chrome, dataFile("chrome.csv"));
    ASSERT_EQ(kind(), Kind::preview) << stateText();
    EXPECT_FALSE(wiped().contains(QStringLiteral("pa55")));
    // Another file replaces the rows; leaving replaces them with none. Each wipe is waited for
    // (as long as the machine takes), bounded only against a hang.
    importCsv(ImportSource::safari, dataFile("safari.csv"));
    ASSERT_TRUE(driveUntil([&] { return titlesOf(imp->items()) == QStringList{"Bank"}; }, 2'000)) << stateText();
    const QStringList replaced{"pa55", "r34d", "sp1", "gift card\nin drawer"};
    driveUntil([&] { return std::all_of(replaced.begin(), replaced.end(), [&](const QString& s) { return wiped().contains(s); }); }, 0, 60'000);
    for (const QString& secret : replaced) EXPECT_TRUE(wiped().contains(secret)) << secret.toStdString();
    imp->reset();
    EXPECT_TRUE(driveUntil([&] { return wiped().contains(QStringLiteral("b4nk")); }, 0, 60'000));
}

TEST_F(ImportFileRoads, UnlockNeedsAFileAndAPassword)
{
    imp->setSelectedSource(ImportSource::keepass);
    imp->setMasterPswd("x");
    imp->unlockKdbx({});
    EXPECT_EQ(kind(), Kind::error);
    EXPECT_EQ(imp->importState().text, "No KDBX file selected");

    imp->selectKdbxFile(dataFile("import-demo.kdbx"));
    EXPECT_EQ(kind(), Kind::enterPassword);
    const qint64 generation = imp->generation();
    imp->unlockKdbx({});
    EXPECT_EQ(imp->importState().text, "Please enter master password");
    EXPECT_EQ(imp->generation(), generation);
    EXPECT_FALSE(imp->isParsingKdbx());

    // "Back" forgets the file, the password and the consent; the source stays.
    imp->setMasterPswd("  ");
    imp->setKdbxDisclaimerAgreed(true);
    imp->reset();
    EXPECT_FALSE(imp->hasKdbxFile());
    EXPECT_FALSE(imp->hasMasterPswd());
    EXPECT_FALSE(imp->kdbxDisclaimerAgreed());
    EXPECT_EQ(imp->selectedSource(), ImportSource::keepass);
}

}  // namespace
