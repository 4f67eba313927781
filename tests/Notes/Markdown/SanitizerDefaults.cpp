// In the sanitizer build: the web engine (Chromium inside Qt) frees some objects with a size of
// its own making and keeps others alive until the process ends, and fontconfig keeps its caches.
// The sanitizers see these inside those libraries, never in our code; everything else stays on.

#if defined(__SANITIZE_ADDRESS__)
#define MV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_ASAN 1
#endif
#endif

#ifdef MV_ASAN
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
#endif
