#include "PeerShares.h"
#include "PeerText.h"

using namespace peer;

namespace {

QJsonObject userNotFound()
{
    return {{str("_res"), str("err")}, {str("code"), str("user_not_found")}};
}

}  // namespace

void PeerShares::reset()
{
    m_users.clear();
    m_pending.clear();
    m_sent = m_accepted = m_rejected = m_lookups = QJsonArray();
}

std::optional<QJsonObject> PeerShares::answer(const QString& action, const QJsonObject& params, const QJsonArray&,
                                              const QString&)
{
    if (action == QLatin1String("share_accept")) {
        QJsonArray accepted;
        for (const QJsonValue& id : params.value(str("ids")).toArray()) {
            if (!m_pending.remove(id.toString())) continue;
            accepted.append(id);
            m_accepted.append(id);
        }
        return QJsonObject{{str("accepted"), accepted}};
    }
    if (action == QLatin1String("share_reject")) {
        for (const QJsonValue& id : params.value(str("ids")).toArray()) {
            m_pending.remove(id.toString());
            m_rejected.append(QJsonObject{{str("id"), id}, {str("block"), params.value(str("block"))}});
        }
        return QJsonObject{{str("_res"), str("ok")}};
    }
    if (action == QLatin1String("share_send")) {
        const QString recipient = params.value(str("recipient_id")).toString();
        if (!m_users.contains(recipient)) return userNotFound();
        const QJsonArray files = params.value(str("files")).toArray();
        for (const QJsonValue& f : files) {
            QJsonObject sent = f.toObject();
            sent.insert(str("recipient_id"), recipient);
            m_sent.append(sent);
        }
        return QJsonObject{{str("count"), files.size()}};
    }
    return std::nullopt;
}

std::optional<PeerHttpReply> PeerShares::endpoint(const QString& path, const QByteArray& body)
{
    if (path != QLatin1String("/user_get_pk")) return std::nullopt;
    PeerHttpReply reply;
    auto request = unpackOne(body);
    const auto safeId = request ? textOf(mapGet(request->get(), "safe_id")) : std::nullopt;
    if (!safeId) {
        reply.body = packJson(QJsonObject{{str("_res"), str("err")}, {str("code"), str("bad_request")}});
        return reply;
    }
    m_lookups.append(*safeId);
    const auto it = m_users.constFind(*safeId);
    reply.body = packJson(it == m_users.cend() ? userNotFound()
                                               : QJsonObject{{str("nick"), it->nick}, {str("enc_pk"), it->encPk}});
    return reply;
}

std::optional<QJsonObject> PeerShares::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    if (name == QLatin1String("users_put")) {
        for (const QJsonValue& v : cmd.value(str("users")).toArray()) {
            const QJsonObject u = v.toObject();
            m_users.insert(u.value(str("safe_id")).toString(),
                           User{u.value(str("nick")).toString(), u.value(str("enc_pk")).toString()});
        }
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("shares_pending")) {
        for (const QJsonValue& id : cmd.value(str("ids")).toArray()) m_pending.insert(id.toString());
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("shares_state")) {
        return QJsonObject{{str("ok"), true},
                           {str("sent"), m_sent},
                           {str("accepted"), m_accepted},
                           {str("rejected"), m_rejected},
                           {str("lookups"), m_lookups}};
    }
    return std::nullopt;
}
