// What every fuzz target shares: the bytes as text, and a check that stops
// the run (libFuzzer keeps the input) when an invariant does not hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zek::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

inline bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Whether `text` holds one of Unicode's bidirectional controls, in UTF-8.
inline bool has_bidi_control(std::string_view text) {
  for (const std::string_view control :
       {"\xd8\x9c", "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac",
        "\xe2\x80\xad", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9"}) {
    if (text.find(control) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace zek::fuzz

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::zek::fuzz::broken(#condition, __FILE__, __LINE__))
