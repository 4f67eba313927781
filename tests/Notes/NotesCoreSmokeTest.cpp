// The notes view model comes up empty and signed out.

#include "Notes/NotesVM.h"

#include <gtest/gtest.h>

TEST(NotesCoreSmoke, StartsEmpty)
{
    NotesVM vm;
    EXPECT_TRUE(vm.notes().isEmpty());
    EXPECT_TRUE(vm.detailTabs().isEmpty());
    EXPECT_FALSE(vm.hasLoadedListOnce());
    EXPECT_EQ(vm.sessionEpoch(), 0);
}
