// The notes screen's widgets offscreen over the real view model and the stand-in: the list's
// loading, empty and filled states, rows read by assistive technology, opening notes by click,
// Option-click and keys, the Safe releasing a note whose rendered body then shows, the read-only
// view's actions, and both palettes.

#include "NoteScreensFixture.h"
#include "NoteWidgetSupport.h"
#include "WidgetChecks.h"

#include "Notes/Markdown/SearchableTextView.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Notes/Screens/NoteScreenParts.h"
#include "Notes/Screens/NoteScreens.h"
#include "Notes/Screens/NotesList.h"
#include "Notes/Screens/NotesView.h"
#include "Items/Views/ItemRowListV.h"
#include "Tabs/TabLook.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Tabs/ScreenKeys.h"
#include "Platform/KeyMap.h"
#include "Tabs/DetailSearchState.h"
#include "Tabs/DetailTabView.h"
#include "Sharing/Views/ShareBadge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

namespace notescreenstest {
namespace {

using namespace notewidgets;

// Drives a shown NotesView with clicks and keys, then reads the outcome both from its widgets and
// from the view model beneath. A test aims with rowCenter() or press(), and waits with opened()
// until the note's fetch has ended with data. Time-dependent behaviour is stepped on the fixture's
// clock instead of being slept through. Tests about a single note build a NoteDetailView from a
// DetailContentContext of their own, where callbacks can be counted. The view holds plain pointers
// to the search state and the services, so it has to be destroyed before them.
class NotesScreenVTest : public NoteScreensFixture {
protected:
    void SetUp() override
    {
        NoteScreensFixture::SetUp();
        // A fatal failure in the base set-up returns from that function alone; without this check
        // the lines below would use objects that were not made.
        if (HasFatalFailure()) return;
        // Registered before the view exists, so that a tab it opens can find the note widgets.
        NoteScreens::registerFactories(drafts.get());
        search = std::make_unique<DetailSearchState>();
        DetailAreaV::Inputs in;
        in.search = search.get();
        screen = std::make_unique<NotesView>(*vm, in, api.get(), tags.get());
        screen->resize(1100, 700);
        screen->show();
        // Qt reports a focus widget just for the active window, and press() depends on that.
        QApplication::setActiveWindow(screen.get());
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The view goes first because it was given the raw search pointer. The factories go before
        // the base fixture is torn down, since they were given its draft manager.
        screen.reset();
        search.reset();
        NoteScreens::unregisterFactories();
        NoteScreensFixture::TearDown();
    }
    NotesList& list() { return *screen->list(); }
    // The rectangle is in viewport coordinates, so clicks at this point are sent to the list's
    // viewport and not to the list itself.
    QPoint rowCenter(int row) { return list().visualRect(list().model()->index(row, 0)).center(); }
    // Takes a shortcut in the designed glyphs, folds it to the keys of this platform and sends its
    // first chord to whatever has the focus, as real typing would. With no focus the screen itself
    // gets it.
    void press(QStringView designed)
    {
        const QKeySequence seq = KeyMap::foldedSequence(KeyMap::parse(designed));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : screen.get(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
    }
    bool opened(const QString& id)
    {
        // The end of the fetch is not enough: a fetch can also end in an error tab, which has no
        // note data. The result is then false once the limit is reached.
        return driveUntil([&] { return !vm->hasPendingFetchTask(id) && vm->tabNoteData(id).has_value(); }, 2'000);
    }
    NoteDetailView* detailIn(PaneId pane)
    {
        // Null when the pane shows some other content, which callers can assert on.
        return qobject_cast<NoteDetailView*>(screen->detailArea()->pane(pane)->content());
    }

    // Declared before the view, so that the reverse order of member destruction also removes the
    // view first.
    std::unique_ptr<DetailSearchState> search;
    std::unique_ptr<NotesView> screen;
};

}  // namespace

TEST_F(NotesScreenVTest, TheListShowsItsStatesAndRowsForAssistiveTechnology)
{
    ASSERT_EQ(list().model()->rowCount(), 2);
    EXPECT_TRUE(list().isVisible());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&list());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Notes"));
    // The accessible children need not match the rows one to one, so their names are joined and
    // searched instead of being compared by position.
    ASSERT_GE(a->childCount(), 2);
    QStringList rowNames;
    for (int i = 0; i < a->childCount(); ++i) rowNames << a->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(rowNames.join('|').contains(QStringLiteral("Plan, ")));
    EXPECT_TRUE(rowNames.join('|').contains(KeyMap::hint(KeyMap::foldedSequence(KeyMap::parse(u"⌘1")))))
        << "no tab is open: rows carry their shortcut";

