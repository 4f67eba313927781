/*
 * Drives the ticket model through the real client against the fixture's peer, and checks what was
 * sent and what the model shows afterwards. Replies can be queued with a "hold" name: the peer
 * keeps such a reply back until release(), which lets a test edit the form, start a second load or
 * sign out while a request is under way. Most tests follow that path: queue, start, waitHeld,
 * interfere, release, wait, then compare. Banners and log lines collected by the fixture show
 * whether a failure was reported, and how often.
 */
#include "SupportFixture.h"

#include "Support/TixAPI.h"
#include "Support/TixVM.h"

#include <QSignalSpy>

using namespace supporttest;

namespace {
const QString banner = QStringLiteral("Failed to load, please try again later");
}

class TixVMTest : public SupportFixture {
public:
    // Declared before vm, which keeps a pointer to it; members are destroyed in reverse order, so
    // the client outlives the model. The scope is handed over as a function, not a value, so it
    // can follow a sign-out.
    TixAPI api{peer().origin(), keychain, [] { return TixAccountScope::current(); }};
    TixVM vm{&api};

    // A ticket made through the host; its uuid as the host wrote it.
    QString makeTicket(const QString& title)
    {
        // Goes straight to the client, so the model's form, list and banners stay untouched. A
        // failure comes back as an empty string.
        auto out = run(api.createTicket(QStringLiteral("question"), title, QStringLiteral("body"), std::nullopt));
        return out && out->ok() ? out->value() : QString();
    }
    // Uses "feature" because a cleared form goes back to "bug"; a test can then tell a kept form
    // from a reset one.
    void fillForm(const QString& title, const QString& content)
    {
        vm.setCat(QStringLiteral("feature"));
        vm.setTitle(title);
        vm.setContent(content);
    }
    // beginDetail marks the ticket as the open one and loadDetail fetches it, in that order. The
    // ASSERT here only leaves this helper, not the test that called it.
    void openLoaded(const QString& uuid)
    {
        vm.beginDetail(uuid);
        Running(vm.loadDetail(uuid)).wait();
        ASSERT_TRUE(vm.detail()) << "the ticket did not load";
    }
};

TEST_F(TixVMTest, SubmitSendsTheFormAndReloadsTheList)
{
    fillForm(QStringLiteral(" Idea "), QStringLiteral("Dark mode\n"));
    QSignalSpy submitting(&vm, &TixVM::isSubmittingChanged);
    Running(vm.submit()).wait();

    const QJsonObject body = peer().requestsFor(QStringLiteral("create"))[0].toObject().value("body").toObject();
    EXPECT_EQ(body.value("category").toString(), QStringLiteral("feature"));
    EXPECT_EQ(body.value("title").toString(), QStringLiteral(" Idea ")) << "sent as typed";
    EXPECT_EQ(body.value("content").toString(), QStringLiteral("Dark mode\n"));
    EXPECT_EQ(body.value("email").toString(), QStringLiteral("100001|Ann|678|Mirvanta"));

    ASSERT_TRUE(vm.tixUuid());
    EXPECT_EQ(vm.cat(), QStringLiteral("bug"));
    EXPECT_TRUE(vm.title().isEmpty());
    EXPECT_TRUE(vm.content().isEmpty());
    EXPECT_TRUE(vm.showSuccess());
    EXPECT_FALSE(vm.isSubmitting());
    // One change when the submission starts and one when it ends.
    EXPECT_EQ(submitting.count(), 2);
    EXPECT_EQ(app.successBanners, QStringList{QStringLiteral("Thank you for your feedback!")});
    // The test never calls loadList itself, so this item can only come from the reload that
    // submit() starts.
    ASSERT_EQ(vm.items().size(), 1);
    EXPECT_EQ(vm.items()[0].uuid, *vm.tixUuid());
}

TEST_F(TixVMTest, EmailValueLeavesAbsentFieldsEmpty)
{
    // The parts are joined by "|" with a fixed last one. A missing part leaves its place empty, so
    // three separators remain even for an empty session and the positions never shift.
    EXPECT_EQ(TixVM::emailValue(), QStringLiteral("100001|Ann|678|Mirvanta"));
    session.nickname.reset();
    EXPECT_EQ(TixVM::emailValue(), QStringLiteral("100001||678|Mirvanta"));
    session = SupportSession{};
    EXPECT_EQ(TixVM::emailValue(), QStringLiteral("|||Mirvanta"));
}

