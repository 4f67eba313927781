/*
 * Plays the key-holding side of release requests: a paired device asks, and depending on the mode
 * the answer comes in the first reply or after a decision. A request enters through answer and
 * releaseReply and may wait in m_held until decide approves or denies it. The result is pushed, or
 * left in m_ready for the device's next request when no socket took it. Item keys and bodies come
 * from the lookup given to setItemLookup, and rows in a push pass through the view given to
 * setRowView. A device has to be paired first, since answer ignores the others.
 */
#include "PeerSafe.h"

#include <QTimer>

#include <sodium.h>
#include "PeerText.h"

using namespace peer;

namespace {

// An "app" request ignores the id, as there is one AppData key per device. The "file:" prefix
// keeps an item whose id is "app" apart from it.
QString readyKey(const QString& device, const QString& kind, const QString& id)
{
    return device + u'\n' + (kind == QLatin1String("app") ? str("app") : str("file:") + id);
}

// Anything but an array gives an empty list, which decide takes as no restriction when it picks
// held requests.
QStringList idsOf(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& e : v.toArray()) out << e.toString();
    return out;
}

}  // namespace

PeerSafe::PeerSafe(PeerHost host) : m_host(std::move(host)), m_keys(BoxKeys::generate()), m_accountKey(randomBytes(32)) {}

// Devices have to pair again afterwards, but the identity and the AppData keys stay, so a device
// gets its old AppData key back. An automatic approval still waiting on its timer finds nothing to
// decide unless the same request has been held again.
void PeerSafe::reset()
{
    m_devices.clear();
    m_mode = m_defaultMode;
    m_deliver = str("push");
    m_raw = false;
    m_held.clear();
    m_ready.clear();
}

// Adopt the identity before records are built: PeerRecords::rowFor recognises the Safe's boxes by
// the current public key, so rows boxed under the former keys are no longer boxed again for other
// devices.
void PeerSafe::adoptIdentity(const BoxKeys& keys, const QByteArray& accountKey, const QString& safeId)
{
    m_keys = keys;
    m_accountKey = accountKey;
    m_safeId = safeId;
}

bool PeerSafe::pair(const QString& deviceId)
{
    // Only a device the server knows; paired again, it becomes the device paired last.
    if (!deviceEncPk(deviceId)) return false;
    // Removing first keeps each id in the list once and moves it to the end: with A and B paired,
    // pairing A again gives B, A, and device() answers A.
    m_devices.removeAll(deviceId);
    m_devices.append(deviceId);
    // Made now so that saved() holds a key for the device even if it never asks for one.
    appFileKey(deviceId);
    return true;
}

QByteArray PeerSafe::appFileKey(const QString& deviceId)
{
    // A new entry starts out empty, so the size test both fills it on first use and replaces a key
    // of the wrong length.
    QByteArray& key = m_appFileKeys[deviceId];
    if (key.size() != 32) key = randomBytes(32);
    return key;
}

std::optional<QByteArray> PeerSafe::deviceEncPk(const QString& deviceId) const
{
    if (deviceId.isEmpty() || !m_host.deviceEncPk) return std::nullopt;
    return m_host.deviceEncPk(deviceId);
}

std::optional<QByteArray> PeerSafe::fileKeyRecord(const QByteArray& fileKey, const BoxKeys& sender, bool nameSender,
                                                  const QString& deviceId) const
{
    // With no id given and nothing paired, device() is empty and deviceEncPk answers nothing, so
    // no record is made.
    const auto devicePk = deviceEncPk(deviceId.isEmpty() ? device() : deviceId);
    if (!devicePk) return std::nullopt;
    return keyRecord(fileKey, *devicePk, sender, nameSender);
}

QJsonArray PeerSafe::rowsFor(const QJsonArray& rows, const QString& deviceId) const
{
    if (!m_rowView || !isPaired(deviceId)) return rows;
    QJsonArray out;
    // Order and count stay as they were; entries that are not objects pass through untouched.
    for (const QJsonValue& v : rows) out.append(v.isObject() ? QJsonValue(m_rowView(v.toObject(), deviceId)) : v);
    return out;
}

