#include "build.h"

#include "clone_state.h"
#include "report.h"
#include "review.h"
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

// The look at what is to be built, and the question; whether to build.
Result<bool> accepted(const BuildRequest& request, const BuildRun& run) {
  const auto asked = [&] { return !request.question || run.tools.ask(*request.question); };
  if (!run.settings.review) return asked();
  auto opened = look_at(request.clone, request.commit, request.diff_from_master);
  if (!opened) return opened.error();
  const Look& look = opened->look;
  // Accepted already: nothing to read, and only update's own question.
  if (look.seen) return asked();
  auto text = review_text(opened->repository.get(), look.commit, look.from);
  if (!text) return text.error();
  run.tools.show(*text);
  const bool yes = request.question ? run.tools.ask(*request.question)
                                    : run.tools.ask("Build " + request.name + "? [Y/n] ", false);
  if (!yes) return false;
  if (auto marked = mark_seen(opened->repository.get(), look.commit); !marked) return marked.error();
  return true;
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
