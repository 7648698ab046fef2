#include "build.h"

#include "report.h"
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

}  // namespace

Result<BuildOutcome> build_package(const BuildRequest& request, const BuildRun& run) {
  run.tools.offer_missing_pgp_keys(request.name, request.clone);
  std::optional<std::vector<UpstreamCommit>> upstream = request.upstream;
  if (!upstream.has_value() && run.settings.devel) {
    UpstreamBuild asked = prepare_upstream_build(request.name, request.clone, run.aur);
    say(asked.notes);
    upstream = std::move(asked.record);
  }
  const bool built = run.tools.build(request.clone);
  if (built && upstream.has_value()) say(record_upstream(request.name, request.clone, *upstream));
  if (request.track) {
    if (auto tracked = track_when_installed(request.name, run); !tracked) return tracked.error();
  }
  return built ? BuildOutcome::built : BuildOutcome::failed;
}

}  // namespace zek
