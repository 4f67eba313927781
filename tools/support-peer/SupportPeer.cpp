/*
 * Plays a support-ticket host over HTTP, keeping its tickets in memory and, when given a state
 * file, on disk. A request is logged, matched against rules queued beforehand, and then answered
 * either by the rule or by the handler for its operation; both ways end in the delivery object,
 * which sends the answer. Requests to the control path skip the log and the rules: they queue
 * rules, fix the clock, read the log or act as support staff. Handlers and control commands share
 * the tickets, the clock and the comment counter, so a staff reply shows up in the next detail
 * request.
 */
#include "SupportPeer.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>

#include <cstdio>

namespace {

// Latin-1 decoding is enough because the literals passed here are plain ASCII keys and words.
QString k(const char* s)
{
    return QString::fromLatin1(s);
}

// The refusal shape the handlers share: "_res" is "err" and "code" says why. The HTTP status is
// chosen separately, where the answer is wrapped.
QJsonObject err(const char* code)
{
    return {{k("_res"), k("err")}, {k("code"), k(code)}};
}

// True when every named key holds a JSON string.
bool strings(const QJsonObject& o, std::initializer_list<const char*> keys)
{
    // A missing key reads as undefined and fails like a wrong type; an empty string passes.
    for (const char* key : keys)
        if (!o.value(k(key)).isString()) return false;
    return true;
}

PeerAnswer json(const QJsonObject& o, int status = 200)
{
    PeerAnswer a;
    a.status = status;
    a.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return a;
}

}  // namespace

SupportPeer::SupportPeer() : m_delivery(this) {}

// Seconds since the epoch. Once "set_now" has fixed a time, it stands still at that value until
// another "set_now" or a "reset", so timestamps can be predicted.
qint64 SupportPeer::now() const
{
    return m_now.value_or(QDateTime::currentSecsSinceEpoch());
}

// Maps method and path to an operation name, which both the dispatch and the rules use. GET
// /ticket/AB12 gives "detail" and POST /ticket/AB12/comment gives "comment", each with uuid
// "AB12". An empty result means no operation fits, which ends as a 404 unless a rule answers.
QString SupportPeer::operationOf(const QString& method, const QString& path, QString* uuid)
{
    // Empty parts are dropped, so "/tickets/" and "/tickets" are the same.
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    const bool get = method == QLatin1String("GET"), post = method == QLatin1String("POST");
    if (get && parts == QStringList{k("tickets")}) return k("list");
    if (post && parts == QStringList{k("ticket")}) return k("create");
    if (post && parts == QStringList{k("debug")}) return k("debug");
    if (parts.size() >= 2 && parts[0] == QLatin1String("ticket")) {
        if (uuid) *uuid = parts[1];
        if (get && parts.size() == 2) return k("detail");
        if (post && parts.size() == 3 && parts[2] == QLatin1String("comment")) return k("comment");
    }
    return {};
}

