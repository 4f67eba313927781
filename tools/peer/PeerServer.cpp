/*
 * Answers a client's HTTP requests from state held in memory, writing the responses to the socket
 * itself. handleRequest routes by path to control commands, fixed endpoints, roles or sealed
 * actions; each route yields an Answer, and deliver sends, delays or keeps it. An action is
 * checked in order (envelope, known device, seal, box) before a role or actionBody carries it out,
 * so a device has to be registered by a handshake or add_device first. Rules queued through
 * control can replace the normal answers. Changes are reported through m_onChange before the
 * answer is delivered.
 */
#include "PeerServer.h"
#include "PeerText.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QTimer>

using namespace peer;

// New key pairs for each instance, so a device that knows an earlier instance's public keys has to
// learn the new ones, for example through the "keys" command.
PeerServer::PeerServer() : m_box(BoxKeys::generate()), m_sign(SignKeys::generate()) {}

// Takes existing key pairs, so a caller that passes the same ones again keeps the same public
// keys.
PeerServer::PeerServer(BoxKeys box, SignKeys sign) : m_box(std::move(box)), m_sign(std::move(sign)) {}

static QString endpointOf(const QUrl& url)
{
    // The client's bases end in "/v3"; the endpoints are answered with or without it.
    QString path = url.path();
    // "/v3/clock" becomes "/clock", and a bare "/v3" becomes empty and then "/", the path that
    // actions are posted to.
    if (path.startsWith(QLatin1String("/v3"))) path = path.mid(3);
    if (path.isEmpty()) path = QStringLiteral("/");
    return path;
}

// Both ways out return true, which tells Qt that the request is taken care of even if its answer
// goes out later or is held. The handlers only build an Answer; the socket is left to deliver.
bool PeerServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QString path = endpointOf(request.url());
    // A method other than POST is treated, and logged, as a GET.
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    // An answer may wait for a timer or a release, and the socket can be deleted meanwhile; the
    // QPointer then turns null instead of dangling.
    QPointer<QTcpSocket> s(socket);

    // Control commands are handled before logging and rules, so they neither show up in "requests"
    // nor use up a queued answer.
    if (path == QLatin1String("/_control") && post) {
        QJsonParseError err{};
        QJsonDocument doc = QJsonDocument::fromJson(request.body(), &err);
        QJsonObject answer = doc.isObject() ? control(doc.object())
                                            : QJsonObject{{str("ok"), false}, {str("error"), err.errorString()}};
        Answer a;
        a.body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        a.contentType = "application/json";
        const QString name = doc.object().value(str("cmd")).toString();
        // The name decides whether m_onChange is called. A role's command ending in "_state"
        // counts as a read, so one that changes something kept needs another ending.
        const bool reads = name.endsWith(QLatin1String("_state")) || name == QLatin1String("requests")
                           || name == QLatin1String("state") || name == QLatin1String("keys")
                           || name == QLatin1String("held_count");
        // Told before the answer goes: what the answer acknowledges is kept by then.
        if (m_onChange && !reads) m_onChange();
        deliver(s, a);
        return true;
    }

    // Handlers receive this entry by reference and add what they learn, such as the device id, the
    // action and its parameters.
    QJsonObject entry{{str("path"), path}, {str("method"), post ? str("POST") : str("GET")},
                      {str("size"), request.body().size()}};
    Answer answer;
    if (path == QLatin1String("/clock") && !post) {
        answer = handleClock();
    } else if (path == QLatin1String("/handshake") && post) {
        answer = handleHandshake(request.body(), entry);
    } else if (path == QLatin1String("/ping") && !post) {
        // The match is not exact, so a queued "*" rule is used up by a ping as well. There is no
        // device here, hence the null pointer.
        if (auto rule = takeRule(path)) {
            answer = answerFromRule(*rule, {}, nullptr);
        } else {
            answer.body = "pong";
            answer.contentType = "text/plain";
        }
    } else if (path == QLatin1String("/") && post) {
        answer = handleAction(request.body(), entry);
    } else {
        // For a GET the roles are asked first, in list order, and the first reply wins; a queued
        // rule for the path is reached only if no role replies. A POST skips this loop, and
        // handleEndpoint looks at rules before roles.
        std::optional<PeerHttpReply> got;
        for (PeerRole* role : std::as_const(m_roles)) {
            if (post) break;
            if ((got = role->get(request.url()))) break;
        }
        if (got) {
            // The role's headers travel in the answer's spec, because that is where deliver looks
            // for extra headers.
            answer.status = got->status;
            answer.body = got->body;
            answer.contentType = got->contentType;
            if (!got->headers.isEmpty()) answer.spec[str("headers")] = got->headers;
        } else {
            answer = handleEndpoint(path, post, request.body());
        }
    }
    // Appended after the handler has filled the entry in. The check below reads "action" from the
    // same entry: a POST without one, such as a handshake or a bad envelope, is reported as a
    // change.
    m_log.append(entry);
    // Reads change nothing that is kept: a large vault is not written out again for each of them.
    static const QStringList readActions{str("ping"),           str("file_list"),        str("file_req_enc_data"),
                                         str("file_req_enc_data_cancel"), str("file_revisions"),
                                         str("file_req_enc_revision_data"), str("share_recipients"), str("app_get_data"),
                                         str("app_req_filekey"), str("app_req_account_key")};
    // Told before the answer goes (a held answer included): a write the client is told of is kept
    // by then, whatever stops the stand-in afterwards.
    if (m_onChange && post && !readActions.contains(entry.value(str("action")).toString())) m_onChange();
    deliver(s, answer);
    return true;
}