int PeerSafe::pushToDevices(const QString& action, const QJsonObject& body, const QString& except) const
{
    if (!m_host.push) return 0;
    int sent = 0;
    for (const QString& d : m_devices) {
        if (d == except) continue;
        // Each device gets its own copy, because the file-key boxes in "list" differ from one
        // device to the next.
        QJsonObject own = body;
        if (body.contains(str("list"))) own.insert(str("list"), rowsFor(body.value(str("list")).toArray(), d));
        // Sockets are added up, not devices: one device with two open sockets and one with none
        // give 2.
        sent += m_host.push(d, action, own, {});
    }
    return sent;
}

QByteArray PeerSafe::keyRecord(const QByteArray& fileKey, const QByteArray& devicePk, const BoxKeys& sender,
                               bool nameSender)
{
    auto [boxed, nonce] = box(fileKey, devicePk, sender.sk);
    // "nonceForKey" is the nonce the box was made with, so the two must stay together.
    // "nonceForData" is random and plays no part in the box.
    QJsonObject rec{{str("encFileKey"), bytesJson(boxed)},
                    {str("nonceForKey"), bytesJson(nonce)},
                    {str("nonceForData"), bytesJson(randomBytes(24))}};
    // A receiver needs the sender's public key to open the box. Without the name here it must know
    // that key already, and rowFor cannot match the sender.
    if (nameSender) rec.insert(str("apEncPk"), bytesJson(sender.pk));
    return packJson(rec);
}

void PeerSafe::putBytes(QJsonObject& map, const QString& key, const QByteArray& bytes, QJsonArray& raw) const
{
    if (m_raw) {
        // The index is taken before the append, so it points at the blob added next. Two items
        // released with their keys get "data_enc__" 0 and "data_filekey__" 1, then 2 and 3, which
        // holds only while all fields of an answer share one `raw`.
        map.insert(key + str("__"), raw.size());
        raw.append(bytesJson(bytes));
    } else {
        map.insert(key, bytesJson(bytes));
    }
}

// Keys and bodies are looked up here, at the moment of approval, so an answer left for polling
// carries the item as it was when decided.
PeerSafe::Answer PeerSafe::approved(const Request& r)
{
    Answer a;
    if (r.kind == QLatin1String("app")) {
        a.body.insert(str("status"), str("done"));
        if (auto rec = fileKeyRecord(appFileKey(r.device), m_keys, true, r.device)) putBytes(a.body, str("data_filekey"), *rec, a.raw);
        return a;
    }
    QJsonArray list;
    for (const QString& id : r.ids) {
        const auto item = m_items ? m_items(id) : std::nullopt;
        // Unknown ids are skipped without an error: the status is still "done" and the list is
        // just shorter, or empty.
        if (!item) continue;
        QJsonObject entry{{str("id"), id}, {str("ver"), item->ver}, {str("ts_m"), item->tsM}};
        putBytes(entry, str("data_enc"), secretbox(packJson(item->body), item->fileKey), a.raw);
        if (!r.hasFilekey) {
            if (auto rec = fileKeyRecord(item->fileKey, m_keys, true, r.device)) putBytes(entry, str("data_filekey"), *rec, a.raw);
        }
        list.append(entry);
    }
    a.body = QJsonObject{{str("status"), str("done")}, {str("list"), list}};
    return a;
}

PeerSafe::Answer PeerSafe::denied(const Request& r)
{
    if (r.kind == QLatin1String("app")) return {QJsonObject{{str("status"), str("denied")}}, {}};
    return {QJsonObject{{str("status"), str("denied")}, {str("list"), QJsonArray()}}, {}};
}

std::optional<QJsonObject> PeerSafe::takeReady(const Request& r)
{
    // An app request has no ids, so a single empty one stands in to make the loop run once;
    // readyKey ignores it.
    const QStringList ids = r.kind == QLatin1String("app") ? QStringList{QString()} : r.ids;
    for (const QString& id : ids) {
        auto it = m_ready.find(readyKey(r.device, r.kind, id));
        if (it == m_ready.end()) continue;
        // Copied out before the removals below, which invalidate the iterator.
        Answer a = it.value();
        // decide stores one answer under each id of its request, so the copies under the ids asked
        // for now go together. After an answer for a and b, a request for a alone receives both
        // entries and leaves the copy under b.
        for (const QString& other : ids) m_ready.remove(readyKey(r.device, r.kind, other));
        QJsonObject body = a.body;
        if (!a.raw.isEmpty()) body.insert(str("raw"), a.raw);  // replies carry their blobs inside
        return body;
    }
    return std::nullopt;
}

