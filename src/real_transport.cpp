/*
 * Passes each network operation on to the free git functions, the mirror or the package index, and
 * gives them all the same stop token. The git side also shares one Connections object, which a
 * stop request shuts down through a callback.
 */
#include "real_transport.h"

#include "repo.h"

namespace zek {

// The order of the members matters: connections_ exists before cut_on_stop_, whose callback runs
// at once if a stop was already requested, and is destroyed after it. The parameter is moved away
// first, so the others copy stop_.
RealTransport::RealTransport(const NetSettings& settings, MirrorRepository::MakeFolder make_folder,
                             std::stop_token stop)
    : stop_(std::move(stop)),
      // A stop cuts the connections too, so that a silent server does not
      // hold the run until its timeout.
      cut_on_stop_(stop_, [this] { connections_.stop(); }),
      mirror_(std::move(make_folder), connections_, stop_),
      index_(settings, stop_) {}

Result<> RealTransport::clone_package(const std::string& name, const std::string& dir) {
  // The zek:: prefix reaches the free function; the bare name would find this method.
  return zek::clone_package(name, dir, connections_, stop_);
}

Result<Repository> RealTransport::fetch_clone(const std::string& clone) {
  return zek::fetch_clone(clone, connections_, stop_);
}

Result<> RealTransport::fetch_branches(std::span<const std::string> names) { return mirror_.fetch(names); }

std::optional<git_oid> RealTransport::branch_tip(const std::string& name) const { return mirror_.tip(name); }

bool RealTransport::branch_has_pkgbuild(const std::string& name) const {
  return mirror_.branch_has_pkgbuild(name);
}

Result<> RealTransport::deliver_branch(const std::string& name, const std::string& clone) {
  return mirror_.deliver(name, clone);
}

Result<> RealTransport::clone_branch(const std::string& name, const std::string& dir,
                                     const std::string& origin_url) {
  return mirror_.clone(name, dir, origin_url);
}

std::variant<InfoAnswer, IndexFailure> RealTransport::index_info(std::span<const std::string> names) {
  return index_.info(names);
}

std::variant<std::vector<std::string>, IndexFailure> RealTransport::index_providers(const std::string& name) {
  return index_.providers(name);
}

Result<std::map<std::string, git_oid>> RealTransport::list_refs(const std::string& url) {
  return list_remote_refs(url, connections_);
}

}  // namespace zek
