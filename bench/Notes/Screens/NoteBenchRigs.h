#pragma once

// The rigs of the note screens' benchmarks are built once and kept between benchmarks; they hold
// widgets, which must be gone before the application object is, so main() drops them at the end.

#include <functional>
#include <vector>

inline std::vector<std::function<void()>>& noteBenchRigReleases()
{
    static std::vector<std::function<void()>> releases;
    return releases;
}
