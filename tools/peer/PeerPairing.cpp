/*
 * Turns a waiting client into a paired device and keeps the identity that pairing rests on. Both
 * ways in, a channel opened under a temporary id and the control command, end in approve(), which
 * fetches the client's keys from the server, registers them under a new token, saves, and then
 * pushes the result to the temporary channel. The state is loaded before construction and handed
 * in; the constructor registers its devices with the server again. The server and the channel
 * object are held by reference and must outlive this object's use of them.
 */
#include "PeerPairing.h"
#include "PeerText.h"

#include "PeerServer.h"
#include "PeerWs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>

#include <sodium.h>

#include <algorithm>

using namespace peer;

namespace {

QString b64text(const QByteArray& b)
{
    return QString::fromLatin1(b.toBase64());
}

// A missing or non-string value gives an empty array, which the size checks in loadOrCreate() then
// reject.
QByteArray unb64(const QJsonValue& v)
{
    return QByteArray::fromBase64(v.toString().toLatin1());
}

}  // namespace

// A file that is absent, unreadable or not valid JSON ends in the same place as an incomplete one:
// a new identity with no devices, numbering from 1.
PeerPairing::State PeerPairing::loadOrCreate(const QString& stateFile)
{
    if (!stateFile.isEmpty()) {
        QFile f(stateFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            State s;
            s.serverBox = {unb64(o.value(str("server_box_pk"))), unb64(o.value(str("server_box_sk")))};
            s.serverSign = {unb64(o.value(str("server_sign_pk"))), unb64(o.value(str("server_sign_sk")))};
            s.safe.user = {unb64(o.value(str("safe_user_pk"))), unb64(o.value(str("safe_user_sk")))};
            s.safe.accountKey = unb64(o.value(str("account_key")));
            s.safe.safeId = o.value(str("safe_id")).toInteger();
            s.safe.nickname = o.value(str("nickname")).toString();
            s.nextAppId = o.value(str("next_app_id")).toInteger(1);
            s.devices = o.value(str("devices")).toObject();
            // All or nothing: one key of the wrong size drops everything loaded, devices included,
            // so old and new keys never mix. The signing secret is 64 bytes because libsodium
            // stores the public key within it. A missing "safe_id" reads as 0 and fails here,
            // while a missing "next_app_id" has already become 1.
            const bool complete = s.serverBox.pk.size() == 32 && s.serverBox.sk.size() == 32
                                  && s.serverSign.pk.size() == 32 && s.serverSign.sk.size() == 64
                                  && s.safe.user.pk.size() == 32 && s.safe.user.sk.size() == 32
                                  && s.safe.accountKey.size() == 32 && s.safe.safeId > 0;
            if (complete) return s;
        }
    }
    State s;
    s.serverBox = BoxKeys::generate();
    s.serverSign = SignKeys::generate();
    s.safe.user = BoxKeys::generate();
    s.safe.accountKey = randomBytes(32);
    // Only the keys are random; a new identity has this same id and nickname each time.
    s.safe.safeId = 4242;
    s.safe.nickname = str("Demo");
    return s;
}

PeerPairing::PeerPairing(State state, PeerServer& server, PeerWs& ws, bool autoApprove, QString stateFile,
                         QObject* parent)
    : QObject(parent), m_state(std::move(state)), m_server(server), m_ws(ws), m_autoApprove(autoApprove),
      m_stateFile(std::move(stateFile))
{
    // Access Points paired in an earlier run can open their channel again.
    for (auto it = m_state.devices.begin(); it != m_state.devices.end(); ++it) {
        const QJsonObject d = it.value().toObject();
        m_server.control({{str("cmd"), str("add_device")}, {str("id"), it.key()},
                          {str("enc_pk"), d.value(str("enc_pk"))}, {str("sign_pk"), d.value(str("sign_pk"))}});
    }
    m_ws.setOnOpen([this](const QString& token) {
        // A paired client that opens its channel as "app.3" is left alone here, so reconnecting
        // does not pair it again.
        if (!m_autoApprove || !token.startsWith(QLatin1String("tmp."))) return;
        // A moment later, as a person scanning the code would.
        QTimer::singleShot(300, this, [this, token] { approve(token); });
    });
    // Saves at once, so that newly made keys survive a restart even if no client has paired yet.
    save();
}

