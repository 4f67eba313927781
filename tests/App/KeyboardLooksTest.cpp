// The keyboard and the looks of the item screens in the real window, against the stand-in server
// and Safe: keys go to the window the way the window system delivers them and focus alone decides
// where they land; looks are measured on what the window renders at its smallest size and at the
// size it opens with, in light and dark.

#include "App/ColorHelpers.h"
#include "App/MenuItemRow.h"
#include "App/SidebarV.h"
#include "History/NoteRevisionV.h"
#include "History/RevisionDiffV.h"
#include "History/RevisionListV.h"
#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Passwords/Editor/PswdFormV.h"
#include "Passwords/Editor/PswdGeneratorView.h"
#include "Passwords/Screens/PswdCardV.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "Platform/KeyMap.h"
#include "Platform/MsgBannerCenter.h"
#include "Settings/SettingsView.h"
#include "Sharing/ShareSendVM.h"
#include "Sharing/Views/SharePendingV.h"
#include "Sharing/Views/ShareSendV.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/SheetEditVM.h"
#include "Support/TixViews.h"
#include "Tabs/TabLook.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagsSettingsView.h"

#include "StandInFixture.h"
#include "WebWait.h"
#include "WidgetChecks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

using namespace apptest;

namespace {

// The strongest contrast between a pixel of `marked` and the same pixel of `plain`: how well
// what changed between the two renderings (a focus ring) stands out from what was there. With
// `band`, only the pixels that many from the images' edges count (a ring around a field, not
// the caret inside it).
double changeContrast(const QImage& plain, const QImage& marked, int band = 0)
{
    if (plain.size() != marked.size()) return 1.0;
    double best = 1.0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            if (band > 0 && x >= band && y >= band && x < plain.width() - band && y < plain.height() - band) continue;
            const QRgb a = plain.pixel(x, y), b = marked.pixel(x, y);
            if (a != b) best = std::max(best, mvtest::contrastRatio(QColor::fromRgb(a), QColor::fromRgb(b)));
        }
    return best;
}

// The colour most of an image is drawn in.
QColor mostFrequent(const QImage& img)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ++counts[img.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), best = it.key();
    return QColor::fromRgb(best);
}

// The pixel of an image that differs most from `ground`.
QColor farthestFrom(const QImage& img, const QColor& ground)
{
    double best = 0;
    QColor out = ground;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = QColor::fromRgb(img.pixel(x, y));
            const double d = std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                             std::abs(c.blue() - ground.blue());
            if (d > best) best = d, out = c;
        }
    return out;
}

int colourDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

const char* lookName(bool dark)
{
    return dark ? "dark" : "light";
}

