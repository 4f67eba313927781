// The password screens' widgets offscreen over the real view model and the stand-in: the list's
// states and rows, opening by click and Option-click, the Safe releasing a password whose user
// name and password then show and copy, the pane's actions for own and shared-in passwords, the
// domain-group pane's cards and their Delete, and the site tiles.

#include "PswdScreenShownFixture.h"
#include "WidgetChecks.h"

#include "Passwords/PswdHooks.h"
#include "Passwords/Screens/FaviconView.h"
#include "Passwords/Screens/PswdCardV.h"
#include "SecretCopyProbe.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdGroupDetailV.h"
#include "Passwords/Screens/PswdGroupVM.h"
#include "Passwords/Screens/PswdGroupList.h"
#include "Passwords/Screens/PswdScreens.h"
#include "Passwords/Screens/PswdsV.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tabs/DetailSearchState.h"
#include "Tabs/DetailTabView.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabNotifications.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QUrlQuery>

namespace pswdscreenstest {
namespace {

bool pswdWidgetDraws(QWidget& w)
{
    const QImage img = w.grab().toImage();
    if (img.isNull() || img.width() < 10 || img.height() < 10) return false;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (img.pixel(x, y) != first) return true;
    return false;
}

// The columns from `from` on where a painted row has ink of `color` (a title's letters): the
// first and the last, or {-1, -1}.
std::pair<int, int> inkColumns(const QImage& img, const QColor& color, int from)
{
    int first = -1, last = -1;
    for (int x = from; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) < 60) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    return {first, last};
}

// Every text assistive technology can read of a widget and its children.
QStringList accessibleTexts(QWidget* root)
{
    QStringList out;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all << root;
    for (QWidget* w : all) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a) continue;
        for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
            out << a->text(t);
        if (QAccessibleTextInterface* text = a->textInterface()) out << text->text(0, text->characterCount());
        out << w->toolTip();
    }
    return out;
}

struct Copy {
    QString text;
    bool sensitive;
    bool operator==(const Copy&) const = default;
};

class PswdScreensWidgetTest : public PswdScreenShownFixture {
protected:
    void SetUp() override
    {
        PswdScreenShownFixture::SetUp();
        if (HasFatalFailure()) return;
        FaviconImages::shared().clear();
        PswdHooks::setCopy([this](const QString& text, bool sensitive) { copies.append({text, sensitive}); });
    }
    void TearDown() override
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->close();
        PswdHooks::setCopy({});
        PswdScreenShownFixture::TearDown();
    }
    // The screen with the demo bank password opened from its row and released by the Safe.
    PswdDetailV* openBank()
    {
        showScreen();
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowCenter(groupIndex("example.org")));
        EXPECT_TRUE(released("b1")) << logs.lines().join('\n').toStdString();
        QCoreApplication::processEvents();
        return contentIn<PswdDetailV>(PaneId::left);
    }
    QPoint rowCenter(int row) { return list().visualRect(list().model()->index(row, 0)).center(); }
    template <class V>
    V* contentIn(PaneId pane)
    {
        return qobject_cast<V*>(screen->detailArea()->pane(pane)->content());
    }
    bool released(const QString& id)
    {
        return driveUntil([&] { return !vm->hasPendingFetchTask(id) && vm->tabData(id).has_value(); }, 2'000);
    }

    QList<Copy> copies;
};

// While the rows carry their Command-number hints ("Ctrl+1", several letters wide here), a row's
// title shows as whole as without them: a site's group is not cut to "example…".
TEST_F(PswdScreensWidgetTest, ARowsTitleShowsWholeWhileTheShortcutHintsShow)
{
    showScreen();
    const int example = groupIndex("example.com");
    const int bank = groupIndex("example.org");
    // As narrow as the rows of the window's list column.
    constexpr int width = 211;
    const auto painted = [&] { return mvtest::paintedRow(&list(), list().model()->index(example, 0), width); };
    ASSERT_TRUE(list().model()->index(example, 0).data(PswdListModel::shortcutRole).isValid());
    const QImage withHints = painted();
    // A tab opened elsewhere takes the hints away.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowCenter(bank));
    ASSERT_FALSE(list().model()->index(example, 0).data(PswdListModel::shortcutRole).isValid());
    const QImage withoutHints = painted();
    // The title's letters (after the site tile) reach at least as far with the hints as without.
    const QColor ink = TabLook::primary(&list());
    const auto hinted = inkColumns(withHints, ink, 48);
    const auto plain = inkColumns(withoutHints, ink, 48);
    ASSERT_GE(plain.first, 0);
    EXPECT_EQ(hinted.first, plain.first);
    EXPECT_GE(hinted.second, plain.second);
}

