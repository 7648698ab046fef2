#!/usr/bin/env bash
# Fetches the C sources that the recipe check is built from, with npm (which
# checks each package against the integrity the registry gives), into
# .deps/ of the tree (never committed), each once:
#   - the bash grammar of tree-sitter (ZEK_BASH_GRAMMAR_VERSION, 0.23.3 by
#     default: the ABI 14 that Debian 12's libtree-sitter reads);
#   - with ZEK_TREE_SITTER_VERSION set, tree-sitter's runtime too (the npm
#     package carries its C sources), for a system whose own is too old for
#     the grammar asked (the Debian 13 root builds 0.25 with grammar 0.25.1).
# The integrity of each version used is also pinned below: a package that
# changes under the same version is refused.
set -euo pipefail
cd "$(dirname "$0")/.."
grammar_version=${ZEK_BASH_GRAMMAR_VERSION:-0.23.3}
runtime_version=${ZEK_TREE_SITTER_VERSION:-}

pinned() {
  case "$1" in
    tree-sitter-bash@0.23.3) echo "sha512-36cg/GQ2YmIbeiBeqeuh4fBJ6i4kgVouDaqTxqih5ysPag+zHufyIaxMOFeM8CeplwAK/Luj1o5XHqgdAfoCZg==" ;;
    tree-sitter-bash@0.25.1) echo "sha512-7hMytuYIMoXOq24yRulgIxthE9YmggZIOHCyPTTuJcu6EU54tYD+4G39cUb28kxC6jMf/AbPfWGLQtgPTdh3xw==" ;;
    tree-sitter@0.25.0) echo "sha512-PGZZzFW63eElZJDe/b/R/LbsjDDYJa5UEjLZJB59RQsMX+fo0j54fqBPn1MGKav/QNa0JR0zBiVaikYDWCj5KQ==" ;;
    *) echo "" ;;
  esac
}

# Unpacks the npm package $1 (name@version) into .deps/$2, unless it is there.
fetch() {
  local package=$1 folder=.deps/$2
  [ -f "$folder/.version" ] && [ "$(cat "$folder/.version")" = "$package" ] && return 0
  local expected
  expected=$(pinned "$package")
  if [ -z "$expected" ]; then
    echo "grammar.sh: no integrity pinned for $package" >&2
    exit 1
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "grammar.sh: npm is needed to fetch $package (scripts/deps.sh installs it)" >&2
    exit 1
  fi
  local work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  # npm's own error lines say why a fetch failed (a proxy's certificate, no
  # network): they are kept, its notices are not.
  if ! (cd "$work" && npm pack --loglevel=error "$package" >/dev/null); then
    echo "grammar.sh: npm could not fetch $package" >&2
    exit 1
  fi
  local tarball=("$work"/*.tgz)
  local integrity
  integrity="sha512-$(openssl dgst -sha512 -binary "${tarball[0]}" | openssl base64 -A)"
  if [ "$integrity" != "$expected" ]; then
    echo "grammar.sh: $package does not match its pinned integrity" >&2
    exit 1
  fi
  rm -rf "$folder"
  mkdir -p "$folder"
  tar -xzf "${tarball[0]}" -C "$folder" --strip-components=1
  echo "$package" >"$folder/.version"
}

# --check: whether what is asked for is there already.
if [ "${1:-}" = --check ]; then
  [ "$(cat .deps/tree-sitter-bash/.version 2>/dev/null)" = "tree-sitter-bash@$grammar_version" ] || exit 1
  [ -z "$runtime_version" ] || [ "$(cat .deps/tree-sitter/.version 2>/dev/null)" = "tree-sitter@$runtime_version" ]
  exit
fi
fetch "tree-sitter-bash@$grammar_version" tree-sitter-bash
if [ -n "$runtime_version" ]; then
  fetch "tree-sitter@$runtime_version" tree-sitter
else
  rm -rf .deps/tree-sitter
fi
