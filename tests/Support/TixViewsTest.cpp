// The ticket screens as widgets, offscreen, on the real ticket model and client against the
// support stand-in: the list with its modes, a conversation with the reply bar, a new ticket.

#include "SupportFixture.h"
#include "WidgetChecks.h"

#include "Platform/KeyMap.h"
#include "Support/TixAPI.h"
#include "Support/TixVM.h"
#include "Support/TixViews.h"
#include "Tabs/TabLook.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace supporttest;

namespace {

// Colours for the second pass of the drawing checks; roles not set here keep the default palette's
// values.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    return p;
}

// Draws and is more than one flat colour.
bool draws(QWidget& w)
{
    // Samples every third pixel in both directions and compares it with the top left one. A mark
    // lying wholly between the sampled points isn't seen, which is fine for whole panels but too
    // coarse for a thin symbol.
    const QImage img = w.grab().toImage();
    if (img.isNull() || img.width() == 0) return false;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (img.pixel(x, y) != first) return true;
    return false;
}

class TixViewsTest : public SupportFixture {
public:
    // The client comes before the model that points to it, so it is destroyed after it.
    TixAPI api{peer().origin(), keychain, [] { return TixAccountScope::current(); }};
    TixVM vm{&api};

    QString makeTicket(const QString& title)
    {
        auto out = run(api.createTicket(QStringLiteral("question"), title, QStringLiteral("body"), std::nullopt));
        return out && out->ok() ? out->value() : QString();
    }
    // Panels load through the event loop, so a test has to wait for a state instead of reading it
    // right after a click. Wrapped in ASSERT_TRUE, a state that never comes ends the test before
    // it uses widgets that don't exist.
    bool waitFor(const std::function<bool()>& pred) { return mvtest::runUntil(pred, 10'000); }
};

TEST_F(TixViewsTest, ListOpensAConversationAndGoesBack)
{
    const QString uuid = makeTicket(QStringLiteral("Sync stalls"));
    ASSERT_FALSE(uuid.isEmpty());
    TixInlineV panel(vm);
    panel.resize(600, 500);
    panel.show();
    // The test starts no load; showing the panel does. The flag is checked too, so that the click
    // below doesn't meet a list that is still being loaded.
    ASSERT_TRUE(waitFor([&] { return panel.rows().size() == 1 && !vm.isLoading(); }));
    EXPECT_EQ(panel.mode(), TixInlineV::Mode::list);
    EXPECT_EQ(panel.rows()[0]->accessibleName(), QStringLiteral("Sync stalls"));
    EXPECT_TRUE(panel.newButton()->isVisible());
    for (const QPalette& pal : {QPalette(), darkPalette()}) {
        panel.setPalette(pal);
        EXPECT_TRUE(draws(panel));
    }

    QTest::mouseClick(panel.rows()[0], Qt::LeftButton);
    EXPECT_EQ(panel.mode(), TixInlineV::Mode::ticket);
    ASSERT_TRUE(panel.detail());
    // No event has been processed since the click, so the reply can't have arrived and the loading
    // state is certain to be seen.
    EXPECT_EQ(panel.detail()->state(), TixDetailV::State::loading);
    EXPECT_FALSE(panel.newButton()->isVisible());
    EXPECT_TRUE(panel.backButton()->isVisible());
    ASSERT_TRUE(waitFor([&] { return panel.detail()->state() == TixDetailV::State::conversation; }));
    EXPECT_TRUE(draws(*panel.detail()));

    // Reply: blank text keeps Send disabled (also for Command-Return); typed text sends once.
    TixDetailV& d = *panel.detail();
    EXPECT_TRUE(d.placeholder()->isVisible());
    QTest::keyClicks(d.reply(), QStringLiteral("  "));
    // The placeholder goes away with the first character, even a space, while Send needs text that
    // isn't blank.
    EXPECT_FALSE(d.placeholder()->isVisible());
    EXPECT_FALSE(d.sendButton()->isEnabled());
    QTest::keyClick(d.reply(), Qt::Key_Return, KeyMap::platformModifiers(KeyMap::Command));
    EXPECT_TRUE(peer().requestsFor(QStringLiteral("comment")).isEmpty());
    // Removes the two spaces, so that the reply sent below is exactly the typed text.
    d.reply()->clear();
    QTest::keyClicks(d.reply(), QStringLiteral("Any news?"));
    EXPECT_TRUE(d.sendButton()->isEnabled());
    QTest::keyClick(d.reply(), Qt::Key_Return, KeyMap::platformModifiers(KeyMap::Command));
    QTest::mouseClick(d.sendButton(), Qt::LeftButton);  // a second press while it runs
    // Sending passes through several states: the reply runs, the composer empties and the ticket
    // reloads. Right after the press the old conversation is still shown, so its state alone would
    // end the wait too early; the flag and the empty composer rule that out.
    ASSERT_TRUE(waitFor([&] { return panel.detail() && panel.detail()->state() == TixDetailV::State::conversation &&
                                     !vm.isAddingComment() && vm.newComment().isEmpty(); }));
    EXPECT_EQ(peer().requestsFor(QStringLiteral("comment")).size(), 1);
    EXPECT_TRUE(panel.detail()->conversation()->findChildren<QLabel*>().size() > 3);

    // Leaving the page forgets the loaded ticket; coming back loads it again.
    panel.hide();
    // Hiding drops the ticket from the model but not the panel's mode, so showing it again returns
    // to the same ticket and has to load it anew.
    EXPECT_FALSE(vm.detail().has_value());
    panel.show();
    EXPECT_EQ(panel.mode(), TixInlineV::Mode::ticket);
    ASSERT_TRUE(waitFor([&] { return panel.detail() && panel.detail()->state() == TixDetailV::State::conversation; }));

    QTest::mouseClick(panel.backButton(), Qt::LeftButton);
    EXPECT_EQ(panel.mode(), TixInlineV::Mode::list);
    EXPECT_FALSE(vm.detail().has_value());
}

// The pencil of the list, the send arrows, the empty list's envelope, the star of a support reply
// and the warning of a failed load are drawn, not glyphs a font may lack, in light and dark, and
// the buttons keep their names.
TEST_F(TixViewsTest, SymbolButtonsAreDrawnAndNamed)
{
    {
        // This panel lives in its own block and is gone before the ticket is made, so only the
        // second panel reacts to the shared model afterwards.
        TixInlineV empty(vm);
        empty.resize(600, 500);
        empty.show();
        auto* envelope = empty.findChild<SymbolView*>(QStringLiteral("tix.emptySymbol"));
        ASSERT_TRUE(envelope);
        ASSERT_TRUE(waitFor([&] { return envelope->isVisible() && !vm.isLoading(); }));
        // The offending texts are joined into one string, so a failure prints them instead of just
        // a count.
        EXPECT_EQ(mvtest::glyphTexts(&empty).join(u'\n').toStdString(), "");
        EXPECT_TRUE(mvtest::hasInk(envelope->grab().toImage())) << "the envelope draws nothing";
    }
    const QString uuid = makeTicket(QStringLiteral("Sync stalls"));
    ASSERT_FALSE(uuid.isEmpty());
    // Has the peer add an answer from the support side; the client can only write as the user.
    ASSERT_TRUE(peer().control({{"cmd", "reply"}, {"uuid", uuid}, {"content", "Looking into it"}}).value("ok").toBool());
    TixInlineV panel(vm);
    panel.resize(600, 500);
    panel.show();
    ASSERT_TRUE(waitFor([&] { return panel.rows().size() == 1 && !vm.isLoading(); }));
    QList<std::pair<QAbstractButton*, QString>> table{{panel.newButton(), QStringLiteral("New Feedback")}};

    QTest::mouseClick(panel.rows()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel.detail() && panel.detail()->state() == TixDetailV::State::conversation; }));
    // Gives Send something to send, so the button is checked in its enabled look.
    QTest::keyClicks(panel.detail()->reply(), QStringLiteral("Any news?"));
    table.append({panel.detail()->sendButton(), QStringLiteral("Send")});
    for (const QPalette& pal : {QPalette(), darkPalette()}) {
        panel.setPalette(pal);
        EXPECT_EQ(mvtest::undrawnFaces(table).join(u'\n').toStdString(), "");
    }
    // Collects the text of each label that carries the star. Exactly one is expected, for the
    // support reply, so the user's own message must not have it.
    QStringList starred;
    for (SymbolLabel* l : panel.detail()->findChildren<SymbolLabel*>())
        if (l->symbol() == QStringLiteral("star.fill")) starred << l->text();
    ASSERT_EQ(starred.size(), 1) << starred.join(u',').toStdString();
    EXPECT_TRUE(starred[0].startsWith(QStringLiteral("Support"))) << starred[0].toStdString();
    EXPECT_EQ(mvtest::glyphTexts(&panel).join(u'\n').toStdString(), "");