bool SupportPeer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QString path = request.url().path();
    const QString method = request.method() == QHttpServerRequest::Method::Post ? k("POST")
                           : request.method() == QHttpServerRequest::Method::Get ? k("GET")
                                                                                 : k("OTHER");
    // A held or delayed answer can outlive its connection; the QPointer turns null when the socket
    // is destroyed, where a raw pointer would dangle.
    QPointer<QTcpSocket> s(socket);
    // Handled before the log and the rules, so control traffic neither appears among the logged
    // requests nor uses up a rule, even one that matches "*".
    if (path == QLatin1String("/_control") && method == QLatin1String("POST")) {
        const QJsonDocument doc = QJsonDocument::fromJson(request.body());
        m_delivery.deliver(s, json(doc.isObject() ? control(doc.object()) : QJsonObject{{k("ok"), false}}));
        return true;
    }

    // Header names are case-insensitive, so they are stored in lower case and the device id lookup
    // below can use one spelling. When a name repeats, the last value stays.
    QJsonObject headers;
    for (const auto& [name, value] : request.headers())
        headers.insert(QString::fromLatin1(name).toLower(), QString::fromUtf8(value));
    const QJsonDocument bodyDoc = QJsonDocument::fromJson(request.body());
    QString uuid;
    const QString op = operationOf(method, path, &uuid);
    // Logged before a rule is looked up, so requests answered by a rule are recorded too. A body
    // that is a JSON object is kept as one; anything else, a JSON array included, is kept as text.
    m_log.append(QJsonObject{{k("method"), method},
                             {k("path"), path},
                             {k("op"), op},
                             {k("headers"), headers},
                             {k("size"), request.body().size()},
                             {k("body"), bodyDoc.isObject() ? QJsonValue(bodyDoc.object())
                                                            : QJsonValue(QString::fromUtf8(request.body()))}});

    const std::optional<QJsonObject> rule = takeRule(op, path);
    // A rule that names an answer replaces the host's; one that only says how to deliver
    // (hold, delay, chunks) applies to the host's own answer.
    const bool ruleAnswers = rule && (rule->contains(k("json")) || rule->contains(k("text"))
                                      || rule->contains(k("size")) || rule->contains(k("status")));
    if (ruleAnswers) {
        // Returning here bypasses the handlers, so a "create" answered by a rule adds no ticket.
        m_delivery.deliver(s, answerFromRule(*rule));
        return true;
    }
    // "list" and "detail" take the device from this header, while "create" and "comment" take it
    // from "device_id" in the body.
    const QString owner = headers.value(k("x-vemra-device-id")).toString();
    const QJsonObject body = bodyDoc.object();
    PeerAnswer answer;
    // A refusal from one of these handlers still goes out with status 200 and is told apart by
    // "_res"; only an unknown operation gets 404.
    if (op == QLatin1String("list")) answer = json(list(owner));
    else if (op == QLatin1String("detail")) answer = json(detail(owner, uuid));
    else if (op == QLatin1String("create")) answer = json(create(body));
    else if (op == QLatin1String("comment")) answer = json(comment(uuid, body));
    else if (op == QLatin1String("debug")) answer = json(debugReport(body));
    else answer = json(err("not_found"), 404);
    // What the answer tells of is kept before it goes (the try-out stops this with a signal).
    if (method == QLatin1String("POST")) saveState();
    // Hands the delivery settings of a rule without an answer of its own to the host's answer.
    if (rule) answer.spec = *rule;
    m_delivery.deliver(s, answer);
    return true;
}

// Same 404 body as for an unknown operation, but with no log entry and no rule applied.
void SupportPeer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    m_delivery.deliver(QPointer<QTcpSocket>(socket), json(err("not_found"), 404));
}

// ---- the support host ------------------------------------------------------------------------

QJsonObject SupportPeer::ticketJson(const Ticket& t, bool withConversation)
{
    QJsonObject o{{k("uuid"), t.uuid},     {k("category"), t.category}, {k("title"), t.title},
                  {k("status"), t.status}, {k("ts_a"), t.tsA},          {k("ts_m"), t.tsM}};
    // The ticket list leaves out the texts. The owner is in neither form; callers that need it,
    // such as the saved state, add it themselves.
    if (withConversation) {
        o.insert(k("content"), t.content);
        QJsonArray comments;
        for (const Comment& c : t.comments)
            comments.append(QJsonObject{{k("id"), c.id},
                                        {k("author_type"), c.authorType},
                                        {k("author_id"), c.authorId},
                                        {k("content"), c.content},
                                        {k("ts_a"), c.tsA}});
        o.insert(k("comments"), comments);
    }
    return o;
}

// ---- kept state --------------------------------------------------------------------------------

std::optional<QString> SupportPeer::keepStateIn(const QString& path)
{
    // Set before the file is opened, so a first run that finds no file still saves to this path
    // later.
    m_stateFile = path;
    QFile kept(path);
    if (!kept.open(QIODevice::ReadOnly)) return std::nullopt;  // nothing kept yet
    const QJsonObject all = QJsonDocument::fromJson(kept.readAll()).object();
    // Broken JSON parses to an empty object, so it ends here as well. A returned text is the
    // error; nullopt means loaded or nothing to load.
    if (!all.value(k("tickets")).isArray()) return QStringLiteral("%1 does not read as the support stand-in's state").arg(path);
    for (const QJsonValue& v : all.value(k("tickets")).toArray()) {
        const QJsonObject o = v.toObject();
        // Filled by position, so the values must follow the order of the fields in Ticket.
        Ticket t{o.value(k("uuid")).toString(),   o.value(k("owner")).toString(), o.value(k("category")).toString(),
                 o.value(k("title")).toString(),  o.value(k("content")).toString(), o.value(k("status")).toString(),
                 o.value(k("ts_a")).toInteger(), o.value(k("ts_m")).toInteger(), {}};
        for (const QJsonValue& cv : o.value(k("comments")).toArray()) {
            const QJsonObject c = cv.toObject();
            t.comments.append({c.value(k("id")).toString(), c.value(k("author_type")).toString(),
                               c.value(k("author_id")).toString(), c.value(k("content")).toString(),
                               c.value(k("ts_a")).toInteger()});
        }
        // Keys are lower case because the lookups lower the uuid they are given; an entry without
        // a uuid is dropped.
        if (!t.uuid.isEmpty()) m_tickets.insert(t.uuid.toLower(), t);
    }
    // The counters continue from the saved values, so new comments do not repeat ids of restored
    // ones. A missing value leaves the counter as it is.
    m_nextCode = all.value(k("next_code")).toInt(m_nextCode);
    m_nextComment = all.value(k("next_comment")).toInt(m_nextComment);
    return std::nullopt;
}

