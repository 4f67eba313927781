#pragma once

// Gives the memory a large list load freed back to the system once the loads have settled: the
// passwords and notes sections each decode and copy the whole list, and a few seconds after the
// last of them ends, what they dropped is returned in one go. Small vaults free too little for
// it to matter and are left alone.

#include "Platform/Clock.h"

#include <functional>

class HeapTrimAfterLoad {
public:
    // Items listed (both sections together) from which a load counts as large.
    static constexpr int largeListCount = 1000;
    // How long after the last load end the memory is returned.
    static constexpr qint64 settleMs = 2000;

    explicit HeapTrimAfterLoad(std::function<void()> trim = {});
    ~HeapTrimAfterLoad();
    HeapTrimAfterLoad(const HeapTrimAfterLoad&) = delete;
    HeapTrimAfterLoad& operator=(const HeapTrimAfterLoad&) = delete;

    // A section's list load ended with `listedCount` items listed in both sections.
    void loadEnded(int listedCount);

private:
    std::function<void()> m_trim;
    Clock::TimerId m_timer = 0;
    bool m_armed = false;
};