    // A ticket that fails to load shows the drawn warning.
    QTest::mouseClick(panel.backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel.rows().size() == 1 && !vm.isLoading(); }));
    // Queued under this ticket's own path, so other requests, such as the list's, are still
    // answered normally. It has to be in place before the click that starts the load.
    peer().queue(QStringLiteral("/ticket/") + uuid, {{"status", 500}, {"text", "oops"}}, 5);
    QTest::mouseClick(panel.rows()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel.detail() && panel.detail()->state() == TixDetailV::State::failed; }));
    // Counts a warning only if it is visible, since the symbol may exist in the widget tree while
    // another state is shown.
    bool warned = false;
    for (SymbolView* v : panel.detail()->findChildren<SymbolView*>())
        warned = warned || (v->isVisible() && v->symbol() == QStringLiteral("exclamationmark.triangle"));
    EXPECT_TRUE(warned);
    EXPECT_EQ(mvtest::glyphTexts(&panel).join(u'\n').toStdString(), "");

    QTest::mouseClick(panel.backButton(), Qt::LeftButton);
    QTest::mouseClick(panel.newButton(), Qt::LeftButton);
    ASSERT_TRUE(panel.form());
    QList<std::pair<QAbstractButton*, QString>> form{{panel.form()->sendButton(), QStringLiteral("Send")}};
    // The bug and feature chips draw their symbols beside their words.
    ASSERT_EQ(panel.form()->chips().size(), 4);
    // The first two chips are bug and feature, in that order; the test relies on these positions.
    form.append({panel.form()->chips()[0], QStringLiteral("Bug")});
    form.append({panel.form()->chips()[1], QStringLiteral("Feature")});
    EXPECT_EQ(mvtest::undrawnFaces(form).join(u'\n').toStdString(), "");
    EXPECT_EQ(mvtest::glyphTexts(&panel).join(u'\n').toStdString(), "");
}

