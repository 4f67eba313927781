#include "PeerSafe.h"

#include <sodium.h>

using namespace peer;

static QString str(const char* s)
{
    return QString::fromLatin1(s);
}

PeerSafe::PeerSafe(PeerHost host) : m_host(std::move(host)), m_keys(BoxKeys::generate()), m_accountKey(32, '\0')
{
    randombytes_buf(m_accountKey.data(), std::size_t(m_accountKey.size()));
}

std::optional<QByteArray> PeerSafe::deviceEncPk() const
{
    if (m_device.isEmpty() || !m_host.deviceEncPk) return std::nullopt;
    return m_host.deviceEncPk(m_device);
}

std::optional<QByteArray> PeerSafe::fileKeyRecord(const QByteArray& fileKey, const BoxKeys& sender,
                                                  bool nameSender) const
{
    const auto devicePk = deviceEncPk();
    if (!devicePk) return std::nullopt;
    auto [boxed, nonce] = box(fileKey, *devicePk, sender.sk);
    QByteArray dataNonce(24, '\0');
    randombytes_buf(dataNonce.data(), std::size_t(dataNonce.size()));
    QJsonObject rec{{str("encFileKey"), str("b64:") + QString::fromLatin1(b64(boxed))},
                    {str("nonceForKey"), str("b64:") + QString::fromLatin1(b64(nonce))},
                    {str("nonceForData"), str("b64:") + QString::fromLatin1(b64(dataNonce))}};
    if (nameSender) rec.insert(str("apEncPk"), str("b64:") + QString::fromLatin1(b64(sender.pk)));
    return packJson(rec);
}

std::optional<QJsonObject> PeerSafe::answer(const QString& action, const QJsonObject&, const QJsonArray&,
                                            const QString& deviceId)
{
    if (deviceId != m_device) return std::nullopt;
    if (action == QLatin1String("app_req_account_key")) {
        const auto pk = deviceEncPk();
        if (!pk) return std::nullopt;
        auto [boxed, nonce] = box(m_accountKey, *pk, m_keys.sk);
        return QJsonObject{{str("account_key_for_ap"), str("b64:") + QString::fromLatin1(b64(nonce + boxed))}};
    }
    return std::nullopt;
}

std::optional<QJsonObject> PeerSafe::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    if (name == QLatin1String("safe_pair")) {
        m_device = cmd.value(str("device")).toString();
        const auto pk = deviceEncPk();
        if (!pk) return QJsonObject{{str("ok"), false}, {str("error"), str("unknown device")}};
        auto [boxed, nonce] = box(m_accountKey, *pk, m_keys.sk);
        return QJsonObject{{str("ok"), true},
                           {str("safe_id"), m_safeId},
                           {str("safe_enc_pk"), QString::fromLatin1(b64(m_keys.pk))},
                           {str("account_key_box"), QString::fromLatin1(b64(nonce + boxed))}};
    }
    if (name == QLatin1String("safe_state")) {
        return QJsonObject{{str("ok"), true},
                           {str("safe_id"), m_safeId},
                           {str("device"), m_device},
                           {str("safe_enc_pk"), QString::fromLatin1(b64(m_keys.pk))}};
    }
    return std::nullopt;
}