// A site's name runs up to its count badge: at the width of the window's list column, with the
// shortcut hints showing, a name that fits beside the badge is drawn whole, not cut where the
// wider hint below the badge begins ("bulkmai…").
class PswdLongGroupTest : public PswdScreensWidgetTest {
protected:
    QJsonArray specs() const override
    {
        return {pswdSpec("g1", "Alerts", "https://alerts.bulkmail.com", "ada", "one-pass"),
                pswdSpec("g2", "Sender", "https://send.bulkmail.com", "ada", "two-pass"),
                pswdSpec("g3", "Admin", "https://admin.bulkmail.com", "ada", "three-pass"),
                pswdSpec("w1", "Wifi", QString(), QString(), "ssid")};
    }
};

TEST_F(PswdLongGroupTest, ASitesNameRunsUpToItsCountBadge)
{
    showScreen();
    const int row = groupIndex("bulkmail.com");
    ASSERT_GE(row, 0);
    const QModelIndex index = list().model()->index(row, 0);
    ASSERT_TRUE(index.data(PswdListModel::shortcutRole).isValid());
    const QFont titleFont = TabLook::font(&list(), 13, true);
    const int advance = QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("bulkmail.com"));
    const QImage img = mvtest::paintedRow(&list(), index, 211);
    const auto [first, last] = inkColumns(img, TabLook::primary(&list()), 48);
    ASSERT_GE(first, 0);
    // Whole: its letters span (nearly: the ink of the first and last letters starts and ends
    // inside their advance) the name's full width.
    EXPECT_GE(last - first + 1, advance - 6) << "drawn " << last - first + 1 << " of " << advance;
    // And clear of the badge beside it: on the name's line a few columns of the card's own
    // colour stand between them (the hint lies below that line).
    const QColor card = img.pixelColor(last + 2, img.height() / 2);
    const int lineHeight = QFontMetrics(titleFont).height();
    const int lineTop = img.height() / 2 - lineHeight / 2;
    int marksFrom = -1;
    for (int x = last + 2; x < img.width() && marksFrom < 0; ++x)
        for (int y = lineTop; y < lineTop + lineHeight - 2; ++y)
            if (mvtest::contrastRatio(img.pixelColor(x, y), card) > 1.2) {
                marksFrom = x;
                break;
            }
    EXPECT_GT(marksFrom, last + 4) << "the name runs into the badge";
}

