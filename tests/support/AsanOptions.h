#pragma once

// The sanitizer build of the test binaries. The shared test main gives every binary the same
// AddressSanitizer options; a binary that needs more defines `mvTestAsanOptions` (in one of its
// own files, inside `#ifdef MV_ASAN`) to answer the whole option text instead. The options are
// read before any static initialisation, so the answer must be a constant text.

#if defined(__SANITIZE_ADDRESS__)
#define MV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_ASAN 1
#endif
#endif

#ifdef MV_ASAN
// The options every test binary runs with.
#define MV_ASAN_COMMON_OPTIONS "fast_unwind_on_malloc=0"
// Binaries that start the web engine: it frees some of its own objects with a size of its own
// making; that finding is the engine's, not ours.
#define MV_ASAN_WEB_ENGINE_OPTIONS MV_ASAN_COMMON_OPTIONS ":new_delete_type_mismatch=0"
extern "C" __attribute__((weak)) const char* mvTestAsanOptions();
#endif