class KeyboardLooksTest : public EndToEndPaired {
protected:
    void SetUp() override
    {
        EndToEndPaired::SetUp();
        if (HasFatalFailure()) return;
        activate();
    }
    // The window has the keyboard again, as the window system gives it back after a pop-up or a
    // question closes.
    void activate()
    {
        // Asked again while a window of the test's desktop that just went (a pop-up, a toast
        // card) hands the activation on.
        bool active = false;
        for (int attempt = 0; attempt < 5 && !active; ++attempt) {
            window().activateWindow();
            QApplication::setActiveWindow(&window());
            active = QTest::qWaitForWindowActive(&window(), kHangBoundMs / 5);
        }
        QStringList shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) shown << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
        ASSERT_TRUE(active) << "active: "
                            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none")
                            << "; shown: " << shown.join(u',').toStdString();
        mvtest::processEvents();
    }
    void TearDown() override
    {
        QApplication::setPalette(AppPalette::light());
        EndToEndPaired::TearDown();
    }
    QWidget& window() { return app->window(); }
    // Keys pressed in the window, as the window system delivers them to the active window: the
    // window is made active again first when something else of the test's desktop took that.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        if (!window().isActiveWindow()) activate();
        QTest::keyClick(window().windowHandle(), k, mods);
        mvtest::processEvents();
    }
    void type(const QString& text)
    {
        if (!window().isActiveWindow()) activate();
        for (QChar c : text) QTest::keyClick(window().windowHandle(), c.toLatin1());
        mvtest::processEvents();
    }
    // The widget the window's keys go to (also while the window system has made another window
    // of the test's desktop the active one for a moment).
    QWidget* focused() { return window().focusWidget(); }
    QString focusName()
    {
        QWidget* f = focused();
        return f ? QString::fromLatin1(f->metaObject()->className()) + QLatin1Char(' ') + f->objectName() + QLatin1Char(' ') +
                       f->accessibleName()
                 : QStringLiteral("nothing");
    }
    // Tab until `target` has the keyboard; false when it is never reached.
    bool tabTo(QWidget* target, int most = 200)
    {
        for (int i = 0; i < most && focused() != target; ++i) key(Qt::Key_Tab);
        return focused() == target;
    }
    void setLook(bool dark)
    {
        QApplication::setPalette(dark ? AppPalette::dark() : AppPalette::light());
        mvtest::processEvents();
    }
    // The toasts of the loads float over the screen for a few seconds, by design; a card that
    // goes can leave the test's desktop without an active window, which the window gets back.
    void dismissToasts()
    {
        for (const MsgBannerPayload& m : QList(MsgBannerCenter::shared().messages())) MsgBannerCenter::shared().dismiss(m.id);
        mvtest::processEvents();
        activate();
    }
    QWidget* pswdContent() const { return main->passwordsScreen()->detailArea()->pane(PaneId::left)->content(); }
    // The demo bank password's view, released by the stand-in Safe.
    PswdDetailV* openBank()
    {
        main->viewModel().selectSection(MenuItem::passwords);
        if (!mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) return nullptr;
        main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("202"), false);
        PswdDetailV* d = nullptr;
        mvtest::runUntil([&] { return (d = qobject_cast<PswdDetailV*>(pswdContent())) != nullptr; }, kHangBoundMs);
        return d;
    }
    // The share sheet of the demo bank password, opened from its view's Share button.
    void openBankShareSheet(QWidget*& popup, ShareSendV*& sheet)
    {
        PswdDetailV* view = openBank();
        ASSERT_TRUE(view) << logText();
        click(view->shareButton());
        ASSERT_TRUE(mvtest::runUntil([&] { return (popup = QApplication::activePopupWidget()) != nullptr; }, kHangBoundMs));
        sheet = popup->findChild<ShareSendV*>();
        ASSERT_TRUE(sheet);
    }
    // The demo shopping list saved once with `content` (which holds `mark`), back on its view,
    // and its history opened on the two versions.
    void saveAndOpenHistory(const QString& content, const QString& mark, NoteRevisionV*& pane)
    {
        NoteFormView* form = nullptr;
        ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
        form->formVM()->setContent(content);
        click(form->saveButton());
        const auto view = [&] {
            auto* d = qobject_cast<NoteDetailView*>(noteContent());
            return d && d->body()->markdownView()->toPlainText().contains(mark) ? d : nullptr;
        };
        // A save with nothing typed after it leaves the editor for the note's view.
        ASSERT_TRUE(mvtest::runUntil([&] { return view() != nullptr; }, kHangBoundMs)) << logText();
        click(view()->versionButton());
        ASSERT_TRUE(mvtest::runUntil([&] {
            pane = qobject_cast<NoteRevisionV*>(noteContent());
            return pane && pane->vm()->revisions().size() == 2 && !pane->vm()->isLoadingContent();
        }, kHangBoundMs)) << logText();
    }
    // Tab through the stops of the window `top` (the main window, a sheet), `most` of them or
    // until the first comes round again, from the stop that has its keyboard now; each stop is
    // drawn with the keyboard and again without it. Answers the stops whose mark does not stand
    // out (a contrast under 3 between the two renderings at the stop's edge), by class and name.
    QStringList unmarkedStops(QWidget* top, int most, const std::function<bool(QWidget*)>& until = {})
    {
        QStringList out;
        QWidget* first = top->focusWidget();
        for (int i = 0; i < most; ++i) {
            QWidget* stop = top->focusWidget();
            if (!stop || (i > 0 && stop == first) || (until && until(stop))) break;
            const int margin = 4;
            const QRect area = QRect(stop->mapTo(top, QPoint(0, 0)), stop->size()).adjusted(-margin, -margin, margin, margin);
            const QImage marked = top->grab(area).toImage();
            stop->clearFocus();
            mvtest::processEvents();
            const QImage plain = top->grab(area).toImage();
            const double contrast = changeContrast(plain, marked, margin + 1);
            if (contrast < 3.0)
                out << QStringLiteral("%1 \"%2\" (%3)").arg(QString::fromLatin1(stop->metaObject()->className()),
                                                            stop->accessibleName(), QString::number(contrast, 'f', 2));
            stop->setFocus(Qt::TabFocusReason);
            mvtest::processEvents();
            QTest::keyClick(top->windowHandle(), Qt::Key_Tab);
            mvtest::processEvents();
        }
        return out;
    }
    PswdFormV* newPswdForm()
    {
        main->viewModel().selectSection(MenuItem::passwords);
        mvtest::processEvents();
        click(main->passwordsScreen()->newPswdButton());
        PswdFormV* form = nullptr;
        mvtest::runUntil([&] { return (form = qobject_cast<PswdFormV*>(pswdContent())) != nullptr; }, kHangBoundMs);
        mvtest::processEvents();
        return form;
    }
};