QJsonObject PeerSafe::releaseReply(Request r)
{
    // Comes before the mode checks: an answer already decided is handed out even if the mode has
    // since become "deny".
    if (auto ready = takeReady(r)) return *ready;
    if (m_mode == QLatin1String("deny")) return denied(r).body;
    // A client that already holds the file key only re-reads the sealed body: the server answers
    // at once without asking the Safe (the auto-approving Safe would approve it anyway).
    if (m_mode == QLatin1String("reply") || (m_mode == QLatin1String("auto") && r.kind == QLatin1String("file") && r.hasFilekey)) {
        Answer a = approved(r);
        if (!a.raw.isEmpty()) a.body.insert(str("raw"), a.raw);
        return a.body;
    }
    bool held = false;
    // A device that asks again while waiting must not pile up requests. Device, kind and ids in
    // the same order make a repeat; hasFilekey is not compared, so the first request's value
    // stays.
    for (const Request& h : std::as_const(m_held)) held = held || (h.device == r.device && h.kind == r.kind && h.ids == r.ids);
    if (!held) m_held.append(r);
    if (m_mode == QLatin1String("auto")) {
        // Names the kind, device and ids so that decide picks this request out of m_held. No
        // "deliver" is given, so the setting in force when decide runs applies. In the other modes
        // that get this far, "manual" and "silent", the request just stays held.
        const QJsonObject allow{{str("decision"), str("approve")}, {str("kind"), r.kind}, {str("device"), r.device},
                                {str("ids"), QJsonArray::fromStringList(r.ids)}};
        // A push waits a moment, so that the device has the reply before the approval; an answer
        // left for polling is ready for the next request at once.
        if (m_deliver == QLatin1String("poll")) decide(allow, false);
        else QTimer::singleShot(100, [this, allow] { decide(allow, false); });
    }
    return QJsonObject{{str("status"), str("safe_auth_required")}};
}

std::optional<QJsonObject> PeerSafe::answer(const QString& action, const QJsonObject& params, const QJsonArray&,
                                            const QString& deviceId)
{
    // Nothing is returned for an unpaired device, which leaves the action to the next role.
    if (!isPaired(deviceId)) return std::nullopt;
    if (action == QLatin1String("app_req_account_key")) {
        const auto pk = deviceEncPk(deviceId);
        if (!pk) return std::nullopt;
        auto [boxed, nonce] = box(m_accountKey, *pk, m_keys.sk);
        // The nonce goes in front of the box, the same layout as "account_key_box" in safe_pair.
        // The release mode is not consulted for the Account Key.
        return QJsonObject{{str("account_key_for_ap"), bytesJson(nonce + boxed)}};
    }
    if (action == QLatin1String("file_req_enc_data"))
        return releaseReply(
            Request{deviceId, str("file"), idsOf(params.value(str("ids"))), params.value(str("has_filekey")).toBool()});
    if (action == QLatin1String("app_req_filekey")) return releaseReply(Request{deviceId, str("app"), {}, false});
    return std::nullopt;
}

QJsonObject PeerSafe::decide(const QJsonObject& cmd, bool unheld)
{
    // Any decision other than "approve", a missing one included, denies.
    const bool approve = cmd.value(str("decision")).toString() == QLatin1String("approve");
    const QString deliver = cmd.value(str("deliver")).toString(m_deliver);
    const QString kind = cmd.value(str("kind")).toString();
    const QStringList ids = idsOf(cmd.value(str("ids")));
    const QString named = cmd.value(str("device")).toString();
    QList<Request> chosen;
    if (unheld) {
        // The gaps are filled with the device paired last and the kind "file". As hasFilekey is
        // false, an approval includes the file keys.
        chosen.append(Request{named.isEmpty() ? device() : named, kind.isEmpty() ? str("file") : kind, ids, false});
    } else {
        for (qsizetype i = 0; i < m_held.size(); ++i) {
            const Request& h = m_held[i];
            // One shared id is enough, and the request is then answered whole: held a and b with
            // "ids":["a"] releases both. App requests hold no ids, so a command that lists ids
            // never picks them.
            const bool idsMatch = ids.isEmpty() || std::any_of(h.ids.begin(), h.ids.end(), [&](const QString& id) { return ids.contains(id); });
            if ((!kind.isEmpty() && h.kind != kind) || (!named.isEmpty() && h.device != named) || !idsMatch) continue;
            // Taking an element shifts the rest down, so the index steps back to avoid skipping
            // one: after index 1 is taken, the former 2 is looked at as 1.
            chosen.append(m_held.takeAt(i--));
        }
    }
    int pushed = 0;
    for (const Request& r : std::as_const(chosen)) {
        const Answer a = approve ? approved(r) : denied(r);
        const QString action = r.kind == QLatin1String("app") ? str("app_filekey_result") : str("file_req_enc_data");
        int sent = 0;
        if (deliver == QLatin1String("push") && m_host.push) sent = m_host.push(r.device, action, a.body, a.raw);
        // Counts requests that reached a socket, not the sockets: a push reaching three adds 1.
        pushed += sent > 0 ? 1 : 0;
        if (sent == 0) {
            const QStringList keys = r.kind == QLatin1String("app") ? QStringList{QString()} : r.ids;
            // Reached with "poll" as well as after a push that found no socket. The answer is
            // stored under each id, so a later request for any one of them finds it, and it
            // replaces an older answer there.
            for (const QString& id : keys) m_ready.insert(readyKey(r.device, r.kind, id), a);
        }
    }
    return QJsonObject{{str("ok"), true}, {str("resolved"), int(chosen.size())}, {str("pushed"), pushed}};
}

