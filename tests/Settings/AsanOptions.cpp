#include "AsanOptions.h"

#ifdef MV_ASAN
// This binary starts the note editor's web engine.
extern "C" const char* mvTestAsanOptions()
{
    return MV_ASAN_WEB_ENGINE_OPTIONS;
}
#endif
