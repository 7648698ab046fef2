#!/usr/bin/env bash
# Installs what zek needs, on Debian (12 or later) or Arch Linux: with no
# argument, what building zek and running it on the sandbox needs (the demo,
# the try shell); with "test", also the tools of the tests and the lint
# (scripts/check.sh); with "bench", also those of the benchmarks; with
# "fuzz", also clang and its libFuzzer runtime for scripts/fuzz.sh. Does
# nothing when all is present; stays quiet unless something fails.
set -euo pipefail
. "$(dirname "$0")/quietly.sh"

# clang-tidy 14, the default of Debian 12, cannot parse GCC 12's
# <source_location>; Debian 12 has 16 beside it, later releases default to
# a newer one.
clang_tidy_package() {
  if apt-cache show clang-tidy-16 >/dev/null 2>&1; then echo clang-tidy-16; else echo clang-tidy; fi
}
# The layout is checked with clang-format 16 where the release has it.
clang_format_packages() {
  if apt-cache show clang-format-16 >/dev/null 2>&1; then echo clang-format-16; fi
}

# clang with its libFuzzer runtime and LLVM's tools (the symbolizer of the
# sanitizers' reports, the coverage report), for the fuzz targets: the
# first of the versions known to build zek that the release has.
fuzzer_packages() {
  local version
  for version in 16 19 18 17; do
    if apt-cache show "clang-$version" "libclang-rt-$version-dev" "llvm-$version" >/dev/null 2>&1; then
      echo "clang-$version libclang-rt-$version-dev llvm-$version"
      return
    fi
  done
  echo clang
}
tests=false bench=false fuzz=false
case "${1:-}" in
  "") ;;
  test) tests=true ;;
  bench) bench=true ;;
  fuzz) fuzz=true ;;
  *) echo "deps.sh: no such set of packages: $1 (test, bench or fuzz)" >&2; exit 2 ;;
esac

# Runs an installing command as root: directly, or through sudo. Without
# either, says what to run instead. Its output is shown only if it fails.
install_as_root() {
  local command=("$@")
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "deps.sh: missing: ${missing[*]}" >&2
      echo "deps.sh: sudo is not installed; as root, run:  ${command[*]}" >&2
      exit 1
    fi
    command=(sudo "${command[@]}")
  fi
  quietly "${command[@]}" >/dev/null
}

if command -v apt-get >/dev/null 2>&1; then
  packages=(build-essential cmake pkg-config git openssl ca-certificates util-linux
            libgit2-dev libutf8proc-dev libcurl4-openssl-dev nlohmann-json3-dev libtree-sitter-dev python3
            makepkg pacman-package-manager fakeroot libarchive-tools gpg gpg-agent gpgconf dirmngr file less man-db
            bubblewrap)
  if $tests; then
    packages+=(libgtest-dev googletest python3-pytest strace zsh fish mandoc
               "$(clang_tidy_package)" $(clang_format_packages))
  fi
  if $bench; then packages+=(time curl); fi
  if $fuzz; then packages+=($(fuzzer_packages)); fi
  # npm fetches the bash grammar's sources (scripts/grammar.sh), when they
  # are not there yet.
  if ! command -v npm >/dev/null 2>&1 && ! bash "$(dirname "$0")/grammar.sh" --check 2>/dev/null; then packages+=(npm); fi
  missing=()
  for package in "${packages[@]}"; do
    # A libgit2 built by hand (scripts/trixie.sh builds one) counts as present.
    if [ "$package" = libgit2-dev ] && pkg-config --atleast-version=1.5 libgit2 2>/dev/null; then continue; fi
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "deps.sh: installing ${missing[*]} (a few minutes on a new machine)"
    install_as_root apt-get update -qq
    install_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
elif command -v pacman >/dev/null 2>&1; then
  packages=(base-devel cmake pkgconf git openssl ca-certificates util-linux
            libgit2 libutf8proc curl nlohmann-json tree-sitter tree-sitter-bash python pacman
            fakeroot libarchive gnupg file less man-db bubblewrap)
  if $tests; then packages+=(gtest python-pytest strace zsh fish mandoc clang); fi
  if $bench; then packages+=(time); fi
  if $fuzz; then packages+=(compiler-rt llvm); fi
  missing=()
  for package in "${packages[@]}"; do
    pacman -Qq "$package" >/dev/null 2>&1 || pacman -Qqg "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "deps.sh: installing ${missing[*]} (a few minutes on a new machine)"
    install_as_root pacman -S --needed --noconfirm "${missing[@]}"
  fi
else
  needed="a C and C++20 compiler, cmake, pkg-config, git, openssl, util-linux, libgit2 (1.5 or later),"
  needed+=" utf8proc, libcurl (7.85 or later), nlohmann-json (3.9 or later), tree-sitter and its bash grammar,"
  needed+=" python3, makepkg, pacman, fakeroot, bsdtar, gpg, file, less, man"
  if $tests; then needed+="; for the tests: gtest, pytest, strace, zsh, fish, mandoc, clang-tidy, clang-format"; fi
  if $bench; then needed+="; for the benchmarks: time, curl"; fi
  if $fuzz; then needed+="; for the fuzz targets: clang with its libFuzzer runtime, LLVM's tools"; fi
  echo "deps.sh: neither apt-get nor pacman found; install by hand: $needed" >&2
  exit 1
fi
# Debian's tree-sitter has no bash grammar: its sources come from npm, and
# are built into zek. Arch links the distribution's.
if command -v apt-get >/dev/null 2>&1; then quietly bash "$(dirname "$0")/grammar.sh"; fi
