/*
 * Keeps a small JSON record in each clone of what the index said of its package base, and turns
 * the index's current answer into lines for the user. A record that cannot be read becomes an
 * empty one, and a failed write becomes a note, so neither stops the caller. trust_notes compares
 * the recorded maintainer with the current one, so it must be given the record as it was before
 * with_maintainer overwrites it. held_back needs no record, only the answer and the time.
 */
#include "standing.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "files.h"
#include "text.h"

namespace zek {

namespace {

using Json = nlohmann::json;

// The record is a line; anything larger is no record of zek's.
constexpr off_t RECORD_LIMIT_MIB = 1;

std::string record_path(const std::string& clone) {
  return join_path(join_path(clone, ".git"), INDEX_RECORD_NAME);
}

std::string maintainer_text(const std::optional<std::string>& maintainer) {
  return maintainer.has_value() ? printable(*maintainer) : "none";
}

// YYYY-MM-DD of `seconds` since 1970, in UTC.
std::string utc_date(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[32] = {};
  // gmtime_r fails when the year does not fit its field, and strftime gives 0 when the text does
  // not fit; either way the note still gets some words.
  if (gmtime_r(&time, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &parts) == 0) {
    return "an unknown date";
  }
  return text;
}

}  // namespace

std::string format_index_record(const IndexRecord& record) {
  Json json = Json::object();
  if (record.last_modified.has_value()) json["last_modified"] = *record.last_modified;
  // Three states are kept apart: no key when never recorded, null for an orphan, a string for a
  // maintainer.
  if (record.maintainer_recorded) {
    json["maintainer"] = record.maintainer.has_value() ? Json(*record.maintainer) : Json(nullptr);
  }
  // The maintainer came from the index's JSON, so it is UTF-8; should it
  // not be, it is kept as well as it can be rather than lost.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<IndexRecord> parse_index_record(std::string_view text) {
  // A record is one flat object: anything deeper is no record, and is not
  // built up in memory first.
  struct TooDeep {};
  Json json;
  try {
    // The final false makes malformed JSON come back as a discarded value, tested below, instead
    // of an exception; only TooDeep is thrown out of here.
    json = Json::parse(
        text,
        [](int depth, Json::parse_event_t, Json&) {
          // Throwing ends the parse at once; returning false would only drop the value and read
          // on. Fields of the outer object are at depth 1, so one nested level still passes here
          // and is refused by the type checks if it sits in a known field.
          if (depth > 2) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return std::nullopt;
  }
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  IndexRecord record;
  if (const auto found = json.find("last_modified"); found != json.end()) {
    // A fraction such as 5.0 or a quoted number voids the whole record, not just this field.
    // Unknown keys are ignored.
    if (!found->is_number_integer()) return std::nullopt;
    record.last_modified = found->get<std::int64_t>();
  }
  if (const auto found = json.find("maintainer"); found != json.end()) {
    if (found->is_string()) {
      record.maintainer = found->get<std::string>();
    } else if (!found->is_null()) {
      return std::nullopt;
    }
    // Set for null as well, so that an orphan is told from a record without the field.
    record.maintainer_recorded = true;
  }
  return record;
}

IndexRecord read_index_record(const std::string& clone) {
  const std::string path = record_path(clone);
  if (!path_exists(path)) return {};
  auto text = read_bounded_text_file(path, path, RECORD_LIMIT_MIB);
  // An empty record has no recorded maintainer, so trust_notes reports no change of maintainer
  // after a failed read.
  if (!text) return {};
  return parse_index_record(*text).value_or(IndexRecord{});
}

Notes write_index_record(const std::string& name, const std::string& clone, const IndexRecord& record) {
  auto written = replace_file(record_path(clone), format_index_record(record), 0644);
  if (written) return {};
  return {name + ": could not record the index's answer (" + reason_of(written.error()) + ")\n"};
}

Notes trust_notes(const std::string& name, const Standing& standing, const IndexRecord& record) {
  if (standing.kind == Standing::Kind::gone) return {name + ": no longer in the AUR\n"};
  if (!standing.said.has_value()) return {};
  const BaseStanding& said = *standing.said;
  Notes notes;
  if (said.out_of_date.has_value()) {
    notes.push_back(name + ": flagged out of date since " + utc_date(*said.out_of_date) + "\n");
  }
  if (!said.maintainer.has_value()) notes.push_back(name + ": orphaned\n");
  // The optionals are compared whole, so gaining or losing a maintainer counts as a change: an
  // orphan taken over by "a" shows "none -> a".
  if (record.maintainer_recorded && record.maintainer != said.maintainer) {
    notes.push_back(name + ": maintainer changed since it was last built: " +
                    maintainer_text(record.maintainer) + " -> " + maintainer_text(said.maintainer) + "\n");
  }
  return notes;
}

// Works on its own copy and leaves last_modified as it was.
IndexRecord with_maintainer(IndexRecord record, const Standing& standing) {
  if (!standing.said.has_value()) return record;
  record.maintainer_recorded = true;
  record.maintainer = standing.said->maintainer;
  return record;
}

std::optional<std::string> held_back(const std::string& name, const Standing& standing, int days,
                                     std::int64_t now) {
  const std::string setting = " (ZEK_MIN_AGE=" + std::to_string(days) + ")\n";
  // An unknown age holds the upgrade back rather than letting it through.
  if (!standing.said.has_value()) return name + ": held back: its age is unknown" + setting;
  const std::int64_t age = now - standing.said->last_modified;
  // Multiplied in 64 bits, since a 32-bit int would overflow from 24856 days on. With 2 days the
  // bound is 172800 seconds: an age of 100000 is held back and shown as 27 hours, rounded down.
  if (age >= std::int64_t{days} * 86400) return std::nullopt;
  // A change dated after `now` gives a negative age, which is shown as 0 hours.
  return name + ": held back: changed " + std::to_string(std::max<std::int64_t>(age, 0) / 3600) +
         " hours ago" + setting;
}

}  // namespace zek