    // Typing filters after the pause; no match shows the empty view with its texts.
    QTest::keyClicks(screen->searchField(), QStringLiteral("zzz"));
    driveUntil([&] { return vm->filteredNotes().isEmpty(); }, 200);
    EXPECT_TRUE(screen->emptyView()->isVisible());
    EXPECT_EQ(screen->emptyTitle()->text(), QStringLiteral("No notes found"));
    EXPECT_EQ(screen->emptySubtitle()->text(), QStringLiteral("Try adjusting your search terms"));
    // No tag filter is set, so clearing the search is the one way out that is offered.
    EXPECT_FALSE(screen->clearFilterButton()->isVisible());
    ASSERT_TRUE(screen->clearSearchButton()->isVisible());
    QTest::mouseClick(screen->clearSearchButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->searchField()->text().isEmpty());
    EXPECT_EQ(list().model()->rowCount(), 2) << "clearing shows every note at once";

    // A reload shows the loading view while it runs.
    screen->refreshButton()->click();
    // Read straight after the click, before any time is driven, so the loading state has to be set
    // by the click itself.
    EXPECT_TRUE(screen->loadingView()->isVisible());
    EXPECT_FALSE(screen->refreshButton()->isEnabled());
    driveUntil([&] { return !vm->isLoading(); }, 0);
    EXPECT_TRUE(list().isVisible());

    // The list type is spelled out because the widgets have different classes and would not deduce
    // to one element type.
    for (QWidget* w : std::initializer_list<QWidget*>{screen->newNoteButton(), screen->newSheetButton(),
                                                      screen->refreshButton(), screen->searchField()})
        EXPECT_FALSE(accessibleName(w).isEmpty()) << w->objectName().toStdString();
}

TEST_F(NotesScreenVTest, ARowReadsItsSharingForAssistiveTechnology)
{
    // Starts as an ordinary record and becomes one shared in through its form, with read
    // permission.
    QJsonObject shared = noteRecord("s1", "Team", "team body");
    shared.insert("form", "shared");
    shared.insert("share_perm", "r");
    serve({noteRecord("n1", "Plan", "line 1\nline 2", {"t1"}), noteRecord("n2", "Groceries", "milk"), shared});
    // The row is looked up by id, so the test does not depend on how the list sorts the notes.
    const int row = list().rowOf(QStringLiteral("s1"));
    ASSERT_GE(row, 0);
    const QString text = list().model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Team, "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Shared by Olive"))) << text.toStdString();
    // The counterpart: a note of the user's own must not mention sharing.
    const QString own = list().model()->index(list().rowOf(QStringLiteral("n2")), 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_FALSE(own.contains(QStringLiteral("Shared"))) << own.toStdString();
    for (const QPalette& p : {lightPalette(), darkPalette()}) {
        list().setPalette(p);
        EXPECT_TRUE(drawsSomething(list()));
    }
}