// A new password by keyboard alone: the title, Tab, the website, Tab, the user name, Tab, the
// password. Each lands in its field; the buttons beside a field come after the fields.
TEST_F(KeyboardLooksTest, TabGoesFromFieldToFieldOfANewPasswordInTheOrderTheFormReads)
{
    PswdFormV* form = newPswdForm();
    ASSERT_TRUE(form);
    ASSERT_TRUE((focused() == form->titleField())) << focusName().toStdString();
    type(QStringLiteral("Mail"));
    key(Qt::Key_Tab);
    type(QStringLiteral("mail.example.com"));
    ASSERT_TRUE(form->openLinkButton()->isVisible());
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->usernameField()) << focusName().toStdString();
    type(QStringLiteral("ada"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->pswdField()) << focusName().toStdString();
    type(QStringLiteral("s3cret"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->notesField()) << focusName().toStdString();
    EXPECT_EQ(form->formVM()->title(), QStringLiteral("Mail"));
    EXPECT_EQ(form->formVM()->url(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(form->formVM()->username(), QStringLiteral("ada"));
    EXPECT_EQ(form->formVM()->password(), QStringLiteral("s3cret"));

    // Backwards the same way.
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), form->pswdField()) << focusName().toStdString();
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), form->usernameField()) << focusName().toStdString();
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), form->urlField()) << focusName().toStdString();

    // The side buttons are still reached by Tab, after the fields.
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), form->usernameField());
    for (QWidget* side : {static_cast<QWidget*>(form->openLinkButton()), static_cast<QWidget*>(form->copyUsernameButton()),
                          static_cast<QWidget*>(form->revealButton()), static_cast<QWidget*>(form->generatorButton()),
                          static_cast<QWidget*>(form->copyPswdButton())})
        EXPECT_TRUE(tabTo(side)) << side->accessibleName().toStdString() << " is never reached by Tab";
}

// The keyboard in the user name and password fields shows as it does in the title field, in
// both looks and both window sizes.
TEST_F(KeyboardLooksTest, TheFocusInTheUserNameAndPasswordFieldsShowsAsInTheTitle)
{
    PswdFormV* form = newPswdForm();
    ASSERT_TRUE(form);
    for (const QSize size : {QSize(900, 700), QSize(1200, 800)}) {
        window().resize(size);
        for (const bool dark : {false, true}) {
            setLook(dark);
            dismissToasts();
            // Rendered with the keyboard brought into the field by Tab (Shift+Tab) from its
            // neighbour, and with the keyboard back in the neighbour.
            const auto ringOf = [&](QLineEdit* field, QLineEdit* from, bool backwards) {
                QWidget* box = field;
                while (field != form->titleField() && box->parentWidget() &&
                       box->parentWidget() != form->titleField()->parentWidget())
                    box = box->parentWidget();
                const QRect area = QRect(box->mapTo(&window(), QPoint(0, 0)), box->size()).adjusted(-3, -3, 3, 3);
                from->setFocus(Qt::OtherFocusReason);
                key(Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
                EXPECT_EQ(focused(), field) << focusName().toStdString();
                const QImage marked = window().grab(area).toImage();
                from->setFocus(Qt::OtherFocusReason);
                mvtest::processEvents();
                const QImage plain = window().grab(area).toImage();
                // The outline around the field (3 pixels either side of its edge), not its caret.
                return changeContrast(plain, marked, 6);
            };
            const double title = ringOf(form->titleField(), form->urlField(), true);
            const double user = ringOf(form->usernameField(), form->urlField(), false);
            const double pswd = ringOf(form->pswdField(), form->usernameField(), false);
            // A ring as the title shows one, plain enough for a mark that is not text.
            EXPECT_GT(title, 1.1) << lookName(dark);
            for (const auto& [name, ring] : {std::pair{"user name", user}, std::pair{"password", pswd}})
                EXPECT_GE(ring, 3.0) << name << ", " << lookName(dark) << " at " << size.width();
        }
    }
}

// The icon buttons of a password's view act on Space and on Return as on a click, once Tab has
// brought the keyboard to them.
TEST_F(KeyboardLooksTest, TheButtonsOfAPasswordsViewActOnSpaceAndReturn)
{
    PswdDetailV* view = openBank();
    ASSERT_TRUE(view) << logText();
    PswdCardV* card = view->card();
    QClipboard* board = QGuiApplication::clipboard();
    for (const Qt::Key press : {Qt::Key_Space, Qt::Key_Return}) {
        const char* name = press == Qt::Key_Space ? "Space" : "Return";
        // Reveal, and hide again.
        view = qobject_cast<PswdDetailV*>(pswdContent());
        ASSERT_TRUE(view);
        card = view->card();
        ASSERT_TRUE(tabTo(card->revealButton())) << name << ": " << focusName().toStdString();
        const bool shown = card->showsPassword();
        key(press);
        EXPECT_NE(card->showsPassword(), shown) << name;
        key(press);
        EXPECT_EQ(card->showsPassword(), shown) << name;

        // The copies.
        board->clear();
        ASSERT_TRUE(tabTo(card->copyUserButton())) << name;
        key(press);
        EXPECT_EQ(board->text(), QStringLiteral("demo")) << name;
        ASSERT_TRUE(tabTo(card->copyPswdButton())) << name;
        key(press);
        EXPECT_EQ(board->text(), QStringLiteral("Tr0ub4dor&3")) << name;

        // Delete asks; the question is cancelled.
        ASSERT_TRUE(tabTo(view->destructiveButton())) << name;
        key(press);
        QMessageBox* question = nullptr;
        ASSERT_TRUE(mvtest::runUntil([&] { return (question = view->confirmation()) != nullptr; }, kHangBoundMs)) << name;
        QAbstractButton* cancel = nullptr;
        for (QAbstractButton* b : question->buttons())
            if (question->buttonRole(b) == QMessageBox::RejectRole) cancel = b;
        ASSERT_TRUE(cancel) << name;
        click(cancel);
        ASSERT_TRUE(mvtest::runUntil([&] { return view->confirmation() == nullptr; }, kHangBoundMs)) << name;
        activate();

        // Share opens its sheet; Escape closes it.
        ASSERT_TRUE(tabTo(view->shareButton())) << name;
        key(press);
        ASSERT_TRUE(mvtest::runUntil([&] { return QApplication::activePopupWidget() != nullptr; }, kHangBoundMs)) << name;
        EXPECT_TRUE(QApplication::activePopupWidget()->findChild<ShareSendV*>()) << name;
        QApplication::activePopupWidget()->close();
        ASSERT_TRUE(mvtest::runUntil([&] { return QApplication::activePopupWidget() == nullptr; }, kHangBoundMs)) << name;
        activate();

        // Edit opens the editor; Back comes back to the view.
        ASSERT_TRUE(tabTo(view->editButton())) << name;
        key(press);
        PswdFormV* form = nullptr;
        ASSERT_TRUE(mvtest::runUntil([&] { return (form = qobject_cast<PswdFormV*>(pswdContent())) != nullptr; }, kHangBoundMs))
            << name;
        click(form->backButton());
        ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<PswdDetailV*>(pswdContent()) != nullptr; }, kHangBoundMs)) << name;
        mvtest::processEvents();
    }
}