TEST_F(PswdScreensWidgetTest, TheListShowsItsStatesAndGroupedRows)
{
    showScreen();
    auto* stack = qobject_cast<QStackedWidget*>(list().parentWidget());
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->currentWidget(), &list());
    ASSERT_EQ(list().model()->rowCount(), 3);
    EXPECT_TRUE(pswdWidgetDraws(*screen));

    // One row per group: the site with its count for several passwords, the password otherwise;
    // the first rows carry their Command-number while no tab is open.
    const int example = groupIndex("example.com");
    const int bank = groupIndex("example.org");
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(&list());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->text(QAccessible::Name), QStringLiteral("Passwords"));
    ASSERT_EQ(rows->childCount(), 3);
    EXPECT_EQ(rows->child(example)->text(QAccessible::Name), QStringLiteral("example.com"));
    EXPECT_EQ(rows->child(example)->text(QAccessible::Description), QStringLiteral("2 passwords, ") + KeyMap::hint(KeyMap::foldedSequence(KeyMap::Chord{KeyMap::Command, Qt::Key_1 + example})));
    EXPECT_EQ(rows->child(bank)->text(QAccessible::Name), QStringLiteral("Bank"));
    EXPECT_FALSE(rows->child(bank)->text(QAccessible::Description).isEmpty());
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(list().model()->index(row, 0).data(PswdListModel::shortcutRole).toInt(), row + 1);
    EXPECT_EQ(list().rowOf(QStringLiteral("group_example.com")), example);
    EXPECT_EQ(list().rowOf(QStringLiteral("b1")), bank);

    // Clicking the group row opens its tab; the numbers go with the first open tab.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowCenter(example));
    EXPECT_EQ(leftTabs(), QStringList{"pswdgroup_example.com"});
    EXPECT_TRUE(list().model()->index(example, 0).data(PswdListModel::selectedRole).toBool());
    EXPECT_FALSE(list().model()->index(0, 0).data(PswdListModel::shortcutRole).isValid());
    // Option-clicking a single password opens it in the right pane; the left one keeps its tab.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, KeyMap::platformModifiers(KeyMap::Option), rowCenter(bank));
    EXPECT_EQ(rightTabs(), QStringList{"password_b1"});
    EXPECT_EQ(leftSelected(), QStringLiteral("pswdgroup_example.com"));
    EXPECT_TRUE(list().model()->index(bank, 0).data(PswdListModel::selectedRole).toBool());

    // Nothing found: the empty view says why.
    QTest::keyClicks(screen->searchField(), QStringLiteral("zzz"));
    ASSERT_TRUE(driveUntil([&] { return vm->filteredPswds().isEmpty(); }, 200));
    EXPECT_EQ(stack->currentWidget(), screen->emptyView());
    EXPECT_EQ(screen->emptyTitle()->text(), QStringLiteral("No passwords found"));
    EXPECT_FALSE(screen->clearFilterButton()->isVisible());
    // The clear button empties the filter at once.
    QTest::mouseClick(screen->clearSearchButton(), Qt::LeftButton);
    EXPECT_EQ(vm->filteredPswds().size(), 4);
    EXPECT_EQ(stack->currentWidget(), &list());

    // While any load runs the list column shows the loading view and Refresh is disabled.
    QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(vm->isLoading());
    EXPECT_EQ(stack->currentWidget(), screen->loadingView());
    EXPECT_FALSE(screen->refreshButton()->isEnabled());
    ASSERT_TRUE(driveUntil([&] { return !vm->isLoading(); }, 2'000));
    EXPECT_EQ(stack->currentWidget(), &list());
}

TEST_F(PswdScreensWidgetTest, ShownSecretsCopyOnlyThroughTheSensitiveCopy)
{
    PswdDetailV* detail = openBank();
    ASSERT_TRUE(detail);
    PswdCardV* card = detail->card();

    // Masked, the password is not copied by any of these ways.
    secretcopy::resetBoards();
    secretcopy::copyEveryWay(card->pswdValue());
    secretcopy::expectNoPlainCopy(QStringLiteral("Tr0ub4dor&3"));
    EXPECT_TRUE(copies.isEmpty());

    // Revealed, and the notes: each way is one concealed copy, and nothing plain.
    QTest::mouseClick(card->revealButton(), Qt::LeftButton);
    ASSERT_EQ(card->pswdValue()->text(), QStringLiteral("Tr0ub4dor&3"));
    for (const auto& [label, secret] : {std::pair{card->pswdValue(), QStringLiteral("Tr0ub4dor&3")},
                                        std::pair{card->notesValue(), QStringLiteral("pin 1234")}}) {
        SCOPED_TRACE(secret.toStdString());
        copies.clear();
        secretcopy::resetBoards();
        secretcopy::copyEveryWay(label);
        secretcopy::expectNoPlainCopy(secret);
        EXPECT_EQ(copies, (QList<Copy>{{secret, true}, {secret, true}, {secret, true}}));
    }
}

TEST_F(PswdScreensWidgetTest, TheSafeReleasesAPasswordThatShowsAndCopiesWithoutLeakingIt)
{
    PswdDetailV* detail = openBank();
    ASSERT_TRUE(detail);
    PswdCardV* card = detail->card();
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Bank"));
    EXPECT_EQ(card->userValue()->text(), QStringLiteral("olive"));
    EXPECT_EQ(card->pswdValue()->text(), QString(11, QChar(0x2022)));
    EXPECT_EQ(card->notesValue()->text(), QStringLiteral("pin 1234"));
    EXPECT_TRUE(detail->editButton()->isVisible());
    EXPECT_EQ(detail->destructiveButton()->toolTip(), QStringLiteral("Delete"));
    EXPECT_TRUE(pswdWidgetDraws(*detail));

    QTest::mouseClick(card->revealButton(), Qt::LeftButton);
    EXPECT_EQ(card->pswdValue()->text(), QStringLiteral("Tr0ub4dor&3"));
    EXPECT_EQ(card->revealButton()->toolTip(), QStringLiteral("Hide"));

    // Every field copies as a sensitive copy; the share link names the item only.
    QTest::mouseClick(card->copyUserButton(), Qt::LeftButton);
    QTest::mouseClick(card->copyPswdButton(), Qt::LeftButton);
    QTest::mouseClick(card->copyNotesButton(), Qt::LeftButton);
    QTest::mouseClick(detail->copyLinkButton(), Qt::LeftButton);
    EXPECT_EQ(copies, (QList<Copy>{{"olive", true},
                                   {"Tr0ub4dor&3", true},
                                   {"pin 1234", true},
                                   {QStringLiteral("mirvanta://item/") + app.session.currSafeId.value_or(QString()) + "/b1", false}}));
    EXPECT_TRUE(card->copyPswdButton()->showsCopied());
    clock->advance(1'500);
    EXPECT_FALSE(card->copyPswdButton()->showsCopied());

    // The revealed secrets reach no accessibility text and no log line.
    for (const QString& text : accessibleTexts(detail)) {
        EXPECT_FALSE(text.contains(QStringLiteral("Tr0ub4dor"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("pin 1234"))) << text.toStdString();
    }
    EXPECT_EQ(accessibleTexts(card->pswdValue()).first(), QStringLiteral("Password"));
    // Every control of the pane and of the screen is named for assistive technology.
    for (QAbstractButton* b : screen->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(screen.get())) continue;
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name).isEmpty())
            << b->objectName().toStdString() << " " << b->metaObject()->className();
    }
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains(QStringLiteral("Tr0ub4dor"))) << line.toStdString();

    // History opens the password's revision tab beside it.
    QTest::mouseClick(card->revisionButton(), Qt::LeftButton);
    EXPECT_EQ(leftTabs(), (QStringList{"password_b1", "revision_password_b1"}));
}

