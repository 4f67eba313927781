#pragma once

// Merges two independent edits of one text against their common ancestor, for saves that meet
// a newer server version, server updates of an open editor and restored edit drafts.
//
// Lines are compared by their exact Unicode scalars: two spellings that are only canonically
// equivalent are different lines here. Changes of the two sides that overlap and differ
// become conflict blocks:
//   <<<<<<< LOCAL / local lines / ======= / remote lines / >>>>>>> REMOTE

#include <QString>

#include <optional>

namespace ThreeWayMerge {

struct Result {
    QString text;
    bool conflict = false;  // true when `text` holds at least one conflict block
    bool operator==(const Result&) const = default;
};

// Nothing when the three texts are identical; otherwise the merged text. Never fails.
std::optional<Result> merge(const QString& base, const QString& local, const QString& remote);

}  // namespace ThreeWayMerge
