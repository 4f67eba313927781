// The tags settings screen as a user drives it: adding (button and chord) with the new row
// scrolled to and focused, renaming in place, recolouring, deleting, dragging and keyboard
// reordering, the saving note, rows that keep their edits, and drawing in both palettes.

#include "ViewsTestSupport.h"

#include "Platform/KeyMap.h"
#include "Tags/TagsMgr.h"
#include "Tags/TagsSettingsVM.h"
#include "Tags/Views/TagsSettingsView.h"

#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

using viewstest::Look;

// Drives TagsSettingsView with clicks, keys and drop events, then checks both the TagsMgr behind
// it and the row widgets, since the two must agree after each step. Most tests build a Screen,
// whose local manager counts pushes and reloads instead of performing them. Time is virtual: tests
// call runDue() before they check focus, scrolling or the saving note. The page test works on
// TagsMgr::shared() instead, because createTagsSettingsPage() takes no manager, and so it has to
// put the shared state back at the end.
QList<Tag> three()
{
    return {{"a", "Alpha", "#30A46C", 0}, {"b", "Beta", "#E5484D", 1}, {"c", "Gamma", "#6E56CF", 2}};
}

struct Screen {
    // The counters are hooked up before the steps they watch: the refresher must be in place
    // before show(), because opening the screen triggers the reload. The window is made active
    // because hasFocus() is false for widgets in an inactive window.
    explicit Screen(QList<Tag> tags = three())
    {
        viewstest::useAppLook();
        mgr.setPushStarter([this] { ++pushes; });
        mgr.setTags(std::move(tags));
        view.viewModel().setRefresher([this] { ++refreshes; });
        view.resize(520, 420);
        view.show();
        view.activateWindow();
        QApplication::setActiveWindow(&view);
        clock->runDue();
    }
    QStringList names() const
    {
        QStringList out;
        for (const Tag& t : mgr.tags()) out << t.name;
        return out;
    }
    // Ids in the order of the row widgets, to compare with names(), which reads the manager's
    // order.
    QStringList rowIds() const
    {
        QStringList out;
        for (TagRowEditView* r : view.rows()) out << r->tagId();
        return out;
    }
    // Plays a drag without a real one by sending the events straight to the list's content. `from`
    // is the dragged row's index, carried as decimal text in the mime data, and `y` is in the
    // content's coordinates.
    void drop(int from, int y)
    {
        QWidget* content = view.list()->widget();
        // Applies any pending layout now, so that `y` is judged against the rows' current places.
        content->layout()->activate();
        QMimeData mime;
        mime.setData(TagRowEditView::dragMime, QByteArray::number(from));
        QDragEnterEvent enter(QPoint(10, y), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(content, &enter);
        QDropEvent dropped(QPointF(10, y), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(content, &dropped);
    }
    // Member order matters: the view is declared last, so it is destroyed first, while the manager
    // it points to, the counters and the clock still exist.
    mvtest::VirtualClockScope clock;
    TagsMgr mgr;
    int pushes = 0;
    int refreshes = 0;
    TagsSettingsView view{&mgr};
};

TEST(TagsSettingsView, EmptyListThenAddTagFocusesTheNewRow)
{
    Screen s(QList<Tag>{});
    EXPECT_EQ(s.refreshes, 1) << "opening reloads the list";
    EXPECT_FALSE(s.view.emptyLabel()->isHidden());
    EXPECT_EQ(s.view.emptyLabel()->text(), "No tags yet.");
    EXPECT_TRUE(s.view.list()->isHidden());

    QTest::mouseClick(s.view.addButton(), Qt::LeftButton);
    s.clock->runDue();
    ASSERT_EQ(s.view.rows().size(), 1);
    EXPECT_TRUE(s.view.emptyLabel()->isHidden());
    EXPECT_FALSE(s.view.list()->isHidden());
    TagRowEditView* row = s.view.rows().first();
    EXPECT_EQ(row->nameField()->text(), "New Tag");
    EXPECT_EQ(row->color(), "#0091FF");
    EXPECT_TRUE(row->nameField()->hasFocus());
    EXPECT_EQ(s.view.viewModel().focusTagId(), std::nullopt) << "the row took the focus";

    // The chord twice: two more "New Tag" rows, the focus in the last one, scrolled into view.
    for (int i = 0; i < 12; ++i) s.mgr.addTag(QStringLiteral("Filler %1").arg(i), "#7C7C7C");
    // The chord is written in KeyMap's notation and converted by KeyMap, so the key and modifiers
    // sent below are not spelled out a second time here.
    const QKeySequence chord = KeyMap::foldedSequence(KeyMap::parse(u"⌘N"));
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(chord[0].key()), chord[0].keyboardModifiers());
        s.clock->runDue();
    }
    // One row from the button, twelve fillers and two from the chord make 15, so the chord's rows
    // are at indexes 13 and 14.
    ASSERT_EQ(s.mgr.tags().size(), 15);
    EXPECT_EQ(s.names().last(), "New Tag");
    EXPECT_EQ(s.names().at(13), "New Tag");
    TagRowEditView* last = s.view.rows().last();
    EXPECT_TRUE(last->nameField()->hasFocus());
    EXPECT_GT(s.view.list()->verticalScrollBar()->value(), 0) << "scrolled down to the new row";
    const QRect shown = s.view.list()->viewport()->rect();
    // The row's rectangle is moved into viewport coordinates; contains() then demands that the
    // whole row shows, not just its top edge.
    const QRect rowInViewport(last->mapTo(s.view.list()->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(shown.contains(rowInViewport)) << "the new row is visible";
    EXPECT_EQ(s.view.addButton()->toolTip(), "Add Tag (" + KeyMap::hint(chord) + ")");
}

TEST(TagsSettingsView, RenamingCommitsOnReturnAndFocusLoss)
{
    Screen s;
    QLineEdit* field = s.view.row("b")->nameField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "  Work  ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(s.mgr.tag("b")->name, "Work");
    // Exactly one push, for the rename: filling the list through setTags in Screen starts none.
    EXPECT_EQ(s.pushes, 1);

    // Cleared and left: the name comes back, nothing is sent.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "");
    // Moving the focus to another row is what ends the edit; an empty name is refused and the
    // field is refilled from the tag.
    s.view.row("c")->nameField()->setFocus();
    EXPECT_EQ(field->text(), "Work");
    EXPECT_EQ(s.pushes, 1);
    // Left without a change: nothing is sent.
    s.view.row("a")->nameField()->setFocus();
    EXPECT_EQ(s.pushes, 1);
}

// A rename arriving while the user edits that row leaves the field alone; leaving the field then
// saves the user's text over it. A row keeps its edit while other rows come and go.
TEST(TagsSettingsView, AFieldBeingEditedIsNeverOverwritten)
{
    Screen s;
    TagRowEditView* row = s.view.row("a");
    QLineEdit* field = row->nameField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "Mine");
    QList<Tag> remote = three();
    remote[0].name = "Theirs";
    s.mgr.setTags(remote);
    s.mgr.addTag("Delta", "#F2C94C");
    // Alpha leaves the top while its field is being edited, and Beta becomes index 0, the tag that
    // remote[0] names further down.
    s.mgr.moveTags({0}, 3);
    // Compares pointers: the widget itself must be reused, as a rebuilt row would lose the typed
    // text and the focus.
    EXPECT_EQ(s.view.row("a"), row) << "the same row, moved";
    EXPECT_EQ(field->text(), "Mine");
    EXPECT_TRUE(field->hasFocus());
    s.view.row("b")->nameField()->setFocus();
    EXPECT_EQ(s.mgr.tag("a")->name, "Mine");
    // A row not being edited follows the list.
    remote = s.mgr.tags();
    remote[0].name = "Beta from the server";
    s.mgr.setTags(remote);
    // Here remote[0] is "b", whose field took the focus above. Nothing was typed in it, yet it
    // keeps "Beta": having the focus is enough to hold off an incoming name.
    EXPECT_EQ(s.view.row(remote[0].id)->nameField()->text(), remote[0].id == "b" ? "Beta" : "Beta from the server")
        << "the focused row keeps its text";
    EXPECT_EQ(s.view.row("c")->nameField()->text(), "Gamma");
}

TEST(TagsSettingsView, ColourMenuAndDelete)
{
    Screen s;
    TagRowEditView* row = s.view.row("b");
    QMenu* menu = row->colorButton()->menu();
    // Emitted by hand, as Qt does just before a menu opens, so the menu is prepared without a
    // popup on screen.
    Q_EMIT menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 10);
    QStringList colours;
    for (QAction* a : menu->actions()) colours << a->text();
    EXPECT_EQ(colours, TagsMgr::palette);
    // The colour the tag already has still goes to the manager.
    menu->actions().at(0)->trigger();
    // Unlike an unchanged name, which sends nothing, choosing the same colour again counts as an
    // edit and starts a push.
    EXPECT_EQ(s.pushes, 1);
    menu->actions().at(5)->trigger();
    EXPECT_EQ(s.mgr.tag("b")->color, "#6E56CF");
    EXPECT_EQ(row->color(), "#6E56CF");
    EXPECT_EQ(row->colorButton()->accessibleName(), "Tag Color");