// While the rows carry their Command-number hints ("Ctrl+1", several letters wide here), a title
// shows as whole as without them, and a sharing badge with little room stays inside its box:
// the gap before the hint stays clear.
TEST_F(NotesScreenVTest, RowTitlesAndBadgesKeepTheirRoomWhileTheShortcutHintsShow)
{
    QJsonObject shared = noteRecord("s1", "Team", "team body");
    shared.insert("form", "shared");
    shared.insert("share_perm", "r");
    serve({noteRecord("n1", "Weekly shopping list", "milk"), noteRecord("n2", "Groceries", "milk"), shared});
    const int longRow = list().rowOf(QStringLiteral("n1"));
    const int sharedRow = list().rowOf(QStringLiteral("s1"));
    ASSERT_GE(longRow, 0);
    ASSERT_GE(sharedRow, 0);
    // Paints one row to an image at a chosen width, independent of the list's real width.
    const auto painted = [&](int row, int width) { return mvtest::paintedRow(&list(), list().model()->index(row, 0), width); };
    // The model returns a value for this role just while the row carries a hint.
    const auto hinted = [&](int row) { return list().model()->index(row, 0).data(NotesListModel::shortcutRole).isValid(); };
    ASSERT_TRUE(hinted(longRow) && hinted(sharedRow));

    // A narrow row: the badge is cut at its box, and the columns just before the hint on the
    // second line hold nothing but the card.
    const QImage narrow = painted(sharedRow, 160);
    // The card's colour is sampled in the last pixel row of the band scanned below. For a height
    // of 60, y is 50 and the band covers 38 to 50.
    const QColor card = narrow.pixelColor(14, narrow.height() - 10);
    // The second line's band, above the card's padding; a column has ink when any of it differs.
    const int bandTop = narrow.height() - 1 - 8 - 13, bandBottom = narrow.height() - 1 - 8;
    const auto inked = [&](int x) {
        for (int y = bandTop; y < bandBottom; ++y)
            if (narrow.pixelColor(x, y) != card) return true;
        return false;
    };
    // Starts at the right edge and moves left to the last column with ink, which should be the end
    // of the hint.
    int x = narrow.width() - 1;
    while (x > 0 && !inked(x)) --x;
    const int lastInk = x;
    // Crosses the hint until four clear columns follow each other, so the narrower gaps between
    // its letters do not end it. If the hint's first inked column is 110, the scan stops at x =
    // 106.
    for (int clear = 0; x > 0 && clear < 4;) clear = inked(--x) ? 0 : clear + 1;  // over the hint's letters
    // The shortcut number counts from one and the row from zero, hence the + 1.
    const int hintWidth = QFontMetrics(TabLook::font(&list(), 10, true)).horizontalAdvance(ItemRowPaint::shortcutText(sharedRow + 1));
    // x + 4 is the hint's first inked column. The tolerance is needed because a text's advance
    // includes the space around its glyphs, while the scan sees just the ink.
    EXPECT_NEAR(lastInk - (x + 4), hintWidth, 3) << "the last thing on the second line is not the hint alone";
    // The four columns already crossed count towards the gap. From x = 106, if 105 and 104 are
    // clear too and 103 has ink, the gap is 6, which just passes.
    int gap = 4;
    while (x > 0 && !inked(x - 1)) --x, ++gap;
    // Tells a real gap from a scan that ran to the left end without meeting a badge.
    EXPECT_GT(x, 14) << "nothing drawn before the hint";
    EXPECT_GE(gap, 6) << "the badge runs up to the hint at " << x;

    // As narrow as the rows of the window's list column; a tab opened takes the hints away.
    constexpr int width = 211;
    const QImage withHints = painted(longRow, width);
    // The click lands on another row, so the row being compared gets no selection colour; opening
    // the tab is what removes the hints.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowCenter(list().rowOf(QStringLiteral("n2"))));
    ASSERT_FALSE(hinted(longRow));
    const QImage withoutHints = painted(longRow, width);
    // Leaves out the right 70 columns, where the hint is drawn, and compares the other 141. Equal
    // pixels there mean the title is cut at the same place both times.
    const QRect texts(0, 0, width - 70, withHints.height());
    EXPECT_EQ(withHints.copy(texts), withoutHints.copy(texts));
}

