#include "build.h"

#include "clone_state.h"
#include "files.h"
#include "git.h"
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
    for (const std::string& line : findings_said(request.name, findings)) print_err(line, Tone::finding);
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

// The commit to be built, and the one an upgrade or a rebuild starts from
// (the clone's master), in hexadecimal; empty when there is none (a clone
// folder made by hand).
struct HookCommits {
  std::string commit;
  std::string from;
};

Result<HookCommits> hook_commits(const BuildRequest& request) {
  if (request.repository == nullptr && !has_git_folder(request.clone)) return HookCommits{};
  Repository owned;
  git_repository* repository = request.repository;
  if (repository == nullptr) {
    auto opened = open_clone(request.clone);
    if (!opened) return opened.error();
    owned = std::move(*opened);
    repository = owned.get();
  }
  HookCommits commits;
  git_oid commit;
  if (request.commit.has_value()) {
    commit = *request.commit;
  } else if (const int code = git_reference_name_to_id(&commit, repository, "HEAD"); code < 0) {
    return last_git_error(code);
  }
  commits.commit = git_oid_tostr_s(&commit);
  if (request.diff_from_master || request.rebuild) {
    if (const std::optional<git_oid> master = master_commit(repository))
      commits.from = git_oid_tostr_s(&*master);
  }
  return commits;
}

// The user's own check (ZEK_HOOK), run in the clone as it is to be built;
// whether it said yes. A no is said on standard error.
Result<bool> hook_says_yes(const BuildRequest& request, const BuildRun& run) {
  if (!run.settings.hook.has_value()) return true;
  const UserHook& hook = *run.settings.hook;
  auto commits = hook_commits(request);
  if (!commits) return commits.error();
  const ChildStatus status =
      run.tools.run_hook(hook.program, hook.argv, request.clone,
                         {"ZEK_HOOK_NAME=" + request.name, "ZEK_HOOK_COMMIT=" + commits->commit,
                          "ZEK_HOOK_FROM=" + commits->from});
  if (status.succeeded()) return true;
  const std::string how = status.signal != 0 ? "signal " + std::to_string(status.signal)
                                             : "exit status " + std::to_string(status.exit_code);
  print_err(request.name + ": not built: ZEK_HOOK said no (" + how + ")\n");
  return false;
}

}  // namespace

Result<BuildOutcome> build_package(const BuildRequest& request, const BuildRun& run) {
  auto yes = accepted(request, run);
  if (!yes) return yes.error();
  if (!*yes) return BuildOutcome::not_built;
  if (request.prepare) {
    if (auto prepared = request.prepare(); !prepared) return prepared.error();
  }
  auto hook = hook_says_yes(request, run);
  if (!hook) return hook.error();
  if (!*hook) {
    if (request.prepare && request.restore) {
      if (auto restored = request.restore(); !restored) return restored.error();
    }
    return BuildOutcome::not_built;
  }
  run.tools.offer_missing_pgp_keys(request.name, request.clone);
  std::optional<std::vector<UpstreamCommit>> upstream = request.upstream;
  if (!upstream.has_value() && run.settings.devel) {
    UpstreamBuild asked = prepare_upstream_build(request.name, request.clone, run.aur);
    say(asked.notes, Tone::about);
    upstream = std::move(asked.record);
  }
  const bool built = run.tools.build(request.clone);
  if (built && upstream.has_value())
    say(write_upstream_record(request.name, request.clone, *upstream), Tone::about);
  if (request.track) {
    if (auto tracked = track_when_installed(request.name, run); !tracked) return tracked.error();
  }
  return built ? BuildOutcome::built : BuildOutcome::failed;
}

}  // namespace zek
