/*
 * Validates, decodes and reshapes UTF-8 held in byte strings. check_utf8 is the strict validator;
 * lossy_utf8 calls it repeatedly to turn arbitrary bytes into valid text, and printable starts
 * from that result before it escapes anything. next_code_point does not validate, so trim,
 * trim_end and to_lower expect text that is already valid. The trimming and line-splitting
 * functions return views into the caller's buffer, which must outlive them.
 */
#include "text.h"

#include <utf8proc.h>

#include <algorithm>

namespace zek {

namespace {

// Length of the sequence that a lead byte announces; 0 for a byte that
// cannot start one.
size_t sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Continuation bytes (0x80 to 0xBF) land here, as do 0xC0 and 0xC1, which could only begin
  // overlong ASCII, and 0xF5 upward, which would pass U+10FFFF.
  return 0;
}

// Whether `byte` may follow `lead` as the first continuation byte; this is
// where overlong forms, surrogates and values past U+10FFFF are refused.
bool valid_second(uint8_t lead, uint8_t byte) {
  // For example, 0xE0 0x9F would encode a value below 0x800, which fits in two bytes, and 0xED
  // 0xA0 would begin the surrogate U+D800.
  switch (lead) {
    case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
    case 0xED: return byte >= 0x80 && byte <= 0x9F;
    case 0xF0: return byte >= 0x90 && byte <= 0xBF;
    case 0xF4: return byte >= 0x80 && byte <= 0x8F;
    default: return byte >= 0x80 && byte <= 0xBF;
  }
}

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Utf8Check check_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  size_t pos = 0;
  while (pos < size) {
    const uint8_t lead = data[pos];
    const size_t length = sequence_length(lead);
    if (length == 0) return {pos, 1, false};
    if (length == 1) {
      ++pos;
      continue;
    }
    // Count how far the sequence is valid: that is the length of the
    // invalid sequence when it breaks off.
    size_t good = 1;
    if (pos + 1 < size && valid_second(lead, data[pos + 1])) {
      good = 2;
      while (good < length && pos + good < size && is_continuation(data[pos + good])) ++good;
    }
    if (good == length) {
      pos += length;
      continue;
    }
    // All bytes up to the end fitted, so further input could still complete the sequence; that is
    // why no error length is given.
    if (pos + good == size) return {pos, std::nullopt, false};
    // E2 82 41 gives {0, 2, false}: 0x41 stays outside the invalid sequence, so lossy_utf8 keeps
    // it as a character of its own.
    return {pos, good, false};
  }
  return {size, std::nullopt, true};
}

char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  const size_t length = sequence_length(lead);
  // The mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4 and strips the length marker. E2 82 AC
  // goes from 0x2 to 0x82 to 0x20AC.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(pos + i) & 0x3F);
  pos += length == 0 ? 1 : length;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  char buffer[4];
  // utf8proc_encode_char returns the number of bytes written, which is 0 for a value past
  // U+10FFFF; nothing is appended then.
  const auto length =
      utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), reinterpret_cast<utf8proc_uint8_t*>(buffer));
  out.append(buffer, static_cast<size_t>(length));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Check check = check_utf8(bytes);
    out.append(bytes.substr(0, check.valid_up_to));
    if (check.ok) break;
    out.append("\xEF\xBF\xBD");
    // An absent error length takes the whole rest, so a cut-off sequence at the end yields a
    // single U+FFFD.
    bytes.remove_prefix(check.valid_up_to + check.error_len.value_or(bytes.size() - check.valid_up_to));
  }
  return out;
}

bool has_control_character(std::string_view bytes) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // control characters.
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string printable(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  std::string out;
  out.reserve(text.size());
  constexpr char digits[] = "0123456789abcdef";
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    // The test is on code points, so U+009B, two bytes in the text, becomes "\x9b". Newlines and
    // tabs are escaped too.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      out += "\\x";
      out += digits[(cp >> 4) & 0xF];
      out += digits[cp & 0xF];
    } else if (is_bidi_control(cp)) {
      // A line that reads otherwise than it runs is shown as it runs.
      out += "\\u";
      for (const int shift : {12, 8, 4, 0}) out += digits[(cp >> shift) & 0xF];
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_end(std::string_view text) {
  size_t end = 0;  // end of the last character that is not white space
  for (size_t pos = 0; pos < text.size();) {
    // pos has already moved past the character here, so end includes it. Text of white space alone
    // leaves end at 0 and gives an empty view.
    if (!is_white_space(next_code_point(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return trim_end(text.substr(pos));
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_point(text, pos);
    // The mapping is one code point to one, but the byte length may change, so the reserved size
    // is only a hint.
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // "a\r\nb\r" gives "a" and "b\r": a carriage return with no newline after it belongs to the
    // line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> split_at_spaces(std::string_view line) {
  std::vector<std::string> words;
  for (size_t start = 0; start < line.size();) {
    // Clamping npos to the size lets the last word run to the end; start then passes the size and
    // ends the loop.
    const size_t space = std::min(line.find(' ', start), line.size());
    if (space > start) words.emplace_back(line.substr(start, space - start));
    start = space + 1;
  }
  return words;
}

}  // namespace zek