// Qt calls this for a request that handleRequest declines.
void PeerServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    Answer a;
    a.status = 404;
    deliver(QPointer<QTcpSocket>(socket), a);
}

// Tries a rule with exactly this path, then for a POST the roles in list order, and ends in a
// plain-text 404.
PeerServer::Answer PeerServer::handleEndpoint(const QString& path, bool post, const QByteArray& body)
{
    // Rules and roles answer other paths only when named exactly: "*" rules are for actions.
    if (auto rule = takeRule(path, true)) return answerFromRule(*rule, {}, nullptr);
    if (post) {
        for (PeerRole* role : std::as_const(m_roles)) {
            if (auto reply = role->endpoint(path, body)) {
                Answer a;
                a.status = reply->status;
                a.body = reply->body;
                a.contentType = reply->contentType;
                return a;
            }
        }
    }
    Answer a;
    a.status = 404;
    a.body = "not found";
    a.contentType = "text/plain";
    return a;
}

// ---- rules -------------------------------------------------------------------------------

std::optional<QJsonObject> PeerServer::takeRule(const QString& match, bool exact)
{
    // The oldest matching rule wins, so several rules queued for one match are used in the order
    // they came.
    for (int i = 0; i < m_rules.size(); ++i) {
        Rule& r = m_rules[i];
        if (r.match != match && (exact || r.match != QLatin1String("*"))) continue;
        // Copied before the rule may be removed, since r refers into the list and removeAt would
        // leave it dangling.
        QJsonObject spec = r.spec;
        // With times 2 the first use leaves 1 and the second reaches 0 and removes the rule. A
        // rule queued with 0 or less is not counted down and stays until "reset".
        if (r.times > 0 && --r.times == 0) m_rules.removeAt(i);
        return spec;
    }
    return std::nullopt;
}

// Packed but neither boxed nor sealed. The handshake answers this way, and so do errors found
// before a request's device, seal and box have been accepted.
PeerServer::Answer PeerServer::plainAnswer(const QJsonObject& map, int status)
{
    Answer a;
    a.status = status;
    a.body = packJson(map);
    return a;
}

// Builds the body from the first form the rule contains, in the order tested below. "sealed" needs
// a device to box the answer for; without one the test fails and the later forms are tried.
PeerServer::Answer PeerServer::answerFromRule(const QJsonObject& spec, const QString& action, const Device* device)
{
    Answer a;
    if (spec.contains(str("sealed")) && device) {
        a = sealedAnswer(spec.value(str("sealed")).toObject(), spec.value(str("header")).toObject(), action,
                         *device, spec.value(str("tamper")).toString());
    } else if (spec.contains(str("plain"))) {
        a = plainAnswer(spec.value(str("plain")).toObject());
    } else if (spec.contains(str("json"))) {
        a.body = QJsonDocument(spec.value(str("json")).toObject()).toJson(QJsonDocument::Compact);
        a.contentType = "application/json";
    } else if (spec.contains(str("text"))) {
        a.body = spec.value(str("text")).toString().toUtf8();
        a.contentType = "text/plain";
    } else if (spec.contains(str("raw_b64"))) {
        a.body = QByteArray::fromBase64(spec.value(str("raw_b64")).toString().toLatin1());
    } else if (spec.contains(str("size"))) {
        // A filler body of the given length: size 5 gives "xxxxx".
        a.body = QByteArray(spec.value(str("size")).toInt(), 'x');
    }
    // Set after the body is built, so the rule's status, or 200 without one, replaces the status a
    // helper put in.
    a.status = spec.value(str("status")).toInt(200);
    // The whole rule goes along because deliver takes its own settings from it, such as
    // "delay_ms", "headers" and "chunked".
    a.spec = spec;
    return a;
}

