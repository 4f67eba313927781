// Two edits of one tag list against their ancestor: what either side added stays, what either
// side removed goes, and a side that changed nothing takes the other one as it stands.

#include "Revisions/ThreeWayMerge.h"

#include <gtest/gtest.h>

namespace {

TEST(TagMerge, KeepsWhatEitherSideAddedOrRemoved)
{
    struct Case {
        const char* name;
        QStringList base, local, remote, merged;
    };
    const Case cases[] = {
        {"nothing changed", {"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}},
        {"only the remote side added", {"a"}, {"a"}, {"a", "r"}, {"a", "r"}},
        {"only the remote side reordered", {"a", "b"}, {"a", "b"}, {"b", "a"}, {"b", "a"}},
        {"only the local side removed", {"a", "b"}, {"a"}, {"a", "b"}, {"a"}},
        {"each side added its own", {"a"}, {"a", "l"}, {"a", "r"}, {"a", "l", "r"}},
        {"local added, remote removed another", {"a", "b"}, {"a", "b", "l"}, {"a"}, {"a", "l"}},
        {"local removed, remote added", {"a", "b"}, {"b"}, {"a", "b", "r"}, {"b", "r"}},
        {"both removed different ones", {"a", "b", "c"}, {"b", "c"}, {"a", "c"}, {"c"}},
        {"both added the same", {"a"}, {"a", "x"}, {"x", "a"}, {"a", "x"}},
        {"one removed what the other kept", {"a", "b"}, {"a", "b", "l"}, {"b"}, {"b", "l"}},
        {"from no tags", {}, {"l"}, {"r"}, {"l", "r"}},
        {"both emptied it", {"a"}, {}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreeWayMerge::mergeTags(c.base, c.local, c.remote), c.merged) << c.name;
}

}  // namespace
