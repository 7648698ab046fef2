// The real way to the network: libgit2 for the AUR's git, its mirror and
// upstream servers, libcurl for the package index. Every connection of the
// run goes through its Connections, so that one stop (an interrupt) cuts
// them all. Needs the GitLibrary and CurlLibrary to outlive it.
#pragma once

#include <functional>
#include <stop_token>

#include "index.h"
#include "mirror.h"
#include "net.h"
#include "transport.h"

namespace zek {

class RealTransport final : public AurTransport {
 public:
  /// `make_folder` gives the private folder of the mirror's staging
  /// repository when it is first needed; `stop` cuts every transfer and
  /// connection of the run at once.
  RealTransport(const NetSettings& settings, MirrorRepository::MakeFolder make_folder, std::stop_token stop);
  RealTransport(const RealTransport&) = delete;
  RealTransport& operator=(const RealTransport&) = delete;

  Result<> clone_package(const std::string& name, const std::string& dir) override;
  Result<Repository> fetch_clone(const std::string& clone) override;
  Result<> fetch_branches(std::span<const std::string> names) override;
  std::optional<git_oid> branch_tip(const std::string& name) const override;
  bool branch_has_pkgbuild(const std::string& name) const override;
  Result<> deliver_branch(const std::string& name, const std::string& clone) override;
  Result<> clone_branch(const std::string& name, const std::string& dir,
                        const std::string& origin_url) override;
  std::variant<InfoAnswer, IndexFailure> index_info(std::span<const std::string> names) override;
  std::variant<std::vector<std::string>, IndexFailure> index_providers(const std::string& name) override;
  Result<std::map<std::string, git_oid>> list_refs(const std::string& url) override;
  void refuse_transfers(bool refuse) override { connections_.refuse(refuse); }

 private:
  std::stop_token stop_;
  Connections connections_;
  std::stop_callback<std::function<void()>> cut_on_stop_;
  MirrorRepository mirror_;
  PackageIndex index_;
};

}  // namespace zek