// Boxes the body with the device's public key and this server's secret key, packs box and nonce as
// kps, signs those bytes and sends kps with its seal. Each tamper value spoils one step, so that a
// client's checks can be tried one by one.
PeerServer::Answer PeerServer::sealedAnswer(const QJsonObject& body, const QJsonObject& extraHeader,
                                            const QString& action, const Device& device, const QString& tamper)
{
    auto [boxBytes, nonce] = boxedMessage(action, body, extraHeader, device.encPk, m_box.sk,
                                          tamper == QLatin1String("box_other_key"));

    // kps is {"box", "n"}: written with its keys in sorted order, which is the form signed.
    msgpack::sbuffer kpsBuf;
    {
        Packer pk(kpsBuf);
        pk.pack_map(2);
        pk.pack(std::string("box"));
        pk.pack_bin(uint32_t(boxBytes.size()));
        pk.pack_bin_body(boxBytes.constData(), uint32_t(boxBytes.size()));
        pk.pack(std::string("n"));
        pk.pack_bin(uint32_t(nonce.size()));
        pk.pack_bin_body(nonce.constData(), uint32_t(nonce.size()));
    }
    QByteArray kps(kpsBuf.data(), int(kpsBuf.size()));
    // The signed bytes and the sent bytes start out the same; "unsorted" replaces only the signed
    // ones.
    QByteArray signedBytes = kps;
    if (tamper == QLatin1String("unsorted")) {
        // Signed over {"n", "box"}: a verifier that re-packs with sorted keys gets other bytes.
        msgpack::sbuffer ub;
        Packer pk(ub);
        pk.pack_map(2);
        pk.pack(std::string("n"));
        pk.pack_bin(uint32_t(nonce.size()));
        pk.pack_bin_body(nonce.constData(), uint32_t(nonce.size()));
        pk.pack(std::string("box"));
        pk.pack_bin(uint32_t(boxBytes.size()));
        pk.pack_bin_body(boxBytes.constData(), uint32_t(boxBytes.size()));
        signedBytes = QByteArray(ub.data(), int(ub.size()));
    }
    QByteArray sealBytes = seal(signedBytes, m_sign);
    // Flipped after signing, so the sent seal differs by one bit from the one made for these
    // bytes.
    if (tamper == QLatin1String("seal")) sealBytes[10] = char(sealBytes[10] ^ 0x01);
    // "n" is packed last, so the last byte of kps is the last byte of the nonce. The seal was made
    // before the flip and still belongs to the unchanged bytes.
    if (tamper == QLatin1String("kps_n_bit")) kps[kps.size() - 1] = char(kps[kps.size() - 1] ^ 0x01);

    msgpack::sbuffer out;
    Packer pk(out);
    pk.pack_map(2);
    pk.pack(std::string("kps"));
    // kps is already packed, so it is copied in as the value of its key. Packing it again as
    // binary would turn the map into a byte string.
    out.write(kps.constData(), std::size_t(kps.size()));
    pk.pack(std::string("seal"));
    pk.pack_bin(uint32_t(sealBytes.size()));
    pk.pack_bin_body(sealBytes.constData(), uint32_t(sealBytes.size()));
    Answer a;
    a.body = QByteArray(out.data(), int(out.size()));
    return a;
}

// ---- endpoints ---------------------------------------------------------------------------

PeerServer::Answer PeerServer::handleClock()
{
    // A "*" rule matches here too, since the match is not exact.
    if (auto rule = takeRule(str("/clock"))) return answerFromRule(*rule, {}, nullptr);
    Answer a;
    // A time fixed with "set" and "clock_ts" stands still until it is changed or cleared;
    // otherwise the system clock is used.
    const qint64 ts = m_clockTs.value_or(QDateTime::currentSecsSinceEpoch());
    a.body = QJsonDocument(QJsonObject{{str("_res"), str("ok")}, {str("ts"), ts}}).toJson(QJsonDocument::Compact);
    a.contentType = "application/json";
    return a;
}

