#pragma once

// What a worker thread hands back to the import: taken out of the future's store rather than
// copied, so that the texts and bytes it holds have one holder, which wipes them. A copy left in
// the store would be freed, unwiped, by whichever thread lets go of the future last (often the
// worker, after the import has moved on).

#include <QFuture>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

namespace importwipe {

template <typename T> QCoro::Task<T> taken(QFuture<T> future)
{
    // The awaited copy is let go at once; the store's own is then moved out.
    auto finished = qCoro(future).waitForFinished();
    co_await std::move(finished);
    co_return future.takeResult();
}

}  // namespace importwipe
