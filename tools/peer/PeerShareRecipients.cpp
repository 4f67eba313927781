/*
 * Answers the owner's share management from lists that tests load, with no share objects behind
 * them. control() stores a list under its file id; answer() serves it and applies a revocation or
 * permission change to the stored lists, and gives nullopt for other actions. Changes are also
 * logged, and recipients_state reads the log back with the lists as they then stand.
 */
#include "PeerShareRecipients.h"
#include "PeerText.h"

using peer::str;

namespace {

}  // namespace

void PeerShareRecipients::reset()
{
    m_lists.clear();
    m_revokes = QJsonArray();
}

std::optional<QJsonObject> PeerShareRecipients::answer(const QString& action, const QJsonObject& params, const QJsonArray&,
                                                       const QString&)
{
    if (action == QLatin1String("share_recipients"))
        return QJsonObject{{str("list"), m_lists.value(params.value(str("file_id")).toString())}};
    if (action != QLatin1String("share_revoke")) return std::nullopt;

    // The request is logged before the lists are searched, so one that matches no recipient still
    // shows up in recipients_state.
    QJsonObject logged{{str("ids"), params.value(str("ids"))}};
    const bool change = params.contains(str("perm"));
    if (change) logged.insert(str("perm"), params.value(str("perm")));
    m_revokes.append(logged);
    QStringList ids;
    for (const QJsonValue& id : params.value(str("ids")).toArray()) ids << id.toString();
    for (QJsonArray& list : m_lists) {
        QJsonArray next;
        for (const QJsonValue& v : list) {
            QJsonObject r = v.toObject();
            // Rows are kept as given, so a share id may be a JSON number; by way of QVariant, 7
            // becomes "7" and matches the text id of the request.
            const bool hit = ids.contains(r.value(str("share_id")).toVariant().toString());
            if (!hit) next.append(v);
            else if (change) {
                r.insert(str("perm"), params.value(str("perm")));
                next.append(r);
            }
        }
        list = next;
    }
    return QJsonObject{{str("_res"), str("ok")}};
}

std::optional<QJsonObject> PeerShareRecipients::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    if (name == QLatin1String("recipients_put")) {
        m_lists.insert(cmd.value(str("file_id")).toString(), cmd.value(str("list")).toArray());
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("recipients_state")) {
        QJsonObject lists;
        for (auto it = m_lists.cbegin(); it != m_lists.cend(); ++it) lists.insert(it.key(), it.value());
        return QJsonObject{{str("ok"), true}, {str("lists"), lists}, {str("revokes"), m_revokes}};
    }
    return std::nullopt;
}