QJsonObject PeerPairing::authResult(qint64 appId, const QByteArray& devicePk) const
{
    // The Account Key boxed from the Safe user to the client: nonce followed by the box.
    auto [akBox, nonce] = box(m_state.safe.accountKey, devicePk, m_state.safe.user.sk);
    // The boxed key is 24 bytes of nonce, 16 of authentication tag and 32 of key, 72 in all before
    // base64. The client opens it with "user_enc_pk", the public half of the key that boxed it.
    // "app_id" goes out as text, "safe_id" as a number.
    return {
        {str("status"), str("done")},
        {str("app_id"), QString::number(appId)},
        {str("user_nickname"), m_state.safe.nickname},
        {str("user_enc_pk"), str("b64:") + b64text(m_state.safe.user.pk)},
        {str("capabilities"), QJsonArray{str("sso"), str("app_data"), str("ap")}},
        {str("ap_access"), QJsonObject{{str("full_access"), true}, {str("scopes"), QJsonArray()}}},
        {str("account_key_for_ap"), str("b64:") + b64text(nonce + akBox)},
        {str("safe_id"), m_state.safe.safeId},
    };
}

std::optional<QString> PeerPairing::approve(const QString& tmpToken)
{
    const auto keys = m_server.deviceKeys(tmpToken);
    // Leaves before a number is taken, so a scan of an unknown id uses none up.
    if (!keys) return std::nullopt;
    // With nextAppId at 3 this client becomes "app.3" and 4 is what gets saved, so a number is not
    // given out again after a restart.
    const qint64 appId = m_state.nextAppId++;
    const QString appToken = str("app.") + QString::number(appId);
    const QJsonObject device{{str("enc_pk"), b64text(keys->first)}, {str("sign_pk"), b64text(keys->second)}};
    // Registration, saving and the callback all come before the push, so the server already knows
    // the new token when the client learns of it.
    m_server.control({{str("cmd"), str("add_device")}, {str("id"), appToken},
                      {str("enc_pk"), device.value(str("enc_pk"))}, {str("sign_pk"), device.value(str("sign_pk"))}});
    m_state.devices.insert(appToken, device);
    save();
    if (m_onPaired) m_onPaired(appToken);
    // The push goes to the temporary id, since that is the channel the client has open at this
    // point.
    m_ws.control({{str("cmd"), str("push")}, {str("id"), tmpToken}, {str("action"), str("app_auth_result")},
                  {str("body"), authResult(appId, keys->first)}});
    return appToken;
}

QStringList PeerPairing::pairedDevices() const
{
    // Tokens are "app.<n>", numbered in the order they were paired.
    QList<std::pair<qint64, QString>> numbered;
    for (auto it = m_state.devices.begin(); it != m_state.devices.end(); ++it)
        if (it.key().startsWith(str("app."))) numbered.append({it.key().mid(4).toLongLong(), it.key()});
    // QJsonObject iterates by key text, which puts "app.10" before "app.2"; sorting on the number
    // restores the pairing order.
    std::sort(numbered.begin(), numbered.end());
    QStringList out;
    for (const auto& [n, token] : std::as_const(numbered)) out << token;
    return out;
}

std::optional<QJsonObject> PeerPairing::control(const QJsonObject& cmd)
{
    if (cmd.value(str("cmd")).toString() != QLatin1String("pairing_scan")) return std::nullopt;
    const auto device = approve(cmd.value(str("tmp")).toString());
    if (!device) return QJsonObject{{str("ok"), false}, {str("error"), str("no client waits under that id")}};
    return QJsonObject{{str("ok"), true}, {str("device"), *device}};
}

void PeerPairing::save() const
{
    // Without a path the state lives in memory only.
    if (m_stateFile.isEmpty()) return;
    QDir().mkpath(QFileInfo(m_stateFile).absolutePath());
    const QJsonObject o{
        {str("server_box_pk"), b64text(m_state.serverBox.pk)},
        {str("server_box_sk"), b64text(m_state.serverBox.sk)},
        {str("server_sign_pk"), b64text(m_state.serverSign.pk)},
        {str("server_sign_sk"), b64text(m_state.serverSign.sk)},
        {str("safe_user_pk"), b64text(m_state.safe.user.pk)},
        {str("safe_user_sk"), b64text(m_state.safe.user.sk)},
        {str("account_key"), b64text(m_state.safe.accountKey)},
        {str("safe_id"), m_state.safe.safeId},
        {str("nickname"), m_state.safe.nickname},
        {str("next_app_id"), m_state.nextAppId},
        {str("devices"), m_state.devices},
    };
    // QSaveFile writes to a temporary file and replaces the old one in commit(), so a write that
    // breaks off leaves the earlier state in place.
    QSaveFile f(m_stateFile);
    if (!f.open(QIODevice::WriteOnly)) return;
    // The file holds secret keys as plain base64, so access is narrowed to the owner before any
    // content is written.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(o).toJson());
    f.commit();
}

#include "moc_PeerPairing.cpp"
