// Linked into sanitizer builds only. libgit2 (1.5, as Debian builds it)
// leaves pcre2 match data behind when it parses configuration; that memory
// is the library's, not zek's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
