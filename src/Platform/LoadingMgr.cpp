/*
 * Keeps a count of overlapping requests and turns it into one busy flag, signalling only when that
 * flag flips.
 */
#include "Platform/LoadingMgr.h"

#include <QCoreApplication>

LoadingMgr& LoadingMgr::shared()
{
    static LoadingMgr* instance = [] {
        auto* m = new LoadingMgr();
        if (QCoreApplication::instance()) m->moveToThread(QCoreApplication::instance()->thread());
        return m;
    }();
    return *instance;
}

void LoadingMgr::begin()
{
    ++m_activeReqs;
    setLoading(true);
}

void LoadingMgr::end()
{
    const qint64 before = m_activeReqs;
    // A surplus end() leaves the count at 0, so the next begin() still brings it to 1.
    m_activeReqs = before <= 1 ? 0 : before - 1;
    if (before <= 1) setLoading(false);
}

void LoadingMgr::reset()
{
    m_activeReqs = 0;
    setLoading(false);
}

void LoadingMgr::setLoading(bool v)
{
    if (m_isLoading == v) return;
    m_isLoading = v;
    Q_EMIT isLoadingChanged(v);
}

#include "moc_LoadingMgr.cpp"