// Registers a temporary device from the two public keys the client sends. The device is stored
// under "tmp." plus a number, but the answer carries the number alone: for 7 the key is "tmp.7"
// and tmp_id is "7". Later actions are looked up by the full key.
PeerServer::Answer PeerServer::handleHandshake(const QByteArray& body, QJsonObject& entry)
{
    auto oh = unpackOne(body);
    // Logged before rules and checks, so refused handshakes show their parameters as well.
    if (oh) entry.insert(str("params"), toJson(oh->get()));
    // A rule's answer ends the handshake here, and no device is registered.
    if (auto rule = takeRule(str("/handshake"))) return answerFromRule(*rule, {}, nullptr);
    if (!oh || oh->get().type != msgpack::type::MAP)
        return plainAnswer({{str("_res"), str("err")}, {str("code"), str("bad_request")}, {str("msg"), str("Not a map")}});
    const msgpack::object& m = oh->get();
    auto signPk = bytesOf(mapGet(m, "sign_pk"));
    auto encPk = bytesOf(mapGet(m, "enc_pk"));
    // Both keys have to be present and 32 bytes long before anything is stored.
    if (!signPk || !encPk || signPk->size() != 32 || encPk->size() != 32)
        return plainAnswer({{str("_res"), str("err")}, {str("code"), str("bad_request")}, {str("msg"), str("Bad keys")}});
    const QString tmpId = QString::number(m_nextTmp++);
    // The order is encryption key, signing key, name. Both keys have the same type, so swapping
    // them would compile and then fail at the first seal check.
    m_devices[str("tmp.") + tmpId] = Device{*encPk, *signPk, textOf(mapGet(m, "name")).value_or(QString())};
    return plainAnswer({{str("tmp_id"), tmpId}});
}

// Opens an action request layer by layer and returns at the first one that fails, noting in the
// log entry how far it got. A rule naming an action can apply only once the box is open, because
// the name is inside it.
PeerServer::Answer PeerServer::handleAction(const QByteArray& body, QJsonObject& entry)
{
    // kps points into the unpacked message, so oh has to stay alive to the end of this function;
    // the same goes for inner and the header and params taken from it.
    auto oh = unpackOne(body);
    const msgpack::object* kps = oh ? mapGet(oh->get(), "kps") : nullptr;
    auto sealBytes = oh ? bytesOf(mapGet(oh->get(), "seal")) : std::nullopt;
    const auto id = kps ? textOf(mapGet(*kps, "id")) : std::nullopt;
    if (!kps || kps->type != msgpack::type::MAP || !sealBytes || !id) {
        entry.insert(str("error"), str("envelope"));
        // No action name is known yet, so only "*" rules match and those queued for a named action
        // are kept.
        if (auto rule = takeRule(str("*"))) return answerFromRule(*rule, {}, nullptr);
        return plainAnswer({{str("_res"), str("err")}, {str("code"), str("bad_request")}, {str("msg"), str("Bad envelope")}});
    }
    entry.insert(str("id"), *id);
    entry.insert(str("app_ver"), textOf(mapGet(*kps, "app_ver")).value_or(QString()));

    auto dev = m_devices.find(*id);
    if (dev == m_devices.end()) {
        entry.insert(str("error"), str("unknown id"));
        // The code tells the two kinds of id apart: "tmp." ids from a handshake get
        // "tmpid_expired", others "app_404". The answer is unsealed, as there is no device key to
        // box it for.
        const bool tmp = id->startsWith(QLatin1String("tmp."));
        return plainAnswer({{str("_res"), str("err")}, {str("code"), tmp ? str("tmpid_expired") : str("app_404")}});
    }
    // A reference into m_devices, used until the answer is sealed, so nothing called from here on
    // may remove this device.
    const Device& device = dev->second;
    // Checked over kps packed again with sorted keys, not over the bytes as received, so the
    // client has to sign the sorted form. It comes before the box is opened.
    const bool sealOk = verifySeal(*sealBytes, packSorted(*kps), device.signPk);
    entry.insert(str("seal_ok"), sealOk);
    if (!sealOk)
        return plainAnswer({{str("_res"), str("err")}, {str("code"), str("sign_invalid")}, {str("msg"), str("Bad seal")}});

    auto boxBytes = bytesOf(mapGet(*kps, "box"));
    auto nonce = bytesOf(mapGet(*kps, "n"));
    // From here each step runs only if the one before gave a value, so a missing field, a box that
    // does not open and a malformed content all end in the same "fail to open data" answer.
    auto plain = boxBytes && nonce ? openBox(*boxBytes, *nonce, device.encPk, m_box.sk) : std::nullopt;
    auto inner = plain ? unpackOne(*plain) : std::nullopt;
    const msgpack::object* header = inner ? mapGet(inner->get(), "header") : nullptr;
    const msgpack::object* params = inner ? mapGet(inner->get(), "body") : nullptr;
    const auto action = header ? textOf(mapGet(*header, "to")) : std::nullopt;
    if (!action || !params || params->type != msgpack::type::MAP) {
        entry.insert(str("error"), str("box"));
        return plainAnswer({{str("_res"), str("err")}, {str("code"), str("fail to open data")}});
    }
    const QJsonObject paramsJson = toJson(*params).toObject();
    QJsonArray raw;
    // raw lies beside the box inside kps: the seal covers it, the box does not. Parameters such as
    // "data_enc__" are indexes into this array.
    if (const msgpack::object* r = mapGet(*kps, "raw")) raw = toJson(*r).toArray();
    entry.insert(str("action"), *action);
    entry.insert(str("params"), paramsJson);
    entry.insert(str("raw"), raw);
    if (const msgpack::object* ts = mapGet(*header, "ts")) entry.insert(str("ts"), toJson(*ts));

    // Asks the roles in list order and falls back to actionBody. It can change state, so each path
    // below runs it at most once, and a rule without "after_handling" does not run it at all.
    const auto handled = [&] {
        for (PeerRole* role : std::as_const(m_roles))
            if (auto body = role->answer(*action, paramsJson, raw, *id)) return *body;
        return actionBody(*action, paramsJson, raw, *id);
    };
    // Taken only after seal and box have passed, so a request refused for either leaves the rule
    // in the queue.
    if (auto rule = takeRule(*action)) {
        // {"after_handling": true, ...}: the request is carried out as usual, then the rule
        // answers instead (a reply lost after the write); with "keep_metas": n the usual answer
        // goes back with only its first n confirmations of written records.
        // With "held": true the usual answer is kept back until {"cmd":"release_held"}, so that a
        // client can be driven while its write travels.
        if (!rule->value(str("after_handling")).toBool()) return answerFromRule(*rule, *action, &device);
        QJsonObject body = handled();
        if (rule->value(str("held")).toBool()) {
            // Carried out and sealed now; only the sending waits. The "held" mark makes deliver
            // put the answer in m_held, and it is tested before "keep_metas", so it wins when a
            // rule has both.
            Answer held = sealedAnswer(body, {}, *action, device);
            held.spec.insert(str("held"), true);
            return held;
        }
        if (!rule->contains(str("keep_metas"))) return answerFromRule(*rule, *action, &device);
        QJsonArray metas = body.value(str("file_metas_added")).toArray();
        while (metas.size() > rule->value(str("keep_metas")).toInt()) metas.removeLast();
        // With three confirmations and "keep_metas" 1, the last two are cut from the answer, while
        // all the writes behind them stay done.
        body.insert(str("file_metas_added"), metas);
        return sealedAnswer(body, {}, *action, device);
    }
    return sealedAnswer(handled(), {}, *action, device);
}