void SupportPeer::saveState() const
{
    if (m_stateFile.isEmpty()) return;
    QJsonArray tickets;
    for (const Ticket& t : m_tickets) {
        QJsonObject o = ticketJson(t, true);
        o.insert(k("owner"), t.owner);
        tickets.append(o);
    }
    const QJsonObject all{{k("tickets"), tickets}, {k("next_code"), m_nextCode}, {k("next_comment"), m_nextComment}};
    // The tickets' texts and their owners: readable by the owner only.
    QSaveFile out(m_stateFile);
    // QSaveFile writes to a temporary file and replaces the old one on commit, so a stop halfway
    // leaves the previous state whole.
    if (!out.open(QIODevice::WriteOnly)) return;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(QJsonDocument(all).toJson(QJsonDocument::Compact));
    if (!out.commit()) std::fprintf(stderr, "cannot write %s\n", qPrintable(m_stateFile));
}

// The pointer leads into m_tickets, so use it before tickets are added or removed. Null when the
// uuid is unknown.
SupportPeer::Ticket* SupportPeer::find(const QString& uuid)
{
    auto it = m_tickets.find(uuid.toLower());
    return it == m_tickets.end() ? nullptr : &it.value();
}

QJsonObject SupportPeer::list(const QString& owner) const
{
    if (owner.isEmpty()) return err("missing_device_id");
    QList<const Ticket*> mine;
    for (const Ticket& t : m_tickets)
        if (t.owner == owner) mine.append(&t);
    // Latest change first: times 100, 300, 200 come out as 300, 200, 100. Equal times keep the
    // order of the map.
    std::stable_sort(mine.begin(), mine.end(), [](const Ticket* a, const Ticket* b) { return a->tsM > b->tsM; });
    QJsonArray results;
    for (const Ticket* t : mine) results.append(ticketJson(*t, false));
    return {{k("_res"), k("ok")}, {k("results"), results}};
}

QJsonObject SupportPeer::detail(const QString& owner, const QString& uuid) const
{
    auto it = m_tickets.find(uuid.toLower());
    // Another device's ticket gets the same answer as one that does not exist.
    if (it == m_tickets.end() || it->owner != owner) return err("not_found");
    return {{k("_res"), k("ok")}, {k("ticket"), ticketJson(*it, true)}};
}

QJsonObject SupportPeer::create(const QJsonObject& body)
{
    if (!strings(body, {"app", "device_id", "platform", "category", "title", "content"})) return err("bad_request");
    // The address is optional, but if the key is present it must be a string; null is refused.
    if (body.contains(k("email")) && !body.value(k("email")).isString()) return err("bad_request");
    Ticket t;
    // The host writes its uuids in lower case.
    t.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    t.owner = body.value(k("device_id")).toString();
    t.category = body.value(k("category")).toString();
    t.title = body.value(k("title")).toString();
    t.content = body.value(k("content")).toString();
    t.status = k("pending");
    t.tsA = t.tsM = now();
    m_tickets.insert(t.uuid, t);
    return {{k("_res"), k("ok")}, {k("message"), k("created")}, {k("uuid"), t.uuid}};
}

QJsonObject SupportPeer::comment(const QString& uuid, const QJsonObject& body)
{
    if (!strings(body, {"device_id", "content"})) return err("bad_request");
    Ticket* t = find(uuid);
    if (!t || t->owner != body.value(k("device_id")).toString()) return err("not_found");
    t->comments.append({QString::number(m_nextComment++), k("user"), t->owner, body.value(k("content")).toString(), now()});
    // A user's comment puts an answered ticket back to "pending", and the new time moves it to the
    // top of the list.
    t->status = k("pending");
    t->tsM = now();
    return {{k("_res"), k("ok")}};
}

// Checks the fields and hands out the next code as a number. The report itself is kept only in the
// request log.
QJsonObject SupportPeer::debugReport(const QJsonObject& body)
{
    if (!strings(body, {"app", "platform", "app_version", "safe_id", "nickname", "logs"})) return err("bad_request");
    return {{k("_res"), k("ok")}, {k("code"), m_nextCode++}};
}

