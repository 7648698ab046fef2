/*
 * Finds where the moving git sources of a clone stand upstream and sets that against the commits
 * recorded for it. Both public functions read the sources, then the record, then ask Aur for each
 * source in turn, falling back to the recorded commit when there is no answer.
 * prepare_upstream_build only gathers commits, while check_moving_sources also classifies each
 * one. Neither writes the record; the caller does that with the list it gets back.
 */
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

std::string could_not_check(const std::string& name, std::string_view what, const AppError& error) {
  // The reason goes through printable so that control characters in it do not reach the terminal
  // raw.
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
std::optional<UpstreamCommit> current_commit(const std::string& name, const MovingSource& source, Aur& aur,
                                             Notes& notes) {
  auto commit = aur.upstream_commit(source);
  if (!commit) {
    notes.push_back(could_not_check(name, source.name, commit.error()));
    return std::nullopt;
  }
  // git_oid_tostr_s returns a per-thread buffer that later calls overwrite, so its text is taken
  // into the result at once.
  return UpstreamCommit{git_oid_tostr_s(&*commit), source.ref, source.url};
}

}  // namespace

UpstreamBuild prepare_upstream_build(const std::string& name, const std::string& clone, Aur& aur) {
  UpstreamBuild build;
  const std::optional<std::vector<MovingSource>> sources = moving_sources(name, clone, build.notes);
  if (!sources.has_value() || sources->empty()) return build;
  const std::vector<UpstreamCommit> record = read_upstream_record(clone);
  // From here the record is present, even if it ends up empty; the return above leaves it absent
  // when there are no sources or they cannot be read.
  std::vector<UpstreamCommit>& commits = build.record.emplace();
  for (const MovingSource& source : *sources) {
    if (std::optional<UpstreamCommit> now = current_commit(name, source, aur, build.notes)) {
      commits.push_back(std::move(*now));
    } else if (const UpstreamCommit* recorded = recorded_for(record, source.ref, source.url)) {
      // A source with neither a current nor a recorded commit gets no entry at all.
      commits.push_back(*recorded);
    }
  }
  return build;
}

UpstreamMoves check_moving_sources(const std::string& name, const std::string& clone, Aur& aur) {
  UpstreamMoves moves;
  const std::optional<std::vector<MovingSource>> sources = moving_sources(name, clone, moves.notes);
  if (!sources.has_value() || sources->empty()) return moves;
  const std::vector<UpstreamCommit> record = read_upstream_record(clone);
  for (const MovingSource& source : *sources) {
    std::optional<UpstreamCommit> now = current_commit(name, source, aur, moves.notes);
    // A source that cannot be checked counts as not moved.
    if (!now.has_value()) {
      // Carrying the old commit over keeps it in the list that may replace the record, so a later
      // run can still compare against it.
      if (const UpstreamCommit* recorded = recorded_for(record, source.ref, source.url))
        moves.current.push_back(*recorded);
      continue;
    }
    // This is null when the record has no entry for the source. The moved case below dereferences
    // it, so it relies on source_change answering moved only when an entry exists.
    const UpstreamCommit* recorded = recorded_for(record, now->ref, now->url);
    switch (source_change(recorded, *now)) {
      case SourceChange::learned: moves.learned = true; break;
      case SourceChange::same: break;
      case SourceChange::moved:
        moves.notes.push_back(name + ": new upstream commits in " + source.name + " (" +
                              recorded->commit.substr(0, 12) + " -> " + now->commit.substr(0, 12) + ")\n");
        moves.moved = true;
        break;
    }
    // The move comes last because the note above still reads the commit. A moved source enters
    // with its new commit, so the list is ready to be written after a rebuild.
    moves.current.push_back(std::move(*now));
  }
  return moves;
}

}  // namespace zek
