#include "SupportFixture.h"

#include "Support/TixAPI.h"

#include <QJsonDocument>

using namespace supporttest;

namespace {

// Written in upper case on purpose: tests lower it to show where letter case matters and where it
// does not.
const QString uuidA = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

QJsonObject okList(const QJsonArray& rows = {})
{
    return {{"_res", "ok"}, {"results", rows}};
}

// The smallest ticket reply the client accepts; the uuid is a parameter so that a test can answer
// with a different ticket than the one asked for.
QJsonObject detailReply(const QString& uuid)
{
    return {{"_res", "ok"},
            {"ticket", QJsonObject{{"uuid", uuid}, {"category", "bug"}, {"title", "t"}, {"content", "c"},
                                   {"status", "pending"}, {"ts_a", 1}, {"ts_m", 2}, {"comments", QJsonArray{}}}}};
}

// "ok", or the error's text form.
template <class T>
QString form(const APIResult<T>& r)
{
    // Reducing results to text lets calls with different value types share one list of
    // expectations, as in the loops over list, create, detail and comment.
    return r.ok() ? QStringLiteral("ok") : r.error().textForm();
}

// Hides the value type of a call behind a bool, so that calls of all four operations fit one
// std::function type. The task is taken by value and therefore lives in the coroutine's frame
// until it ends.
template <class T>
QCoro::Task<bool> succeeds(QCoro::Task<APIResult<T>> task)
{
    const APIResult<T> r = co_await std::move(task);
    co_return r.ok();
}

}  // namespace

class TixAPITest : public SupportFixture {
public:
    // The scope is a callback rather than a value because the client has to ask for the account
    // again after a reply arrives. The fixture's members are built before this one, so the
    // keychain is ready to be referenced.
    TixAPI api{peer().origin(), keychain, [] { return TixAccountScope::current(); }};

    // A task that does not end within run()'s time limit becomes a network error, so callers
    // handle a single result type and a hang shows up as a failed expectation instead of an access
    // to an empty optional.
    template <class T>
    APIResult<T> wait(QCoro::Task<APIResult<T>> task)
    {
        auto out = run(std::move(task));
        if (!out) return APIErr::network(QStringLiteral("test timed out"));
        return *out;
    }
    APIResult<QList<TixItem>> list() { return wait(api.listTickets()); }
    // The email has two empty forms that differ on the wire: an empty string is sent as an empty
    // field, while nullopt leaves the key out.
    APIResult<QString> create(const QString& title = QStringLiteral("Crash"),
                              std::optional<QString> email = QStringLiteral("e"))
    {
        return wait(api.createTicket(QStringLiteral("bug"), title, QStringLiteral("It crashed"), email));
    }
    // Reads past the client, straight from secure storage, so a test can compare what was kept
    // with what was sent. Nothing is returned when the key holds no value.
    std::optional<QString> stored(const QString& key)
    {
        const auto r = storage.read(key);
        return r.value ? std::optional<QString>(QString::fromUtf8(*r.value)) : std::nullopt;
    }
    // Works for list and detail requests only, since posts name the owner in their body. The
    // host's log holds header names in lower case.
    QString sentOwner(const QJsonObject& request)
    {
        return request.value("headers").toObject().value("x-vemra-device-id").toString();
    }
};

TEST_F(TixAPITest, TicketRoadEndToEnd)
{
    // The surrounding spaces are there to be found again in the list below.
    const auto created = create(QStringLiteral(" Crash on start "));
    ASSERT_TRUE(created.ok()) << created.error().textForm().toStdString();
    // The host answers in lower case; the client hands the uuid on as received.
    EXPECT_EQ(created.value(), created.value().toLower());

    const auto rows = list();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value().size(), 1);
    EXPECT_EQ(rows.value()[0].uuid, created.value());
    EXPECT_EQ(rows.value()[0].title, QStringLiteral(" Crash on start ")) << "texts are sent untrimmed";

    ASSERT_TRUE(wait(api.addComment(created.value(), QStringLiteral("More detail\n"))).ok());
    // Answers as the staff would, which changes the status to "replied" and appends a comment
    // after the user's own; the checks below rely on that order.
    peer().control({{"cmd", "reply"}, {"uuid", created.value()}, {"content", "Thanks"}});
    // The same ticket asked for in upper case.
    const auto detail = wait(api.ticketDetail(created.value().toUpper()));
    ASSERT_TRUE(detail.ok()) << detail.error().textForm().toStdString();
    EXPECT_EQ(detail.value().status, QStringLiteral("replied"));
    ASSERT_EQ(detail.value().comments.size(), 2);
    EXPECT_EQ(detail.value().comments[0].content, QStringLiteral("More detail\n"));
    EXPECT_EQ(detail.value().comments[1].authorType, QStringLiteral("admin"));
}