// Add Tag, by Ctrl+N or by its button, puts the keyboard in the new row's name with its
// placeholder name selected: what is typed replaces it.
TEST_F(KeyboardLooksTest, TheNewTagsNameIsSelectedSoThatTypingReplacesIt)
{
    main->viewModel().selectSection(MenuItem::tags);
    mvtest::processEvents();
    auto* tags = main->screen(ContentScreen::tags)->findChild<TagsSettingsView*>();
    if (!tags) tags = qobject_cast<TagsSettingsView*>(main->screen(ContentScreen::tags));
    ASSERT_TRUE(tags);
    const struct {
        const char* way;
        std::function<void()> add;
        QString typed;
    } cases[] = {
        {"Ctrl+N", [&] { key(Qt::Key_N, KeyMap::platformModifiers(KeyMap::Command)); }, QStringLiteral("Home")},
        {"the button", [&] { click(tags->addButton()); }, QStringLiteral("Work")},
    };
    for (const auto& c : cases) {
        const qsizetype before = TagsMgr::shared().tags().size();
        c.add();
        ASSERT_TRUE(mvtest::runUntil([&] { return TagsMgr::shared().tags().size() == before + 1; }, kHangBoundMs)) << c.way;
        QLineEdit* name = nullptr;
        ASSERT_TRUE(mvtest::runUntil([&] {
            const QList<TagRowEditView*> rows = tags->rows();
            name = rows.isEmpty() ? nullptr : rows.last()->nameField();
            return name && focused() == name;
        }, kHangBoundMs)) << c.way << ": focus on " << focusName().toStdString();
        type(c.typed);
        key(Qt::Key_Return);
        EXPECT_EQ(TagsMgr::shared().tags().last().name, c.typed) << c.way;
    }
}

// The share sheet of a password takes the keyboard in its SafeID field: the ID typed and Return
// look the recipient up. The sheet lies inside the window at its smallest size and at its
// default size.
TEST_F(KeyboardLooksTest, TheShareSheetTakesTheSafeIdAtOnceAndLiesInsideTheWindow)
{
    for (const QSize size : {QSize(900, 700), QSize(1200, 800)}) {
        window().resize(size);
        // With room on the screen to the right of the window: what keeps the sheet in the window
        // is not the screen's edge.
        const QRect screen = window().screen()->availableGeometry();
        window().move(screen.right() + 1 - window().frameGeometry().width() - 400, screen.top());
        mvtest::processEvents();
        QWidget* popup = nullptr;
        ShareSendV* sheet = nullptr;
        ASSERT_NO_FATAL_FAILURE(openBankShareSheet(popup, sheet));
        EXPECT_TRUE(window().frameGeometry().contains(popup->frameGeometry()))
            << "the sheet at " << popup->frameGeometry().x() << "," << popup->frameGeometry().y() << " "
            << popup->frameGeometry().width() << "x" << popup->frameGeometry().height() << " in a window at "
            << window().frameGeometry().x() << "," << window().frameGeometry().y() << " " << window().width() << "x"
            << window().height();
        EXPECT_TRUE((sheet->safeIdField()->window()->focusWidget() == sheet->safeIdField())) << focusName().toStdString();
        for (QChar c : QStringLiteral("20002")) QTest::keyClick(popup->windowHandle(), c.toLatin1());
        QTest::keyClick(popup->windowHandle(), Qt::Key_Return);
        EXPECT_TRUE(mvtest::runUntil([&] { return sheet->viewModel().foundUser().has_value(); }, kHangBoundMs))
            << sheet->safeIdField()->text().toStdString() << " " << logText();
        popup->close();
        mvtest::processEvents();
        activate();
    }
}

