#pragma once

// A small demo vault for a try-out: a few notes, passwords and one spreadsheet. They are
// written by the records role as the Safe writes its own records (metadata sealed with the
// Account Key, each body under a file key of its own), so the Safe can release them.

#include <QJsonArray>

namespace PeerDemoVault {

// The record specs of the demo items, in the records role's spec form.
QJsonArray specs();

}  // namespace PeerDemoVault
