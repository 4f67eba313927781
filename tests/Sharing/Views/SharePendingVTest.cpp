// The pending shares list: rows, dividers and the count for the session's list, and the answers
// with their busy state. The session's answers are scripted here (each one ends when the test
// says), as the shell's session object stands above this folder.

#include "ViewsTestSupport.h"

#include "Packages/Tervin/Tervin.h"
#include "Sharing/Views/SharePendingV.h"
#include "Sharing/Views/ShareViewParts.h"

#include "TestSupport.h"

#include <QLabel>
#include <QTest>

#include <qcoro/qcorosignal.h>

namespace {

using viewstest::Look;

// Runs the pending list against a scripted Session in place of the real one. item() builds an
// entry the way it arrives, as a map with a packed title, and Session hands the list and the two
// answers to the view through a SharePendingSource. An answer is logged when it starts and then
// waits until release() lets it end, so a test can look at the busy state in between. After
// finish() has changed the items, the changed signal makes a connected view model read the list
// again.
SharePendingItem item(const char* id, const char* type, const char* perm = "r", const char* owner = "Ada")
{
    PlainMap m{{"share_id", id}, {"file_id", QStringLiteral("f-%1").arg(id)}, {"owner_safe_id", "S-1"}, {"perm", perm},
               {"file_type", type}, {"data_plain", *Tervin::pack(PlainMap{{"title", QStringLiteral("Title %1").arg(id)}})}};
    // A null owner leaves the field out of the map altogether, which differs from an empty
    // nickname.
    if (owner) m["owner_nickname"] = owner;
    // The result is used unchecked, so the map above has to stay complete enough for fromMap() to
    // accept it.
    return *SharePendingItem::fromMap(m);
}

// The session's side: the list, and answers that end when release() is called.
struct Session : QObject {
    Q_OBJECT
public:
    QList<SharePendingItem> items;
    QStringList calls;
    // Answers for these ids end without removing their item, as if the request had been refused.
    QSet<QString> failing;
    // The functions capture this session, so it must outlive each view made from it; the tests
    // declare it first for that reason.
    SharePendingSource source()
    {
        SharePendingSource s;
        s.list = [this] { return items; };
        s.accept = [this](QString id) { return answer(id, "accept"); };
        s.reject = [this](QString id) { return answer(id, "reject"); };
        return s;
    }
    // The ids are taken by value because the coroutine goes on after its caller has returned. It
    // runs up to the co_await within the call, so the entry in calls is there right after a click.
    QCoro::Task<void> answer(QString id, QString what)
    {
        calls << what + u' ' + id;
        co_await qCoro(this, &Session::released);
        finish(id);
    }
    void finish(const QString& id)
    {
        // The item goes before changed() is emitted, since a reload triggered by the signal reads
        // this list.
        if (!failing.contains(id)) items.removeIf([&](const SharePendingItem& s) { return s.shareId == id; });
        Q_EMIT changed();
    }
    // Ends all the waiting answers together. The events are run so that the resumed coroutines
    // have finished before the test looks again.
    void release()
    {
        Q_EMIT released();
        mvtest::processEvents();
    }
Q_SIGNALS:
    void released();
    void changed();
};

TEST(SharePendingV, RowsDividersAndCount)
{
    viewstest::useAppLook();
    Session session;
    SharePendingV empty(session.source());
    EXPECT_EQ(empty.countLabel()->text(), "0");
    // isVisibleTo() tells whether the label would show within its parent, so the view need not be
    // on screen.
    EXPECT_TRUE(empty.emptyLabel()->isVisibleTo(&empty));
    EXPECT_EQ(empty.emptyLabel()->text(), "No pending shares");
    EXPECT_EQ(empty.width(), 360);

    session.items = {item("1", "note")};
    SharePendingV one(session.source());
    EXPECT_EQ(one.listWidgets().size(), 1) << "no divider under a single row";
    // Three types, one unknown, and a second entry without an owner nickname. The views read the
    // list when they are made, so it is set before each.
    session.items = {item("1", "note", "rw"), item("2", "sheet", "r", nullptr), item("3", "weird")};
    SharePendingV three(session.source());
    EXPECT_EQ(three.countLabel()->text(), "3");
    EXPECT_FALSE(three.emptyLabel()->isVisibleTo(&three));
    ASSERT_EQ(three.listWidgets().size(), 5) << "three rows, two dividers";
    QStringList symbols, texts;
    for (ShareSymbol* s : three.findChildren<ShareSymbol*>()) symbols << s->symbol();
    EXPECT_EQ(symbols, (QStringList{"note.text", "tablecells", "doc"}));
    // Rows and dividers alternate, so index 2 is the second row: row, divider, row.
    for (QLabel* l : three.listWidgets().at(2)->findChildren<QLabel*>()) texts << l->text();
    EXPECT_EQ(texts, (QStringList{"Title 2", "...", "·", "Read Only"})) << "no owner nickname reads \"...\"";
    EXPECT_TRUE(three.listWidgets().at(0)->accessibleName().endsWith("Read & Write"));
    for (const char* id : {"1", "2", "3"}) {
        EXPECT_EQ(three.acceptButton(id)->accessibleName(), "Accept");
        EXPECT_EQ(three.rejectButton(id)->accessibleName(), "Reject");
    }
    for (Look look : {Look::light, Look::dark}) {
        viewstest::applyLook(three, look);
        viewstest::expectDraws(three, "pending shares");
        viewstest::applyLook(empty, look);
        viewstest::expectDraws(empty, "no pending shares");
    }
}

TEST(SharePendingV, ReadsAcrossAppearanceSwitches)
{
    Session session;
    SharePendingV empty(session.source());
    session.items = {item("1", "note", "rw"), item("2", "sheet", "r", nullptr), item("3", "password")};
    SharePendingV three(session.source());
    const struct {
        const char* name;
        QWidget* view;
    } screens[] = {{"pending shares", &three}, {"no pending shares", &empty}};
    for (const auto& s : screens) {
        s.view->show();
        // The view is shown first and then followed through the switches, unlike above, where the
        // look is applied to it directly.
        viewstest::expectReadableAcrossSwitches([&] { return QList<QWidget*>{s.view}; }, s.name);
    }
}

TEST(SharePendingV, AnswersRunOnePerRow)
{
    Session session;
    session.items = {item("1", "note"), item("2", "password"), item("3", "note")};
    SharePendingV view(session.source());
    // The view does not watch the session by itself; without this connection the rows would stay
    // as they were after an answer.
    QObject::connect(&session, &Session::changed, &view.viewModel(), &SharePendingVM::reload);
    view.show();

    QTest::mouseClick(view.rejectButton("2"), Qt::LeftButton);
    EXPECT_TRUE(view.rejectButton("2")->isBusy());
    // Only the pressed button shows the busy mark, though both buttons of the row are disabled.
    EXPECT_FALSE(view.acceptButton("2")->isBusy());
    EXPECT_FALSE(view.acceptButton("2")->isEnabled());
    EXPECT_FALSE(view.rejectButton("2")->isEnabled());
    QTest::mouseClick(view.acceptButton("2"), Qt::LeftButton);
    // A disabled button swallows the click, so the model is also called directly to show that it
    // refuses a second answer itself.
    view.viewModel().accept("2");
    EXPECT_EQ(session.calls, (QStringList{"reject 2"})) << "one request per row";
    // Other rows stay usable, from the keyboard too.
    view.acceptButton("1")->setFocus();
    QTest::keyClick(view.acceptButton("1"), Qt::Key_Space);
    EXPECT_EQ(session.calls, (QStringList{"reject 2", "accept 1"}));

    // A refused answer leaves the row, idle again; the accepted one leaves the list.
    session.failing = {"2"};
    session.release();
    // Both waiting answers end here: item 1 is removed and item 2 stays, so 3 becomes 2.
    EXPECT_EQ(view.countLabel()->text(), "2");
    // The buttons are asked for by id again after the reload instead of being kept from before it.
    ASSERT_NE(view.rejectButton("2"), nullptr);
    EXPECT_TRUE(view.rejectButton("2")->isEnabled());
    EXPECT_FALSE(view.rejectButton("2")->isBusy());
    EXPECT_EQ(view.acceptButton("1"), nullptr);

    // A new view starts idle while an answer of an earlier one still completes.
    view.viewModel().accept("3");
    {
        SharePendingV again(session.source());
        // The busy state belongs to one view model, so the answer started in the first view does
        // not mark this one.
        EXPECT_FALSE(again.viewModel().isBusy("3"));
    }
    session.failing.clear();
    session.release();
    // Item 3 is gone and the refused item 2 is left, which is now accepted since nothing fails any
    // more.
    EXPECT_EQ(view.countLabel()->text(), "1");
    view.viewModel().accept("2");
    session.release();
    EXPECT_EQ(view.countLabel()->text(), "0");
    EXPECT_TRUE(view.emptyLabel()->isVisibleTo(&view)) << "accepting the last one shows the empty text";
}

}  // namespace

#include "SharePendingVTest.moc"