TEST_F(NotesScreenVTest, RowAgesMoveOnEveryMinute)
{
    const QModelIndex first = list().model()->index(0, 0);
    ASSERT_EQ(first.data(NotesListModel::ageRole).toString(), QStringLiteral("Just now"));
    QSignalSpy redraws(list().model(), &QAbstractItemModel::dataChanged);
    clock->advance(59'000);
    // One second short of the minute nothing may be redrawn; the next second completes it.
    EXPECT_EQ(redraws.count(), 0);
    clock->advance(1'000);
    EXPECT_GE(redraws.count(), 1) << "the minute tick draws the rows again";
    // The stand-in stamps its records on its own clock: move on to a minute after the stamp.
    const qint64 untilMinute = qint64(vm->filteredNotes()[0].updatedAt * 1000) + 60'000 - clock->nowMs();
    // With a stamp of 1'000 s and the clock at 1'030'000 ms, 30'000 ms are still to go. Zero or
    // less means the note is already a minute old, and the clock stays where it is.
    if (untilMinute > 0) clock->advance(untilMinute);
    EXPECT_EQ(first.data(NotesListModel::ageRole).toString(), QStringLiteral("1 min. ago"));
}

TEST_F(NotesScreenVTest, AnEditorStartsOnlyFromAFetchedAndDecryptedBody)
{
    NoteData failed = *open(QStringLiteral("n1"));
    failed.item.isDecFailed = true;
    // Two tabs without a usable body: an edit tab whose note failed to decrypt, and a loading tab
    // that has just the list item.
    for (const DetailTabType& tab : {DetailTabType::editNote(failed), DetailTabType::loadingNote(failed.item)}) {
        DetailContentContext c(tab);
        c.notesVM = vm.get();
        EXPECT_EQ(NoteScreens::make(c, drafts.get()), nullptr) << tab.id().toStdString();
    }
    DetailContentContext view(DetailTabType::note(failed));
    view.notesVM = vm.get();
    // An edit callback is supplied, so a hidden button below cannot be explained by the lack of
    // one.
    view.onEdit = [] {};
    // The factory returns a bare pointer, and the test takes ownership of it.
    std::unique_ptr<DetailTabContentV> shown(NoteScreens::make(view, drafts.get()));
    auto* detail = qobject_cast<NoteDetailView*>(shown.get());
    ASSERT_TRUE(detail);
    // Asks for the hidden flag, not for visibility: this view is never shown, so no child of it
    // would count as visible anyway.
    EXPECT_TRUE(detail->editButton()->isHidden()) << "no Edit on a note that failed to decrypt";
}

TEST_F(NotesScreenVTest, AClickOpensANoteTheSafeReleasesAndItsBodyShowsRendered)
{
    const int row = list().rowOf(QStringLiteral("n1"));
    ASSERT_GE(row, 0);
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowCenter(row));
    ASSERT_TRUE(opened(QStringLiteral("n1"))) << dump();
    // Lets the detail area put the loaded note's view in place before it is looked up.
    QCoreApplication::processEvents();
    NoteDetailView* detail = detailIn(PaneId::left);
    ASSERT_TRUE(detail) << "the note tab shows the note view";
    EXPECT_EQ(detail->titleLabel()->text(), QStringLiteral("Plan"));
    EXPECT_TRUE(detail->body()->markdownView()->toPlainText().contains(QStringLiteral("line 2")));
    EXPECT_EQ(detail->versionButton()->toolTip(), QStringLiteral("View revision history"));
    // Joined and compared with an empty string, so that a failure prints which faces were not
    // drawn.
    EXPECT_EQ(mvtest::undrawnFaces({{detail->versionButton(), QStringLiteral("View revision history")}}).join(u'\n').toStdString(), "")
        << "the history arrow is drawn beside the version";
    EXPECT_TRUE(detail->editButton()->isVisible());
    EXPECT_EQ(detail->destructiveButton()->text(), QStringLiteral("Delete"));
    EXPECT_TRUE(screen->screenVM()->selectedTabFileId() == std::optional<QString>("n1"));

    // Option-click opens the other note on the right; the left keeps showing the first.
    const QPoint other = rowCenter(list().rowOf(QStringLiteral("n2")));
    QTest::mouseClick(list().viewport(), Qt::LeftButton, KeyMap::platformModifiers(KeyMap::Option), other);
    ASSERT_TRUE(opened(QStringLiteral("n2"))) << dump();
    EXPECT_EQ(tabIds(vm->splitTabs()), QStringList{"note_n2"});
    // The left pane's selection has to survive the click, because the new tab belongs to the other
    // pane.
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_n1"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->detailArea()->pane(PaneId::right)->isVisible());

    for (const QPalette& p : {lightPalette(), darkPalette()}) {
        // A palette set on the screen passes down to its children, so the detail pane is checked
        // under it as well.
        screen->setPalette(p);
        QCoreApplication::processEvents();
        EXPECT_TRUE(drawsSomething(*screen));
        EXPECT_TRUE(drawsSomething(*detailIn(PaneId::left)));
    }
}

TEST_F(NotesScreenVTest, KeysOpenNotesAndNewNotesWhileTheScreenIsShown)
{
    press(u"⌘2");
    // Read from the filtered list, which is the order the digits follow; ⌘2 means index 1.
    const QString second = vm->filteredNotes()[1].id;
    ASSERT_TRUE(opened(second)) << dump();
    EXPECT_EQ(tabIds(vm->detailTabs()), QStringList{"note_" + second});
    press(u"⌘1");
    // Had the list taken the key, the other note would have opened as a second tab.
    EXPECT_EQ(vm->detailTabs().size(), 1) << "with a tab open the digits belong to the pane";

    press(u"⌘T");
    ASSERT_EQ(vm->detailTabs().size(), 2);
    EXPECT_EQ(vm->detailTabs().last().kind(), DetailTabType::Kind::newNote);

    press(u"⇧⌘F");
    EXPECT_TRUE(screen->searchField()->hasFocus());
    QTest::keyClicks(screen->searchField(), QStringLiteral("groc"));
    driveUntil([&] { return vm->filteredNotes().size() == 1; }, 200);
    QTest::keyClick(screen->searchField(), Qt::Key_Return);
    // The selection is checked and not the number of tabs, because n2 may already be open from the
    // first key press.
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_n2"));
    QTest::keyClick(screen->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(screen->searchField()->hasFocus());

    screen->hide();
    const int before = int(vm->detailTabs().size());
    // Built by hand and given straight to the key handler, since a hidden screen has no focus
    // through which a key would reach it.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_T, KeyMap::platformModifiers(KeyMap::Command));
    EXPECT_FALSE(screen->keys()->handle(key, false) && screen->isVisible()) << "a hidden screen takes no keys";
    EXPECT_EQ(int(vm->detailTabs().size()), before);
}

TEST_F(NotesScreenVTest, ATitleFromAnotherAccountIsShownAsWritten)
{
    NoteData shared = *open(QStringLiteral("n1"));
    shared.item.shareId = QStringLiteral("sh1");
    // The owner's nick carries markup too, as it is another text that comes from the other
    // account.
    shared.item.shareOwnerNick = QStringLiteral("<b>Ann</b>");
    // Covers a tag that loads an image, one with a style, and an entity, which would turn into a
    // bare & if it were interpreted.
    for (const QString& hostile : {QStringLiteral("<img src=\"/some/local.png\">"), QStringLiteral("<h1 style=\"color:red\">Bank</h1>"),
                                  QStringLiteral("a <i>b</i> &amp; c")}) {
        shared.item.title = hostile;
        // The context carries its own tab, so it is built anew for each title.
        DetailContentContext c(DetailTabType::note(shared));
        c.paneId = PaneId::left;
        c.notesVM = vm.get();
        NoteDetailView view(c);
        view.resize(700, 500);
        view.show();
        QCoreApplication::processEvents();
        // A QLabel left at its default format guesses rich text from the content. The tags would
        // then vanish from the display instead of being shown letter by letter.
        EXPECT_FALSE(mvtest::labelsShowing(&view, hostile).isEmpty()) << hostile.toStdString();
        EXPECT_EQ(mvtest::markupLabels(&view, hostile).join(u'\n').toStdString(), "");
    }
}

TEST_F(NotesScreenVTest, CopyingTheContentIsConfirmedInPlaceForAMoment)
{
    NoteData own = *open(QStringLiteral("n1"));
    DetailContentContext c(DetailTabType::note(own));
    c.paneId = PaneId::left;
    c.notesVM = vm.get();
    NoteDetailView view(c);
    view.show();
    QToolButton* copy = view.copyContentButton();
    // Kept from before the click, to prove that the same face returns afterwards.
    const QString face = copy->text();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_FALSE(copy->icon().isNull()) << "a checkmark";
    EXPECT_NE(copy->text(), face);
    // One millisecond before the end the confirmation still stands, and the next one removes it.
    clock->advance(NoteDetailView::kCopiedMs - 1);
    EXPECT_FALSE(copy->icon().isNull());
    clock->advance(1);
    EXPECT_TRUE(copy->icon().isNull());
    EXPECT_EQ(copy->text(), face);
}

TEST_F(NotesScreenVTest, TheNoteViewOffersWhatTheNoteAllows)
{
    NoteData own = *open(QStringLiteral("n1"));
    // A copy that differs in the share fields alone, so what the two views offer differently comes
    // from those.
    NoteData readOnly = own;
    readOnly.item.shareId = QStringLiteral("sh1");
    readOnly.item.sharePerm = QStringLiteral("r");
    readOnly.item.shareOwnerNick = QStringLiteral("Ann");
    readOnly.item.shareOwnerSafeId = QStringLiteral("owner-safe");

    int edits = 0, deletes = 0, histories = 0;
    // Builds a shown view whose callbacks just count. The counters are captured by reference and
    // are declared outside the blocks that hold the views, so they outlive them.
    const auto make = [&](const NoteData& d, PaneId pane) {
        DetailContentContext c(DetailTabType::note(d));
        c.paneId = pane;
        c.notesVM = vm.get();
        c.onEdit = [&] { ++edits; };
        c.onDelete = [&] { ++deletes; };
        c.onShowRevisions = [&] { ++histories; };
        auto v = std::make_unique<NoteDetailView>(c);
        v->resize(700, 500);
        v->show();
        return v;
    };
    // With the screen hidden, its own shortcuts and fields cannot take the keys meant for the
    // single view.
    screen->hide();
    {
        auto view = make(own, PaneId::left);
        QApplication::setActiveWindow(view.get());
        EXPECT_TRUE(view->editButton()->isVisible());
        EXPECT_FALSE(view->ownerBadge()->isVisible());
        const QKeySequence e = KeyMap::foldedSequence(KeyMap::parse(u"⌘E"));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key(e[0].key()),
                        e[0].keyboardModifiers());
        EXPECT_EQ(edits, 1) << "Command-E edits the focused pane's note";
        // The view was made for the left pane and learns of the focus change through this
        // notification, without being told directly.
        NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(PaneId::right));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key(e[0].key()),
                        e[0].keyboardModifiers());
        EXPECT_EQ(edits, 1) << "not while the other pane has the focus";

        view->versionButton()->click();
        EXPECT_EQ(histories, 1);
        view->copyLinkButton()->click();
        // For an own note the link names the account's own safe.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("mirvanta://item/safe-1/n1"));
        EXPECT_EQ(app.successBanners.last(), QStringLiteral("Link copied"));

        // Cancel leaves the note; the confirming button deletes once.
        view->destructiveButton()->click();
        // The dialog can be reached right after the click, so asking does not block the caller;
        // deletion waits for one of its buttons.
        ASSERT_TRUE(view->confirmation());
        EXPECT_EQ(view->confirmation()->informativeText(),
                  QStringLiteral("Are you sure you want to delete this note? This action cannot be undone."));
        view->confirmation()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        EXPECT_EQ(deletes, 0);
        // Cancelling ends that question, so the button has to ask again before the second answer
        // can be given.
        view->destructiveButton()->click();
        view->confirmation()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
        EXPECT_EQ(deletes, 1);

        for (QWidget* w : std::initializer_list<QWidget*>{view->versionButton(), view->copyLinkButton(),
                                                          view->destructiveButton(), view->editButton()})
            EXPECT_FALSE(accessibleName(w).isEmpty()) << w->objectName().toStdString();
        for (const QPalette& p : {lightPalette(), darkPalette()}) {
            view->setPalette(p);
            EXPECT_TRUE(drawsSomething(*view));
        }
    }
    {
        // The first view is gone with its block, so just this one can react to the keys.
        auto view = make(readOnly, PaneId::left);
        QApplication::setActiveWindow(view.get());
        EXPECT_FALSE(view->editButton()->isVisible());
        EXPECT_TRUE(view->ownerBadge()->isVisible());
        EXPECT_EQ(view->ownerBadge()->spec().ownerNick, QStringLiteral("Ann"));
        EXPECT_TRUE(view->ownerBadge()->spec().showsLock()) << "read only";
        // The same button leaves the share here, since the note belongs to someone else.
        EXPECT_EQ(view->destructiveButton()->text(), QStringLiteral("Exit Share"));
        const QKeySequence e = KeyMap::foldedSequence(KeyMap::parse(u"⌘E"));
        // The count goes on from the first block, so it is compared with its value before the key
        // and not with zero.
        const int before = edits;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key(e[0].key()),
                        e[0].keyboardModifiers());
        EXPECT_EQ(edits, before) << "a read-only note is not edited";
        view->copyLinkButton()->click();
        // The link names the owner's safe, as that is where the note is kept.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("mirvanta://item/owner-safe/n1"));
    }
}

