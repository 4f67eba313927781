// The import screen offscreen: the whole flow from the keyboard against the stand-in server and
// Safe, the pages it shows, and its drawing in light and dark palettes.

#include "ImportFixture.h"

#include "Import/Screens/ImportPagesV.h"
#include "Import/Screens/ImportPreviewV.h"
#include "Import/Screens/ImportSheetV.h"
#include "Net/API.h"
#include "LayoutChecks.h"
#include "WidgetChecks.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using namespace importtest;

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(30, 30, 32));
    p.setColor(QPalette::WindowText, QColor(235, 235, 240));
    p.setColor(QPalette::Base, QColor(44, 44, 46));
    p.setColor(QPalette::AlternateBase, QColor(58, 58, 60));
    p.setColor(QPalette::Text, QColor(235, 235, 240));
    p.setColor(QPalette::Button, QColor(58, 58, 60));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(152, 152, 157));
    p.setColor(QPalette::Mid, QColor(72, 72, 74));
    return p;
}

class ImportSheet : public ImportFixture {
protected:
    void SetUp() override
    {
        ImportFixture::SetUp();
        if (HasFatalFailure()) return;
        sheet = std::make_unique<ImportSheetV>(vm.get(), true, [this] { ++dismissed; },
                                               ImportVMDeps{api.get(), ws.get(), tags.get()});
        sheet->setFileChooser([this](QWidget*, ImportSource source) {
            chosenFor << source;
            return nextFile;
        });
        sheet->resize(640, 620);
        sheet->show();
        sheet->activateWindow();
        QApplication::setActiveWindow(sheet.get());
        imp.reset();  // the screen owns its own view model
    }
    void TearDown() override
    {
        sheet.reset();
        ImportFixture::TearDown();
    }
    ImportVM& model() { return sheet->viewModel(); }
    template <class Page>
    Page* page() const
    {
        return qobject_cast<Page*>(sheet->currentPage());
    }
    // A key on whatever has the keyboard focus.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target) << "nothing has the keyboard focus";
        QTest::keyClick(target, key, mods);
    }
    QString focusName() const
    {
        QWidget* w = QApplication::focusWidget();
        return w ? w->accessibleName() : QString();
    }
    // Tabs forward until the control named `name` has the focus.
    void tabTo(const QString& name, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        for (int i = 0; i < 20 && focusName() != name; ++i) press(Qt::Key_Tab, mods);
        ASSERT_EQ(focusName(), name);
    }
    bool until(Kind k, qint64 advance = 2'000)
    {
        return driveUntil([&] { return model().importState().kind == k && !model().isParsingKdbx(); }, advance, 30'000);
    }
    // Every control of the visible page can be named by assistive technology.
    void expectNamedControls()
    {
        for (QWidget* w : sheet->currentPage()->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(sheet.get())) continue;
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w)) {
                EXPECT_FALSE(w->accessibleName().isEmpty() && w->toolTip().isEmpty()) << w->metaObject()->className();
            }
        }
    }
    // The screen draws in both palettes: a real image, not one flat colour.
    void expectDraws(const char* what)
    {
        for (const QPalette& pal : {QApplication::style()->standardPalette(), darkPalette()}) {
            sheet->setPalette(pal);
            const QImage img = sheet->grab().toImage();
            ASSERT_FALSE(img.isNull()) << what;
            QSet<QRgb> colours;
            for (int y = 0; y < img.height(); y += 3)
                for (int x = 0; x < img.width(); x += 3) colours.insert(img.pixel(x, y));
            EXPECT_GT(colours.size(), 3) << what;
            EXPECT_EQ(img.pixelColor(2, img.height() - 2), pal.color(QPalette::Window)) << what;
        }
        // Symbols are drawn, not glyphs that a font may lack: the texts hold none, and each
        // source of the list draws its own symbol.
        EXPECT_EQ(mvtest::glyphTexts(sheet.get()).join(u'\n').toStdString(), "") << what;
        QSet<QString> symbols;
        for (ImportSourceButton* b : sheet->findChildren<ImportSourceButton*>()) {
            if (!b->isVisibleTo(sheet.get())) continue;
            symbols.insert(b->symbol());
            EXPECT_GT(mvtest::inkContrast(b->grab().toImage(), b->symbolRect().toRect()), 2.0) << what << ": " << b->text().toStdString();
        }
        EXPECT_FALSE(symbols.contains(QString())) << what;
        sheet->setPalette(QApplication::style()->standardPalette());
    }

    std::unique_ptr<ImportSheetV> sheet;
    QString nextFile;
    QList<ImportSource> chosenFor;
    int dismissed = 0;
};