// ---- control ---------------------------------------------------------------------------------

std::optional<QJsonObject> SupportPeer::takeRule(const QString& operation, const QString& path)
{
    // The earliest queued rule that matches wins, whether by operation, by path or by "*".
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        Rule& r = m_rules[i];
        if (r.match != QLatin1String("*") && r.match != operation && r.match != path) continue;
        // Copied first, because removing the rule would leave the reference r dangling.
        const QJsonObject spec = r.spec;
        // With times 2, the first match leaves 1 and the second reaches 0 and removes the rule. A
        // count queued as 0 or less is never reduced, so that rule stays until "reset".
        if (r.times > 0 && --r.times == 0) m_rules.removeAt(i);
        return spec;
    }
    return std::nullopt;
}

PeerAnswer SupportPeer::answerFromRule(const QJsonObject& spec) const
{
    PeerAnswer a;
    // The first of "json", "text" and "size" present decides the body; a rule with only "status"
    // sends an empty one.
    if (spec.contains(k("json"))) {
        const QJsonValue v = spec.value(k("json"));
        a.body = v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                              : QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
        // "pad_to": grow the object with a "pad" text until its encoding is exactly that long.
        if (const qint64 target = spec.value(k("pad_to")).toInteger(0); target > 0 && v.isObject()) {
            QJsonObject o = v.toObject();
            o.insert(k("pad"), QString());
            // Measured with an empty "pad", since each x then adds one byte. {"a":1} becomes
            // {"a":1,"pad":""}, 16 bytes, so a target of 20 adds 4. A target below the base adds
            // none, and the body stays at the base length.
            const qint64 base = QJsonDocument(o).toJson(QJsonDocument::Compact).size();
            o.insert(k("pad"), QString(std::max<qint64>(target - base, 0), u'x'));
            a.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        }
    } else if (spec.contains(k("text"))) {
        a.body = spec.value(k("text")).toString().toUtf8();
    } else if (spec.contains(k("size"))) {
        a.body = QByteArray(spec.value(k("size")).toInteger(), 'x');
    }
    a.status = spec.value(k("status")).toInt(200);
    // The delivery settings sit in the same object as the answer, so the whole rule travels along.
    a.spec = spec;
    return a;
}

QJsonObject SupportPeer::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(k("cmd")).toString();
    QJsonObject out{{k("ok"), true}};
    if (name == QLatin1String("reset")) {
        // The code and comment counters are not reset, so numbers go on rising across resets.
        m_rules.clear();
        m_log = QJsonArray();
        m_tickets.clear();
        m_delivery.clear();
        m_now.reset();
        // Control requests return before the save that follows an ordinary POST, so commands that
        // change tickets save for themselves.
        saveState();
    } else if (name == QLatin1String("queue")) {
        // The whole command is stored as the rule, so answer and delivery keys stand beside "cmd".
        // By default it matches everything and serves once.
        m_rules.append({cmd.value(k("match")).toString(k("*")), cmd.value(k("times")).toInt(1), cmd});
    } else if (name == QLatin1String("release")) {
        out.insert(k("released"), m_delivery.release(cmd.value(k("tag")).toString()));
    } else if (name == QLatin1String("held")) {
        out.insert(k("held"), m_delivery.heldCount());
    } else if (name == QLatin1String("requests")) {
        out.insert(k("requests"), m_log);
    } else if (name == QLatin1String("set_now")) {
        m_now = cmd.value(k("now")).toInteger();
    } else if (name == QLatin1String("reply")) {
        // Support staff answer a ticket.
        Ticket* t = find(cmd.value(k("uuid")).toString());
        if (!t) return {{k("ok"), false}, {k("error"), k("no such ticket")}};
        // Staff replies draw ids from the same counter as user comments, so ids run on across all
        // tickets.
        t->comments.append({QString::number(m_nextComment++), cmd.value(k("author_type")).toString(k("admin")),
                            k("support-1"), cmd.value(k("content")).toString(), now()});
        t->status = cmd.value(k("status")).toString(k("replied"));
        t->tsM = now();
        saveState();
    } else if (name == QLatin1String("tickets")) {
        QJsonArray all;
        for (const Ticket& t : m_tickets) {
            QJsonObject o = ticketJson(t, true);
            o.insert(k("owner"), t.owner);
            all.append(o);
        }
        out.insert(k("tickets"), all);
    } else {
        return {{k("ok"), false}, {k("error"), k("unknown command")}};
    }
    return out;
}

#include "moc_SupportPeer.cpp"