// The share sheet opens below its button and stays on the screen, however near the screen's
// right edge the button sits.
TEST_F(NotesScreenVTest, TheShareSheetStaysOnTheScreen)
{
    // The parts are shared by the whole process, so the earlier maker is kept and put back at the
    // end for the tests that follow.
    const auto kept = NoteScreenParts::shared().shareSend;
    // A bare widget of fixed size makes the geometry predictable: 420 wide is enough to cross the
    // screen's edge if it were simply placed under a button near it.
    NoteScreenParts::shared().shareSend = [](const QString&, const PlainMap&, std::function<void()>, QWidget* parent) {
        auto* sheet = new QWidget(parent);
        sheet->setFixedSize(420, 300);
        return sheet;
    };
    screen->hide();
    DetailContentContext c(DetailTabType::note(*open(QStringLiteral("n1"))));
    c.notesVM = vm.get();
    auto view = std::make_unique<NoteDetailView>(c);
    view->resize(700, 500);
    const QRect room = view->screen()->availableGeometry();
    // QRect::right() is the last column inside the rectangle, hence the + 1. On a screen with
    // columns 0 to 799 a window 700 wide is moved to 100 and ends exactly at 799.
    view->move(room.right() + 1 - view->width(), room.top());
    view->show();
    // Global positions are meaningful just after the window is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(view->shareButton()->isVisible());
    view->shareButton()->click();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup);
    // Both sides are checked, because moving the sheet left to fit must not push it over the other
    // edge.
    EXPECT_LE(popup->frameGeometry().right(), room.right());
    EXPECT_GE(popup->frameGeometry().left(), room.left());
    // The button's lower edge in screen coordinates; the sheet may start there or further down, so
    // it does not cover the button.
    EXPECT_GE(popup->y(), view->shareButton()->mapToGlobal(QPoint(0, view->shareButton()->height())).y());
    popup->close();
    NoteScreenParts::shared().shareSend = kept;
}