TEST_F(ImportSheet, CsvImportFromTheKeyboard)
{
    auto* sources = page<ImportSourcePage>();
    ASSERT_TRUE(sources);
    expectNamedControls();
    expectDraws("source choice");
    sources->sourceButton(ImportSource::chrome)->setFocus();
    // Down the source list to "Generic CSV" and choose it.
    tabTo("Generic CSV");
    press(Qt::Key_Space);
    EXPECT_EQ(model().selectedSource(), ImportSource::generic);
    EXPECT_TRUE(sources->sourceButton(ImportSource::generic)->isSelected());
    EXPECT_FALSE(sources->sourceButton(ImportSource::chrome)->isSelected());
    nextFile = dataFile("chrome.csv");
    tabTo("Choose File");
    press(Qt::Key_Space);
    EXPECT_EQ(chosenFor, QList<ImportSource>{ImportSource::generic});
    ASSERT_TRUE(until(Kind::preview)) << stateText();

    auto* preview = page<ImportPreviewPage>();
    ASSERT_TRUE(preview);
    expectNamedControls();
    expectDraws("preview");
    EXPECT_EQ(preview->summaryText(), "3 passwords found | 3 new");
    EXPECT_EQ(focusName(), "Passwords to import");
    // The focus lands on the first row: Space turns it off.
    press(Qt::Key_Space);
    EXPECT_FALSE(model().items()[0].isSelected);
    EXPECT_EQ(preview->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              "Shop, olive, shop.example, not selected");
    tabTo("Import");
    press(Qt::Key_Space);
    ASSERT_TRUE(until(Kind::complete, 1'000)) << stateText();

    auto* report = page<ImportReportPage>();
    ASSERT_TRUE(report);
    expectNamedControls();
    expectDraws("report");
    EXPECT_EQ(report->boxTexts(), QStringList{"Imported 2"});
    EXPECT_FALSE(report->failedList()->isVisibleTo(sheet.get()));
    QStringList titles;
    for (const PswdItem& p : vm->pswds()) titles << p.title;
    titles.sort();
    EXPECT_EQ(titles, QStringList({"  Spaced  ", "news"}));
    EXPECT_EQ(focusName(), "Done");
    press(Qt::Key_Space);
    EXPECT_TRUE(page<ImportSourcePage>());
    EXPECT_EQ(dismissed, 0) << "the inline page stays";
    EXPECT_EQ(model().selectedSource(), ImportSource::generic);
}

TEST_F(ImportSheet, KeepassImportFromTheKeyboard)
{
    existing({pswdSpec("201", "Example mail", "https://mail.example.com", "demo@example.com", "correct-horse-battery"),
              pswdSpec("202", "Example bank", "https://bank.example.org", "demo", "Tr0ub4dor&3")});
    safeMode("silent");
    page<ImportSourcePage>()->sourceButton(ImportSource::chrome)->setFocus();
    tabTo("KeePass");
    press(Qt::Key_Space);
    nextFile = dataFile("import-demo.kdbx");
    tabTo("Choose File");
    press(Qt::Key_Space);
    auto* pw = page<ImportPasswordPage>();
    ASSERT_TRUE(pw);
    expectNamedControls();
    expectDraws("master password");
    EXPECT_EQ(focusName(), "Master Password");
    EXPECT_FALSE(pw->unlockButton()->isEnabled());
    QTest::keyClicks(pw->field(), "import-pw");
    EXPECT_FALSE(pw->unlockButton()->isEnabled()) << "the consent is still missing";
    // Return without the consent does nothing.
    press(Qt::Key_Return);
    EXPECT_EQ(model().importState().kind, Kind::enterPassword);
    EXPECT_FALSE(model().isParsingKdbx());
    tabTo("I understand that unsupported data will not be imported", Qt::ShiftModifier);
    press(Qt::Key_Space);
    EXPECT_TRUE(model().kdbxDisclaimerAgreed());
    EXPECT_TRUE(pw->unlockButton()->isEnabled());
    tabTo("Master Password");
    press(Qt::Key_Return);
    EXPECT_TRUE(model().isParsingKdbx());
    EXPECT_FALSE(pw->unlockButton()->isEnabled());
    ASSERT_TRUE(until(Kind::checkingDuplicates, 0)) << stateText();
    // The password left the view model and the field once the database was read.
    EXPECT_FALSE(model().hasMasterPswd());
    EXPECT_TRUE(pw->field()->text().isEmpty());

    // The Safe does not answer: skip the check from the keyboard.
    auto* checking = page<ImportCheckingPage>();
    ASSERT_TRUE(checking);
    expectNamedControls();
    expectDraws("duplicate check");
    EXPECT_EQ(focusName(), "Skip");
    press(Qt::Key_Space);
    ASSERT_TRUE(page<ImportPreviewPage>());
    EXPECT_EQ(page<ImportPreviewPage>()->summaryText(), "4 passwords found | 4 new");
}

// Return presses the focused source and "Choose File" as Space does (keys sent to the window, so
// the focus decides where they land). A file whose every entry is stored already leaves nothing to
// preview: the page says so instead of showing an empty list, and the keyboard lands on "Back".
TEST_F(ImportSheet, ReturnChoosesAndAFileWithNothingNewSaysSo)
{
    existing({pswdSpec("e1", "Shop", "https://shop.example", "olive", "pa55"),
              pswdSpec("h1", "Router", {}, "admin", "r0uter")});
    connect();
    safeMode("auto");
    const auto key = [&](Qt::Key k) { QTest::keyClick(sheet->windowHandle(), k); };
    page<ImportSourcePage>()->sourceButton(ImportSource::chrome)->setFocus(Qt::TabFocusReason);
    tabTo("Generic CSV");
    key(Qt::Key_Return);
    EXPECT_EQ(model().selectedSource(), ImportSource::generic);
    nextFile = writeFile("again.csv", "name,url,username,password\n"
                                      "Shop,https://shop.example,olive,pa55\n"
                                      "Router,,admin,r0uter\n");
    tabTo("Choose File");
    key(Qt::Key_Enter);
    EXPECT_EQ(chosenFor, QList<ImportSource>{ImportSource::generic});
    ASSERT_TRUE(until(Kind::preview)) << stateText();

    auto* preview = page<ImportPreviewPage>();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(model().items().isEmpty());
    EXPECT_FALSE(preview->list()->isVisibleTo(sheet.get()));
    ASSERT_TRUE(preview->emptyNote()->isVisibleTo(sheet.get()));
    EXPECT_EQ(preview->emptyNote()->text(),
              "Every entry of this file is already in your vault: there is nothing new to import.");
    EXPECT_EQ(preview->summaryText(), "2 passwords found | 0 new | 2 identical skipped");
    EXPECT_FALSE(preview->importButton()->isEnabled());
    expectNamedControls();
    expectDraws("nothing new");
    EXPECT_EQ(focusName(), "Back");
    key(Qt::Key_Return);
    EXPECT_TRUE(page<ImportSourcePage>());
}

// A database whose master password is the empty string: Return in the field left empty gives
// the designed answer on the error page, and "Retry" comes back to the same database (keys sent
// to the window, so that the focus decides where they land).
TEST_F(ImportSheet, ReturnInAnEmptyMasterPasswordFieldSaysWhatIsMissing)
{
    const QString file = sharedKdbx("Compressed.kdbx");
    if (file.isEmpty()) GTEST_SKIP() << "the shared KDBX fixtures are not beside the checkout";
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(sheet->windowHandle(), k, mods);
    };
    page<ImportSourcePage>()->sourceButton(ImportSource::chrome)->setFocus(Qt::TabFocusReason);
    tabTo("KeePass");
    key(Qt::Key_Return);
    nextFile = file;
    tabTo("Choose File");
    key(Qt::Key_Return);
    auto* pw = page<ImportPasswordPage>();
    ASSERT_TRUE(pw);
    EXPECT_EQ(focusName(), "Master Password");
    tabTo("I understand that unsupported data will not be imported", Qt::ShiftModifier);
    key(Qt::Key_Space);
    ASSERT_TRUE(model().kdbxDisclaimerAgreed());
    tabTo("Master Password");
    ASSERT_TRUE(pw->field()->text().isEmpty());
    key(Qt::Key_Return);
    ASSERT_TRUE(until(Kind::error, 0)) << kindName(model().importState().kind).toStdString();
    EXPECT_EQ(model().importState().text, "Please enter master password");
    auto* error = page<ImportErrorPage>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->findChild<QLabel*>(QStringLiteral("importErrorText"))->text(), "Please enter master password");
    EXPECT_EQ(focusName(), "Retry");
    key(Qt::Key_Return);
    ASSERT_TRUE(page<ImportPasswordPage>());
    EXPECT_TRUE(model().hasKdbxFile());
    EXPECT_EQ(focusName(), "Master Password");
}

