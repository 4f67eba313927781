// In the sanitizer build: the end-to-end tests use the real Secret Service, and libsecret's
// asynchronous item set-up inside GIO keeps a few small allocations it never frees (made once per
// looked-up item, unreachable from our code). Full stacks are needed to match them; every other
// leak still fails the test.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:secret_item_new_for_dbus_path\n";
}
#endif