// The built-in answers, reached only for actions that no role has answered. The result is the
// inner body, which handleAction then boxes and seals.
QJsonObject PeerServer::actionBody(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                   const QString& deviceId)
{
    const QJsonObject ok{{str("_res"), str("ok")}};
    if (action == QLatin1String("ping")) return {{str("_res"), str("ok")}, {str("data"), str("pong")}};
    if (action == QLatin1String("file_list")) {
        // A copy, so the entries m_pendingSource adds for this device do not pile up in
        // m_sharePending.
        QJsonArray pending = m_sharePending;
        if (m_pendingSource)
            for (const QJsonValue& v : m_pendingSource(deviceId)) pending.append(v);
        // With m_listView set, what a device sees of the records can differ from what is stored.
        return {{str("list"), m_listView ? m_listView(m_records, deviceId) : m_records}, {str("list_ver"), m_listVer},
                {str("deleted"), m_deleted}, {str("share_pending"), pending}};
    }
    if (action == QLatin1String("file_revisions")) {
        const QJsonArray all = m_revisions.value(params.value(str("file_id")).toString()).toArray();
        const bool hasLast = params.contains(str("last_ver"));
        const qint64 last = params.value(str("last_ver")).toInteger();
        QJsonArray rows;
        // -1 stands for "no row yet", which relies on versions not being negative.
        qint64 oldest = -1;
        for (const auto& r : all) {
            const qint64 ver = r.toObject().value(str("ver")).toInteger();
            // last_ver itself is left out. With versions 3, 5 and 7 and last_ver 3, the rows are 5
            // and 7 and oldest_ver is 5.
            if (hasLast && ver <= last) continue;
            rows.append(r);
            if (oldest < 0 || ver < oldest) oldest = ver;
        }
        QJsonObject out{{str("list"), rows}};
        if (params.value(str("chain_aware")).toBool()) {
            // oldest_ver refers to the rows returned, not to all that are stored, and is left out
            // when there are none.
            out.insert(str("chain_ok"), true);
            if (oldest >= 0) out.insert(str("oldest_ver"), oldest);
        }
        return out;
    }
    if (action == QLatin1String("file_req_enc_revision_data")) {
        QJsonArray rows;
        // Ids without stored data are skipped, so the list can be shorter than the request.
        for (const auto& id : params.value(str("revision_ids")).toArray())
            if (m_revisionData.contains(id.toString())) rows.append(m_revisionData.value(id.toString()));
        return {{str("list"), rows}};
    }
    if (action == QLatin1String("file_req_enc_data_cancel")) return ok;
    if (action == QLatin1String("file_req_enc_data")) return {{str("status"), str("safe_auth_required")}};
    if (action == QLatin1String("app_update")) {
        // The name comes either directly in "name" or as an entry of raw, with "name_enc__" as its
        // index.
        m_apName = params.contains(str("name")) ? params.value(str("name")).toString()
                                                : raw.at(params.value(str("name_enc__")).toInt()).toString();
        return ok;
    }
    if (action == QLatin1String("app_req_account_key")) {
        // The key is handed out only once it is set to a string; until then the answer is a bare
        // ok.
        if (m_accountKey.isString()) return {{str("account_key_for_ap"), m_accountKey}};
        return ok;
    }
    if (action == QLatin1String("app_req_filekey")) {
        QJsonObject out{{str("status"), m_filekeyStatus}};
        // The key goes out only with the status "done"; any other status is reported alone.
        if (m_filekeyStatus == QLatin1String("done")) out.insert(str("data_filekey"), m_appFilekey);
        return out;
    }
    if (action == QLatin1String("app_get_data")) return m_appData;
    if (action == QLatin1String("app_set_data")) {
        const qint64 cur = m_appData.value(str("ver")).toInteger();
        // A write has to name the version it is based on, which stops a client from overwriting
        // data it has not seen. The client's ver has to be a JSON string, since toString gives an
        // empty one for a number. If 4 is stored, "4" is accepted and 5 is stored and returned.
        if (params.value(str("ver")).toString() != QString::number(cur))
            return {{str("_res"), str("err")}, {str("code"), str("file_ver_conflict")}};
        m_appData.insert(str("ver"), cur + 1);
        m_appData.insert(str("data_encrypted"), raw.at(params.value(str("data_enc__")).toInt()));
        return {{str("ver"), cur + 1}, {str("file_id"), m_appData.value(str("file_id"))}};
    }
    return {{str("_res"), str("err")}, {str("code"), str("unknown_action")}, {str("msg"), str("Unknown action")}};
}