// The reply box grows with its text up to its limit and then scrolls; a conversation that is
// reloaded starts at its top.
TEST_F(TixViewsTest, ReplyBoxGrowsWithItsTextAndAReloadStartsAtTheTop)
{
    const QString uuid = makeTicket(QStringLiteral("Long story"));
    ASSERT_FALSE(uuid.isEmpty());
    // Twelve replies of two lines each make the conversation taller than the 360 high panel, which
    // the scroll check at the end needs.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(run(api.addComment(uuid, QStringLiteral("Reply %1\nwith a second line").arg(i))).has_value());
    TixInlineV panel(vm);
    panel.resize(600, 360);
    panel.show();
    ASSERT_TRUE(waitFor([&] { return panel.rows().size() == 1 && !vm.isLoading(); }));
    QTest::mouseClick(panel.rows()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel.detail()->state() == TixDetailV::State::conversation; }));
    TixDetailV& d = *panel.detail();
    QPlainTextEdit* reply = d.reply();
    EXPECT_EQ(reply->height(), TixDetailV::replyMinHeight);

    // Focus is taken by a real click, and the keys below go to the window instead of the box. They
    // reach the reply only if it truly holds the focus.
    QTest::mouseClick(reply->viewport(), Qt::LeftButton);
    ASSERT_TRUE(reply->hasFocus());
    QWindow* window = panel.window()->windowHandle();
    ASSERT_TRUE(window);
    for (QChar c : QStringLiteral("one")) QTest::keyClick(window, c.toLatin1());
    QTest::keyClick(window, Qt::Key_Return);
    for (QChar c : QStringLiteral("two")) QTest::keyClick(window, c.toLatin1());
    // Return adds a line here, without the modifier that would send the reply. Two lines must
    // already be higher than the minimum.
    const int twoLines = reply->height();
    EXPECT_GT(twoLines, TixDetailV::replyMinHeight);
    EXPECT_LE(twoLines, TixDetailV::replyMaxHeight);
    // Eight more lines make ten in all, enough to reach the limit and leave text over to scroll.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(window, Qt::Key_Return);
        for (QChar c : QStringLiteral("more")) QTest::keyClick(window, c.toLatin1());
    }
    EXPECT_EQ(reply->height(), TixDetailV::replyMaxHeight);
    EXPECT_GT(reply->verticalScrollBar()->maximum(), 0) << "past the limit the box scrolls";
    // The box grew through typing alone, and each key also went into the model's draft.
    EXPECT_TRUE(vm.newComment().startsWith(QStringLiteral("one\ntwo\nmore")));
    reply->clear();
    EXPECT_EQ(reply->height(), TixDetailV::replyMinHeight);

    QScrollBar* bar = d.conversationScroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the conversation should be taller than its area";
    // Starts from the very bottom, so that a position of 0 after the reload can't be left over
    // from before.
    bar->setValue(bar->maximum());
    vm.beginDetail(uuid);
    // The result is kept in a variable until the test ends, while the wait below lets the load
    // run. beginDetail comes first and takes the view out of its conversation state, so the wait
    // can't be met by the old content.
    auto reload = vm.loadDetail(uuid);
    ASSERT_TRUE(waitFor([&] { return d.state() == TixDetailV::State::conversation; }));
    // Lets pending layout work finish, since the scroll position may still change until the new
    // content has its size.
    mvtest::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(TixViewsTest, TicketTextsFromTheServerAreShownAsWritten)
{
    // Qt labels guess by default whether a text is rich text, so strings like these would be
    // rendered as markup unless the label is told to show plain text.
    const QString title = QStringLiteral("<h1 style=\"color:red\">Bank</h1>");
    const QString body = QStringLiteral("<img src=\"/some/local.png\">");
    const QString reply = QStringLiteral("<a href=\"x\">Click</a>");
    auto out = run(api.createTicket(QStringLiteral("question"), title, body, std::nullopt));
    ASSERT_TRUE(out && out->ok());
    ASSERT_TRUE(run(api.addComment(out->value(), reply)).has_value());
    TixInlineV panel(vm);
    panel.resize(600, 500);
    panel.show();
    ASSERT_TRUE(waitFor([&] { return panel.rows().size() == 1 && !vm.isLoading(); }));
    // The two checks belong together: the first proves that a label shows the title at all,
    // without which the second, that none renders it as markup, would pass on an empty panel.
    EXPECT_FALSE(mvtest::labelsShowing(&panel, QStringLiteral("<h1")).isEmpty());
    EXPECT_EQ(mvtest::markupLabels(&panel, QStringLiteral("<h1")).join(u'\n').toStdString(), "");
    QTest::mouseClick(panel.rows()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel.detail() && panel.detail()->state() == TixDetailV::State::conversation; }));
    // The title, the opening message and a reply reach the conversation separately, so each is
    // looked for on its own.
    for (const QString& hostile : {title, body, reply}) {
        EXPECT_FALSE(mvtest::labelsShowing(&panel, hostile).isEmpty()) << hostile.toStdString();
        EXPECT_EQ(mvtest::markupLabels(&panel, hostile).join(u'\n').toStdString(), "");
    }
}

