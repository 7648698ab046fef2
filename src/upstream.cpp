#include "upstream.h"

#include <git2.h>

#include <algorithm>
#include <optional>

#include "files.h"
#include "programs.h"
#include "report.h"
#include "srcinfo.h"
#include "text.h"

namespace zek {

namespace {

// The record is a few lines; anything larger is no record of zek's.
constexpr off_t RECORD_LIMIT_MIB = 1;

std::string record_path(const std::string& clone) {
  return join_path(join_path(clone, ".git"), UPSTREAM_RECORD_NAME);
}

bool is_commit_hex(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::vector<UpstreamCommit> read_record(const std::string& clone) {
  const std::string path = record_path(clone);
  if (!path_exists(path)) return {};
  // A record that cannot be read counts as none: its sources are learned
  // again, and the record written anew.
  auto text = read_bounded_text_file(path, path, RECORD_LIMIT_MIB);
  if (!text) return {};
  return parse_upstream_record(*text);
}

const UpstreamCommit* recorded_for(const std::vector<UpstreamCommit>& record, const MovingSource& source) {
  const auto found = std::find_if(record.begin(), record.end(), [&](const UpstreamCommit& commit) {
    return commit.ref == source.ref && commit.url == source.url;
  });
  return found == record.end() ? nullptr : &*found;
}

std::string could_not_check(const std::string& name, std::string_view what, const AppError& error) {
  return name + ": could not check " + std::string(what) + " for new commits (" +
         printable(reason_of(error)) + ")\n";
}

// The moving sources of the clone's checked-out .SRCINFO; nothing, with
// the line that says why, when it cannot be read.
std::optional<std::vector<MovingSource>> moving_sources(const std::string& name, const std::string& clone,
                                                        Notes& notes) {
  auto sources = read_moving_sources(join_path(clone, SRCINFO_NAME), machine_architecture());
  if (!sources) {
    notes.push_back(could_not_check(name, SRCINFO_NAME, sources.error()));
    return std::nullopt;
  }
  return std::move(*sources);
}

// Where `source`'s ref is upstream now; nothing, with the line that says
// why, when its server cannot tell.
std::optional<UpstreamCommit> ask(const std::string& name, const MovingSource& source, Aur& aur,
                                  Notes& notes) {
  auto commit = aur.upstream_commit(source);
  if (!commit) {
    notes.push_back(could_not_check(name, source.name, commit.error()));
    return std::nullopt;
  }
  return UpstreamCommit{git_oid_tostr_s(&*commit), source.ref, source.url};
}

}  // namespace

std::vector<UpstreamCommit> parse_upstream_record(std::string_view text) {
  std::vector<UpstreamCommit> commits;
  for (const std::string_view line : split_lines(text)) {
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view commit = line.substr(0, first);
    const std::string_view ref = line.substr(first + 1, second - first - 1);
    const std::string_view url = line.substr(second + 1);
    if (!is_commit_hex(commit) || ref.empty() || url.empty() || has_control_character(ref) ||
        has_control_character(url))
      continue;
    commits.push_back({std::string(commit), std::string(ref), std::string(url)});
  }
  return commits;
}

std::string format_upstream_record(const std::vector<UpstreamCommit>& commits) {
  std::string text;
  for (const UpstreamCommit& commit : commits) {
    text.append(commit.commit).append(" ").append(commit.ref).append(" ").append(commit.url).append("\n");
  }
  return text;
}

Notes record_upstream(const std::string& name, const std::string& clone,
                      const std::vector<UpstreamCommit>& commits) {
  auto written = replace_file(record_path(clone), format_upstream_record(commits), 0644);
  if (written) return {};
  return {name + ": could not record upstream commits (" + reason_of(written.error()) + ")\n"};
}

UpstreamBuild prepare_upstream_build(const std::string& name, const std::string& clone, Aur& aur) {
  UpstreamBuild build;
  const std::optional<std::vector<MovingSource>> sources = moving_sources(name, clone, build.notes);
  if (!sources.has_value() || sources->empty()) return build;
  const std::vector<UpstreamCommit> record = read_record(clone);
  std::vector<UpstreamCommit>& commits = build.record.emplace();
  for (const MovingSource& source : *sources) {
    if (std::optional<UpstreamCommit> now = ask(name, source, aur, build.notes)) {
      commits.push_back(std::move(*now));
    } else if (const UpstreamCommit* recorded = recorded_for(record, source)) {
      commits.push_back(*recorded);
    }
  }
  return build;
}

UpstreamMoves check_moving_sources(const std::string& name, const std::string& clone, Aur& aur) {
  UpstreamMoves moves;
  const std::optional<std::vector<MovingSource>> sources = moving_sources(name, clone, moves.notes);
  if (!sources.has_value() || sources->empty()) return moves;
  const std::vector<UpstreamCommit> record = read_record(clone);
  for (const MovingSource& source : *sources) {
    const UpstreamCommit* recorded = recorded_for(record, source);
    std::optional<UpstreamCommit> now = ask(name, source, aur, moves.notes);
    // A source that cannot be checked counts as not moved.
    if (!now.has_value()) {
      if (recorded != nullptr) moves.current.push_back(*recorded);
      continue;
    }
    if (recorded == nullptr) {
      moves.learned = true;
    } else if (recorded->commit != now->commit) {
      moves.notes.push_back(name + ": new upstream commits in " + source.name + " (" +
                            recorded->commit.substr(0, 12) + " -> " + now->commit.substr(0, 12) + ")\n");
      moves.moved = true;
    }
    moves.current.push_back(std::move(*now));
  }
  return moves;
}

}  // namespace zek
