/*
 * Works on one table of records, keyed by device, from two sides: answer() serves the reads and
 * writes of paired devices, and control() lets a test arrange or inspect the same records. The
 * data is kept and handed out encrypted; only control() seals or opens it, with the file key the
 * Safe gives for that device. A record comes into being on first use, whether by a read, a write
 * or a control command. saved() and restore() carry the table over a restart, and restore() needs
 * the Safe's current device to be in place for its single-record form.
 */
#include "PeerAppData.h"

#include "PeerSafe.h"
#include "PeerText.h"

using namespace peer;

namespace {

// Serves both the forced conflict and the real version mismatch, so a writer cannot tell the two
// apart by the answer.
QJsonObject conflict()
{
    return {{str("_res"), str("err")}, {str("code"), str("file_ver_conflict")}, {str("msg"), str("Version conflict")}};
}

}  // namespace

PeerAppData::PeerAppData(PeerSafe& safe) : m_safe(safe) {}

// The counter goes back with the records, so the next record made is "appdata-1" again.
void PeerAppData::reset()
{
    m_records.clear();
    m_nextFile = 0;
}

// The reference points into the hash, so it must not be kept across another call that may insert a
// record. A plain read of an unknown device also uses up a file number.
PeerAppData::Record& PeerAppData::recordOf(const QString& deviceId)
{
    auto it = m_records.find(deviceId);
    if (it == m_records.end()) {
        it = m_records.insert(deviceId, Record{});
        it->fileId = QStringLiteral("appdata-%1").arg(++m_nextFile);
    }
    return *it;
}

// Falls back to the Safe's own device when "device" is missing or is not text.
QString PeerAppData::addressed(const QJsonObject& cmd) const
{
    return cmd.value(str("device")).toString(m_safe.device());
}

std::optional<QJsonObject> PeerAppData::answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                               const QString& deviceId)
{
    // Checked before recordOf(), so that a request from an unpaired device leaves no record
    // behind.
    if (!m_safe.isPaired(deviceId)) return std::nullopt;
    if (action == QLatin1String("app_get_data")) {
        const Record& r = recordOf(deviceId);
        QJsonObject out{{str("ver"), r.ver}, {str("file_id"), r.fileId}};
        // With no data the answer holds the version and file id alone, in every form.
        if (r.dataEncrypted.isUndefined() || r.dataEncrypted.isNull()) return out;
        if (r.form == QLatin1String("raw")) {
            // The number is an index into "raw", here its only element.
            out.insert(str("data_encrypted__"), 0);
            out.insert(str("raw"), QJsonArray{r.dataEncrypted});
        } else if (r.form == QLatin1String("raw_out_of_range")) {
            // Index 1 into an array of one element: the reader is given a reference that leads
            // nowhere.
            out.insert(str("data_encrypted__"), 1);
            out.insert(str("raw"), QJsonArray{r.dataEncrypted});
        } else {
            out.insert(str("data_encrypted"), r.dataEncrypted);
        }
        return out;
    }
    if (action == QLatin1String("app_set_data")) {
        Record& r = recordOf(deviceId);
        // Comes before the version check, so even a write naming the right version is refused.
        // With ver 5 and conflicts 2, two writes fail and leave ver at 7; the third must name 7
        // and makes it 8.
        if (r.conflicts > 0) {
            --r.conflicts;
            ++r.ver;  // another writer got there first
            return conflict();
        }
        // The version is compared as text: "7" matches 7, while a JSON number reads as an empty
        // string and conflicts.
        if (params.value(str("ver")).toString() != QString::number(r.ver)) return conflict();
        // The data itself travels in `raw` and this is its index there. A missing index becomes -1
        // and is refused like one past the end, with the record unchanged.
        const int index = params.value(str("data_enc__")).toInt(-1);
        if (index < 0 || index >= raw.size())
            return QJsonObject{{str("_res"), str("err")}, {str("code"), str("bad_request")}, {str("msg"), str("No data")}};
        r.dataEncrypted = raw.at(index);
        ++r.ver;
        ++r.writes;
        return QJsonObject{{str("ver"), r.ver}, {str("file_id"), r.fileId}};
    }
    return std::nullopt;
}

std::optional<QJsonObject> PeerAppData::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    // Changes just the fields the command names; neither the version nor the write count moves by
    // itself.
    if (name == QLatin1String("appdata_set")) {
        const QString device = addressed(cmd);
        Record& r = recordOf(device);
        if (cmd.contains(str("ver"))) r.ver = cmd.value(str("ver")).toInteger();
        if (cmd.contains(str("file_id"))) r.fileId = cmd.value(str("file_id")).toString();
        if (cmd.contains(str("form"))) r.form = cmd.value(str("form")).toString();
        if (cmd.contains(str("conflicts"))) r.conflicts = cmd.value(str("conflicts")).toInt();
        if (cmd.contains(str("data_encrypted"))) r.dataEncrypted = cmd.value(str("data_encrypted"));
        // Handled after "data_encrypted", so the key wins when a command gives both. Each sealing
        // takes a fresh nonce, so the same key is stored as different bytes each time.
        if (cmd.contains(str("unlock_key"))) {
            const QJsonValue v = cmd.value(str("unlock_key"));
            r.dataEncrypted = v.isNull() ? QJsonValue()
                                         : QJsonValue(bytesJson(secretbox(QByteArray::fromBase64(v.toString().toLatin1()),
                                                                          m_safe.appFileKey(device))));
        }
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("appdata_state")) {
        const QString device = addressed(cmd);
        const Record& r = recordOf(device);
        QJsonObject out{{str("ok"), true}, {str("ver"), r.ver}, {str("file_id"), r.fileId}, {str("writes"), r.writes}};
        const QString text = r.dataEncrypted.toString();
        // Data that is not "b64:" text, or does not open under this device's file key, is reported
        // as has_key false rather than as an error.
        if (text.startsWith(QLatin1String("b64:"))) {
            if (auto key = secretboxOpen(QByteArray::fromBase64(text.mid(4).toLatin1()), m_safe.appFileKey(device))) {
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
    // The form, the pending conflicts and the write count are left out; restore() sets them back
    // to "inline", 0 and 0.
    QJsonObject devices;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
        devices.insert(it.key(), QJsonObject{{str("ver"), it->ver}, {str("file_id"), it->fileId},
                                             {str("data_encrypted"), it->dataEncrypted}});
    return {{str("devices"), devices}, {str("next_file"), m_nextFile}};
}

void PeerAppData::restore(const QJsonObject& state)
{
    reset();
    const QJsonObject devices = state.value(str("devices")).toObject();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const QJsonObject r = it.value().toObject();
        m_records.insert(it.key(), Record{r.value(str("ver")).toInteger(), r.value(str("file_id")).toString(),
                                          r.value(str("data_encrypted")), QStringLiteral("inline"), 0, 0});
    }
    // Without a saved counter the number of records stands in: after two records the next one is
    // "appdata-3".
    m_nextFile = state.value(str("next_file")).toInt(int(m_records.size()));
    // Kept by a stand-in that paired one device only: that device's record.
    if (state.contains(str("ver")) && !m_safe.device().isEmpty()) {
        // recordOf() may make a new record here and give it an id, which stays if the state has no
        // "file_id".
        Record& r = recordOf(m_safe.device());
        r.ver = state.value(str("ver")).toInteger();
        r.fileId = state.value(str("file_id")).toString(r.fileId);
        r.dataEncrypted = state.value(str("data_encrypted"));
    }
}