TEST_F(PswdScreensWidgetTest, ButtonFacesAreDrawnNotTakenFromAFontThatMayLackThem)
{
    PswdDetailV* detail = openBank();
    ASSERT_TRUE(detail);
    PswdCardV* card = detail->card();
    const auto expectDrawnFaces = [&](const char* when) {
        const QList<std::pair<QAbstractButton*, QString>> buttons{
            {card->copyUserButton(), QStringLiteral("Copy Username")},
            {card->copyPswdButton(), QStringLiteral("Copy Password")},
            {card->copyNotesButton(), QStringLiteral("Copy Notes")},
            {card->revealButton(), card->showsPassword() ? QStringLiteral("Hide") : QStringLiteral("Show")},
            {detail->shareButton(), QStringLiteral("Share")},
            {detail->copyLinkButton(), QStringLiteral("Copy Share Link")},
            {detail->editButton(), QStringLiteral("Edit")},
            {detail->newPswdButton(), QStringLiteral("New Password")},
        };
        for (const auto& [b, name] : buttons) {
            SCOPED_TRACE(std::string(when) + " " + name.toStdString());
            EXPECT_TRUE(b->text().isEmpty()) << b->text().toStdString();
            ASSERT_FALSE(b->icon().isNull());
            const QImage face = b->icon().pixmap(16).toImage();
            bool drawn = false;
            for (int y = 0; y < face.height() && !drawn; ++y)
                for (int x = 0; x < face.width() && !drawn; ++x) drawn = qAlpha(face.pixel(x, y)) > 0;
            EXPECT_TRUE(drawn);
            EXPECT_EQ(mvtest::accessibleNameOf(b), name);
        }
    };
    expectDrawnFaces("at first");
    // The version's history arrow is drawn beside its text.
    EXPECT_EQ(mvtest::undrawnFaces({{card->revisionButton(), QStringLiteral("View revision history")}}).join(u'\n').toStdString(), "");
    EXPECT_TRUE(card->revisionButton()->text().startsWith(QStringLiteral("# v"))) << card->revisionButton()->text().toStdString();
    // The dates follow drawn symbols; the words are the dates alone, read out with what they are.
    const QList<std::pair<const char*, QString>> dates{{"createdLabel", QStringLiteral("Created ")},
                                                       {"updatedLabel", QStringLiteral("Modified ")}};
    for (const auto& [objectName, lead] : dates) {
        auto* label = card->findChild<SymbolLabel*>(QLatin1String(objectName));
        ASSERT_TRUE(label) << objectName;
        EXPECT_TRUE(label->isVisibleTo(card)) << objectName;
        EXPECT_FALSE(label->symbol().isEmpty()) << objectName;
        EXPECT_FALSE(label->text().isEmpty()) << objectName;
        EXPECT_FALSE(mvtest::holdsGlyph(label->text())) << label->text().toStdString();
        EXPECT_EQ(mvtest::accessibleNameOf(label), lead + label->text());
    }
    // Revealed, and just after a copy (the check mark), the faces are still drawn.
    QTest::mouseClick(card->revealButton(), Qt::LeftButton);
    QTest::mouseClick(card->copyPswdButton(), Qt::LeftButton);
    ASSERT_TRUE(card->copyPswdButton()->showsCopied());
    expectDrawnFaces("revealed and copied");
    clock->advance(1'500);
    expectDrawnFaces("after the check mark");
}

TEST_F(PswdScreensWidgetTest, ThePaneOffersWhatTheItemAllows)
{
    PswdData own = vm->tabData("b1").value_or(must("b1"));
    PswdData sharedRead = own;
    sharedRead.item.shareId = QStringLiteral("share-9");
    sharedRead.item.sharePerm = QStringLiteral("r");
    sharedRead.item.shareOwnerNick = QStringLiteral("Bo");
    sharedRead.item.shareOwnerSafeId = QStringLiteral("77");
    PswdData sharedNoPerm = sharedRead;
    sharedNoPerm.item.sharePerm.reset();
    PswdData failed = own;
    failed.item.isDecFailed = true;
    own.password = QString(40, u'x');

    struct Case {
        const char* name;
        PswdData data;
        bool edit, share, exit;
        std::optional<QString> shareInfoPerm;
        QString masked;
    };
    const QList<Case> cases{
        {"own", own, true, true, false, std::nullopt, QString(16, QChar(0x2022))},
        {"shared read-only", sharedRead, false, false, true, QStringLiteral("r"), QString(11, QChar(0x2022))},
        {"shared, no permission", sharedNoPerm, true, false, true, QStringLiteral("r"), QString(11, QChar(0x2022))},
        {"undecryptable", failed, false, true, false, std::nullopt, QString(11, QChar(0x2022))},
    };
    for (const Case& c : cases) {
        DetailContentContext ctx(DetailTabType::pswd(c.data));
        int deletes = 0;
        ctx.onEdit = [] {};
        ctx.onDelete = [&] { ++deletes; };
        PswdDetailV pane(ctx);
        pane.resize(700, 500);
        pane.show();
        EXPECT_EQ(pane.editButton()->isVisible(), c.edit) << c.name;
        EXPECT_EQ(pane.shareButton()->isVisible(), c.share) << c.name;
        EXPECT_EQ(pane.recipientsSlot()->isVisible(), c.share) << c.name;
        EXPECT_EQ(pane.destructiveButton()->toolTip(), c.exit ? QStringLiteral("Exit Share") : QStringLiteral("Delete"))
            << c.name;
        EXPECT_EQ(pane.card()->shareInfoRow()->isVisible(), c.shareInfoPerm.has_value()) << c.name;
        if (c.shareInfoPerm) {
            EXPECT_EQ(pane.card()->shareInfoRow()->spec().perm, *c.shareInfoPerm) << c.name;
        }
        EXPECT_EQ(pane.card()->pswdValue()->text(), c.masked) << c.name;
        // Faces that fonts may lack are drawn; decorative glyphs are not read out.
        EXPECT_TRUE(pane.destructiveButton()->text().isEmpty()) << c.name;
        EXPECT_FALSE(pane.destructiveButton()->icon().isNull()) << c.name;
        EXPECT_EQ(mvtest::symbolOnlyNames(&pane).join(u'\n').toStdString(), "") << c.name;

        // The confirmation words the action; only its destructive button acts. It is wide enough
        // for a title bar to show its title whole beside the window buttons.
        pane.askDestructive();
        ASSERT_TRUE(pane.confirmation());
        QFont bold = QApplication::font();
        bold.setBold(true);
        EXPECT_GE(pane.confirmation()->width(),
                  QFontMetrics(bold).horizontalAdvance(pane.confirmation()->windowTitle()) + 3 * 48)
            << c.name;
        EXPECT_EQ(pane.confirmation()->informativeText(),
                  c.exit ? QStringLiteral("Exit this shared password?")
                         : QStringLiteral("Are you sure you want to delete this password? This action cannot be undone."))
            << c.name;
        pane.confirmation()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
        EXPECT_EQ(deletes, 1) << c.name;
    }

    // Command-E edits only while the pane has the focus.
    DetailContentContext ctx(DetailTabType::pswd(own));
    ctx.onEdit = [] {};
    PswdDetailV pane(ctx);
    EXPECT_TRUE(pane.isPaneFocused());
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(PaneId::right));
    EXPECT_FALSE(pane.isPaneFocused());
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(PaneId::left));
    EXPECT_TRUE(pane.isPaneFocused());
}

