#include "AsanOptions.h"

#ifdef MV_ASAN
// The web engine frees some of its own objects with a size of its own making; that finding is
// the engine's, not ours.
extern "C" const char* mvTestAsanOptions()
{
    return MV_ASAN_COMMON_OPTIONS ":new_delete_type_mismatch=0";
}
#endif