// A sheet's column settings open from the keyboard for the selected cell's column; while they
// are open Tab moves among their controls, and Escape closes them with the keyboard back in the
// grid on the same cell.
TEST_F(KeyboardLooksTest, TheColumnSettingsOpenFromTheKeyboardAndTabMovesInsideThem)
{
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    main->notesScreen()->screenVM()->openNote(QStringLiteral("103"), false);
    SheetDetailView* detail = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (detail = qobject_cast<SheetDetailView*>(noteContent())) != nullptr; }, kHangBoundMs))
        << logText();
    ASSERT_NO_FATAL_FAILURE(editAfterItsRead(detail->editButton(), QStringLiteral("103")));
    SheetFormView* sheet = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (sheet = qobject_cast<SheetFormView*>(noteContent())) != nullptr; }, kHangBoundMs));
    SheetGridView* grid = sheet->grid();
    const QRectF cell = grid->cellViewportRect(CellRef{1, 1});
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center().toPoint());
    mvtest::processEvents();
    ASSERT_EQ(sheet->formVM()->edit().selectedCell(), std::optional<CellRef>(CellRef{1, 1}));
    ASSERT_FALSE(sheet->formVM()->showColCfg());

    key(Qt::Key_I, KeyMap::platformModifiers(KeyMap::Command | KeyMap::Option));
    ASSERT_TRUE(sheet->formVM()->showColCfg()) << "no way into the column settings from the keyboard";
    EXPECT_EQ(sheet->formVM()->editingCols(), QSet<int>{1});
    QWidget* panel = sheet->sidePanel();
    ASSERT_TRUE(panel);
    const auto inPanel = [&] {
        QWidget* f = focused();
        return f && panel->isAncestorOf(f);
    };
    EXPECT_TRUE(inPanel()) << focusName().toStdString();
    QWidget* first = focused();
    key(Qt::Key_Tab);
    EXPECT_TRUE(inPanel()) << focusName().toStdString();
    EXPECT_NE(focused(), first);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(inPanel()) << focusName().toStdString();
    EXPECT_EQ(sheet->formVM()->edit().selectedCell(), std::optional<CellRef>(CellRef{1, 1}));

    key(Qt::Key_Escape);
    EXPECT_FALSE(sheet->formVM()->showColCfg());
    EXPECT_TRUE(focused() == grid || (focused() && grid->isAncestorOf(focused())))
        << focusName().toStdString();
    key(Qt::Key_Right);
    EXPECT_EQ(sheet->formVM()->edit().selectedCell(), std::optional<CellRef>(CellRef{1, 2}));
}

// A focus mark shows on the version list of the history, on the first stop of the pending
// shares, and around the red Delete button, readable in both looks.
TEST_F(KeyboardLooksTest, FocusMarksShowOnTheVersionsThePendingSharesAndTheDeleteButton)
{
    // The history of a note saved once: two versions.
    NoteRevisionV* pane = nullptr;
    ASSERT_NO_FATAL_FAILURE(saveAndOpenHistory(QStringLiteral("- [ ] Milk\n- [x] Bread\n- [x] Coffee\n- [ ] Tea\n"),
                                               QStringLiteral("Tea"), pane));
    RevisionListV* list = pane->listView();

    for (const bool dark : {false, true}) {
        setLook(dark);
        dismissToasts();
        // The list reached by Tab, against the same list with the keyboard elsewhere.
        pane->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(tabTo(list)) << focusName().toStdString();
        const QImage marked = list->grab().toImage();
        key(Qt::Key_Tab);
        ASSERT_NE(focused(), list);
        const QImage plain = list->grab().toImage();
        EXPECT_GE(changeContrast(plain, marked), 3.0) << "versions list, " << lookName(dark);
    }

    // The red Delete of a password's view.
    PswdDetailV* bank = openBank();
    ASSERT_TRUE(bank);
    QToolButton* del = bank->destructiveButton();
    for (const bool dark : {false, true}) {
        setLook(dark);
        dismissToasts();
        ASSERT_TRUE(tabTo(del)) << focusName().toStdString();
        const QImage marked = del->grab().toImage();
        key(Qt::Key_Tab);
        ASSERT_NE(focused(), del);
        const QImage plain = del->grab().toImage();
        EXPECT_GE(changeContrast(plain, marked), 3.0) << "Delete, " << lookName(dark);
    }

    // The pending shares: the first stop the keyboard reaches in the popover shows a mark.
    ShareInboxButton* inbox = main->sidebar()->inboxButton();
    ASSERT_TRUE(mvtest::runUntil([&] { return inbox->isVisible(); }, kHangBoundMs)) << "no pending share: " << logText();
    for (const bool dark : {false, true}) {
        setLook(dark);
        dismissToasts();
        click(inbox);
        QFrame* popover = inbox->popover();
        ASSERT_TRUE(popover);
        ASSERT_TRUE(mvtest::runUntil([&] { return popover->findChild<SharePendingV*>() != nullptr; }, kHangBoundMs));
        QTest::keyClick(popover->windowHandle(), Qt::Key_Tab);
        mvtest::processEvents();
        QWidget* first = popover->focusWidget();
        ASSERT_TRUE(first && popover->isAncestorOf(first)) << focusName().toStdString();
        const QRect area = QRect(first->mapTo(popover, QPoint(0, 0)), first->size()).adjusted(-3, -3, 3, 3);
        const QImage marked = popover->grab(area).toImage();
        first->clearFocus();
        mvtest::processEvents();
        const QImage plain = popover->grab(area).toImage();
        EXPECT_GE(changeContrast(plain, marked), 3.0) << "first stop " << focusName().toStdString() << " "
                                                       << first->metaObject()->className() << ", " << lookName(dark);
        inbox->closePopover();
        mvtest::processEvents();
        activate();
    }
}

