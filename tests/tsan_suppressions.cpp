// Linked into ThreadSanitizer builds only. Both reports come from libraries
// that are not built with ThreadSanitizer, so it cannot see how they order
// their own accesses:
// - git_signature_now asks glibc for the local time zone each time libgit2
//   signs a reflog entry, from every thread that clones. With TZ unset,
//   glibc reloads the zone on every call, under a lock of its own (its
//   frames carry no names in some builds of glibc, so the caller is named).
// - OpenSSL 3 (libgit2's TLS on Arch and Debian 13) shares its provider and
//   method caches between connections, guarded by its own atomics and locks.
extern "C" const char* __tsan_default_suppressions() {
  return "race:git_signature_now\n"
         "race:libcrypto.so\n";
}
