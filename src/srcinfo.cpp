/*
 * Turns the text of a .SRCINFO into dependency names, package names, recipe facts and moving git
 * sources. Each parse_ function walks the text through for_each_entry, which checks the lines and
 * hands over key and value, while a lambda picks the keys it wants and drops repeats. Sections are
 * merged: the lambdas are not told which package a value belongs to. The read_ functions load the
 * file first and pass its path on as the name used in errors. One malformed line fails the whole
 * parse, and what was collected before it is dropped. declared_version stands apart and scans
 * PKGBUILD text instead.
 */
#include "srcinfo.h"

#include <fcntl.h>

#include <algorithm>
#include <set>

#include "files.h"
#include "text.h"

namespace zek {

namespace {

constexpr off_t SRCINFO_LIMIT_MIB = 1;

// Gives a view into `text`, so it lives no longer than that text does. Text of blanks alone gives
// an empty view, which is how "key =" comes to have an empty value.
std::string_view trim_blanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool is_dependency_key(std::string_view key, std::string_view arch) {
  for (const std::string_view kind : {"depends", "makedepends", "checkdepends"}) {
    if (key == kind) return true;
    // The length is compared first, which keeps key[kind.size()] in range and leaves no room for
    // other text: "depends_x86_64" is 14 characters, 7 + 1 + 6 for "depends", '_' and "x86_64".
    if (key.size() == kind.size() + 1 + arch.size() && key.starts_with(kind) && key[kind.size()] == '_' &&
        key.ends_with(arch)) {
      return true;
    }
  }
  return false;
}

AppError malformed(std::string_view file, size_t line, std::string_view what) {
  return AppError(std::string(file) + " line " + std::to_string(line) + ": " + std::string(what));
}

// Calls `entry(key, value)` for every "key = value" line of a section, in
// file order; pkgbase and pkgname lines open sections and come too.
template <class Entry>
Result<> for_each_entry(std::string_view text, std::string_view file, Entry entry) {
  bool in_section = false;
  size_t number = 0;
  for (const std::string_view raw : split_lines(text)) {
    // Counted before blank lines and comments are skipped, so the number in an error is the line's
    // place in the file.
    ++number;
    const std::string_view line = trim_blanks(raw);
    if (line.empty() || line.starts_with('#')) continue;
    // Only the first '=' splits the line; later ones stay in the value, so "depends = foo>=1.2"
    // gives "depends" and "foo>=1.2".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return malformed(file, number, "expected \"key = value\"");
    const std::string_view key = trim_blanks(line.substr(0, equals));
    const std::string_view value = trim_blanks(line.substr(equals + 1));
    if (key.empty()) return malformed(file, number, "a value without a key");
    if (key == "pkgbase" || key == "pkgname") {
      if (value.empty()) return malformed(file, number, std::string(key) + " without a name");
      in_section = true;
    } else if (!in_section) {
      return malformed(file, number, "\"" + std::string(key) + "\" before pkgbase");
    }
    // Runs before later lines are checked, so a caller may hold entries of a text that then turns
    // out malformed; it must test the result before using them.
    entry(key, value);
  }
  return {};
}

Result<std::string> read_srcinfo_text(const std::string& path) {
  return read_bounded_text_file(path, path, SRCINFO_LIMIT_MIB);
}

}  // namespace

Result<std::vector<std::string>> parse_srcinfo_dependencies(std::string_view text, std::string_view file,
                                                            std::string_view arch) {
  std::vector<std::string> dependencies;
  // Holds the same strings as `dependencies`, for the lookup; the vector keeps the file order.
  std::set<std::string, std::less<>> seen;
  auto parsed = for_each_entry(text, file, [&](std::string_view key, std::string_view value) {
    // An empty value is how a split package clears what it inherits.
    if (value.empty() || !is_dependency_key(key, arch)) return;
    // Whole strings are compared, so "foo" and "foo>=1.2" are both kept.
    if (seen.insert(std::string(value)).second) dependencies.emplace_back(value);
  });
  if (!parsed) return parsed.error();
  return dependencies;
}

Result<std::vector<std::string>> read_srcinfo_dependencies(const std::string& path, std::string_view arch) {
  auto text = read_srcinfo_text(path);
  if (!text) return text.error();
  return parse_srcinfo_dependencies(*text, path, arch);
}

Result<std::vector<std::string>> parse_srcinfo_package_names(std::string_view text, std::string_view file) {
  std::vector<std::string> names;
  auto parsed = for_each_entry(text, file, [&](std::string_view key, std::string_view value) {
    if (key == "pkgname" && std::find(names.begin(), names.end(), value) == names.end())
      names.emplace_back(value);
  });
  if (!parsed) return parsed.error();
  return names;
}

Result<std::vector<std::string>> read_srcinfo_package_names(const std::string& path) {
  auto text = read_srcinfo_text(path);
  if (!text) return text.error();
  return parse_srcinfo_package_names(*text, path);
}

// Without a constraint find_first_of gives npos and substr keeps the whole text. The view points
// into the argument, which must outlive it.
std::string_view dependency_name(std::string_view dependency) {
  return dependency.substr(0, dependency.find_first_of("<>="));
}

Result<RecipeFacts> parse_srcinfo_facts(std::string_view text, std::string_view file) {
  RecipeFacts facts;
  const auto add = [](std::vector<std::string>& values, std::string_view value) {
    if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end())
      values.emplace_back(value);
  };
  auto parsed = for_each_entry(text, file, [&](std::string_view key, std::string_view value) {
    // Takes the sources of all architectures, where parse_moving_sources takes the plain key and
    // that of one.
    if (key == "source" || key.starts_with("source_")) add(facts.sources, value);
    if (key == "validpgpkeys") add(facts.pgp_keys, value);
    if (key == "install") add(facts.install_scripts, value);
  });
  if (!parsed) return parsed.error();
  return facts;
}

