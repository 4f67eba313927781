// The note screens' benchmarks run in one binary, offscreen unless a platform is set:
//
//   bench_notes_screens --benchmark_min_time=1

#include "../../GuiBenchMain.h"
#include "NoteBenchRigs.h"

int main(int argc, char** argv)
{
    // Rows and the reading view are laid out with real fonts and painted.
    return runGuiBenchmarks(argc, argv, [] {
        for (const auto& release : noteBenchRigReleases()) release();
    });
}