TEST_F(TixAPITest, RequestsCarryTheOwnerAndNoCacheOrCookies)
{
    // The first reply sets a cookie, so the last list request is the one that would show it if the
    // client kept cookies.
    peer().queue(QStringLiteral("list"), {{"json", okList()}, {"headers", QJsonObject{{"Set-Cookie", "sid=abc"}}}});
    ASSERT_TRUE(list().ok());
    ASSERT_TRUE(create(QStringLiteral("t"), QString()).ok());
    ASSERT_TRUE(create(QStringLiteral("t"), std::nullopt).ok());
    ASSERT_TRUE(list().ok());

    // The key ends with the Safe's id, and the same id must appear in the header of lists and in
    // the body of posts.
    const QString owner = *stored(QStringLiteral("mirvanta.tix_owner.") + safe1);
    EXPECT_TRUE(TixOwnerID::isValid(owner));
    EXPECT_EQ(owner, owner.toUpper());
    const QJsonArray sent = peer().requests();
    ASSERT_EQ(sent.size(), 4);
    // Entries 0 and 3 are the two lists, before and after the posts; entry 1 is the post with an
    // empty email and entry 2 the one without.
    for (const int i : {0, 3}) {
        const QJsonObject h = sent[i].toObject().value("headers").toObject();
        EXPECT_EQ(h.value("x-vemra-app").toString(), QStringLiteral("Mirvanta"));
        EXPECT_EQ(h.value("x-vemra-device-id").toString(), owner);
        EXPECT_EQ(h.value("accept").toString(), QStringLiteral("application/json"));
        EXPECT_EQ(h.value("cache-control").toString(), QStringLiteral("no-store"));
        EXPECT_FALSE(h.contains("cookie")) << "a cookie set by the host is never sent back";
        EXPECT_FALSE(h.contains("content-type"));
    }
    const QJsonObject post = sent[1].toObject();
    const QJsonObject h = post.value("headers").toObject();
    EXPECT_EQ(h.value("content-type").toString(), QStringLiteral("application/json"));
    EXPECT_FALSE(h.contains("x-vemra-device-id")) << "posts carry the owner in the body";
    // The whole body is compared, so an added or missing field fails here as well as a wrong
    // value.
    const QJsonObject expected{{"app", "Mirvanta"},        {"device_id", owner}, {"platform", "macOS 1.4.2 (87)"},
                               {"category", "bug"},        {"title", "t"},       {"content", "It crashed"},
                               {"email", ""}};
    EXPECT_EQ(post.value("body").toObject(), expected);
    EXPECT_FALSE(sent[2].toObject().value("body").toObject().contains("email"));

    // Without a version both the number and the build fall back to "Unknown"; the text is still
    // sent in the same shape.
    version.reset();
    EXPECT_EQ(TixAPI::platformText(), QStringLiteral("macOS Unknown (Unknown)"));
}

