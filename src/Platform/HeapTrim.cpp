/*
 * Wraps malloc_trim, passing 0 to keep no extra padding.
 */
#include "Platform/HeapTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool returnFreedHeapMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}