// The file dialog opens in the home folder, not in the folder the program was started from, and
// then in the folder the last file came from.
TEST_F(ImportSheet, TheFileDialogOpensAtHomeThenWhereTheLastFileCameFrom)
{
    QTemporaryDir started, home, exports;
    const QString wasCurrent = QDir::currentPath();
    const QByteArray wasHome = qgetenv("HOME");
    QDir::setCurrent(started.path());
    qputenv("HOME", home.path().toUtf8());
    const QString file = QDir(exports.path()).filePath(QStringLiteral("export.csv"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name,url,username,password\nNews,https://news.example,n,n1\n");
    }
    ImportSheetV own(vm.get(), true, [] {}, ImportVMDeps{api.get(), ws.get(), tags.get()});
    own.viewModel().setSelectedSource(ImportSource::generic);
    own.show();
    QApplication::setActiveWindow(&own);
    QPushButton* choose = nullptr;
    for (QPushButton* b : own.findChildren<QPushButton*>())
        if (b->accessibleName() == "Choose File") choose = b;
    ASSERT_TRUE(choose);
    // Answers the dialog once it is up: notes the folder it shows, then picks `pick` or cancels.
    QStringList opened;
    const auto answer = [&](const QString& pick) {
        QTimer::singleShot(0, [&opened, pick] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                opened << QDir(dialog->directory()).canonicalPath();
                if (pick.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(pick);
                    static_cast<QDialog*>(dialog)->accept();
                }
            }
        });
    };
    answer(file);
    choose->setFocus(Qt::TabFocusReason);
    QTest::keyClick(own.windowHandle(), Qt::Key_Return);
    answer({});
    QTest::keyClick(own.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(opened, QStringList({QDir(home.path()).canonicalPath(), QDir(exports.path()).canonicalPath()}));
    QDir::setCurrent(wasCurrent);
    qputenv("HOME", wasHome);
    own.viewModel().reset();
}

