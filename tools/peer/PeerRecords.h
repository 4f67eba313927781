#pragma once

// The record store of the simulated vault: builds list records the way the Safe writes them,
// keeps each record's file key and body for later releases, and puts the rows into the served
// list or pushes them as a list change.
//
// A record spec (JSON): {"id", "type":"note"|"password"|"config"|"app", "title", "tags":[...],
//   "subtype"?, "url"?, "ver"?, "status"?:"active", "ts_a"?, "ts_m"?, "body"?:{...},
//   "short_keys"?:bool (metadata under "t", "tag", "st", "u"), "file_id"?: another id,
//   "fields"?:{...} merged into the row last (null removes a key), "form": one of
//     "ak"          own record, metadata under the Account Key, flag "ak"
//     "ak_sideband" as "ak", plus the sideband under the file key (an own record shared out)
//     "file_key"    own record, metadata under the file key, "share_data_plain_enc" 1
//     "legacy"      own record, plain metadata
//     "shared"      shared with this user by another user: metadata under the owner's Account
//                   Key, the sideband under the file key boxed by the sharer
//     "shared_fk"   shared, metadata under the file key boxed by the sharer, no sideband
//     "shared_plain" shared, plain metadata
//     "forged"      what a server could forge: an own record whose metadata opens only with a
//                   file key boxed by a key that is not the Safe's, "share_data_plain_enc" 1
//     "forged_sideband" the same with the forged metadata as sideband next to "ak" metadata
//                   the forger cannot open}
//
// Control (POST /_control):
//   {"cmd":"records_put","records":[spec...]} -> {"rows":[row...]}   add to (or replace in) the list
//   {"cmd":"records_push","records":[spec...],"list_ver":"7","trashed"?:[ids]} -> {"rows"}
//        also stored, and pushed to every paired device as "file_list_updated"
// A row's file-key box is made for the device paired last; every other device is served the row
// with a box of its own (rowFor).
//   {"cmd":"records_clear"}  forget the kept file keys and bodies

#include "PeerCodec.h"
#include "PeerRole.h"

#include <QHash>

#include <utility>

class PeerSafe;

class PeerRecords : public PeerRole {
public:
    struct Secret {
        QByteArray fileKey;
        QJsonObject body;
        QJsonObject row;
    };

    explicit PeerRecords(PeerSafe& safe);

    std::optional<QJsonObject> control(const QJsonObject& cmd) override;
    QJsonObject saved() const override;
    void restore(const QJsonObject& state) override;

    const Secret* secret(const QString& id) const;
    // What the vault knows of records written through other roles (created, updated, removed).
    Secret* mutableSecret(const QString& id);
    void keep(const QString& id, Secret secret) { m_secrets.insert(id, std::move(secret)); }
    void forget(const QString& id) { m_secrets.remove(id); }
    // The sharer of "shared" records (another user's Safe).
    const peer::BoxKeys& sharer() const { return m_sharer; }
    // `row` as device `deviceId` receives it: a file-key box this vault made (the Safe's, the
    // sharer's or the forger's) made for that device, with the same sender.
    QJsonObject rowFor(const QJsonObject& row, const QString& deviceId) const;

private:
    std::optional<QJsonObject> build(const QJsonObject& spec, QString& error);

    PeerSafe& m_safe;
    peer::BoxKeys m_sharer;
    peer::BoxKeys m_forger;
    QByteArray m_ownerAccountKey;
    QHash<QString, Secret> m_secrets;
    // The boxes served to each device, by device + "\n" + id: (the row's box followed by the
    // device's key, the box served), so that a device is served the same bytes until either
    // changes.
    mutable QHash<QString, std::pair<QByteArray, QJsonValue>> m_rowBoxes;
};