// The chosen category of a new feedback ticket is drawn in the accent colour on an accent tint,
// the others in the secondary colour on a grey tint, in both looks.
TEST_F(KeyboardLooksTest, TheChosenTicketCategoryIsAccentOnAnAccentTint)
{
    main->viewModel().selectSection(MenuItem::settings);
    mvtest::processEvents();
    SettingsView* settings = main->settingsView();
    click(settings->menuButton(SettingsMenu::feedback));
    auto* tickets = settings->page(SettingsMenu::feedback)->findChild<TixInlineV*>();
    ASSERT_TRUE(tickets);
    click(tickets->emptyNewButton() && tickets->emptyNewButton()->isVisible() ? static_cast<QWidget*>(tickets->emptyNewButton())
                                                                               : tickets->newButton());
    TixNewV* form = tickets->form();
    ASSERT_TRUE(form);
    ASSERT_EQ(form->chips().size(), 4);
    for (const QSize size : {QSize(900, 700), QSize(1200, 800)}) {
        window().resize(size);
        for (const bool dark : {false, true}) {
            setLook(dark);
            for (int chosen = 0; chosen < 2; ++chosen) {
                click(form->chips()[chosen]);
                // What lies behind the chips: the form's ground just before the first one.
                QPushButton* firstChip = form->chips().first();
                const QPoint beside = firstChip->mapTo(form, QPoint(-4, firstChip->height() / 2));
                const QColor ground = form->grab().toImage().pixelColor(beside);
                const QColor accent = TabLook::accent(form);
                for (int i = 0; i < form->chips().size(); ++i) {
                    QPushButton* chip = form->chips()[i];
                    const QImage img = chip->grab().toImage();
                    const QColor fill = mostFrequent(img);
                    const QColor ink = farthestFrom(img, fill);
                    const std::string what = chip->accessibleName().toStdString() + (i == chosen ? " (chosen), " : ", ") +
                                             lookName(dark) + " at " + std::to_string(size.width());
                    if (i == chosen) {
                        // The accent's tint, and the accent's hue, as deep (light) as the label needs.
                        EXPECT_LE(colourDistance(fill, TabLook::blend(ground, accent, 0.15)), 12)
                            << what << " fill " << fill.name().toStdString();
                        EXPECT_LE(std::abs(ink.hsvHue() - accent.hsvHue()), 12) << what << " ink " << ink.name().toStdString();
                        EXPECT_GE(ink.hsvSaturation(), 128) << what << " ink " << ink.name().toStdString();
                        EXPECT_GE(mvtest::contrastRatio(ink, fill), 4.0) << what;
                    } else {
                        EXPECT_LE(colourDistance(fill, TabLook::blend(ground, QColor(Qt::gray), 0.1)), 12)
                            << what << " fill " << fill.name().toStdString();
                        EXPECT_LT(ink.hsvSaturation(), 60) << what << " ink " << ink.name().toStdString();
                        EXPECT_GE(mvtest::contrastRatio(ink, fill), 3.0) << what;
                    }
                }
            }
        }
    }
}

// In the dark look the note editor's Markdown marks read on its background: the heading's hash,
// the bold stars, the brackets of hidden text and a list's dash.
TEST_F(KeyboardLooksTest, TheMarkdownMarksOfTheNoteEditorReadInBothLooks)
{
    NoteFormView* form = nullptr;
    ASSERT_NO_FATAL_FAILURE(openShoppingListEditor(form));
    auto* web = form->editor()->findChild<QWebEngineView*>();
    ASSERT_TRUE(web);
    // The text goes to the page the way the editor's fields are replaced; the page draws it on
    // its own turn.
    form->editor()->setText(QStringLiteral("# Head\n\nSome **bold** and [hide]pin[/hide] text\n\n- item\n"));
    // The colour of every mark as the page draws it, over the page's background: "text|ink|ground".
    const QString probe = QStringLiteral(R"((function() {
        function rgb(s) { var m = s.match(/[\d.]+/g); return m ? m.map(Number) : null; }
        function ground(el) {
            for (var e = el; e; e = e.parentElement) {
                var c = rgb(getComputedStyle(e).backgroundColor);
                if (c && (c.length < 4 || c[3] > 0.5)) return c;
            }
            return rgb(getComputedStyle(document.body).backgroundColor);
        }
        var out = [];
        var marks = ['#', '**', '[', ']', '-'];
        document.querySelectorAll('.cm-line span').forEach(function(s) {
            var t = s.textContent;
            if (marks.indexOf(t) < 0 || s.children.length) return;
            var c = rgb(getComputedStyle(s).color), g = ground(s);
            var o = 1;
            for (var e = s; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
            var a = (c.length > 3 ? c[3] : 1) * o;
            var ink = [0, 1, 2].map(function(i) { return Math.round(c[i] * a + g[i] * (1 - a)); });
            out.push(t + '|' + ink.join(',') + '|' + g.slice(0, 3).join(','));
        });
        return out.join(';');
    })())");
    for (const bool dark : {false, true}) {
        setLook(dark);
        auto answer = std::make_shared<QString>();
        auto asked = std::make_shared<bool>(false);
        // The page takes the text and the palette on its own turns: ask until the marks of the
        // text set above (the heading's and the bold ones, which the demo note has not) are drawn
        // in the look's ground.
        const QColor base = form->editor()->palette().color(QPalette::Base);
        const auto drawsMark = [&](const QString& mark) {
            return answer->startsWith(mark + u'|') || answer->contains(u';' + mark + u'|');
        };
        ASSERT_TRUE(waitOnLoop([&] {
            if (!*asked) {
                *asked = true;
                web->page()->runJavaScript(probe, [answer, asked](const QVariant& v) {
                    *answer = v.toString();
                    *asked = false;
                });
            }
            return answer->contains(QStringLiteral("|%1,%2,%3").arg(base.red()).arg(base.green()).arg(base.blue())) &&
                   drawsMark(QStringLiteral("#")) && drawsMark(QStringLiteral("**"));
        }, kHangBoundMs)) << lookName(dark) << ": " << answer->toStdString();
        for (const QString& entry : answer->split(u';')) {
            const QStringList parts = entry.split(u'|');
            ASSERT_EQ(parts.size(), 3) << entry.toStdString();
            const auto colour = [](const QString& s) {
                const QStringList v = s.split(u',');
                return QColor(v.value(0).toInt(), v.value(1).toInt(), v.value(2).toInt());
            };
            EXPECT_GE(mvtest::contrastRatio(colour(parts[1]), colour(parts[2])), 4.5)
                << "mark \"" << parts[0].toStdString() << "\" drawn " << parts[1].toStdString() << " on "
                << parts[2].toStdString() << ", " << lookName(dark);
        }
    }
}