// A message takes the width its longest line needs, up to what the pane gives less the 40 kept
// free on the other side; only then do its words wrap. A wide pane shows a long reply over its
// width, a narrow one wraps it, and a short message hugs its words on its own side.
TEST_F(TixViewsTest, MessagesAreAsWideAsTheirLinesUpToThePane)
{
    const QString uuid = makeTicket(QStringLiteral("Wide pane"));
    ASSERT_FALSE(uuid.isEmpty());
    const QString longReply = QStringLiteral(
        "Thanks for the report. We found the cause: the sync stalled when the phone went to sleep in the middle of a "
        "key release. The next update fixes it; until then, opening the app on the phone lets the sync go on.");
    // One message from the user and two from support, so both sides and both a long and a short
    // text are covered.
    ASSERT_TRUE(run(api.addComment(uuid, QStringLiteral("Any news?"))).has_value());
    peer().control({{"cmd", "reply"}, {"uuid", uuid}, {"content", longReply}});
    peer().control({{"cmd", "reply"}, {"uuid", uuid}, {"content", "Ok"}});
    TixInlineV panel(vm);
    panel.resize(900, 600);
    panel.show();
    ASSERT_TRUE(waitFor([&] { return panel.rows().size() == 1 && !vm.isLoading(); }));
    QTest::mouseClick(panel.rows()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel.detail() && panel.detail()->state() == TixDetailV::State::conversation; }));
    mvtest::processEvents();
    QWidget* conversation = panel.detail()->conversation();
    // Matches the text and one of the two bubble names, so another label that happens to show the
    // same words isn't measured. Gives null if there is none, which is checked before any use.
    const auto bubble = [&](const QString& text) -> QLabel* {
        for (QLabel* l : conversation->findChildren<QLabel*>())
            if (l->text() == text && (l->objectName() == u"supportBubble" || l->objectName() == u"ownBubble")) return l;
        return nullptr;
    };
    QLabel* wide = bubble(longReply);
    QLabel* shortReply = bubble(QStringLiteral("Ok"));
    QLabel* own = bubble(QStringLiteral("Any news?"));
    ASSERT_TRUE(wide && shortReply && own);
    const int lineHeight = wide->fontMetrics().lineSpacing();
    // Resizes the same panel and measures the same labels again, so it also shows that an open
    // conversation adapts to a new width. The trace adds the pane width to each failure.
    const auto check = [&](int paneWidth) {
        panel.resize(paneWidth, 600);
        mvtest::processEvents();
        SCOPED_TRACE(paneWidth);
        // Read after the resize has been processed; it is the conversation's own width, which may
        // be less than the pane's.
        const int room = conversation->width();
        // The long reply: the whole width but the 40 on the other side, never past it.
        EXPECT_GE(wide->width(), room - 40 - 40) << "room " << room;
        // With a room of 880, the bubble must be at least 800 wide and its right edge may reach
        // 840 at most. The lower bound leaves another 40 for margins.
        EXPECT_LE(wide->mapTo(conversation, QPoint(wide->width(), 0)).x(), room - 40);
        // Every line of it is shown: the label is tall enough for its wrapped text.
        EXPECT_GE(wide->height(), wide->heightForWidth(wide->width()));
        // The short ones: one line, as wide as their words, on their sides.
        EXPECT_LT(shortReply->width(), 80);
        // Less than two lines plus 16 for padding means that the text didn't wrap.
        EXPECT_LT(shortReply->height(), 2 * lineHeight + 16);
        EXPECT_LT(own->mapTo(conversation, QPoint(0, 0)).x(), room) ;
        // The left edge of the user's message lies past the middle, which a short text can only do
        // when aligned to the right.
        EXPECT_GT(own->mapTo(conversation, QPoint(0, 0)).x(), room / 2) << "the user's message sits on the right";
    };
    check(900);
    EXPECT_LT(wide->height(), 4 * lineHeight + 16) << "a wide pane shows the reply on a few long lines";
    // Going from wide to narrow makes the long reply wrap onto more lines; the height check inside
    // catches a label that keeps its old, smaller height.
    check(480);
    for (const QPalette& pal : {QPalette(), darkPalette()}) {
        panel.setPalette(pal);
        EXPECT_TRUE(draws(*panel.detail()));
    }
}

