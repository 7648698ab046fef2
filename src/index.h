// The AUR's package index: its RPC, version 5, answering in JSON. zek asks
// it only what git cannot tell: which package base builds a package name
// (a member of a split package), and which package bases provide a name.
//
// The index lives beside the AUR's git service, at the AUR's built-in
// address rewritten by the user's git insteadOf rules, so that one setting
// moves both. Requests go over HTTPS only, with the certificate checks and
// the timeouts of the clones, and read at most 4 MiB. An index that cannot
// be used (no connection, a timeout, an HTTP error status, an answer that
// is not the expected JSON or is too long) is no answer, with a reason.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "git.h"

namespace zek {

inline constexpr size_t INDEX_ANSWER_LIMIT = size_t{4} << 20;

/// Package name -> the package base that builds it.
using PackageBases = std::map<std::string, std::string>;

/// Why the index could not be used, for the user.
struct IndexFailure {
  std::string reason;
};

/// An info answer's package bases for the names asked; entries that are not
/// of the expected shape, or whose base is not a valid package name, are
/// left out. Nothing when the body is not an info answer.
std::optional<PackageBases> read_info_answer(std::string_view body);
/// A provides search's package bases, in the answer's order and each once;
/// nothing when the body is not a search answer.
std::optional<std::vector<std::string>> read_search_answer(std::string_view body);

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

  /// The package bases of `names` (one request for all), or why there is
  /// no answer.
  std::variant<PackageBases, IndexFailure> bases(std::span<const std::string> names);
  /// The package bases providing `name`, or why there is no answer.
  std::variant<std::vector<std::string>, IndexFailure> providers(const std::string& name);

  /// The line for standard error the first time this run found the index
  /// unusable; nothing before that and ever after.
  std::optional<std::string> take_notice();

  /// How many requests this run sent.
  size_t requests() const { return requests_; }

 private:
  /// Fetches base address + `path_and_query`, or says why not. A stop
  /// requested meanwhile ends the request: the caller must look at the
  /// stop before using the failure.
  std::variant<std::string, IndexFailure> get(const std::string& path_and_query);
  /// get, then `read`; a failure of either is remembered for take_notice.
  template <class Answer>
  std::variant<Answer, IndexFailure> ask(const std::string& path_and_query,
                                         std::optional<Answer> (*read)(std::string_view));

  NetSettings settings_;
  std::stop_token stop_;
  std::optional<std::string> base_url_;  // the rewritten address, found once
  std::optional<IndexFailure> first_failure_;
  bool noticed_ = false;
  size_t requests_ = 0;
};

}  // namespace zek