// A note's history at the smallest window and at the default one, in both looks: the comparison
// column keeps room to be read, shows whole inside the window, and a long changed line wraps
// inside it rather than running past its right edge.
TEST_F(KeyboardLooksTest, TheHistoryDiffStaysReadableAtTheSmallestAndTheDefaultWindow)
{
    const QString longLine = QStringLiteral("- [ ] Coffee beans from the market on the corner, the dark roast that comes in the "
                                            "brown paper bag, two of them if they have the large ones");
    NoteRevisionV* pane = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        saveAndOpenHistory(QStringLiteral("- [ ] Milk\n- [x] Bread\n") + longLine + QLatin1Char('\n'), QStringLiteral("market"), pane));
    RevisionDiffV* diff = nullptr;
    ASSERT_TRUE(mvtest::runUntil([&] { return (diff = pane->findChild<RevisionDiffV*>()) != nullptr && diff->rowsView(); }, kHangBoundMs));

    const QSize smallest = window().minimumSize();
    for (const QSize size : {smallest, QSize(1200, 800)}) {
        window().resize(size);
        for (const bool dark : {false, true}) {
            setLook(dark);
            dismissToasts();
            diff = pane->findChild<RevisionDiffV*>();
            ASSERT_TRUE(diff && diff->rowsView());
            QListView* rows = diff->rowsView();
            const std::string where = std::to_string(window().width()) + "x" + std::to_string(window().height()) + ", " +
                                      lookName(dark);
            // Readable room, whole inside the window.
            const auto [shown, cut] = mvtest::shownPart(rows->viewport(), &window());
            EXPECT_FALSE(cut) << "the diff is cut at " << where;
            EXPECT_GE(shown.width(), 240) << "the diff shows only a band of " << shown.width() << " px at " << where;
            EXPECT_EQ(shown.width(), rows->viewport()->width()) << where;
            // Every row's text inside the visible width: nothing to scroll sideways for.
            EXPECT_FALSE(rows->horizontalScrollBar()->isVisible() && rows->horizontalScrollBar()->maximum() > 0) << where;
            const QImage img = rows->viewport()->grab().toImage();
            const QColor ground = mostFrequent(img);
            for (int row = 0; row < rows->model()->rowCount(); ++row) {
                const QRect r = rows->visualRect(rows->model()->index(row, 0));
                EXPECT_LE(r.right(), rows->viewport()->width()) << "row " << row << " at " << where;
            }
            // The long line wraps: its row is as tall as its lines, and its last line is drawn
            // below the first, not over it.
            QRect tallest;
            for (int row = 0; row < rows->model()->rowCount(); ++row) {
                const QRect r = rows->visualRect(rows->model()->index(row, 0));
                if (r.height() > tallest.height()) tallest = r;
            }
            const int lineHeight = rows->visualRect(rows->model()->index(0, 0)).height();
            ASSERT_GT(tallest.height(), lineHeight) << "the long line does not wrap at " << where;
            const QRect lastLine(tallest.left(), tallest.bottom() - lineHeight + 2, tallest.width(), lineHeight - 3);
            const QColor rowGround = mostFrequent(img.copy(tallest));
            EXPECT_GE(mvtest::contrastRatio(farthestFrom(img.copy(lastLine), rowGround), rowGround), 3.0)
                << "nothing is drawn on the long line's last line at " << where;
            (void)ground;
        }
    }
}

}  // namespace

