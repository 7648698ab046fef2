// What the AUR's package index answers (its RPC, version 5, JSON), read
// with the JSON library's type checks: an answer of the wrong shape is no
// answer, never an exception.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zek {

/// Package name -> the package base that builds it.
using PackageBases = std::map<std::string, std::string>;

/// Why the index could not be used, for the user.
struct IndexFailure {
  std::string reason;
  /// When the index was never heard (no connection, a connection reset, a
  /// failed TLS handshake, silence past the timeout, or HTTP 5xx or 429):
  /// the failure in the words the AUR's git would have met it in, for the
  /// run that takes it as the AUR's silence.
  std::optional<GitError> unheard = std::nullopt;
};

/// What the index says of one package base.
struct BaseStanding {
  std::int64_t last_modified = 0;           // LastModified: its last change, in seconds since 1970 (UTC)
  std::optional<std::string> maintainer;    // Maintainer; nothing: it is orphaned
  std::optional<std::int64_t> out_of_date;  // OutOfDate: when it was flagged out of date
  bool operator==(const BaseStanding&) const = default;
};

/// What update's requests to the index said of a package base.
struct Standing {
  enum class Kind : std::uint8_t {
    unknown,  // the index was not asked, or could not be used
    listed,   // an entry has its base
    gone,     // every request was answered, and no entry has its base
  };
  Kind kind = Kind::unknown;
  /// What the index says of it, when an entry of the right shape did.
  std::optional<BaseStanding> said;
};

/// An info answer.
struct InfoAnswer {
  /// The package base of each name, for the names the index knows.
  PackageBases bases;
  /// What the index says of each base, from its first entry whose
  /// LastModified, Maintainer and OutOfDate are of the expected types.
  std::map<std::string, BaseStanding> standing;
  /// What each name the index knows needs to be built and run: its
  /// Depends, MakeDepends and CheckDepends, in that order; a name whose
  /// lists are not all lists of text is left out.
  std::map<std::string, std::vector<std::string>> depends;
  bool operator==(const InfoAnswer&) const = default;
};

/// An info answer; entries that are not of the expected shape, or whose
/// base is not a valid package name, are left out. Nothing when the body is
/// not an info answer.
std::optional<InfoAnswer> read_info_answer(std::string_view body);
/// At most this many names go into one info request, and its query
/// ("rpc/v5/info?arg[]=NAME&arg[]=...", each name percent-encoded) is at
/// most this many bytes long.
inline constexpr size_t INFO_NAMES_PER_REQUEST = 150;
inline constexpr size_t INFO_QUERY_LIMIT = 4000;
/// `names` split, in order, into the info requests that ask for them: as
/// few as the two limits allow. A name too long for any request is left
/// out.
std::vector<std::vector<std::string>> info_requests(std::span<const std::string> names);

/// A provides search's package bases, in the answer's order and each once;
/// nothing when the body is not a search answer.
std::optional<std::vector<std::string>> read_search_answer(std::string_view body);

}  // namespace zek