// ---- control -----------------------------------------------------------------------------

QJsonObject PeerServer::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    // Branches add their results to this object; only an unknown command turns ok to false.
    QJsonObject out{{str("ok"), true}};
    if (name == QLatin1String("queue")) {
        // {"cmd":"queue","match":"file_list","times":1, ...answer}: the next matching
        // requests get this answer instead of the normal one.
        Rule r;
        r.match = cmd.value(str("match")).toString(str("*"));
        r.times = cmd.value(str("times")).toInt(1);
        // The whole command becomes the spec, so the answer's form and its delivery settings are
        // read from the same object later.
        r.spec = cmd;
        m_rules.append(r);
    } else if (name == QLatin1String("release_held")) {
        // {"cmd":"release_held"}: the answers kept back by "held" rules go out, oldest first.
        const QList<std::pair<QPointer<QTcpSocket>, Answer>> held = std::exchange(m_held, {});
        // m_held was emptied first, and deliver took the "held" mark off when it stored each
        // answer, so this time they are sent. Answers whose client has gone are counted too.
        for (const auto& [socket, answer] : held) deliver(socket, answer);
        out.insert(str("released"), int(held.size()));
    } else if (name == QLatin1String("drop_held")) {
        // {"cmd":"drop_held"}: the answers kept back are never sent; their connections close, as
        // when the client is gone or the network drops before the answer.
        const QList<std::pair<QPointer<QTcpSocket>, Answer>> held = std::exchange(m_held, {});
        for (const auto& [socket, answer] : held)
            if (socket) socket->abort();
        out.insert(str("dropped"), int(held.size()));
    } else if (name == QLatin1String("held_count")) {
        out.insert(str("held"), int(m_held.size()));
    } else if (name == QLatin1String("requests")) {
        out.insert(str("requests"), m_log);
    } else if (name == QLatin1String("reset")) {
        // Clears what steers and records a test run: rules, held answers, log and fixed clock,
        // plus whatever each role resets. Records, devices and app data stay.
        m_rules.clear();
        m_held.clear();
        m_log = QJsonArray();
        m_clockTs.reset();
        for (PeerRole* role : std::as_const(m_roles)) role->reset();
    } else if (name == QLatin1String("keys")) {
        // Only the public halves are given out, as base64.
        out.insert(str("enc_pk"), QString::fromLatin1(b64(m_box.pk)));
        out.insert(str("sign_pk"), QString::fromLatin1(b64(m_sign.pk)));
    } else if (name == QLatin1String("add_device")) {
        // Registers a device under an id of the caller's choice without a handshake; an existing
        // device with that id is replaced.
        m_devices[cmd.value(str("id")).toString()] =
            Device{QByteArray::fromBase64(cmd.value(str("enc_pk")).toString().toLatin1()),
                   QByteArray::fromBase64(cmd.value(str("sign_pk")).toString().toLatin1()), QString()};
    } else if (name == QLatin1String("forget_devices")) {
        // The next action from a device is then refused as an unknown id until it is registered
        // again.
        m_devices.clear();
    } else if (name == QLatin1String("set")) {
        // State of the stand-in: any subset of the keys below.
        if (cmd.contains(str("clock_ts"))) {
            // An explicit null goes back to the system clock, whereas leaving the key out changes
            // nothing.
            if (cmd.value(str("clock_ts")).isNull()) m_clockTs.reset();
            else m_clockTs = cmd.value(str("clock_ts")).toInteger();
        }
        if (cmd.contains(str("records"))) {
            m_records = cmd.value(str("records")).toArray();
            // The index holds positions in the old array, so it is dropped with it; upsertRecords
            // builds a new one when needed.
            m_recordIndex.reset();
        }
        if (cmd.contains(str("deleted"))) m_deleted = cmd.value(str("deleted")).toArray();
        if (cmd.contains(str("share_pending"))) m_sharePending = cmd.value(str("share_pending")).toArray();
        // Kept as a JSON value because it may be a string or a number; nextListVer reads both.
        if (cmd.contains(str("list_ver"))) m_listVer = cmd.value(str("list_ver"));
        if (cmd.contains(str("revisions"))) m_revisions = cmd.value(str("revisions")).toObject();
        if (cmd.contains(str("revision_data"))) m_revisionData = cmd.value(str("revision_data")).toObject();
        if (cmd.contains(str("account_key"))) m_accountKey = cmd.value(str("account_key"));
        if (cmd.contains(str("filekey_status"))) m_filekeyStatus = cmd.value(str("filekey_status")).toString();
        if (cmd.contains(str("app_filekey"))) m_appFilekey = cmd.value(str("app_filekey"));
        if (cmd.contains(str("app_data"))) m_appData = cmd.value(str("app_data")).toObject();
    } else if (name == QLatin1String("state")) {
        out.insert(str("ap_name"), m_apName);
        out.insert(str("app_data"), m_appData);
        QJsonArray ids;
        for (const auto& [id, d] : m_devices) ids.append(id);
        out.insert(str("devices"), ids);
    } else {
        // Roles are asked last, so a role cannot take over a built-in command name.
        for (PeerRole* role : std::as_const(m_roles))
            if (auto answer = role->control(cmd)) return *answer;
        out.insert(str("ok"), false);
        out.insert(str("error"), str("unknown command"));
    }
    return out;
}