TEST_F(TixAPITest, OwnerIdsBelongToOneEnvironmentAndOneSafe)
{
    // Two lists in a row for one account: the first makes the id and the second must find it,
    // which is why four requests leave only three creation records in the log.
    ASSERT_TRUE(list().ok());
    ASSERT_TRUE(list().ok());
    setDev(true);
    ASSERT_TRUE(list().ok());
    setDev(false);
    // The dev switch is off again here, so only the Safe differs from the first two requests.
    session.currSafeId = QStringLiteral("200002");
    ASSERT_TRUE(list().ok());

    const QJsonArray sent = peer().requests();
    ASSERT_EQ(sent.size(), 4);
    const QString prod = *stored(QStringLiteral("mirvanta.tix_owner.100001"));
    const QString dev = *stored(QStringLiteral("mirvanta.tix_owner.@dev.100001"));
    const QString other = *stored(QStringLiteral("mirvanta.tix_owner.200002"));
    EXPECT_EQ(sentOwner(sent[0].toObject()), prod);
    EXPECT_EQ(sentOwner(sent[1].toObject()), prod);
    EXPECT_EQ(sentOwner(sent[2].toObject()), dev);
    EXPECT_EQ(sentOwner(sent[3].toObject()), other);
    // A set drops duplicates, so a size of 3 proves that no two of the ids are equal.
    EXPECT_EQ(QSet<QString>({prod, dev, other}).size(), 3);
    EXPECT_EQ(lines(QStringLiteral("[TixAPI] 已建立工單擁有者識別碼")), 3);
}

TEST_F(TixAPITest, StoredOwnerIdsAreUsedAsStoredAndNeverReplaced)
{
    const QString key = QStringLiteral("mirvanta.tix_owner.") + safe1;
    // Ids made by the client are upper case, so a lower-case one shows that a stored id is sent
    // byte for byte and not normalised.
    const QString lower = uuidA.toLower();
    ASSERT_TRUE(storage.commit({{key, lower.toUtf8()}}, {}).ok());
    ASSERT_TRUE(list().ok());
    EXPECT_EQ(sentOwner(peer().requests()[0].toObject()), lower);

    // Plain text, a uuid cut short, and bytes that are not UTF-8. None may be replaced by a new
    // id, because the tickets filed under the stored owner would then no longer be found.
    for (const QByteArray& bad : {QByteArray("owner"), QByteArray("3F2504E0-4F89-11D3-9A0C"), QByteArray("\xff\xfe")}) {
        SCOPED_TRACE(bad.toStdString());
        // The list above is in the host's log; clearing it lets the count of 0 below speak for
        // this value alone.
        peer().control({{"cmd", "reset"}});
        logs.clear();
        ASSERT_TRUE(storage.commit({{key, bad}}, {}).ok());
        for (const QString& f : {form(list()), form(create()), form(wait(api.ticketDetail(uuidA))),
                                 form(wait(api.addComment(uuidA, QStringLiteral("x"))))})
            EXPECT_EQ(f, QStringLiteral("server(\"device_id_unavailable\")"));
        EXPECT_EQ(peer().requests().size(), 0);
        EXPECT_EQ(storage.read(key).value, bad) << "the stored value stays";
        // One record for each of the four refused calls.
        EXPECT_EQ(lines(QStringLiteral("[TixAPI] 工單擁有者無法使用，已拒絕請求 type=DeviceIDError")), 4);
    }
}

// The caller sees the same code for both failures; only the type in the log tells a new id that
// could not be kept from a storage that can no longer be read.
TEST_F(TixAPITest, StorageFailuresRefuseTheRequest)
{
    // A write that fails: the new id is not kept, and nothing is sent.
    store.failOn(MemorySecretStore::Op::add, -25299);
    EXPECT_EQ(form(list()), QStringLiteral("server(\"device_id_unavailable\")"));
    EXPECT_EQ(lines(QStringLiteral("[TixAPI] 工單擁有者無法使用，已拒絕請求 type=DeviceIDError")), 1);
    EXPECT_EQ(linesStartingWith(QStringLiteral("[Keychain] 操作失敗：")), 1);
    // The storage is failed from now on: reading the owner fails with its error.
    EXPECT_EQ(form(list()), QStringLiteral("server(\"device_id_unavailable\")"));
    EXPECT_EQ(lines(QStringLiteral("[TixAPI] 工單擁有者無法使用，已拒絕請求 type=SecureStorageErr")), 1);
    EXPECT_EQ(peer().requests().size(), 0);
}