TEST_F(TixVMTest, BlankFormsAndRepeatedPressesSendNothingExtra)
{
    // Blank title, empty content, and content of line breaks only: one blank field is enough to
    // stop the submission.
    for (const auto& [title, content] : {std::pair{QStringLiteral(" \n\t"), QStringLiteral("x")},
                                         std::pair{QStringLiteral("x"), QString()},
                                         std::pair{QStringLiteral("x"), QStringLiteral("\r\n ")}}) {
        fillForm(title, content);
        Running(vm.submit()).wait();
        EXPECT_FALSE(vm.isSubmitting());
    }
    EXPECT_EQ(peer().requests().size(), 0);

    fillForm(QStringLiteral("t"), QStringLiteral("c"));
    // Holding the answer keeps the first submission running for as long as the test needs, so the
    // double press below overlaps it without relying on timing.
    peer().queue(QStringLiteral("create"), {{"hold", "first"}, {"json", QJsonObject{{"_res", "err"}, {"code", "x"}}}});
    Running first(vm.submit());
    Running second(vm.submit());  // a double press while the first runs
    // The second call ends at once, while the first is still waiting for its reply.
    EXPECT_TRUE(second.done());
    // Waits until the request has reached the peer; releasing earlier would find nothing to let
    // go.
    ASSERT_TRUE(peer().waitHeld(1));
    peer().release();
    first.wait();
    EXPECT_EQ(peer().requestsFor(QStringLiteral("create")).size(), 1);
    // The failure keeps the texts and says so once.
    EXPECT_EQ(vm.title(), QStringLiteral("t"));
    EXPECT_FALSE(vm.isSubmitting());
    EXPECT_FALSE(vm.showSuccess());
    EXPECT_EQ(app.dangerBanners, QStringList{QStringLiteral("Failed to submit, please try again later")});
    EXPECT_EQ(lines(QStringLiteral("[Tix] 工單提交失敗")), 1);
}