// Peels the entry from both ends: folder, "git+", then fragment and query. For example,
// "x::git+URL#branch=dev?signed" gives name "x", url "URL" and ref "refs/heads/dev", provided URL
// has a scheme and is not ssh.
std::optional<MovingSource> moving_source(std::string_view entry) {
  // Tested on the whole entry before it is split, so no control character can reach the name, url
  // or ref.
  if (has_control_character(entry)) return std::nullopt;
  MovingSource source;
  std::string_view address = entry;
  // An empty folder, as in "::git+URL", leaves the name empty, and it is then derived from the URL
  // below.
  if (const size_t folder_end = entry.find("::"); folder_end != std::string_view::npos) {
    source.name = std::string(entry.substr(0, folder_end));
    address = entry.substr(folder_end + 2);
  }
  if (address.starts_with("git+")) {
    address.remove_prefix(4);
  } else if (!address.starts_with("git://")) {
    return std::nullopt;  // a file, or another version control system
  }
  // URL#FRAGMENT?QUERY, as makepkg splits them.
  std::string_view fragment;
  if (const size_t hash = address.find('#'); hash != std::string_view::npos) {
    fragment = address.substr(hash + 1);
    address = address.substr(0, hash);
    // Cuts the query off the fragment: "branch=dev?signed" becomes "branch=dev". Without a '?' the
    // npos keeps it whole.
    fragment = fragment.substr(0, fragment.find('?'));
  } else {
    address = address.substr(0, address.find('?'));
  }
  // Looked up after the fragment and query are gone, so a "://" inside them does not count. The
  // position is used again below to skip the scheme.
  const size_t scheme_end = address.find("://");
  // No scheme is the "USER@HOST:PATH" form of ssh; ssh needs credentials.
  if (scheme_end == std::string_view::npos || scheme_end == 0 || address.starts_with("ssh://") ||
      address.size() == scheme_end + 3) {
    return std::nullopt;
  }
  // A bare '#' at the end also counts as no fragment. The 7 below is the length of "branch=", so a
  // branch without a name falls through to the refusal.
  if (fragment.empty()) {
    source.ref = "HEAD";
  } else if (fragment.starts_with("branch=") && fragment.size() > 7) {
    source.ref = "refs/heads/" + std::string(fragment.substr(7));
  } else {
    return std::nullopt;  // commit=, tag=, revision=: fixed; anything else: not understood
  }
  source.url = std::string(address);
  // For a path ending in "/p.git/" the slashes go first, then all up to the last '/', then ".git",
  // leaving "p". If nothing is left, as for a path that is just "/.git", the whole URL serves as
  // the name.
  if (source.name.empty()) {
    std::string_view last = address.substr(scheme_end + 3);
    while (last.ends_with('/')) last.remove_suffix(1);
    // With no '/' left, npos + 1 wraps to 0 and the whole rest is kept.
    last = last.substr(last.find_last_of('/') + 1);
    if (last.ends_with(".git")) last.remove_suffix(4);
    source.name = last.empty() ? source.url : std::string(last);
  }
  return source;
}

Result<std::vector<MovingSource>> parse_moving_sources(std::string_view text, std::string_view file,
                                                       std::string_view arch) {
  std::vector<MovingSource> sources;
  const std::string arch_key = "source_" + std::string(arch);
  auto parsed = for_each_entry(text, file, [&](std::string_view key, std::string_view value) {
    // The test for an empty `arch` matters because `arch_key` would then be "source_" and match a
    // key of just that text.
    if (key != "source" && (arch.empty() || key != arch_key)) return;
    std::optional<MovingSource> source = moving_source(value);
    // Name, url and ref must all agree to count as a repeat; two branches of one repository are
    // both kept.
    if (source && std::find(sources.begin(), sources.end(), *source) == sources.end()) {
      sources.push_back(std::move(*source));
    }
  });
  if (!parsed) return parsed.error();
  return sources;
}

Result<std::vector<MovingSource>> read_moving_sources(const std::string& path, std::string_view arch) {
  if (!path_exists(path)) return std::vector<MovingSource>{};
  auto text = read_srcinfo_text(path);
  if (!text) return text.error();
  return parse_moving_sources(*text, path, arch);
}

Result<RecipeFacts> read_srcinfo_facts(const std::string& path) {
  auto text = read_srcinfo_text(path);
  if (!text) return text.error();
  return parse_srcinfo_facts(*text, path);
}

bool is_pgp_fingerprint(std::string_view value) {
  return value.size() == 40 && std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Only the first line with the key is used: "pkgver=1.2" gives "1.2", and a line of nothing but
// "pkgver=" gives "N/A" even if a later line has a version.
std::string declared_version(std::string_view recipe) {
  constexpr std::string_view key = "pkgver=";
  for (const std::string_view line : split_lines(recipe)) {
    if (line.find(key) == std::string_view::npos) continue;
    std::string version;
    std::string_view rest = line;
    // The condition sets `at`, and the step then drops the text just appended together with the
    // key, so each round starts right behind the last match.
    for (size_t at; (at = rest.find(key)) != std::string_view::npos; rest.remove_prefix(at + key.size())) {
      version.append(rest.substr(0, at));
    }
    version.append(rest);
    return version.empty() ? "N/A" : printable(version);
  }
  return "N/A";
}

}  // namespace zek
