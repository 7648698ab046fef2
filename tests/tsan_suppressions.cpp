// Linked into ThreadSanitizer builds only. libgit2 asks mktime for the local
// time zone each time it signs a reflog entry, from every thread that clones.
// With TZ unset, glibc reloads the zone on every call, under a lock of its own
// that ThreadSanitizer cannot see; the accesses it reports are ordered by
// that lock.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
