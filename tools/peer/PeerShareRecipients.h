#pragma once

// The recipients of the items a user shares, as the owner's client manages them: "share_recipients"
// lists the recipients of one file, "share_revoke" removes recipients by share id, or, with
// "perm", changes their permission instead.
//
// Control (POST /_control):
//   {"cmd":"recipients_put","file_id":"n1","list":[{...}, ...]}   the list of one file, as served
//                                                                  (elements are sent as given)
//   {"cmd":"recipients_state"} -> {"lists":{file id: list},"revokes":[{"ids":[...],"perm"?}]}
//
// "share_recipients" of a file without a list answers {"list": []}.

#include "PeerRole.h"

#include <QHash>

class PeerShareRecipients : public PeerRole {
public:
    std::optional<QJsonObject> answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                      const QString& deviceId) override;
    std::optional<QJsonObject> control(const QJsonObject& cmd) override;
    void reset() override;

private:
    QHash<QString, QJsonArray> m_lists;  // by file id
    QJsonArray m_revokes;
};
