/*
 * Runs the given work on a second thread while this thread keeps an empty lock file's time stamp
 * new, and reports whether the work ended within twenty seconds.
 */
#include "DefaultsLockSupport.h"

#include <QDeadlineTimer>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace defaultstest {

bool finishesBesideAFreshDeadLock(const QString& storePath, const std::function<void()>& work)
{
    const QString lockPath = storePath + QStringLiteral(".lock");
    const QByteArray nativeLock = QFile::encodeName(lockPath);
    if (!QFile::exists(lockPath)) {
        QFile empty(lockPath);
        if (!empty.open(QIODevice::WriteOnly)) return false;
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
        work();
        // The flag is set under the mutex, so the waiting thread cannot miss the change between
        // its test and its wait.
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    });

    const QDeadlineTimer guard(20'000);
    bool finished = false;
    {
        std::unique_lock lock(mutex);
        while (!done && !guard.hasExpired()) {
            // Fresh again: touches the file without ever creating one.
            ::utimensat(AT_FDCWD, nativeLock.constData(), nullptr, 0);
            // Waiting releases the mutex, which lets the worker set the flag. The 50 ms limit
            // brings the loop round to touch the file again.
            cv.wait_for(lock, std::chrono::milliseconds(50));
        }
        finished = done;
    }
    // This has to come before join: work that still waits on the lock file could otherwise keep
    // join from returning.
    if (!finished) QFile::remove(lockPath);
    worker.join();
    return finished;
}

}  // namespace defaultstest