// The part of the state that restore reads back. A key added here needs its counterpart there.
// Devices, keys, rules and the log are not included.
QJsonObject PeerServer::saved() const
{
    return {{str("records"), m_records},     {str("deleted"), m_deleted},
            {str("list_ver"), m_listVer},    {str("revisions"), m_revisions},
            {str("revision_data"), m_revisionData}, {str("app_data"), m_appData}};
}

// Replaces the state with what saved produced. A missing key empties its field, except "app_data",
// where the present value is kept.
void PeerServer::restore(const QJsonObject& state)
{
    m_records = state.value(str("records")).toArray();
    m_recordIndex.reset();
    m_deleted = state.value(str("deleted")).toArray();
    m_listVer = state.value(str("list_ver"));
    m_revisions = state.value(str("revisions")).toObject();
    m_revisionData = state.value(str("revision_data")).toObject();
    if (state.contains(str("app_data"))) m_appData = state.value(str("app_data")).toObject();
}

// Replaces rows with a known id in place and appends the others, so existing records keep their
// position. The index from id to position is built on first use, which spares a search through all
// records for each row.
void PeerServer::upsertRecords(const QJsonArray& rows)
{
    if (!m_recordIndex) {
        m_recordIndex.emplace();
        // A repeated id: the first row is the one a write replaces.
        for (qsizetype i = m_records.size() - 1; i >= 0; --i)
            m_recordIndex->insert(m_records.at(i).toObject().value(str("id")).toString(), i);
    }
    for (const QJsonValue& row : rows) {
        const QString id = row.toObject().value(str("id")).toString();
        const auto at = m_recordIndex->constFind(id);
        if (at != m_recordIndex->constEnd()) {
            m_records.replace(*at, row);
        } else {
            // The size before the append is the position the new row will take: with 3 records it
            // gets 3. A later row with the same id in this batch then finds and replaces it.
            m_recordIndex->insert(id, m_records.size());
            m_records.append(row);
        }
    }
}