    EXPECT_EQ(row->deleteButton()->accessibleName(), "Delete Tag");
    QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(s.names(), (QStringList{"Alpha", "Gamma"})) << "deleted at once, no question";
    // The row is gone from the view, so `row` must not be used from here on.
    EXPECT_EQ(s.view.row("b"), nullptr);
    EXPECT_EQ(s.rowIds(), (QStringList{"a", "c"}));
}

TEST(TagsSettingsView, DragAndKeyboardReorder)
{
    Screen s;
    // The third row dropped above the first.
    s.drop(2, 1);
    EXPECT_EQ(s.names(), (QStringList{"Gamma", "Alpha", "Beta"}));
    // The move also rewrites each tag's order to its index: Gamma goes from 2 to 0, Alpha from 0
    // to 1, Beta from 1 to 2.
    for (qsizetype i = 0; i < s.mgr.tags().size(); ++i) EXPECT_EQ(s.mgr.tags().at(i).order, i);
    EXPECT_TRUE(s.mgr.isDirty());
    EXPECT_EQ(s.pushes, 1);
    EXPECT_EQ(s.rowIds(), (QStringList{"c", "a", "b"}));
    s.mgr.toggleFilter(0);
    EXPECT_EQ(s.mgr.activeFilter(), QString("c")) << "the first filter chord follows the new order";

    // The first row dropped below the last.
    s.view.list()->widget()->layout()->activate();
    // Just inside the last row's lower edge, which counts as below it, so the dragged row lands at
    // the end.
    const int bottom = s.view.rows().last()->geometry().bottom() - 1;
    s.drop(0, bottom);
    EXPECT_EQ(s.names(), (QStringList{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(s.view.dropOffsetAt(0), 0);
    // The result is a gap between rows, not a row index: three rows have offsets 0 to 3, and a
    // point far below the last row still gives 3.
    EXPECT_EQ(s.view.dropOffsetAt(bottom + 50), 3);

    // From the keyboard, in the focused row.
    QLineEdit* field = s.view.row("b")->nameField();
    field->setFocus();
    const QKeySequence up = KeyMap::foldedSequence(KeyMap::parse(u"⌥↑"));
    const QKeySequence down = KeyMap::foldedSequence(KeyMap::parse(u"⌥↓"));
    QTest::keyClick(field, Qt::Key(up[0].key()), up[0].keyboardModifiers());
    EXPECT_EQ(s.names(), (QStringList{"Beta", "Alpha", "Gamma"}));
    QTest::keyClick(field, Qt::Key(up[0].key()), up[0].keyboardModifiers());
    EXPECT_EQ(s.names(), (QStringList{"Beta", "Alpha", "Gamma"})) << "the top row stays";
    QTest::keyClick(field, Qt::Key(down[0].key()), down[0].keyboardModifiers());
    QTest::keyClick(field, Qt::Key(down[0].key()), down[0].keyboardModifiers());
    // Two steps down from the top take Beta from index 0 to 1 to 2.
    EXPECT_EQ(s.names(), (QStringList{"Alpha", "Gamma", "Beta"}));
    // `field` was fetched before the four key presses and is still valid, because moving a row
    // keeps its widget.
    EXPECT_TRUE(field->hasFocus()) << "the moved row keeps the focus";
    EXPECT_EQ(field->text(), "Beta");
}

TEST(TagsSettingsView, ShowsTheSaveInFlight)
{
    Screen s;
    EXPECT_TRUE(s.view.savingLabel()->isHidden());
    // Screen's push starter only counts and never reports an end, so the save stays in flight for
    // the checks below.
    s.view.viewModel().setColor("a", "#0EA5A5");
    s.clock->runDue();
    EXPECT_FALSE(s.view.savingLabel()->isHidden());
    EXPECT_EQ(s.view.savingLabel()->text(), "Saving…");
    // Opening the screen again while edits are unsaved does not reload.
    s.view.hide();
    s.view.show();
    // The one reload is from Screen's constructor; the unsaved colour holds back a second.
    EXPECT_EQ(s.refreshes, 1);
}

TEST(TagsSettingsView, PageDrawsInBothPalettes)
{
    mvtest::VirtualClockScope clock;
    viewstest::useAppLook();
    // Replaced before the tags are set, so that nothing this test does to the shared manager
    // starts a real push.
    TagsMgr::shared().setPushStarter([] {});
    TagsMgr::shared().setTags(three());
    std::unique_ptr<QWidget> page(createTagsSettingsPage());
    auto* view = page->findChild<TagsSettingsView*>();
    ASSERT_NE(view, nullptr);
    // Set before the page is first shown, since showing it asks for a reload.
    view->viewModel().setRefresher([] {});
    EXPECT_EQ(view->maximumWidth(), 560);
    for (Look look : {Look::light, Look::dark}) {
        viewstest::applyLook(*page, look);
        page->resize(700, 400);
        page->show();
        clock->runDue();
        const QImage image = viewstest::expectDraws(*page, "tags settings page");
        // Beta's colour, matched within 8 per channel, must appear in both palettes.
        EXPECT_GT(viewstest::pixelsNear(image, QColor("#E5484D"), 8), 20) << "the colour circles";
        EXPECT_LE(view->width(), 560);
    }
    // The page goes first, so no view is left to react while the shared manager is emptied for the
    // tests that follow.
    page.reset();
    TagsMgr::shared().setTags({});
    TagsMgr::shared().setPushStarter({});
}

}  // namespace
