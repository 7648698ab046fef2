// The user's answer to a question, read from standard input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zek {

inline constexpr size_t ANSWER_LIMIT = 4096;

/// Reads one line from standard input byte by byte, so that nothing after
/// its line feed is taken from the input that children share later. Gives
/// nothing for a line longer than ANSWER_LIMIT bytes, whose rest stays
/// unread.
/// Throws FatalStop on a read error or an answer that is not UTF-8, and
/// WorkStopped when an InterruptGuard catches a signal meanwhile.
std::optional<std::string> read_answer();
/// Reads an answer to a "[Y/n]" question: yes for an empty answer, "y" or
/// "yes" in any case (trailing white space aside), no for anything else,
/// a line that is too long included.
/// Throws FatalStop as read_answer does.
/// With `end_of_input_is_yes` false, an input already at its end (nothing
/// read, no line feed) is no.
bool read_yes_answer(bool end_of_input_is_yes = true);
/// Reads an answer to a "[y/N]" question: yes only for "y" or "yes" in any
/// case (trailing white space aside); no for anything else, an empty line
/// and an input at its end included.
/// Throws FatalStop as read_answer does.
bool read_confirmation();

}  // namespace zek