TEST_F(PswdScreensWidgetTest, TheGroupPaneShowsCardsAndDeletesOne)
{
    showScreen();
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowCenter(groupIndex("example.com")));
    QCoreApplication::processEvents();
    PswdGroupDetailV* group = contentIn<PswdGroupDetailV>(PaneId::left);
    ASSERT_TRUE(group);
    ASSERT_TRUE(driveUntil([&] { return group->cards().size() == 2; }, 2'000)) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(group->countLabel()->text(), QStringLiteral("2 passwords"));
    EXPECT_FALSE(vm->groupLoadingDomains().contains("example.com"));
    EXPECT_TRUE(pswdWidgetDraws(*group));
    for (QAbstractButton* b : group->findChildren<QAbstractButton*>()) {
        if (b->isVisibleTo(group)) {
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name).isEmpty());
        }
    }
    const QStringList shown{group->cards()[0]->data().item.id, group->cards()[1]->data().item.id};
    EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()), (QSet<QString>{"a1", "a2"}));
    const int webmail = shown.indexOf("a2");

    // Edit opens the editor tab of a password without one.
    group->editButton(webmail)->click();
    EXPECT_EQ(leftTabs(), (QStringList{"pswdgroup_example.com", "password_a2"}));
    EXPECT_EQ(vm->detailTabs().last().kind(), DetailTabType::Kind::editPswd);
    vm->lists().setSelectedTabId(PaneId::left, QStringLiteral("pswdgroup_example.com"));
    QCoreApplication::processEvents();
    group = contentIn<PswdGroupDetailV>(PaneId::left);
    ASSERT_TRUE(group);
    ASSERT_TRUE(driveUntil([&] { return group->cards().size() == 2; }, 2'000));

    // Delete asks with the title, then soft-deletes the own password and drops its card and tab.
    group->deleteButton(group->cards()[0]->data().item.id == "a2" ? 0 : 1)->click();
    ASSERT_TRUE(group->confirmation());
    EXPECT_EQ(group->confirmation()->informativeText(), QStringLiteral("Are you sure you want to delete \"Webmail\"?"));
    EXPECT_EQ(mvtest::markupLabels(group->confirmation(), QStringLiteral("Webmail")).join(u'\n').toStdString(), "");
    group->confirmation()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(driveUntil([&] { return group->cards().size() == 1; }, 2'000));
    EXPECT_EQ(peer().requestsFor("file_delete").last().toObject().value("params").toObject(),
              (QJsonObject{{"del_type", "soft"}, {"ids", QJsonArray{"a2"}}}));
    EXPECT_EQ(leftTabs(), QStringList{"pswdgroup_example.com"});
}

// A title that looks like markup: screen readers and type-ahead get it as written; only the
// tool tip, which Qt would draw as markup, takes the escaped form, and draws the title as written.
class PswdMarkupTitleTest : public PswdScreensWidgetTest {
protected:
    static inline const QString title = QStringLiteral("<b>Bank</b> &amp; Co");
    QJsonArray specs() const override
    {
        return {pswdSpec("m1", title, QString(), "ada", "own-pass"), pswdSpec("w1", "Wifi", QString(), QString(), "ssid")};
    }
};

TEST_F(PswdMarkupTitleTest, TheListGivesTheTitleAsWrittenToAllButTheToolTip)
{
    showScreen();
    const int row = list().rowOf(QStringLiteral("m1"));
    ASSERT_GE(row, 0);
    const QModelIndex index = list().model()->index(row, 0);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), title);
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(&list());
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->child(row));
    EXPECT_EQ(rows->child(row)->text(QAccessible::Name), title);

    const QString tip = index.data(Qt::ToolTipRole).toString();
    QTextDocument drawn;
    if (Qt::mightBeRichText(tip)) drawn.setHtml(tip);
    else drawn.setPlainText(tip);
    EXPECT_EQ(drawn.toPlainText(), title);

    // Typing the title's start in the list finds the row.
    list().setCurrentIndex(list().model()->index(row == 0 ? 1 : 0, 0));
    list().keyboardSearch(QStringLiteral("<b>Ba"));
    EXPECT_EQ(list().currentIndex().row(), row);
}