std::optional<QJsonObject> PeerSafe::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    if (name == QLatin1String("safe_pair")) {
        const QString named = cmd.value(str("device")).toString();
        if (!pair(named)) return QJsonObject{{str("ok"), false}, {str("error"), str("unknown device")}};
        // The key can be dereferenced because pair has just succeeded, which needs the same lookup
        // to give one.
        auto [boxed, nonce] = box(m_accountKey, *deviceEncPk(named), m_keys.sk);
        return QJsonObject{{str("ok"), true},
                           {str("safe_id"), m_safeId},
                           {str("safe_enc_pk"), QString::fromLatin1(b64(m_keys.pk))},
                           {str("account_key_box"), QString::fromLatin1(b64(nonce + boxed))}};
    }
    if (name == QLatin1String("safe_state")) {
        QJsonArray held;
        for (const Request& r : std::as_const(m_held))
            held.append(QJsonObject{{str("device"), r.device}, {str("kind"), r.kind}, {str("ids"), QJsonArray::fromStringList(r.ids)}});
        return QJsonObject{{str("ok"), true},
                           {str("safe_id"), m_safeId},
                           {str("device"), device()},
                           {str("devices"), QJsonArray::fromStringList(m_devices)},
                           {str("mode"), m_mode},
                           {str("pending"), held},
                           {str("safe_enc_pk"), QString::fromLatin1(b64(m_keys.pk))}};
    }
    // Only the settings named in the command change, and held requests and ready answers stay. The
    // default mode is not touched, so reset undoes the change.
    if (name == QLatin1String("safe_mode")) {
        if (cmd.contains(str("mode"))) m_mode = cmd.value(str("mode")).toString();
        if (cmd.contains(str("deliver"))) m_deliver = cmd.value(str("deliver")).toString();
        if (cmd.contains(str("raw"))) m_raw = cmd.value(str("raw")).toBool();
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("safe_release")) return decide(cmd, false);
    if (name == QLatin1String("safe_answer")) return decide(cmd, true);
    return std::nullopt;
}

QJsonObject PeerSafe::saved() const
{
    // The AppData file keys: the unlock key each device stored under its own must open after a
    // restart.
    QJsonObject keys;
    for (auto it = m_appFileKeys.cbegin(); it != m_appFileKeys.cend(); ++it) keys.insert(it.key(), bytesJson(it.value()));
    return {{str("app_file_keys"), keys}};
}

// Keys are merged over those already held, and one that is unreadable or not 32 bytes long is
// skipped. The single "app_file_key" form has no device name, so it takes effect only if a device
// is paired before this runs.
void PeerSafe::restore(const QJsonObject& state)
{
    const QJsonObject keys = state.value(str("app_file_keys")).toObject();
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (const auto key = jsonBytes(it.value()); key && key->size() == 32) m_appFileKeys.insert(it.key(), *key);
    // Kept by a stand-in that paired one device only: that device's key.
    if (const auto key = jsonBytes(state.value(str("app_file_key"))); key && key->size() == 32 && !device().isEmpty())
        m_appFileKeys.insert(device(), *key);
}
