#include "PeerAppData.h"

#include "PeerSafe.h"
#include "PeerText.h"

using namespace peer;

namespace {

QJsonObject conflict()
{
    return {{str("_res"), str("err")}, {str("code"), str("file_ver_conflict")}, {str("msg"), str("Version conflict")}};
}

}  // namespace

PeerAppData::PeerAppData(PeerSafe& safe) : m_safe(safe) {}

void PeerAppData::reset()
{
    m_ver = 0;
    m_fileId = str("appdata-1");
    m_dataEncrypted = QJsonValue();
    m_form = str("inline");
    m_conflicts = 0;
    m_writes = 0;
}

std::optional<QJsonObject> PeerAppData::answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                               const QString& deviceId)
{
    if (deviceId.isEmpty() || deviceId != m_safe.device()) return std::nullopt;
    if (action == QLatin1String("app_get_data")) {
        QJsonObject out{{str("ver"), m_ver}, {str("file_id"), m_fileId}};
        if (m_dataEncrypted.isUndefined() || m_dataEncrypted.isNull()) return out;
        if (m_form == QLatin1String("raw")) {
            out.insert(str("data_encrypted__"), 0);
            out.insert(str("raw"), QJsonArray{m_dataEncrypted});
        } else if (m_form == QLatin1String("raw_out_of_range")) {
            out.insert(str("data_encrypted__"), 1);
            out.insert(str("raw"), QJsonArray{m_dataEncrypted});
        } else {
            out.insert(str("data_encrypted"), m_dataEncrypted);
        }
        return out;
    }
    if (action == QLatin1String("app_set_data")) {
        if (m_conflicts > 0) {
            --m_conflicts;
            ++m_ver;  // another writer got there first
            return conflict();
        }
        if (params.value(str("ver")).toString() != QString::number(m_ver)) return conflict();
        const int index = params.value(str("data_enc__")).toInt(-1);
        if (index < 0 || index >= raw.size())
            return QJsonObject{{str("_res"), str("err")}, {str("code"), str("bad_request")}, {str("msg"), str("No data")}};
        m_dataEncrypted = raw.at(index);
        ++m_ver;
        ++m_writes;
        return QJsonObject{{str("ver"), m_ver}, {str("file_id"), m_fileId}};
    }
    return std::nullopt;
}

std::optional<QJsonObject> PeerAppData::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    if (name == QLatin1String("appdata_set")) {
        if (cmd.contains(str("ver"))) m_ver = cmd.value(str("ver")).toInteger();
        if (cmd.contains(str("file_id"))) m_fileId = cmd.value(str("file_id")).toString();
        if (cmd.contains(str("form"))) m_form = cmd.value(str("form")).toString();
        if (cmd.contains(str("conflicts"))) m_conflicts = cmd.value(str("conflicts")).toInt();
        if (cmd.contains(str("data_encrypted"))) m_dataEncrypted = cmd.value(str("data_encrypted"));
        if (cmd.contains(str("unlock_key"))) {
            const QJsonValue v = cmd.value(str("unlock_key"));
            m_dataEncrypted = v.isNull() ? QJsonValue()
                                         : QJsonValue(bytesJson(secretbox(QByteArray::fromBase64(v.toString().toLatin1()),
                                                                          m_safe.appFileKey())));
        }
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("appdata_state")) {
        QJsonObject out{{str("ok"), true}, {str("ver"), m_ver}, {str("file_id"), m_fileId}, {str("writes"), m_writes}};
        const QString text = m_dataEncrypted.toString();
        if (text.startsWith(QLatin1String("b64:"))) {
            if (auto key = secretboxOpen(QByteArray::fromBase64(text.mid(4).toLatin1()), m_safe.appFileKey())) {
                out.insert(str("has_key"), true);
                out.insert(str("unlock_key"), QString::fromLatin1(b64(*key)));
            }
        }
        if (!out.contains(str("has_key"))) out.insert(str("has_key"), false);
        return out;
    }
    return std::nullopt;
}

QJsonObject PeerAppData::saved() const
{
    return {{str("ver"), m_ver}, {str("file_id"), m_fileId}, {str("data_encrypted"), m_dataEncrypted}};
}

void PeerAppData::restore(const QJsonObject& state)
{
    m_ver = state.value(str("ver")).toInteger();
    m_fileId = state.value(str("file_id")).toString(m_fileId);
    m_dataEncrypted = state.value(str("data_encrypted"));
}
