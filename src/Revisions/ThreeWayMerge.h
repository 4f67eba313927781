#pragma once

// Merges two independent edits of one text against their common ancestor, for saves that meet
// a newer server version, server updates of an open editor and restored edit drafts.
//
// Lines are compared by their exact Unicode scalars: two spellings that are only canonically
// equivalent are different lines here. Changes of the two sides that overlap and differ
// become conflict blocks:
//   <<<<<<< LOCAL / local lines / ======= / remote lines / >>>>>>> REMOTE

#include <QString>
#include <QStringList>

#include <optional>

namespace ThreeWayMerge {

struct Result {
    QString text;
    bool conflict = false;  // true when `text` holds at least one conflict block
    bool operator==(const Result&) const = default;
};

// Nothing when the three texts are identical; otherwise the merged text. Never fails.
std::optional<Result> merge(const QString& base, const QString& local, const QString& remote);

// Two edits of one list of tags against their common ancestor: every tag either side added
// stays, every tag either side removed goes. A side that changed nothing takes the other side
// as it stands (its order too); otherwise the local order holds, followed by what the remote
// side added, in its order. Never a conflict: adding and removing tags commute.
QStringList mergeTags(const QStringList& base, const QStringList& local, const QStringList& remote);

// Whether the text holds a conflict block as merge() writes it: a "<<<<<<< LOCAL" line, a later
// "=======" line and a ">>>>>>> REMOTE" line after that, each also with more typed on after it.
bool hasConflictBlock(const QString& text);

}  // namespace ThreeWayMerge