TEST_F(ImportSheet, ErrorsRetryAndTheProgressPage)
{
    // A wrong password: "Retry" returns to the password with the same database.
    model().setSelectedSource(ImportSource::keepass);
    nextFile = dataFile("import-demo.kdbx");
    sheet->chooseFile();
    auto* pw = page<ImportPasswordPage>();
    ASSERT_TRUE(pw);
    QTest::keyClicks(pw->field(), "wrong");
    pw->consent()->setChecked(true);
    QTest::mouseClick(pw->unlockButton(), Qt::LeftButton);
    ASSERT_TRUE(until(Kind::error)) << stateText();
    auto* error = page<ImportErrorPage>();
    ASSERT_TRUE(error);
    expectNamedControls();
    expectDraws("error");
    EXPECT_EQ(model().importState().text, "Wrong master password");
    EXPECT_EQ(focusName(), "Retry");
    QTest::mouseClick(error->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(page<ImportPasswordPage>());
    EXPECT_TRUE(pw->field()->text().isEmpty());
    EXPECT_TRUE(model().hasKdbxFile());
    EXPECT_TRUE(pw->consent()->isChecked());

    // A file that is not there: the error page, and "Retry" for a CSV source starts over.
    QTest::mouseClick(pw->backButton(), Qt::LeftButton);
    model().setSelectedSource(ImportSource::safari);
    nextFile = files.filePath("gone.csv");
    sheet->chooseFile();
    ASSERT_TRUE(page<ImportErrorPage>());
    QTest::mouseClick(page<ImportErrorPage>()->retryButton(), Qt::LeftButton);
    EXPECT_TRUE(page<ImportSourcePage>());
    // A cancelled dialog changes nothing.
    nextFile.clear();
    sheet->chooseFile();
    EXPECT_TRUE(page<ImportSourcePage>());
    EXPECT_EQ(chosenFor.last(), ImportSource::safari);
    EXPECT_NE(ImportSheetV::fileFilter(ImportSource::keepass), ImportSheetV::fileFilter(ImportSource::safari));

    // The progress page while the upload waits between batches.
    QByteArray csv = "name,url,username,password\n";
    for (int i = 1; i <= 101; ++i) csv += QStringLiteral("N%1,https://n%1.example,u,p\n").arg(i).toUtf8();
    nextFile = writeFile("many.csv", csv);
    sheet->chooseFile();
    ASSERT_TRUE(until(Kind::preview)) << stateText();
    QTest::mouseClick(page<ImportPreviewPage>()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(driveUntil([&] { return asked("file_add") == 1 && model().importProgress() > 0; }, 0));
    ASSERT_TRUE(page<ImportProgressPage>());
    expectNamedControls();
    expectDraws("progress");
    EXPECT_EQ(ImportProgressPage::percentText(model().importProgress()), "99%");
    EXPECT_EQ(ImportProgressPage::percentText(0.456), "46%");
    // Hiding the screen (the settings page goes away) stops the run, and its report waits for the
    // return: not a source list that reads as if all had gone well.
    sheet->hide();
    ASSERT_TRUE(driveUntil([&] { return model().importState().kind != Kind::importing; }, 1'000))
        << kindName(model().importState().kind).toStdString();
    driveUntil([] { return false; }, 1'000, 300);
    EXPECT_EQ(asked("file_add"), 1);
    sheet->show();
    auto* report = page<ImportReportPage>();
    ASSERT_TRUE(report) << kindName(model().importState().kind).toStdString();
    EXPECT_EQ(report->heading()->text(), "Import Stopped");
    ASSERT_TRUE(report->stoppedNote()->isVisibleTo(sheet.get()));
    EXPECT_EQ(report->stoppedNote()->text(),
              "Import stopped when its screen was left: 100 of 101 passwords imported, 1 not imported. Import the "
              "same file again to add the rest; the ones already imported are skipped.");
    EXPECT_EQ(report->boxTexts(), QStringList({"Imported 100", "Failed 1"}));
    EXPECT_EQ(report->failedList()->item(0)->data(Qt::AccessibleTextRole).toString(),
              "N101, n101.example, Not imported: the import stopped");
    expectNamedControls();
    expectDraws("stopped report");
    // Leaving the report is leaving a finished run: back to the source choice.
    sheet->hide();
    sheet->show();
    EXPECT_TRUE(page<ImportSourcePage>());
}

TEST_F(ImportSheet, TheDuplicateCheckWaitsForTheWholePasswordList)
{
    put({pswdSpec("e1", "Shop", "https://shop.example", "olive", "pa55"),
         pswdSpec("h1", "Router", {}, "admin", "r0uter")});
    safeMode("reply");
    // A passwords list that has not been loaded yet, and a screen that does not load it by itself.
    driveUntil([] { return false; }, 0, 50);  // the shown screen's own first load ends
    api->setCachedFullList(std::nullopt);
    makeVM();
    ASSERT_TRUE(vm->pswds().isEmpty());
    ImportSheetV own(vm.get(), true, [] {}, ImportVMDeps{api.get(), ws.get(), tags.get()});
    own.setFileChooser([&](QWidget*, ImportSource) { return nextFile; });
    // The list cannot be loaded: the import refuses instead of taking everything for new.
    peer().queue("file_list", {{"status", 404}, {"text", "gone"}}, 2);  // the screen's own load and the check's
    own.show();
    const auto state = [&] { return own.viewModel().importState(); };
    const auto said = [&](const ImportState& st) {
        return (kindName(st.kind) + u' ' + st.text + u'\n' + logs.lines().join('\n')).toStdString();
    };
    QPushButton* choose = nullptr;
    for (QPushButton* b : own.findChildren<QPushButton*>())
        if (b->accessibleName() == "Choose File") choose = b;
    ASSERT_TRUE(choose);
    own.viewModel().setSelectedSource(ImportSource::generic);
    nextFile = writeFile("again.csv", "name,url,username,password\n"
                                      "Shop,https://shop.example,olive,pa55\n"
                                      "Router,,admin,r0uter\n"
                                      "New,https://new.example,n,n1\n");

    QTest::mouseClick(choose, Qt::LeftButton);
    ASSERT_TRUE(driveUntil([&] { return state().kind == Kind::error; }, 2'000)) << said(state());
    EXPECT_TRUE(state().text.startsWith("Your passwords could not be loaded")) << state().text.toStdString();
    EXPECT_EQ(asked("file_req_enc_data"), 0);
    EXPECT_TRUE(qobject_cast<ImportErrorPage*>(own.currentPage()));
    QTest::mouseClick(qobject_cast<ImportErrorPage*>(own.currentPage())->retryButton(), Qt::LeftButton);

    // A file chosen before the list has loaded: the check waits for the whole list.
    makeVM();
    ImportSheetV fresh(vm.get(), true, [] {}, ImportVMDeps{api.get(), ws.get(), tags.get()});
    fresh.setFileChooser([&](QWidget*, ImportSource) { return nextFile; });
    fresh.viewModel().setSelectedSource(ImportSource::generic);
    fresh.show();
    ASSERT_TRUE(vm->pswds().isEmpty());
    choose = nullptr;
    for (QPushButton* b : fresh.findChildren<QPushButton*>())
        if (b->accessibleName() == "Choose File") choose = b;
    ASSERT_TRUE(choose);
    QTest::mouseClick(choose, Qt::LeftButton);
    ASSERT_TRUE(driveUntil([&] { return fresh.viewModel().importState().kind == Kind::preview; }, 2'000))
        << said(fresh.viewModel().importState());
    EXPECT_EQ(titlesOf(fresh.viewModel().items()), QStringList{"New"});
    EXPECT_EQ(fresh.viewModel().skippedExactDups(), 2);
    EXPECT_EQ(vm->pswds().size(), 2);
}

// An upload that meets a server which stops answering: after a while its page says so; leaving
// it stops the run once the batch on its way has given up; and the report's sentence, its boxes
// and the banner that tells of it meanwhile agree: the batch the server did not confirm is not
// counted among those not imported.
TEST_F(ImportSheet, AnUploadOnAStalledServerSaysSoAndItsReportAgreesWithItself)
{
    safeMode("reply");
    QByteArray csv = "name,url,username,password\n";
    for (int i = 1; i <= 250; ++i) csv += QStringLiteral("S%1,https://s%1.example,u,p%1\n").arg(i).toUtf8();
    nextFile = writeFile("stall.csv", csv);
    model().setSelectedSource(ImportSource::generic);
    sheet->chooseFile();
    ASSERT_TRUE(until(Kind::preview)) << kindName(model().importState().kind).toStdString();
    QTest::mouseClick(page<ImportPreviewPage>()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(driveUntil([&] { return asked("file_add") == 1 && model().importProgress() > 0; }, 0));

    // The second batch is stored, but no answer comes back; nor does the list asked afterwards.
    peer().holdAnswers("file_add");
    peer().holdAnswers("file_list", 2);
    const auto waitHeld = [&](int n) { return driveUntil([&] { return peer().heldCount() == n; }, 1'000); };
    ASSERT_TRUE(waitHeld(1)) << "the second batch did not go";
    auto* progress = page<ImportProgressPage>();
    ASSERT_TRUE(progress);
    QLabel* note = progress->notAnsweringNote();
    clock->advance(ImportVM::serverSlowMs - 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(note->isVisibleTo(sheet.get())) << "a slow answer is not yet a server that does not answer";
    clock->advance(1);
    QCoreApplication::processEvents();
    ASSERT_TRUE(note->isVisibleTo(sheet.get()));
    EXPECT_EQ(note->text(), "The server is not answering. The import goes on when it does; leaving this page stops it.");
    EXPECT_EQ(note->accessibleName(), note->text());
    expectNamedControls();
    expectDraws("progress, server not answering");
    EXPECT_EQ(mvtest::layoutFaults(progress).join('\n').toStdString(), "");

    // The user leaves; the run ends once its requests give up, one after the other.
    sheet->hide();
    for (int held = 1; held <= 3; ++held) {
        ASSERT_TRUE(waitHeld(held)) << held;
        clock->advance(API::requestTimeoutMs);
    }
    ASSERT_TRUE(driveUntil([&] { return model().importState().kind == Kind::complete; }, 1'000))
        << kindName(model().importState().kind).toStdString();
    peer().control({{"cmd", "drop_held"}});
    EXPECT_EQ(asked("file_add"), 2) << "no batch after the one under way";
    EXPECT_FALSE(model().serverNotAnswering());
    EXPECT_EQ(app.warningBanners.filter("Import stopped").join('\n').toStdString(),
              "Import stopped: 100 of 250 passwords imported.");

    sheet->show();
    auto* report = page<ImportReportPage>();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->boxTexts(), QStringList({"Imported 100", "Failed 50", "Not confirmed 100"}));
    EXPECT_EQ(report->stoppedNote()->text(),
              "Import stopped when its screen was left: 100 of 250 passwords imported, 50 not imported, 100 not "
              "confirmed by the server. Import the same file again to add the rest; the ones already imported are "
              "skipped.");
    EXPECT_EQ(mvtest::layoutFaults(report).join('\n').toStdString(), "");
    // Each failed item's reason shows whole, wrapped in the list's width (the settings page's at
    // the smallest window).
    sheet->resize(540, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(mvtest::layoutFaults(report).join('\n').toStdString(), "");
    QListWidget* failed = report->failedList();
    ASSERT_EQ(failed->count(), 150);
    EXPECT_EQ(failed->horizontalScrollBar()->maximum(), 0) << "a reason runs past the list's edge";
    for (const int row : {0, 149}) {
        const QRect r = failed->visualRect(failed->model()->index(row, 0));
        const int textWidth = r.width() - failed->iconSize().width() - 12;
        const QRect need = failed->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10'000), Qt::TextWordWrap,
                                                              failed->item(row)->text());
        EXPECT_LE(r.right(), failed->viewport()->width()) << row;
        EXPECT_GE(r.height(), need.height()) << row << ": " << failed->item(row)->text().toStdString();
    }
}

// Every failure the error page can tell shows whole at the settings page's size, the longest
// included; so does the master password page beside it.
TEST_F(ImportSheet, TheErrorPageShowsEveryFailureWhole)
{
    const QStringList texts{
        "Please enter master password",
        ImportVM::noAccountKeyText(),
        "Your passwords could not be loaded, so passwords you already have cannot be recognised. Nothing was "
        "imported; try again once the list has loaded.",
        "This KDBX file uses key-derivation settings that are too demanding to import safely",
        "The file “an export with a rather long name from another program.csv” couldn’t be opened because there is "
        "no such file.",
    };
    for (const QSize size : {QSize(540, 600), QSize(640, 620)}) {
        sheet->resize(size);
        for (const QString& text : texts) {
            model().failFileDialog(text);
            QCoreApplication::processEvents();
            auto* error = page<ImportErrorPage>();
            ASSERT_TRUE(error);
            EXPECT_EQ(mvtest::layoutFaults(error).join('\n').toStdString(), "") << size.width() << ": " << text.toStdString();
        }
    }
    model().reset();
    sheet->resize(540, 600);
    for (const ImportSource source : ImportSources::all()) {
        model().setSelectedSource(source);
        QCoreApplication::processEvents();
        EXPECT_EQ(mvtest::layoutFaults(page<ImportSourcePage>()).join('\n').toStdString(), "")
            << ImportSources::rawValue(source).toStdString();
    }
    model().setSelectedSource(ImportSource::keepass);
    nextFile = dataFile("import-demo.kdbx");
    sheet->chooseFile();
    ASSERT_TRUE(page<ImportPasswordPage>());
    QCoreApplication::processEvents();
    EXPECT_EQ(mvtest::layoutFaults(page<ImportPasswordPage>()).join('\n').toStdString(), "");
}

TEST_F(ImportSheet, ReportListsFailedItemsAndTheSheetCloses)
{
    nextFile = dataFile("chrome.csv");
    model().setSelectedSource(ImportSource::chrome);
    sheet->chooseFile();
    ASSERT_TRUE(until(Kind::preview)) << stateText();
    peer().queue("file_add", {{"sealed", QJsonObject{{"file_metas_added", QJsonArray{QJsonObject{{"id", "f1"}}}}}}});
    QTest::mouseClick(page<ImportPreviewPage>()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(until(Kind::complete, 1'000)) << stateText();
    auto* report = page<ImportReportPage>();
    ASSERT_TRUE(report);
    // The one confirmation names a record the server does not hold: nothing was stored.
    EXPECT_EQ(report->boxTexts(), QStringList({"Imported 0", "Failed 3"}));
    EXPECT_EQ(report->heading()->text(), "Import Complete");
    EXPECT_FALSE(report->stoppedNote()->isVisibleTo(sheet.get()));
    ASSERT_TRUE(report->failedList()->isVisibleTo(sheet.get()));
    ASSERT_EQ(report->failedList()->count(), 3);
    EXPECT_EQ(report->failedList()->item(1)->data(Qt::AccessibleTextRole).toString(),
              "news, news.example.org, Server rejected");
    expectDraws("report with failures");

    // Stored, but the answer confirms one record and the list that would tell is unreadable: the
    // report says it does not know, and a second import of the file settles it.
    safeMode("reply");
    QTest::mouseClick(report->doneButton(), Qt::LeftButton);
    sheet->chooseFile();
    ASSERT_TRUE(until(Kind::preview)) << stateText();
    peer().queue("file_add", {{"after_handling", true}, {"keep_metas", 1}});
    peer().queue("file_list", {{"status", 404}, {"text", "gone"}});
    QTest::mouseClick(page<ImportPreviewPage>()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(until(Kind::complete, 1'000)) << stateText();
    EXPECT_EQ(report->boxTexts(), QStringList({"Imported 0", "Not confirmed 3"}));
    EXPECT_EQ(report->failedList()->item(0)->data(Qt::AccessibleTextRole).toString(),
              "Shop, shop.example, Not confirmed by the server: import the file again to add it if it is missing");
    QTest::mouseClick(report->doneButton(), Qt::LeftButton);
    sheet->chooseFile();
    ASSERT_TRUE(until(Kind::preview)) << stateText();
    EXPECT_TRUE(model().items().isEmpty());
    EXPECT_EQ(model().skippedExactDups(), 3);

    // As a sheet of its own: a close button that resets and dismisses.
    ImportSheetV own(vm.get(), false, [this] { ++dismissed; }, ImportVMDeps{api.get(), ws.get(), tags.get()});
    own.show();
    QPushButton* closeButton = nullptr;
    for (QPushButton* b : own.findChildren<QPushButton*>())
        if (b->accessibleName() == "Close") closeButton = b;
    ASSERT_TRUE(closeButton);
    EXPECT_EQ(closeButton->toolTip(), "Close");
    EXPECT_EQ(mvtest::undrawnFaces({{closeButton, QStringLiteral("Close")}}).join(u'\n').toStdString(), "")
        << "a drawn cross, not a font's";
    QTest::mouseClick(closeButton, Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
}

}  // namespace
