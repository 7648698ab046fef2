#!/usr/bin/env bash
# The second test environment, with the versions Arch ships: a Debian 13
# (trixie) root made with debootstrap from this machine's Debian mirror, with
# pacman and makepkg 7 from Debian 13 and libgit2 1.9 built from Debian 13's
# source package with OpenSSL, as Arch builds it (with the system's llhttp
# and PCRE2; Debian's source leaves out the bundled copies). The root is kept between
# runs in $ZEK_TRIXIE_ROOT (default /var/cache/zek-test/trixie), outside the
# checkout; each run copies the tree into it and runs scripts/check.sh there
# (the release build, its lint with that release's clang-tidy, and every
# test), or the command given
# (`bash scripts/trixie.sh bash bench/run.sh far`).
# Needs root (debootstrap, mounts, and bubblewrap to enter the root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=${ZEK_TRIXIE_ROOT:-/var/cache/zek-test/trixie}
if [ "$(id -u)" -ne 0 ]; then
  echo "trixie.sh: needs root (debootstrap, mounts, bubblewrap)" >&2
  exit 1
fi

# The machine's own Debian mirror, from either form of apt's sources.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1)
if [ -z "$mirror" ]; then
  mirror=$(awk '$1 == "deb" && $0 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
fi
[ -n "$mirror" ] || { echo "trixie.sh: no Debian mirror found in apt's sources" >&2; exit 1; }

. scripts/quietly.sh

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap unmount_all EXIT
mount_in_root() {  # type-or-bind source target
  mkdir -p "$root$3"
  if [ "$1" = bind ]; then mount --bind "$2" "$root$3"; else mount -t "$1" "$2" "$root$3"; fi
  mounted+=("$root$3")
}
# The root is entered with bubblewrap rather than chroot: the kernel refuses a
# chrooted process a user namespace, and the builds of the tests are boxed in
# one. Its mounts (below) come along with the root's bind, its devices usable.
in_root() { bwrap --dev-bind "$root" / /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive CI="${CI:-}" "$@"; }

if ! command -v bwrap >/dev/null 2>&1; then
  quietly apt-get update -qq >/dev/null
  quietly env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends bubblewrap >/dev/null
fi
if [ ! -f "$root/.zek-base" ]; then
  echo "trixie.sh: making the Debian 13 root in $root (once)"
  if ! command -v debootstrap >/dev/null 2>&1; then
    # The machine's package lists may be old or missing: read them first.
    quietly apt-get update -qq >/dev/null
    quietly env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi
  rm -rf "$root"
  mkdir -p "$root"
  quietly debootstrap --variant=minbase trixie "$root" "$mirror" >/dev/null
  printf 'deb %s trixie main\ndeb-src %s trixie main\n' "$mirror" "$mirror" >"$root/etc/apt/sources.list"
  rm -f "$root/etc/apt/sources.list.d/"*.sources
  touch "$root/.zek-base"
fi

mount_in_root proc proc /proc
mount_in_root bind /sys /sys
mount_in_root bind /dev /dev
mount_in_root bind /dev/pts /dev/pts
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

if [ ! -f "$root/.zek-libgit2" ]; then
  echo "trixie.sh: building libgit2 from Debian 13's source with OpenSSL (once)"
  quietly in_root apt-get update -qq >/dev/null
  quietly in_root apt-get install -y -qq --no-install-recommends build-essential cmake pkg-config dpkg-dev \
    libssl-dev zlib1g-dev libpcre2-dev libllhttp-dev ca-certificates >/dev/null
  quietly in_root bash -c 'rm -rf /usr/src/libgit2 && mkdir -p /usr/src/libgit2 && cd /usr/src/libgit2 &&
    apt-get source -qq --download-only libgit2 && dpkg-source -x --skip-patches libgit2_*.dsc src' >/dev/null
  quietly in_root bash -c 'cd /usr/src/libgit2 && cmake -S src -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr/local -DUSE_HTTPS=OpenSSL -DUSE_SHA1=CollisionDetection -DUSE_SSH=OFF \
    -DUSE_HTTP_PARSER=llhttp -DUSE_NTLMCLIENT=OFF -DREGEX_BACKEND=pcre2 -DBUILD_TESTS=OFF -DBUILD_CLI=OFF -DBUILD_EXAMPLES=OFF &&
    cmake --build build -j "$(nproc)" && cmake --install build && ldconfig' >/dev/null
  touch "$root/.zek-libgit2"
fi
echo "trixie.sh: libgit2 $(in_root pkg-config --modversion libgit2) (OpenSSL), $(in_root dpkg-query -W -f '${Package} ${Version}' pacman-package-manager 2>/dev/null || echo 'pacman to be installed')"

# A fresh copy of the tree: what git tracks, as it is now.
rm -rf "$root/src/zek"
mkdir -p "$root/src/zek"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$root/src/zek"
if [ -d .git ]; then cp -a .git "$root/src/zek/.git"; fi
# The recipe check built as Arch builds it: tree-sitter 0.25 and its bash
# grammar 0.25.1 (ABI 15), their sources fetched here with npm; and the
# shared collections of real recipes and of attacks beside the tree, for
# their tests.
grammar=(ZEK_BASH_GRAMMAR_VERSION=0.25.1 ZEK_TREE_SITTER_VERSION=0.25.0)
(cd "$root/src/zek" && env "${grammar[@]}" bash scripts/grammar.sh)
rm -rf "$root/src/shared"
for collection in recipes attacks; do
  if [ -d "../shared/data/$collection" ]; then
    mkdir -p "$root/src/shared/data"
    cp -a "../shared/data/$collection" "$root/src/shared/data/$collection"
  fi
done
# The sanitizers and the fuzz step run on the machine's own Debian; here the
# release build, which is what differs with these versions, and keeps CI
# within its time on a two-core machine.
[ "$#" -gt 0 ] || set -- env ZEK_CHECK_BUILDS="release" "${grammar[@]}" bash scripts/check.sh
in_root bash -c 'cd /src/zek && exec "$@"' trixie.sh "$@"
