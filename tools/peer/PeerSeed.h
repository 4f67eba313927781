#pragma once

// A vault of any size for load and memory measurements: N passwords with realistic titles, site
// addresses, user names and passwords, written like the demo vault's own records (metadata
// sealed with the Account Key, each body under a file key of its own). The same N always gives
// the same records, so two runs measure the same vault.

#include <QJsonArray>

namespace PeerSeed {

// The first seeded password's id; the others follow one by one. Far above the demo vault's ids.
inline constexpr qint64 firstPasswordId = 500001;

// The record specs of `count` passwords, in the records role's spec form.
QJsonArray passwords(int count);

// Writes the entries of `specs` as a JSON array of {"title","url","username","password","note"},
// readable by its owner only (the passwords are in clear). False when the file cannot be written.
bool exportTo(const QString& path, const QJsonArray& specs);

}  // namespace PeerSeed
