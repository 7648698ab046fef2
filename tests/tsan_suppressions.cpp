// Linked into ThreadSanitizer builds only. Both reports come from libraries
// that are not built with ThreadSanitizer, so it cannot see how they order
// their own accesses:
// - libgit2 asks mktime for the local time zone each time it signs a reflog
//   entry, from every thread that clones. With TZ unset, glibc reloads the
//   zone on every call, under a lock of its own.
// - OpenSSL 3 (libgit2's TLS on Arch and Debian 13) shares its provider and
//   method caches between connections, guarded by its own atomics and locks.
extern "C" const char* __tsan_default_suppressions() {
  return "race:tzset_internal\n"
         "race:libcrypto.so\n";
}