// Every stop the keyboard reaches shows where it is, in both looks: here the share sheet once a
// recipient is found (the field, Search, the two permissions, Send, Close).
TEST_F(KeyboardLooksTest, EveryStopOfTheShareSheetShowsAFocusMark)
{
    for (const bool dark : {false, true}) {
        setLook(dark);
        dismissToasts();
        QWidget* popup = nullptr;
        ShareSendV* sheet = nullptr;
        ASSERT_NO_FATAL_FAILURE(openBankShareSheet(popup, sheet));
        for (QChar c : QStringLiteral("20002")) QTest::keyClick(popup->windowHandle(), c.toLatin1());
        QTest::keyClick(popup->windowHandle(), Qt::Key_Return);
        ASSERT_TRUE(mvtest::runUntil([&] { return sheet->viewModel().foundUser().has_value(); }, kHangBoundMs)) << logText();
        mvtest::processEvents();
        EXPECT_EQ(unmarkedStops(popup, 30).join(u'\n').toStdString(), "") << "share sheet, " << lookName(dark);
        popup->close();
        mvtest::processEvents();
        activate();
    }
}

// The password generator: every stop from the one it opens on round to it again.
TEST_F(KeyboardLooksTest, EveryStopOfThePasswordGeneratorShowsAFocusMark)
{
    PswdFormV* form = newPswdForm();
    ASSERT_TRUE(form);
    for (const bool dark : {false, true}) {
        setLook(dark);
        dismissToasts();
        ASSERT_TRUE(tabTo(form->generatorButton())) << focusName().toStdString();
        key(Qt::Key_Space);
        PswdGeneratorView* generator = nullptr;
        ASSERT_TRUE(mvtest::runUntil([&] { return (generator = form->generatorSheet()) && generator->isVisible(); }, kHangBoundMs));
        ASSERT_TRUE(QTest::qWaitForWindowActive(generator, kHangBoundMs));
        QTest::keyClick(generator->windowHandle(), Qt::Key_Tab);
        mvtest::processEvents();
        EXPECT_EQ(unmarkedStops(generator, 30).join(u'\n').toStdString(), "") << "generator, " << lookName(dark);
        generator->reject();
        mvtest::processEvents();
        activate();
    }
}

// A note's history on its first version: every stop from the version list to Restore shows a
// mark, and Return on Restore restores.
TEST_F(KeyboardLooksTest, EveryStopOfTheHistoryFromTheVersionsToRestoreShowsAFocusMark)
{
    NoteRevisionV* pane = nullptr;
    ASSERT_NO_FATAL_FAILURE(saveAndOpenHistory(QStringLiteral("- [ ] Milk\n- [x] Bread\n- [x] Coffee\n- [ ] Tea\n"),
                                               QStringLiteral("Tea"), pane));
    RevisionListV* list = pane->listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    const auto restoreButton = [&]() -> QPushButton* {
        for (QPushButton* b : pane->findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("Restore") && b->isVisible()) return b;
        return nullptr;
    };
    ASSERT_TRUE(mvtest::runUntil([&] { return restoreButton() != nullptr; }, kHangBoundMs)) << logText();
    for (const bool dark : {false, true}) {
        setLook(dark);
        dismissToasts();
        ASSERT_TRUE(tabTo(list)) << focusName().toStdString();
        key(Qt::Key_Tab);
        EXPECT_EQ(unmarkedStops(&window(), 10, [&](QWidget* w) { return w == restoreButton(); }).join(u'\n').toStdString(), "")
            << "history, " << lookName(dark);
        EXPECT_EQ(focused(), restoreButton()) << focusName().toStdString();
    }
    ASSERT_EQ(focused(), restoreButton());
    key(Qt::Key_Return);
    EXPECT_TRUE(mvtest::runUntil([&] { return logs.lines().join('\n').contains(QStringLiteral("[UI] Version restored")); },
                                 kHangBoundMs))
        << logText();
}

// The main window with a note in each pane of a split, at its smallest size: every stop from the
// first row of the sidebar round to it again shows a mark, the blue New button's included, in
// both looks.
TEST_F(KeyboardLooksTest, EveryStopOfTheMainWindowShowsAFocusMark)
{
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    main->notesScreen()->screenVM()->openNote(QStringLiteral("101"), false);
    main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), true);
    ASSERT_TRUE(mvtest::runUntil([&] {
        DetailAreaV* area = main->notesScreen()->detailArea();
        return qobject_cast<NoteDetailView*>(area->pane(PaneId::left)->content()) &&
               qobject_cast<NoteDetailView*>(area->pane(PaneId::right)->content());
    }, kHangBoundMs)) << logText();
    window().resize(window().minimumSize());
    for (const bool dark : {false, true}) {
        setLook(dark);
        dismissToasts();
        QWidget* first = main->sidebar()->row(MenuItem::notes);
        first->setFocus(Qt::TabFocusReason);
        mvtest::processEvents();
        ASSERT_EQ(focused(), first) << focusName().toStdString();
        EXPECT_EQ(unmarkedStops(&window(), 80).join(u'\n').toStdString(), "") << "main window, " << lookName(dark);
    }
}
