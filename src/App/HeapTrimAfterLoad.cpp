#include "App/HeapTrimAfterLoad.h"

#include "Platform/HeapTrim.h"

HeapTrimAfterLoad::HeapTrimAfterLoad(std::function<void()> trim)
    : m_trim(trim ? std::move(trim) : std::function<void()>([] { returnFreedHeapMemory(); }))
{
}

HeapTrimAfterLoad::~HeapTrimAfterLoad()
{
    if (m_armed) Clock::shared().cancel(m_timer);
}

void HeapTrimAfterLoad::loadEnded(int listedCount)
{
    if (listedCount < largeListCount) return;
    // Another load ending before the trim ran moves it: one trim after the last.
    if (m_armed) Clock::shared().cancel(m_timer);
    m_armed = true;
    m_timer = Clock::shared().schedule(settleMs, [this] {
        m_armed = false;
        m_trim();
    });
}
