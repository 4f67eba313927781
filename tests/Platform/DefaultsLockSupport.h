#pragma once

// Whether a user-defaults store ever waits on a lock file. A writer killed after creating its
// lock file and before writing its owner into it leaves an empty lock file that names no one; a
// store that waits until such a file looks stale waits as long as it stays fresh. The helper
// runs `work` on a worker thread while it keeps such a file beside the store fresh: a store that
// waits on it never finishes. The time bound only keeps a failing test from hanging; it is not a
// speed target.

#include <QString>

#include <functional>

namespace defaultstest {

// Creates an empty lock file at `storePath` + ".lock" when none is there, runs `work` and keeps
// the lock file fresh until `work` is done. True when it finished; on false the lock file was
// removed to let the waiting store go on, and `work` has finished too.
bool finishesBesideAFreshDeadLock(const QString& storePath, const std::function<void()>& work);

}  // namespace defaultstest