// With no support host configured the panel says so, offers no new ticket and reports no failure.
TEST_F(TixViewsTest, WithoutASupportServiceThePanelSaysSoInsteadOfFailing)
{
    // An empty origin is what makes the service count as not configured. This client and model are
    // separate from the fixture's, which stay configured and serve as the control two lines on.
    TixAPI nowhere{QString(), keychain, [] { return TixAccountScope::current(); }};
    TixVM unconfigured{&nowhere};
    EXPECT_FALSE(unconfigured.isServiceConfigured());
    EXPECT_TRUE(vm.isServiceConfigured());
    TixInlineV panel(unconfigured);
    panel.resize(600, 400);
    panel.show();
    mvtest::processEvents();
    // The note takes the place of the list as the panel's body.
    EXPECT_EQ(panel.body(), panel.unconfiguredNote());
    EXPECT_TRUE(panel.unconfiguredNote()->isVisible());
    EXPECT_FALSE(panel.newButton()->isVisible());
    // Showing the panel must not start a load here, as it would otherwise do; a load without a
    // host would end in a failure banner.
    EXPECT_FALSE(unconfigured.isLoading());
    EXPECT_TRUE(app.dangerBanners.isEmpty()) << app.dangerBanners.join(u',').toStdString();
    EXPECT_TRUE(draws(panel));
}

