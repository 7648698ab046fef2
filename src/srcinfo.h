// The .SRCINFO file that every AUR repository carries beside its PKGBUILD:
// the package's metadata as "key = value" lines in sections, the pkgbase
// section first and then one per pkgname. zek reads the dependencies that
// must be installed before the package can be built, the names of the
// packages it builds, and what an upgrade's reader is to know of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zek {

inline constexpr std::string_view SRCINFO_NAME = ".SRCINFO";

/// The entries of depends, makedepends and checkdepends of every section,
/// and of their forms for `arch` (depends_x86_64, ...), in file order and
/// each once, version constraints kept ("foo>=1.2"). `file` names the file
/// in the AppError of a malformed line, with its line number.
Result<std::vector<std::string>> parse_srcinfo_dependencies(std::string_view text, std::string_view file,
                                                            std::string_view arch);
/// Reads and parses the .SRCINFO file at `path` (a regular file of at most
/// 1 MiB of UTF-8 text).
Result<std::vector<std::string>> read_srcinfo_dependencies(const std::string& path, std::string_view arch);

/// The pkgname values, in file order and each once: the packages that the
/// package base builds (several for a split package).
Result<std::vector<std::string>> parse_srcinfo_package_names(std::string_view text, std::string_view file);
/// Reads the .SRCINFO file at `path` as read_srcinfo_dependencies does and
/// gives its pkgname values.
Result<std::vector<std::string>> read_srcinfo_package_names(const std::string& path);

/// The package name of a dependency: the text before its version
/// constraint ("foo" of "foo>=1.2").
std::string_view dependency_name(std::string_view dependency);

/// What a reader of an upgrade is to know of a recipe, each in file order
/// and each value once: its sources (of every architecture), the PGP keys
/// its signed sources may be signed with, and its install scripts.
struct RecipeFacts {
  std::vector<std::string> sources;
  std::vector<std::string> pgp_keys;
  std::vector<std::string> install_scripts;
};
Result<RecipeFacts> parse_srcinfo_facts(std::string_view text, std::string_view file);

/// Reads the .SRCINFO file at `path` as read_srcinfo_dependencies does and
/// gives its facts.
Result<RecipeFacts> read_srcinfo_facts(const std::string& path);
/// Whether `value` is a full PGP fingerprint, as makepkg takes them in
/// validpgpkeys: 40 hexadecimal digits.
bool is_pgp_fingerprint(std::string_view value);

/// A `source` entry that builds from a git repository's moving ref: what
/// is built changes whenever upstream's ref moves.
struct MovingSource {
  std::string name;  // FOLDER of "FOLDER::", else the URL's last path component without ".git"
  std::string url;   // the repository's address, as written (no "git+", fragment or query)
  std::string ref;   // "HEAD", or "refs/heads/B" for a "#branch=B" fragment
  bool operator==(const MovingSource&) const = default;
};

/// The moving source that the `source` entry `entry` names, if it is one:
/// "[FOLDER::]git+URL[#FRAGMENT][?QUERY]" or "[FOLDER::]git://...", with no
/// fragment or "branch=B". Nothing for a fixed commit, tag or revision, for
/// an address that needs the user's credentials (ssh, "USER@HOST:PATH"),
/// for any other kind of source, and for a value that is not well formed
/// (an empty address or branch, a fragment of another kind, a control
/// character).
std::optional<MovingSource> moving_source(std::string_view entry);
/// The moving sources among the source entries of every section and their
/// forms for `arch` (source_x86_64, ...), in file order and each once.
Result<std::vector<MovingSource>> parse_moving_sources(std::string_view text, std::string_view file,
                                                       std::string_view arch);
/// Reads the .SRCINFO file at `path` as read_srcinfo_dependencies does and
/// gives its moving sources; none when there is no such file.
Result<std::vector<MovingSource>> read_moving_sources(const std::string& path, std::string_view arch);

/// The version a PKGBUILD declares, as `zek -Q` shows it: the first line
/// mentioning "pkgver=", with every "pkgver=" cut out and its control
/// characters escaped (printable: any AUR account writes the recipe);
/// "N/A" without one.
std::string declared_version(std::string_view recipe);

}  // namespace zek