// The account check comes before the owner lookup, so neither the store nor the host is touched by
// any of the four operations.
TEST_F(TixAPITest, NoAccountSendsNothing)
{
    signOut();
    for (const QString& f : {form(list()), form(create()), form(wait(api.ticketDetail(uuidA))),
                             form(wait(api.addComment(uuidA, QStringLiteral("x"))))})
        EXPECT_EQ(f, QStringLiteral("server(\"not_logged_in\")"));
    EXPECT_EQ(lines(QStringLiteral("[TixAPI] 未登入帳號，已拒絕請求")), 4);
    EXPECT_EQ(peer().requests().size(), 0);
    EXPECT_EQ(store.itemCount(), 0) << "no owner id is made without an account";
}

TEST_F(TixAPITest, RepliesMapToValuesOrErrors)
{
    // The decode count separates two kinds of "malformed". A body that cannot be decoded into the
    // expected record logs one line; an envelope that decodes but carries an unknown marker, or a
    // refusal without a usable code, logs none.
    struct Row {
        const char* name;
        QJsonObject spec;
        QString expected;  // the error's text form, or "ok"
        int decodeLines = 0;
    };
    // The target lies on the same host, so a followed redirect would appear in its request log.
    const QString elsewhere = peer().origin() + QStringLiteral("/elsewhere");
    // The status is judged before the body: 201 and 404 come with a perfectly good list and still
    // end as http errors. Markers are compared exactly, so "OK" is not "ok".
    const Row rows[] = {
        {"ok", {{"json", okList()}}, "ok"},
        {"redirect not followed", {{"status", 302}, {"headers", QJsonObject{{"Location", elsewhere}}}}, "http(302)"},
        {"created", {{"status", 201}, {"json", okList()}}, "http(201)"},
        {"no content", {{"status", 204}}, "http(204)"},
        {"not found", {{"status", 404}, {"json", okList()}}, "http(404)"},
        {"server error", {{"status", 500}, {"text", "oops"}}, "http(500)"},
        {"refused with a code", {{"json", QJsonObject{{"_res", "err"}, {"code", "rate_limited"}, {"msg", "x"}}}},
         "server(\"rate_limited\")"},
        {"refused with an empty code", {{"json", QJsonObject{{"_res", "err"}, {"code", ""}}}}, "malformed"},
        {"refused without a code", {{"json", QJsonObject{{"_res", "err"}}}}, "malformed"},
        {"marker in capitals", {{"json", QJsonObject{{"_res", "OK"}, {"results", QJsonArray{}}}}}, "malformed"},
        {"other marker", {{"json", QJsonObject{{"_res", "maybe"}}}}, "malformed"},
        {"marker without underscore", {{"json", QJsonObject{{"res", "ok"}, {"results", QJsonArray{}}}}}, "malformed", 1},
        {"not JSON", {{"text", "<html>"}}, "malformed", 1},
        {"ok without results", {{"json", QJsonObject{{"_res", "ok"}}}}, "malformed", 1},
        {"connection dropped", {{"close", true}}, "network"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        logs.clear();
        // A dropped connection is tried again by the transport: drop every attempt.
        peer().queue(QStringLiteral("list"), r.spec, r.spec.contains("close") ? 5 : 1);
        const auto out = list();
        const QString f = form(out);
        // Only the start of the text is compared, since the rest depends on how the transport
        // words the failure.
        if (r.expected == QLatin1String("network")) {
            EXPECT_TRUE(f.startsWith(QStringLiteral("network("))) << f.toStdString();
            EXPECT_EQ(lines(QStringLiteral("[TixAPI] Request failed: operation_error")), 1);
        } else {
            EXPECT_EQ(f, r.expected);
        }
        EXPECT_EQ(lines(QStringLiteral("[TixAPI] Response decoding failed: operation_error")), r.decodeLines);
    }
    EXPECT_EQ(peer().requestsFor(QString()).size(), 0) << "the redirect's target was never asked";
}

TEST_F(TixAPITest, ByteCapsHoldAtTheirExactSize)
{
    ASSERT_TRUE(create().ok());  // the owner exists; the replies below are queued
    // The call is stored as a function and not as a started task, because the reply has to be
    // queued before the request goes out.
    struct Op {
        const char* name;
        const char* match;
        qint64 limit;
        QJsonObject reply;
        std::function<QCoro::Task<bool>()> call;
    };
    // Each operation is paired with its own limit and a reply it would accept, so the size is the
    // only reason left for a refusal.
    const Op ops[] = {
        {"list", "list", TixAPI::listLimit, okList(), [&] { return succeeds(api.listTickets()); }},
        {"detail", "detail", TixAPI::detailLimit, detailReply(uuidA), [&] { return succeeds(api.ticketDetail(uuidA)); }},
        {"create", "create", TixAPI::defaultLimit, {{"_res", "ok"}, {"message", "m"}, {"uuid", uuidA}},
         [&] { return succeeds(api.createTicket("bug", "t", "c", std::nullopt)); }},
        {"comment", "comment", TixAPI::defaultLimit, {{"_res", "ok"}}, [&] { return succeeds(api.addComment(uuidA, "c")); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        // The cap is inclusive: with a limit of N bytes, N pass and N + 1 fail. A chunked reply
        // announces no length, so there the client has to count the bytes as they arrive, while an
        // announced length can be refused before the body.
        struct Delivery {
            const char* name;
            QJsonObject spec;
            bool ok;
        } deliveries[] = {
            {"exactly the cap", {{"pad_to", op.limit}}, true},
            {"exactly the cap, chunked", {{"pad_to", op.limit}, {"chunked", true}, {"chunk_size", 65'536}}, true},
            {"one byte over, chunked", {{"pad_to", op.limit + 1}, {"chunked", true}, {"chunk_size", 65'536}}, false},
            // The announcement alone decides: the body that follows is small and complete.
            {"announced one byte over", {{"announce", op.limit + 1}}, false},
        };
        // Taken by copy because the reply is inserted into the spec.
        for (Delivery d : deliveries) {
            SCOPED_TRACE(d.name);
            d.spec.insert("json", op.reply);
            peer().queue(QString::fromLatin1(op.match), d.spec);
            const auto ok = run(op.call());
            // An empty optional means the call never ended, which is a different failure from a
            // refused reply.
            ASSERT_TRUE(ok);
            EXPECT_EQ(*ok, d.ok);
        }
    }
}

TEST_F(TixAPITest, DetailAndCommentCheckTheTicketTheyNameAndGet)
{
    // A uuid in braces is refused too: only the bare form may go into a request.
    for (const QString& bad : {QStringLiteral("abc"), QStringLiteral("{") + uuidA + u'}', QString()}) {
        EXPECT_EQ(form(wait(api.ticketDetail(bad))), QStringLiteral("malformed"));
        EXPECT_EQ(form(wait(api.addComment(bad, QStringLiteral("x")))), QStringLiteral("malformed"));
    }
    EXPECT_EQ(peer().requests().size(), 0);
    EXPECT_EQ(store.itemCount(), 0) << "refused before the request context";

    // A valid uuid of another ticket is refused just like text that is no uuid, so a reply cannot
    // be shown under the wrong ticket. The lower-case form of the uuid asked for passes, as the
    // comparison ignores case.
    peer().queue(QStringLiteral("detail"), {{"json", detailReply(QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"))}});
    EXPECT_EQ(form(wait(api.ticketDetail(uuidA))), QStringLiteral("malformed"));
    peer().queue(QStringLiteral("detail"), {{"json", detailReply(QStringLiteral("not-a-uuid"))}});
    EXPECT_EQ(form(wait(api.ticketDetail(uuidA))), QStringLiteral("malformed"));
    peer().queue(QStringLiteral("detail"), {{"json", detailReply(uuidA.toLower())}});
    EXPECT_TRUE(wait(api.ticketDetail(uuidA)).ok());

    // A created ticket is only usable through its uuid, so an "ok" without a valid one counts as
    // malformed.
    for (const QString& uuid : {QString(), QStringLiteral("42")}) {
        peer().queue(QStringLiteral("create"), {{"json", QJsonObject{{"_res", "ok"}, {"message", "m"}, {"uuid", uuid}}}});
        EXPECT_EQ(form(create()), QStringLiteral("malformed"));
    }
    // Any "ok" answers a comment, whatever else it holds.
    peer().queue(QStringLiteral("comment"), {{"json", QJsonObject{{"_res", "ok"}, {"anything", QJsonArray{1}}}}});
    EXPECT_TRUE(wait(api.addComment(uuidA, QStringLiteral("x"))).ok());
}

// The client compares the account at the start of a request with the one at the reply and drops
// the result if they differ. The change wins over the reply itself: signing out turns a 500 into
// "aborted" as well. Only the two end points count, so switching away and back keeps the result.
TEST_F(TixAPITest, AccountChangeInFlightAbortsTheResult)
{
    struct Row {
        const char* name;
        std::function<void()> change;
        bool aborted;
        QJsonObject reply;
    };
    const Row rows[] = {
        {"signed out", [&] { signOut(); }, true, {{"json", okList()}}},
        {"server switched", [&] { setDev(true); }, true, {{"json", okList()}}},
        {"another Safe", [&] { session.currSafeId = QStringLiteral("200002"); }, true, {{"json", okList()}}},
        {"secure storage lost", [&] { session.secureStorageUnavailable = true; }, true, {{"json", okList()}}},
        {"an error reply", [&] { signOut(); }, true, {{"status", 500}}},
        {"switched and back", [&] { setDev(true); setDev(false); }, false, {{"json", okList()}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        logs.clear();
        // Rows change the session and the dev switch and leave them changed, so both are put back
        // before each one.
        session = SupportSession{true, false, safe1, QStringLiteral("Ann"), QStringLiteral("678")};
        setDev(false);
        QJsonObject spec = r.reply;
        spec.insert("hold", "in-flight");
        peer().queue(QStringLiteral("list"), spec);
        Pending<APIResult<QList<TixItem>>> pending(api.listTickets());
        // The change must fall between sending and answering. Waiting for the held answer proves
        // the request has reached the host with the old account.
        ASSERT_TRUE(peer().waitHeld(1));
        r.change();
        peer().release();
        const auto out = pending.wait();
        ASSERT_TRUE(out);
        EXPECT_EQ(form(*out), r.aborted ? QStringLiteral("aborted") : QStringLiteral("ok"));
        EXPECT_EQ(lines(QStringLiteral("[TixAPI] 帳號已於請求期間變更，已捨棄回應")), r.aborted ? 1 : 0);
    }
}

TEST_F(TixAPITest, TimeOutsRunOnTheInjectedClock)
{
    ASSERT_TRUE(list().ok());
    // No answer at all: given up after 30 s without data.
    peer().queue(QStringLiteral("list"), {{"hold", "never"}});
    Pending<APIResult<QList<TixItem>>> silent(api.listTickets());
    ASSERT_TRUE(peer().waitHeld(1));
    // One millisecond short of the limit: 29,999 ms must not end the request, and the next single
    // step to 30,000 ms must.
    clock->advance(29'999);
    // Gives a timer that fired too early the chance to end the task before done() is read.
    mvtest::processEvents();
    EXPECT_FALSE(silent.done());
    clock->advance(1);
    auto out = silent.wait();
    ASSERT_TRUE(out);
    EXPECT_EQ(form(*out), QStringLiteral("network(\"timeout\")"));
    EXPECT_EQ(lines(QStringLiteral("[TixAPI] Request failed: operation_error")), 1);

    // A cancelled caller ends as a network failure too.
    peer().control({{"cmd", "reset"}});
    peer().queue(QStringLiteral("list"), {{"hold", "never"}});
    CancelToken cancel;
    Pending<APIResult<QList<TixItem>>> cancelled(api.listTickets(cancel));
    // Cancelling only once the answer is held makes sure a request in flight is interrupted, not
    // one that has yet to start.
    ASSERT_TRUE(peer().waitHeld(1));
    cancel.cancel();
    out = cancelled.wait();
    ASSERT_TRUE(out);
    EXPECT_TRUE(form(*out).startsWith(QStringLiteral("network(")));
}

// A client without a host refuses as "malformed" and not as a network error, since no connection
// is attempted.
TEST_F(TixAPITest, AnUnsetHostSendsNothing)
{
    TixAPI unset{QString(), keychain, [] { return TixAccountScope::current(); }};
    EXPECT_EQ(form(wait(unset.listTickets())), QStringLiteral("malformed"));
    EXPECT_EQ(peer().requests().size(), 0);
}