TEST_F(TixViewsTest, NewTicketFormSubmitsOnceAndClosesItself)
{
    TixInlineV panel(vm);
    panel.resize(600, 500);
    panel.show();
    ASSERT_TRUE(waitFor([&] { return !vm.isLoading(); }));
    ASSERT_TRUE(panel.emptyNewButton()->isVisible()) << "no tickets yet";
    QTest::mouseClick(panel.emptyNewButton(), Qt::LeftButton);
    ASSERT_EQ(panel.mode(), TixInlineV::Mode::newTicket);
    // Refers to the form of this visit only. Once the panel is back on its list, the form has to
    // be fetched again through panel.form().
    TixNewV& form = *panel.form();
    // The send shortcut is named under the description, on the trailing side.
    ASSERT_TRUE(form.shortcutHint());
    EXPECT_TRUE(form.shortcutHint()->isVisible());
    // Compares with the hint KeyMap builds for the same keys, so the expectation follows the
    // platform's own key names.
    EXPECT_EQ(form.shortcutHint()->text(), KeyMap::hint(KeyMap::foldedSequence({KeyMap::Command, Qt::Key_Return})));
    const QRect description = form.description()->geometry();
    const QRect hint = form.shortcutHint()->geometry();
    EXPECT_GE(hint.top(), form.description()->mapTo(&form, QPoint(0, description.height())).y());
    // Both right edges are mapped to the form before they are compared, and the hint's may fall
    // short of the description's by less than 24.
    EXPECT_GT(form.shortcutHint()->mapTo(&form, QPoint(hint.width(), 0)).x(),
              form.description()->mapTo(&form, QPoint(description.width(), 0)).x() - 24);
    EXPECT_TRUE(form.chip(QStringLiteral("bug"))->isChecked());
    // Choosing one chip writes the category to the model and releases the chip chosen before.
    QTest::mouseClick(form.chip(QStringLiteral("question")), Qt::LeftButton);
    EXPECT_EQ(vm.cat(), QStringLiteral("question"));
    EXPECT_FALSE(form.chip(QStringLiteral("bug"))->isChecked());

    QTest::keyClicks(form.titleField(), QStringLiteral("  "));
    QTest::keyClicks(form.description(), QStringLiteral("Please add export"));
    // The description is filled in, so only the blank title can be what keeps Send disabled.
    EXPECT_FALSE(form.sendButton()->isEnabled()) << "a blank title";
    form.titleField()->clear();
    // Empties the model's title as well, so that neither the field nor the model carries the two
    // spaces into the next step.
    vm.setTitle(QString());
    QTest::keyClicks(form.titleField(), QStringLiteral("Export"));
    EXPECT_TRUE(form.sendButton()->isEnabled());
    for (const QPalette& pal : {QPalette(), darkPalette()}) {
        panel.setPalette(pal);
        EXPECT_TRUE(draws(panel));
    }
    // The shortcut submits and the click follows at once, before any reply can be handled; the
    // single create request below shows that the second press did nothing.
    QTest::keyClick(form.description(), Qt::Key_Return, KeyMap::platformModifiers(KeyMap::Command));
    QTest::mouseClick(form.sendButton(), Qt::LeftButton);
    // Nothing asks the panel to go back; the successful submission closes the form.
    ASSERT_TRUE(waitFor([&] { return panel.mode() == TixInlineV::Mode::list; }));
    EXPECT_EQ(peer().requestsFor(QStringLiteral("create")).size(), 1);
    EXPECT_EQ(app.successBanners, QStringList{QStringLiteral("Thank you for your feedback!")});
    // The row arrives with the list's reload, which may still be running when the mode changes, so
    // it needs its own wait.
    ASSERT_TRUE(waitFor([&] { return panel.rows().size() == 1; }));

    // Reopened, the form starts fresh.
    QTest::mouseClick(panel.newButton(), Qt::LeftButton);
    ASSERT_TRUE(panel.form());
    // The earlier visit ended on "question", so a checked bug chip shows that the category was
    // reset along with the title.
    EXPECT_TRUE(panel.form()->chip(QStringLiteral("bug"))->isChecked());
    EXPECT_TRUE(panel.form()->titleField()->text().isEmpty());
    QTest::mouseClick(panel.form()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(panel.mode(), TixInlineV::Mode::list);
}

// Labels ignore case and show an unknown status as it came. Colours and the support check go by
// exact case: "Replied" gets the same colour as "closed", while "replied" has one of its own, and
// only "admin" in small letters counts as support. An unknown category falls back to "Other".
TEST(TixLook, StatusesAndCategories)
{
    EXPECT_EQ(TixLook::statusLabel(QStringLiteral("pending")), QStringLiteral("Pending"));
    EXPECT_EQ(TixLook::statusLabel(QStringLiteral("Pending")), QStringLiteral("Pending"));
    EXPECT_EQ(TixLook::statusLabel(QStringLiteral("weird")), QStringLiteral("weird"));
    EXPECT_EQ(TixLook::statusColor(QStringLiteral("Replied")), TixLook::statusColor(QStringLiteral("closed")));
    EXPECT_NE(TixLook::statusColor(QStringLiteral("replied")), TixLook::statusColor(QStringLiteral("closed")));
    EXPECT_EQ(TixLook::category(QStringLiteral("nope")).label, QStringLiteral("Other"));
    EXPECT_FALSE(TixLook::isSupport(QStringLiteral("Admin")));
    EXPECT_TRUE(TixLook::isSupport(QStringLiteral("admin")));
}

}  // namespace
