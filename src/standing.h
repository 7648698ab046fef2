// A package's standing in the AUR, for update: what the package index says
// of its base (when it last changed, who maintains it, whether it is
// flagged out of date or gone), what zek recorded of it in the clone's git
// folder, and what that tells the user.
//
// The record (.git/zek-index) is a small JSON object, written whole by
// rename: "last_modified", the LastModified the index gave before the
// clone's last fetch from the AUR (absent after a fetch from the mirror or
// without an answer, so that the next run fetches), and "maintainer", the
// maintainer as zek last recorded it (null for an orphan; absent until it is
// first recorded). A record that cannot be read counts as none.
//
// Nothing here writes a line: what to say comes back as Notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "index_answer.h"
#include "report.h"

namespace zek {

/// The record's file name, in the clone's git folder.
inline constexpr std::string_view INDEX_RECORD_NAME = "zek-index";

struct IndexRecord {
  std::optional<std::int64_t> last_modified;
  bool maintainer_recorded = false;
  std::optional<std::string> maintainer;  // nothing: recorded as an orphan
  bool operator==(const IndexRecord&) const = default;
};

/// The record's text (one line of JSON).
std::string format_index_record(const IndexRecord& record);
/// The record of `text`; nothing when it is not one: not JSON, not an
/// object, or a field of the wrong type.
std::optional<IndexRecord> parse_index_record(std::string_view text);
/// The record of the clone at `clone`; an empty one when there is none or it
/// cannot be read.
IndexRecord read_index_record(const std::string& clone);
/// Writes `record` as the record of the clone at `clone`, whole; what to say
/// when that fails.
Notes write_index_record(const std::string& name, const std::string& clone, const IndexRecord& record);

/// What update's requests to the index said of a package base.
struct Standing {
  enum class Kind : std::uint8_t {
    unknown,  // the index was not asked, or could not be used
    listed,   // an entry has its base
    gone,     // every request was answered, and no entry has its base
  };
  Kind kind = Kind::unknown;
  /// What the index says of it, when an entry of the right shape did.
  std::optional<BaseStanding> said;
};

/// The lines of trust for the package `name` at its turn: gone from the
/// AUR, flagged out of date, orphaned, its maintainer changed since it was
/// last recorded. Text from the index is shown with its control characters
/// escaped.
Notes trust_notes(const std::string& name, const Standing& standing, const IndexRecord& record);

/// The record with the index's maintainer in it; unchanged when the index
/// said nothing of it.
IndexRecord with_maintainer(IndexRecord record, const Standing& standing);

/// When an upgrade of `name` is to be held back under ZEK_MIN_AGE=`days`
/// at `now` (seconds since 1970): the line that says so. Nothing when its
/// last change is at least `days` days old.
std::optional<std::string> held_back(const std::string& name, const Standing& standing, int days,
                                     std::int64_t now);

}  // namespace zek