// A long note shows its start before the rest is built; the detail search and a ticked box
// issued before the rest is in act on the whole note.
TEST_F(NotesScreenVTest, ALongNoteSearchedOrTickedBeforeItIsWholeActsOnTheWholeNote)
{
    NoteData d = *open(QStringLiteral("n1"));
    QStringList lines{QStringLiteral("- [ ] first")};
    for (int i = 1; i < 3000; ++i) lines << QStringLiteral("Line %1 of a long **note**").arg(i);
    lines << QStringLiteral("the needle at the end");
    d.content = lines.join(u'\n');

    QList<int> counts;
    QList<std::pair<int, bool>> ticks;
    DetailContentContext c(DetailTabType::note(d));
    c.notesVM = vm.get();
    c.onDetailSearchCount = [&](int count) { counts.append(count); };
    c.onCheckboxToggle = [&](int line, bool checked) { ticks.append({line, checked}); };
    screen->hide();
    // Each pass needs a fresh view, because both actions complete the build and leave nothing
    // pending to test.
    for (const bool search : {true, false}) {
        SCOPED_TRACE(search ? "search" : "tick");
        counts.clear();
        auto view = std::make_unique<NoteDetailView>(c);
        view->resize(700, 500);
        view->show();
        SelectableMdTextView* body = view->body()->markdownView();
        // Checked before any events are processed here. If the whole note were built at once, the
        // rest of the test would prove nothing about acting early.
        ASSERT_TRUE(body->isBuildPending());
        EXPECT_FALSE(body->document()->toPlainText().contains(QStringLiteral("needle")));
        if (search) {
            DetailSearchInputs in;
            in.query = QStringLiteral("needle");
            in.active = true;
            view->setSearchInputs(in);
            // The match lies in the part that was not built a moment ago, so finding it shows that
            // the search did not stop at the visible start.
            EXPECT_EQ(body->matches().size(), 1u);
            // The count may arrive through the event loop, so events run before it is read.
            QCoreApplication::processEvents();
            ASSERT_FALSE(counts.isEmpty());
            EXPECT_EQ(counts.last(), 1);
            EXPECT_FALSE(body->isBuildPending()) << "the current match was scrolled to";
        } else {
            // The box is drawn at the first character of the document, so the rectangle of range 0
            // to 1 gives the place to click.
            const QPoint box = mdRangeRect(*body->document(), 0, 1).center().toPoint();
            QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, box);
            ASSERT_EQ(ticks.size(), 1);
            EXPECT_EQ(ticks[0], std::make_pair(0, true));
            EXPECT_FALSE(body->isBuildPending());
        }
        // Holds for both passes: whichever action came first, the last line is in the document
        // afterwards.
        EXPECT_TRUE(body->document()->toPlainText().endsWith(QStringLiteral("the needle at the end")));
        EXPECT_TRUE(drawsSomething(*view));
    }
}

}  // namespace notescreenstest
