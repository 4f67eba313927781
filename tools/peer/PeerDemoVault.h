#pragma once

// A small demo vault for a try-out: a few notes, passwords and one spreadsheet. They are
// written by the records role as the Safe writes its own records (metadata sealed with the
// Account Key, each body under a file key of its own), so the Safe can release them.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace PeerDemoVault {

// The record specs of the demo items, in the records role's spec form.
QJsonArray specs();

// The demo's second account ("Robin"): its Safe ID, the note it shares with the user, and the
// control command that creates the account with that note.
inline const QString secondAccountSafeId = QStringLiteral("20002");
inline const QString sharedNoteId = QStringLiteral("901");
QJsonObject secondAccount();

}  // namespace PeerDemoVault