// Takes the records out and notes their ids as deleted, once each, including ids that had no
// record.
void PeerServer::removeRecords(const QStringList& ids)
{
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (!ids.contains(m_records.at(i).toObject().value(str("id")).toString())) continue;
        // The next row moves into the freed place, so the index steps back to look at it too.
        m_records.removeAt(i--);
        // Rows after the removed one have shifted, so the stored positions no longer hold.
        m_recordIndex.reset();
    }
    for (const QString& id : ids)
        if (!m_deleted.contains(QJsonValue(id))) m_deleted.append(id);
}

// Advances the list version and stores it as a string: 41 or "41" becomes "42", while a text such
// as "abc" becomes "abc.1".
QString PeerServer::nextListVer()
{
    const QString now = m_listVer.isString() ? m_listVer.toString() : QString::number(m_listVer.toInteger());
    bool ok = false;
    const qint64 n = now.toLongLong(&ok);
    const QString next = ok ? QString::number(n + 1) : now + QStringLiteral(".1");
    m_listVer = next;
    return next;
}

// ---- delivery ----------------------------------------------------------------------------

static QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // The status line needs some text here; a status not listed, such as 304, gets this one.
    default: return "Status";
    }
}

// Decides when an answer leaves, then writes the head and hands the body to writeBody. It is
// entered again for held and delayed answers, so each waiting step removes its own mark first. An
// answer with both waits for its release and then for the delay.
void PeerServer::deliver(QPointer<QTcpSocket> socket, Answer a)
{
    const QJsonObject& spec = a.spec;
    if (spec.value(str("hold")).toBool()) return;  // never answers; the client gives up
    if (spec.value(str("held")).toBool()) {
        // Without this, release_held would only put the answer back into m_held.
        a.spec.remove(str("held"));
        m_held.append({socket, a});
        return;
    }
    const int delayMs = spec.value(str("delay_ms")).toInt(0);
    if (delayMs > 0) {
        // Without this, the timer's call would start the same delay again. The value was already
        // copied to delayMs.
        a.spec.remove(str("delay_ms"));
        // With this object as the timer's context, the call is dropped if the server is destroyed
        // first.
        QTimer::singleShot(delayMs, this, [this, socket, a]() { deliver(socket, a); });
        return;
    }
    // The client may have gone while the answer waited.
    if (!socket) return;
    // Status 204 and 304 carry no body; everything else announces its length unless chunked.
    const bool chunked = spec.value(str("chunked")).toBool();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
    head += "Content-Type: " + a.contentType + "\r\n";
    head += "Connection: close\r\n";
    // A chunked body marks its own end, so it gets no length. Otherwise "announce" can state
    // another length than the real one: 100 for a body of 10 bytes makes the client see the
    // connection end early.
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (a.status != 204 && a.status != 304)
        head += "Content-Length: " + QByteArray::number(spec.contains(str("announce"))
                                                            ? spec.value(str("announce")).toInteger()
                                                            : qint64(a.body.size()))
                + "\r\n";
    // Extra headers, from a rule or from a role's GET reply, are added after the standard ones and
    // do not replace them.
    const QJsonObject headers = spec.value(str("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        head += it.key().toUtf8() + ": " + it.value().toString().toUtf8() + "\r\n";
    head += "\r\n";
    socket->write(head);
    if (a.status == 204 || a.status == 304) a.body.clear();
    writeBody(socket, a.body, chunked, spec.value(str("chunk_size")).toInt(0), spec.value(str("chunk_delay_ms")).toInt(0));
}

// Sends one piece and schedules itself for the rest. Ten bytes with a chunkSize of 4 go out as 4,
// 4 and 2; a size of 0 sends everything at once. Pieces are also used without chunked encoding, to
// make a plain body arrive slowly.
void PeerServer::writeBody(QPointer<QTcpSocket> socket, QByteArray rest, bool chunked, int chunkSize, int delayMs)
{
    if (!socket) return;
    const int n = chunkSize > 0 ? std::min<int>(chunkSize, rest.size()) : rest.size();
    const QByteArray piece = rest.left(n);
    rest.remove(0, n);
    // An empty piece is not written, since in chunked encoding a chunk of length zero ends the
    // body.
    if (!piece.isEmpty()) {
        // Chunk lengths are hexadecimal: 26 bytes are announced as "1a".
        if (chunked) socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else socket->write(piece);
    }
    // Ends a chunked body with the zero chunk. disconnectFromHost closes the connection only after
    // pending bytes are written, unlike the abort used by drop_held.
    if (rest.isEmpty()) {
        if (chunked) socket->write("0\r\n\r\n");
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    // Even without a delay the next piece waits for the event loop, so the socket can work in
    // between and a lost client is noticed by the null check above.
    QTimer::singleShot(std::max(delayMs, 0), this,
                       [this, socket, rest, chunked, chunkSize, delayMs]() { writeBody(socket, rest, chunked, chunkSize, delayMs); });
}

#include "moc_PeerServer.cpp"
