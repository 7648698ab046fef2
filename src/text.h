// UTF-8 text: strict validation with the exact failure position, lossy
// decoding, Unicode White_Space trimming, lower-casing and line splitting.
// Unicode properties come from utf8proc; only the decoder and the
// White_Space list (a fixed, tiny property) are written here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zek {

struct Utf8Check {
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;  // absent: ends inside a sequence
  bool ok = true;
};

/// Validates UTF-8. On failure, valid_up_to is the length of the longest
/// valid prefix and error_len the length (1 to 3) of the invalid sequence
/// found there, or absent when the input ends inside a sequence.
Utf8Check check_utf8(std::string_view bytes);
inline bool is_utf8(std::string_view bytes) { return check_utf8(bytes).ok; }

/// Decodes one code point from valid UTF-8 at `pos`, advancing `pos`.
char32_t next_code_point(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

/// Replaces every invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
/// Whether `bytes` hold a C0 control character or DEL.
bool has_control_character(std::string_view bytes);
/// Whether `code_point` is one of Unicode's bidirectional controls, which
/// can make a line read otherwise than its bytes (U+061C, U+200E, U+200F,
/// U+202A to U+202E, U+2066 to U+2069).
bool is_bidi_control(char32_t code_point);
/// Text from outside made safe to show on a terminal: invalid sequences as
/// U+FFFD, control characters (which could move the cursor or hide a line)
/// as "\xNN", bidirectional controls as "\uNNNN".
std::string printable(std::string_view bytes);

bool is_white_space(char32_t code_point);
/// Trims Unicode White_Space at both ends / at the end only.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
/// Unicode lower-casing of valid UTF-8 text.
std::string to_lower(std::string_view text);

/// Splits at "\n", dropping a "\r" right before it; a last line without
/// "\n" counts, a final "\n" starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);
/// The words of a command line that is split at spaces, never by a shell:
/// each run of characters other than " ", in order.
std::vector<std::string> split_at_spaces(std::string_view line);

}  // namespace zek
