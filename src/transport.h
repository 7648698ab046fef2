// What reaches the network on the AUR's behalf, and nothing more: a
// package's clone and a clone's fetch from the AUR's git, the branches of
// its git mirror, the requests of its package index, and the reference
// listing of a package's upstream server. AurClient (aur_client.h) decides
// what to ask of it and when; RealTransport (real_transport.h) is the real
// form, and the unit tests script one of their own.
//
// Failures are values: a GitError says whether the server was heard at all
// (GitError::unanswered), an IndexFailure why the index is no use.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "error.h"
#include "git.h"
#include "index_answer.h"

namespace zek {

class AurTransport {
 public:
  virtual ~AurTransport() = default;

  // ---- The AUR's git: from any thread -------------------------------------

  /// Clones the AUR's repository of the package base `name` into `dir`.
  virtual Result<> clone_package(const std::string& name, const std::string& dir) = 0;
  /// Opens the clone at `clone` and fetches its origin's master into
  /// FETCH_HEAD.
  virtual Result<Repository> fetch_clone(const std::string& clone) = 0;

  // ---- The AUR's git mirror: from one thread ------------------------------

  /// Fetches the mirror's branches `names` together, in one connection.
  virtual Result<> fetch_branches(std::span<const std::string> names) = 0;
  /// The tip of branch `name`, when a fetch brought it.
  virtual std::optional<git_oid> branch_tip(const std::string& name) const = 0;
  /// Whether branch `name` has a PKGBUILD at its tip.
  virtual bool branch_has_pkgbuild(const std::string& name) const = 0;
  /// Brings the clone at `clone` to branch `name` as a fetch would
  /// (FETCH_HEAD at its tip).
  virtual Result<> deliver_branch(const std::string& name, const std::string& clone) = 0;
  /// Makes a clone of branch `name` at `dir`, its origin at `origin_url`.
  virtual Result<> clone_branch(const std::string& name, const std::string& dir,
                                const std::string& origin_url) = 0;

  // ---- The package index ---------------------------------------------------

  /// The info answer for `names` (one request), or why there is none. From
  /// several threads at once.
  virtual std::variant<InfoAnswer, IndexFailure> index_info(std::span<const std::string> names) = 0;
  /// The package bases providing `name`, or why there is none.
  virtual std::variant<std::vector<std::string>, IndexFailure> index_providers(const std::string& name) = 0;

  // ---- Upstream servers: from any thread -----------------------------------

  /// The commit each ref of the server at `url` points at.
  virtual Result<std::map<std::string, git_oid>> list_refs(const std::string& url) = 0;

  // ---- Work cut short ---------------------------------------------------------

  /// true: every transfer under way ends soon, with an error, and none
  /// starts; false: takes one such refusal back. Refusals from several
  /// callers add up.
  virtual void refuse_transfers(bool refuse) = 0;
};

}  // namespace zek