class PswdSharedGroupTest : public PswdScreensWidgetTest {
protected:
    QJsonArray specs() const override
    {
        return {pswdSpec("o1", "Wiki", "https://wiki.example.net", "ada", "own-pass"),
                sharedInSpec("s1", "Team", "https://team.example.net", "r")};
    }
};

TEST_F(PswdSharedGroupTest, DeletingASharedInCardLeavesTheShareAndNeverDeletesIt)
{
    showScreen();
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowCenter(groupIndex("example.net")));
    QCoreApplication::processEvents();
    PswdGroupDetailV* group = contentIn<PswdGroupDetailV>(PaneId::left);
    ASSERT_TRUE(group);
    ASSERT_TRUE(driveUntil([&] { return group->cards().size() == 2; }, 2'000)) << logs.lines().join('\n').toStdString();
    const int team = group->cards()[0]->data().item.id == "s1" ? 0 : 1;
    // A read-only share's card cannot be edited; its destructive action is leaving the share.
    EXPECT_FALSE(group->editButton(team)->isVisible());
    EXPECT_TRUE(group->editButton(1 - team)->isVisible());
    EXPECT_EQ(group->deleteButton(team)->toolTip(), QStringLiteral("Exit Share"));
    EXPECT_EQ(group->deleteButton(1 - team)->toolTip(), QStringLiteral("Delete"));

    const int deletesBefore = int(peer().requestsFor("file_delete").size());
    group->deleteButton(team)->click();
    ASSERT_TRUE(group->confirmation());
    EXPECT_EQ(group->confirmation()->informativeText(), QStringLiteral("Exit this shared password?"));
    group->confirmation()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(driveUntil([&] { return group->cards().size() == 1; }, 2'000)) << logs.lines().join('\n').toStdString();
    const QJsonArray sent = peer().requestsFor("file_delete");
    ASSERT_EQ(sent.size(), deletesBefore + 1);
    EXPECT_EQ(sent.last().toObject().value("params").toObject().value("del_type"), QJsonValue("permanent"));
    EXPECT_EQ(sent.last().toObject().value("params").toObject().value("ids"), QJsonValue(QJsonArray{"s1"}));
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Left shared password"));
    EXPECT_EQ(group->cards().first()->data().item.id, QStringLiteral("o1"));
}

TEST_F(PswdScreensWidgetTest, TheScreensKeysActThroughTheKeyMap)
{
    showScreen();
    const auto press = [&](QStringView designed) {
        const QKeySequence seq = KeyMap::foldedSequence(KeyMap::parse(designed));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : screen.get(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
    };
    // Command-number opens the group at that position while no tab is open.
    const int bank = groupIndex("example.org");
    press(QStringLiteral("⌘") + QString::number(bank + 1));
    EXPECT_EQ(leftTabs(), QStringList{"password_b1"});
    // Then the numbers are gone: Command-1 opens nothing more.
    press(u"⌘1");
    EXPECT_EQ(leftTabs(), QStringList{"password_b1"});

    press(u"⇧⌘F");
    EXPECT_EQ(QApplication::focusWidget(), screen->searchField());
    // The arrows move the keyboard selection over the flat list; Return in the field opens the
    // first group, Return in the list the selection.
    press(u"↓");
    EXPECT_EQ(screen->screenVM()->selectedPswdIndex(), 1);
    list().setFocus();
    press(u"↩");
    EXPECT_EQ(leftSelected(), QStringLiteral("password_") + vm->filteredPswds()[1].id);

    press(u"⌘T");
    EXPECT_EQ(vm->detailTabs().last().kind(), DetailTabType::Kind::newPswd);
    press(u"⌘R");
    EXPECT_TRUE(vm->isLoading());
    ASSERT_TRUE(driveUntil([&] { return !vm->isLoading(); }, 2'000));
}

// ---- site tiles -----------------------------------------------------------------------------------

TEST_F(PswdScreensWidgetTest, TheTileLetterAndColourFollowTheTitle)
{
    struct Case {
        const char* title;
        const char* letter;
    };
    for (const Case& c : {Case{"", "?"}, Case{"bank", "B"}, Case{"ßeta", "SS"}, Case{"😀 smile", "😀"},
                          Case{"été", "É"}, Case{"e\u0301cole", "E\u0301"}})
        EXPECT_EQ(FaviconLook::letter(QString::fromUtf8(c.title)), QString::fromUtf8(c.letter)) << c.title;
    EXPECT_EQ(FaviconLook::letterColor("Bank"), FaviconLook::letterColor("Bank"));
    // The colour comes from the title alone, by a hash that no process seeds: these indexes hold
    // in every run and on every device (a composed and a decomposed accent are one title).
    struct ColourCase {
        const char* title;
        int index;
    };
    for (const ColourCase& c : {ColourCase{"", 1}, ColourCase{"Bank", 3}, ColourCase{"bank", 0}, ColourCase{"GitHub", 3},
                                ColourCase{"Mail", 2}, ColourCase{"\u00e9t\u00e9", 0}, ColourCase{"e\u0301te\u0301", 0},
                                ColourCase{"😀 smile", 2}, ColourCase{"Work VPN", 0}})
        EXPECT_EQ(FaviconLook::letterColorIndex(QString::fromUtf8(c.title)), c.index) << c.title;
    EXPECT_DOUBLE_EQ(FaviconLook::cornerRadius(24), 4.8);

    // No request is made for what is not a public host; a port does not change the host.
    struct HostCase {
        const char* link;
        std::optional<QString> host;
    };
    for (const HostCase& c : {HostCase{"", std::nullopt}, HostCase{"localhost", std::nullopt},
                              HostCase{"printer.local", std::nullopt}, HostCase{"http://[::1]/x", std::nullopt},
                              HostCase{"192.168.1.20", std::nullopt}, HostCase{"not a link", std::nullopt},
                              HostCase{"example.com", QStringLiteral("example.com")},
                              HostCase{"https://www.example.com:8443/login", QStringLiteral("example.com")}})
        EXPECT_EQ(FaviconFetch::fetchableHost(QString::fromUtf8(c.link)), c.host) << c.link;
}

TEST_F(PswdScreensWidgetTest, TheTileAsksTheServerOnceWithTheHostEncodedAndFollowsNoRedirect)
{
    // The host goes into the query percent-encoded.
    const std::optional<QUrl> encoded =
        FaviconFetch::requestUrl(QUrl(peer().baseUrl()), QString::fromUtf8("bücher.example.net"));
    ASSERT_TRUE(encoded);
    EXPECT_TRUE(encoded->toEncoded().endsWith("/favicon?domain=b%C3%BCcher.example.net")) << encoded->toEncoded().toStdString();
    const QUrlQuery odd(*FaviconFetch::requestUrl(QUrl(peer().baseUrl()), QStringLiteral("a&b=c.example.net")));
    EXPECT_EQ(odd.queryItems().size(), 1);
    EXPECT_EQ(odd.queryItemValue(QStringLiteral("domain"), QUrl::FullyDecoded), QStringLiteral("a&b=c.example.net"));

    const auto queries = [] {
        QStringList out;
        for (const QJsonValue& v : peer().control({{"cmd", "favicon_log"}}).value("queries").toArray()) out << v.toString();
        out.sort();
        return out;
    };
    QWidget host;
    auto* tile = new FaviconView(QStringLiteral("https://mail.example.com/inbox"), QStringLiteral("Mail"), 24, &host);
    auto* unknown = new FaviconView(QString::fromUtf8("https://bücher.example.net"), QStringLiteral("Books"), 24, &host);
    host.show();
    ASSERT_TRUE(driveUntil([&] { return tile->hasImage() && queries().size() == 2; }, 2'000));
    EXPECT_FALSE(unknown->hasImage()) << "an error answer leaves the letter";
    EXPECT_EQ(queries(), (QStringList{"domain=b%C3%BCcher.example.net", "domain=mail.example.com"}));
    EXPECT_TRUE(pswdWidgetDraws(*tile));

    // Another tile of the same host takes the cached icon without asking.
    auto* again = new FaviconView(QStringLiteral("mail.example.com"), QStringLiteral("Other"), 24, &host);
    again->show();
    EXPECT_TRUE(again->hasImage());
    EXPECT_EQ(queries().size(), 2);

    // A redirect is not followed: the icon stays unknown and nothing else is asked.
    peer().control({{"cmd", "favicon_redirect"},
                    {"domain", "moved.example.net"},
                    {"to", peer().baseUrl() + "/favicon?domain=mail.example.com"}});
    std::optional<std::optional<QImage>> got;
    [](std::optional<std::optional<QImage>>& out) -> QCoro::Task<void> {
        out = co_await FaviconFetch::fetch(*FaviconFetch::requestUrl(QUrl(Peer::shared().baseUrl()), "moved.example.net"));
    }(got);
    ASSERT_TRUE(driveUntil([&] { return got.has_value(); }, 2'000));
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(queries().size(), 3);
}

}  // namespace
}  // namespace pswdscreenstest
