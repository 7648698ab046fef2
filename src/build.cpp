#include "build.h"

#include "clone_state.h"
#include "files.h"
#include "repo.h"
#include "report.h"
#include "review.h"
#include "scan.h"
#include "store.h"

namespace zek {

namespace {

// Records the package when pacman lists it. A substring test on purpose: a
// split package whose base name is not itself a package name still shows
// up as part of its parts' names.
Result<> track_when_installed(const std::string& name, const BuildRun& run) {
  auto installed = run.tools.installed_packages();
  if (!installed) return installed.error();
  if (installed->find(name) != std::string::npos) {
    if (auto tracked = track_package(run.cache, name); !tracked) return tracked.error();
  }
  return {};
}

bool has_git_folder(const std::string& clone) { return path_exists(join_path(clone, ".git")); }

// The check, the look at what is to be built, and the questions; whether
// to build.
Result<bool> accepted(const BuildRequest& request, const BuildRun& run) {
  const auto asked = [&] { return !request.question || run.tools.ask(*request.question); };
  const ScanMode scan = run.settings.scan;
  if (!run.settings.review && scan == ScanMode::off) return asked();
  Repository owned;
  git_repository* repository = request.repository;
  std::optional<Look> look;
  std::vector<Finding> findings;
  if (!run.settings.review && !has_git_folder(request.clone)) {
    // A clone folder made by hand, no repository: its files as they are.
    auto files = recipe_files_on_disk(request.clone, RECIPE_FILE_LIMIT);
    if (!files) return files.error();
    findings = check_recipe(*files);
  } else {
    if (repository == nullptr) {
      auto opened = open_clone(request.clone);
      if (!opened) return opened.error();
      owned = std::move(*opened);
      repository = owned.get();
    }
    auto planned = look_at(repository, request.commit, request.diff_from_master);
    if (!planned) return planned.error();
    look = *planned;
    if (request.findings.has_value()) {
      findings = *request.findings;
    } else if (scan != ScanMode::off) {
      auto found =
          kept_recipe_findings(repository, look->commit, request.diff_from_master || request.rebuild);
      if (!found) return found.error();
      findings = std::move(*found);
    }
  }
  if (scan != ScanMode::off) {
    for (const Finding& finding : findings) print_err(finding_line(request.name, finding));
  }
  if (run.settings.review && look.has_value() && !look->seen) {
    auto text = review_text(repository, look->commit, look->from);
    if (!text) return text.error();
    run.tools.show(*text);
    const bool yes = request.question ? run.tools.ask(*request.question)
                                      : run.tools.ask("Build " + request.name + "? [Y/n] ", false);
    if (!yes) return false;
    if (auto marked = mark_seen(repository, look->commit); !marked) return marked.error();
  } else if (!asked()) {
    // Accepted already, or no look: only update's own question.
    return false;
  }
  const bool risky = scan == ScanMode::on && has_risky(findings);
  return !risky || run.tools.confirm("Build " + request.name + " anyway? [y/N] ");
}

}  // namespace

Result<BuildOutcome> build_package(const BuildRequest& request, const BuildRun& run) {
  auto yes = accepted(request, run);
  if (!yes) return yes.error();
  if (!*yes) return BuildOutcome::not_built;
  if (request.prepare) {
    if (auto prepared = request.prepare(); !prepared) return prepared.error();
  }
  run.tools.offer_missing_pgp_keys(request.name, request.clone);
  std::optional<std::vector<UpstreamCommit>> upstream = request.upstream;
  if (!upstream.has_value() && run.settings.devel) {
    UpstreamBuild asked = prepare_upstream_build(request.name, request.clone, run.aur);
    say(asked.notes);
    upstream = std::move(asked.record);
  }
  const bool built = run.tools.build(request.clone);
  if (built && upstream.has_value()) say(write_upstream_record(request.name, request.clone, *upstream));
  if (request.track) {
    if (auto tracked = track_when_installed(request.name, run); !tracked) return tracked.error();
  }
  return built ? BuildOutcome::built : BuildOutcome::failed;
}

}  // namespace zek
