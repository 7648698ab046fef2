// The AUR's package index over HTTPS (its RPC, version 5): the requests.
// zek asks it only what git cannot tell: which package base builds a
// package name (a member of a split package), and which package bases
// provide a name. What the answers say is read in index_answer.h.
//
// The index lives beside the AUR's git service, at the AUR's built-in
// address rewritten by the user's git insteadOf rules, so that one setting
// moves both. Requests go over HTTPS only, with the certificate checks and
// the timeouts of the clones, and read at most 4 MiB. An index that cannot
// be used (no connection, a timeout, an HTTP error status, an answer that
// is not the expected JSON or is too long) is no answer, with a reason.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "git.h"
#include "index_answer.h"

namespace zek {

inline constexpr size_t INDEX_ANSWER_LIMIT = size_t{4} << 20;

/// libcurl's process-wide state, made beside GitLibrary by the entry point
/// for the runs that reach the AUR.
class CurlLibrary {
 public:
  CurlLibrary();
  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
};

/// The index as one run sees it. Needs a GitLibrary (for the user's git
/// configuration) and a CurlLibrary.
class PackageIndex {
 public:
  /// Requests use the timeouts and certificates of `settings`. A stop
  /// requested through `stop` (an interrupt) ends a request at once.
  explicit PackageIndex(NetSettings settings, std::stop_token stop = {})
      : settings_(std::move(settings)), stop_(std::move(stop)) {}

  /// The info answer for `names` (one request for all), or why there is
  /// none. Requests may be made from several threads at once.
  std::variant<InfoAnswer, IndexFailure> info(std::span<const std::string> names);
  /// The package bases providing `name`, or why there is no answer.
  std::variant<std::vector<std::string>, IndexFailure> providers(const std::string& name);

 private:
  /// Fetches base address + `path_and_query`, or says why not. A stop
  /// requested meanwhile ends the request: the caller must look at the
  /// stop before using the failure.
  std::variant<std::string, IndexFailure> get(const std::string& path_and_query);
  /// get, then `read`.
  template <class Answer>
  std::variant<Answer, IndexFailure> answer_to(const std::string& path_and_query,
                                               std::optional<Answer> (*read)(std::string_view));
  /// The index's base address: the AUR's, with the user's insteadOf rules
  /// applied (found once); nothing when the configuration cannot be read.
  std::optional<std::string> base_url();

  NetSettings settings_;
  std::stop_token stop_;
  std::mutex base_url_mutex_;
  std::optional<std::string> base_url_;  // the rewritten address, found once
};

}  // namespace zek