TEST_F(TixVMTest, EditsDuringASubmissionAreKept)
{
    fillForm(QStringLiteral("t"), QStringLiteral("c"));
    peer().queue(QStringLiteral("create"), {{"hold", "create"},
                                            {"json", QJsonObject{{"_res", "ok"}, {"message", "m"},
                                                                 {"uuid", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"}}}});
    Running submit(vm.submit());
    ASSERT_TRUE(peer().waitHeld(1));
    EXPECT_TRUE(vm.isSubmitting());
    // The title now differs from what was sent. On success the model clears the form only if it is
    // unchanged, so one edited field keeps all three, including the category "feature".
    vm.setTitle(QStringLiteral("t, better"));
    peer().release();
    submit.wait();
    EXPECT_EQ(vm.cat(), QStringLiteral("feature"));
    EXPECT_EQ(vm.title(), QStringLiteral("t, better"));
    EXPECT_EQ(vm.content(), QStringLiteral("c"));
    EXPECT_TRUE(vm.showSuccess());
    EXPECT_EQ(app.successBanners.size(), 1);
    EXPECT_EQ(peer().requestsFor(QStringLiteral("list")).size(), 1) << "the list reloads";
}

TEST_F(TixVMTest, AbandonedSubmissionChangesNothing)
{
    fillForm(QStringLiteral("t"), QStringLiteral("c"));
    // No answer is queued here, only a hold, so after the release the host's own reply arrives.
    // The model must ignore it because the submission was reset in between.
    peer().queue(QStringLiteral("create"), {{"hold", "create"}});
    Running submit(vm.submit());
    ASSERT_TRUE(peer().waitHeld(1));
    vm.resetSubmission();  // the form went away
    EXPECT_FALSE(vm.isSubmitting());
    peer().release();
    submit.wait();
    EXPECT_FALSE(vm.showSuccess());
    // The uuid from the late reply is dropped together with the banner.
    EXPECT_FALSE(vm.tixUuid());
    EXPECT_EQ(vm.title(), QStringLiteral("t"));
    EXPECT_TRUE(app.successBanners.isEmpty() && app.dangerBanners.isEmpty());
}

TEST_F(TixVMTest, OnlyTheLatestListLoadLands)
{
    makeTicket(QStringLiteral("one"));
    // Load A would bring an empty list and load B the host's real list of one ticket, so the
    // number of items tells which reply landed.
    peer().queue(QStringLiteral("list"), {{"hold", "A"}, {"json", QJsonObject{{"_res", "ok"}, {"results", QJsonArray{}}}}});
    peer().queue(QStringLiteral("list"), {{"hold", "B"}});
    Running a(vm.loadList());
    ASSERT_TRUE(peer().waitHeld(1));
    // Starting a second load makes the first one outdated, although both requests are still open
    // at the peer.
    Running b(vm.loadList());
    ASSERT_TRUE(peer().waitHeld(2));
    peer().release(QStringLiteral("B"));
    // "B" was held without an answer of its own: the host's real list is sent.
    b.wait();
    ASSERT_EQ(vm.items().size(), 1);
    EXPECT_FALSE(vm.isLoading());

    // The other order: the older reply arrives first and is dropped; loading holds until the
    // newer one lands.
    peer().queue(QStringLiteral("list"), {{"hold", "C"}});
    peer().queue(QStringLiteral("list"), {{"hold", "D"}, {"json", QJsonObject{{"_res", "ok"}, {"results", QJsonArray{}}}}});
    Running c(vm.loadList());
    ASSERT_TRUE(peer().waitHeld(2));  // "A" is still held
    Running d(vm.loadList());
    ASSERT_TRUE(peer().waitHeld(3));
    peer().release(QStringLiteral("C"));
    c.wait();
    // C has finished but D is the newest load, so C must neither land nor switch off the flag.
    EXPECT_TRUE(vm.isLoading());
    ASSERT_EQ(vm.items().size(), 1);
    peer().release(QStringLiteral("D"));
    d.wait();
    // D's queued answer is empty, so the list going from one item to none proves that D landed.
    EXPECT_TRUE(vm.items().isEmpty());
    EXPECT_FALSE(vm.isLoading());
    // A release without a name lets go of what is still held, here the oldest reply, A.
    peer().release();
    a.wait();
    EXPECT_TRUE(vm.items().isEmpty()) << "the oldest reply changes nothing";
}

TEST_F(TixVMTest, SignOutDuringAListLoadLeavesNothingBehind)
{
    makeTicket(QStringLiteral("mine"));
    peer().queue(QStringLiteral("list"), {{"hold", "list"}});
    Running load(vm.loadList());
    ASSERT_TRUE(peer().waitHeld(1));
    signOut();
    // Reset comes while the reply is still held. The load that started before it then counts as
    // superseded, so the late reply can neither fill the list for a signed-out user nor raise a
    // banner.
    vm.reset();
    peer().release();
    load.wait();
    EXPECT_TRUE(vm.items().isEmpty());
    EXPECT_FALSE(vm.isLoading());
    EXPECT_TRUE(app.dangerBanners.isEmpty()) << "a superseded reply is dropped silently";
}

TEST_F(TixVMTest, CancelledLoadClearsItsFlagOnly)
{
    makeTicket(QStringLiteral("mine"));
    peer().queue(QStringLiteral("list"), {{"hold", "list"}});
    CancelToken screenGone;
    Running load(vm.loadList(screenGone));
    ASSERT_TRUE(peer().waitHeld(1));
    screenGone.cancel();
    // The peer still holds its reply, so this wait can only end because of the cancellation. The
    // load must clear its own flag on the way out, as no later reply will do it.
    load.wait();
    EXPECT_TRUE(vm.items().isEmpty());
    EXPECT_FALSE(vm.isLoading());
    EXPECT_TRUE(app.dangerBanners.isEmpty());
}

TEST_F(TixVMTest, FailedLoadsKeepWhatIsShown)
{
    const QString uuid = makeTicket(QStringLiteral("mine"));
    Running(vm.loadList()).wait();
    ASSERT_EQ(vm.items().size(), 1);
    peer().queue(QStringLiteral("list"), {{"status", 500}});
    Running(vm.loadList()).wait();
    // The item from the earlier, successful load stays; a failure reports itself but doesn't empty
    // the list.
    EXPECT_EQ(vm.items().size(), 1);
    EXPECT_FALSE(vm.isLoading());
    EXPECT_EQ(app.dangerBanners, QStringList{banner});
    EXPECT_EQ(lines(QStringLiteral("[Tix] 清單載入失敗")), 1);

    peer().queue(QStringLiteral("detail"), {{"status", 500}});
    vm.beginDetail(uuid);
    Running(vm.loadDetail(uuid)).wait();
    EXPECT_FALSE(vm.detail());
    EXPECT_FALSE(vm.isLoadingDetail());
    // The list failure above already left its banner, so only the last one belongs to the ticket.
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Failed to load details"));
    EXPECT_EQ(lines(QStringLiteral("[Tix] 詳情載入失敗")), 1);
}

TEST_F(TixVMTest, OpeningAnotherTicketDropsTheFirst)
{
    const QString a = makeTicket(QStringLiteral("A")), b = makeTicket(QStringLiteral("B"));
    peer().queue(QStringLiteral("detail"), {{"hold", "A"}});
    vm.beginDetail(a);
    Running loadA(vm.loadDetail(a));
    ASSERT_TRUE(peer().waitHeld(1));
    peer().queue(QStringLiteral("detail"), {{"hold", "B"}});
    // Opening B while A is held makes A's load outdated, even before B's own load has started.
    vm.beginDetail(b);
    Running loadB(vm.loadDetail(b));
    ASSERT_TRUE(peer().waitHeld(2));
    peer().release(QStringLiteral("A"));
    loadA.wait();
    EXPECT_FALSE(vm.detail());
    // A's reply neither shows its ticket nor ends the loading state, which now belongs to B.
    EXPECT_TRUE(vm.isLoadingDetail());
    peer().release(QStringLiteral("B"));
    loadB.wait();
    ASSERT_TRUE(vm.detail());
    EXPECT_EQ(vm.detail()->title, QStringLiteral("B"));
    EXPECT_FALSE(vm.isLoadingDetail());
}

TEST_F(TixVMTest, ComposerSurvivesReloadsButNotAnotherTicket)
{
    const QString a = makeTicket(QStringLiteral("A")), b = makeTicket(QStringLiteral("B"));
    openLoaded(a);
    vm.setNewComment(QStringLiteral("draft"));
    peer().queue(QStringLiteral("detail"), {{"hold", "reload"}});
    // The uuid in capitals still names the open ticket, so this counts as a reload and the draft
    // stays.
    Running reload(vm.loadDetail(a.toUpper()));
    ASSERT_TRUE(peer().waitHeld(1));
    EXPECT_FALSE(vm.detail()) << "a reload empties the detail until it arrives";
    EXPECT_TRUE(vm.isLoadingDetail());
    peer().release();
    reload.wait();
    EXPECT_EQ(vm.newComment(), QStringLiteral("draft"));
    ASSERT_TRUE(vm.detail());

    // A failed reply leaves its error; opening another ticket clears it and the composer.
    peer().queue(QStringLiteral("comment"), {{"status", 500}});
    // The failed reply leaves the draft in the composer, so the user can send it again.
    Running(vm.addComment(a)).wait();
    EXPECT_EQ(vm.commentErr(), QStringLiteral("Failed to add comment"));
    EXPECT_EQ(vm.newComment(), QStringLiteral("draft"));
    EXPECT_TRUE(app.dangerBanners.isEmpty()) << "a failed reply shows in the conversation only";
    EXPECT_EQ(lines(QStringLiteral("[Tix] 評論提交失敗")), 1);
    openLoaded(b);
    EXPECT_TRUE(vm.newComment().isEmpty());
    EXPECT_FALSE(vm.commentErr());
}

TEST_F(TixVMTest, ReplyTypedFurtherWhileSendingIsKept)
{
    const QString a = makeTicket(QStringLiteral("A"));
    openLoaded(a);
    vm.setNewComment(QStringLiteral("first part"));
    peer().queue(QStringLiteral("comment"), {{"hold", "send"}});
    Running send(vm.addComment(a));
    ASSERT_TRUE(peer().waitHeld(1));
    EXPECT_TRUE(vm.isAddingComment());
    // Returns although the first reply is still held; the request count further down confirms that
    // nothing more was sent.
    Running(vm.addComment(a)).wait();  // a second press is ignored
    vm.setNewComment(QStringLiteral("first part, and more"));
    peer().release();
    send.wait();
    // The composer is cleared only if it still holds the text that was sent. Here "first part" was
    // sent and more was typed meanwhile, so the newer text stays.
    EXPECT_EQ(vm.newComment(), QStringLiteral("first part, and more"));
    EXPECT_FALSE(vm.isAddingComment());
    ASSERT_TRUE(vm.detail()) << "the ticket reloads";
    ASSERT_EQ(vm.detail()->comments.size(), 1);
    EXPECT_EQ(vm.detail()->comments[0].content, QStringLiteral("first part"));
    EXPECT_EQ(peer().requestsFor(QStringLiteral("comment")).size(), 1);

    // Sent unchanged, the composer empties.
    vm.setNewComment(QStringLiteral("  second\n"));
    // The reply goes out with its spaces and line break; blankness is judged on the text, but the
    // text itself isn't trimmed.
    Running(vm.addComment(a)).wait();
    EXPECT_TRUE(vm.newComment().isEmpty());
    EXPECT_EQ(vm.detail()->comments.last().content, QStringLiteral("  second\n"));
}

TEST_F(TixVMTest, RepliesGoOnlyToTheOpenLoadedTicket)
{
    const QString a = makeTicket(QStringLiteral("A")), b = makeTicket(QStringLiteral("B"));
    vm.setNewComment(QStringLiteral("hello"));
    Running(vm.addComment(a)).wait();  // nothing open
    vm.beginDetail(a);
    Running(vm.addComment(a)).wait();  // open, not loaded
    openLoaded(a);
    // Filled in again after opening the ticket, so that the refusals below come from the wrong
    // uuid and not from a blank composer.
    vm.setNewComment(QStringLiteral("hello"));
    Running(vm.addComment(b)).wait();  // another ticket
    Running(vm.addComment(QStringLiteral("nope"))).wait();
    vm.setNewComment(QStringLiteral(" \n"));
    Running(vm.addComment(a)).wait();  // blank
    EXPECT_EQ(peer().requestsFor(QStringLiteral("comment")).size(), 0);

    // Closing the ticket while a reply is under way drops the reply's outcome.
    vm.setNewComment(QStringLiteral("hello"));
    peer().queue(QStringLiteral("comment"), {{"hold", "send"}});
    Running send(vm.addComment(a));
    ASSERT_TRUE(peer().waitHeld(1));
    // The reply has already reached the peer and can't be taken back; closing only stops its
    // outcome from touching the model. The composer therefore keeps "hello", where a reply that
    // landed would have emptied it.
    vm.clearDetail();
    peer().release();
    send.wait();
    EXPECT_EQ(vm.newComment(), QStringLiteral("hello"));
    EXPECT_FALSE(vm.detail());
    EXPECT_FALSE(vm.isAddingComment());
}

TEST_F(TixVMTest, InvalidUuidsStartNothing)
{
    vm.beginDetail(QStringLiteral("not-a-uuid"));
    EXPECT_FALSE(vm.isLoadingDetail());
    vm.setNewComment(QStringLiteral("kept"));
    Running(vm.loadDetail(QStringLiteral("not-a-uuid"))).wait();
    EXPECT_EQ(vm.newComment(), QStringLiteral("kept"));
    EXPECT_FALSE(vm.isLoadingDetail());
    EXPECT_EQ(peer().requests().size(), 0);
    vm.beginDetail(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    // For a well-formed uuid beginDetail alone raises the flag, before loadDetail is called, so a
    // screen can show loading from the first moment.
    EXPECT_TRUE(vm.isLoadingDetail());
}

TEST_F(TixVMTest, ResetForgetsTheAccount)
{
    const QString a = makeTicket(QStringLiteral("A"));
    Running(vm.loadList()).wait();
    openLoaded(a);
    fillForm(QStringLiteral("t"), QStringLiteral("c"));
    vm.setNewComment(QStringLiteral("draft"));
    // Set by hand, as no submission ran in this test; reset() has to clear it as well.
    vm.setShowSuccess(true);
    vm.reset();
    EXPECT_TRUE(vm.items().isEmpty());
    EXPECT_EQ(vm.cat(), QStringLiteral("bug"));
    EXPECT_TRUE(vm.title().isEmpty() && vm.content().isEmpty() && vm.newComment().isEmpty());
    EXPECT_FALSE(vm.detail() || vm.tixUuid() || vm.commentErr());
    EXPECT_FALSE(vm.showSuccess() || vm.isLoading() || vm.isSubmitting() || vm.isLoadingDetail() ||
                 vm.isAddingComment());
}
