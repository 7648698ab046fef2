"""A pacman root in a folder: the real makepkg and pacman install into it and
never touch the machine's own packages.

`pacman` on the sandbox PATH is a wrapper that passes the sandbox's
pacman.conf; `sudo` is a stand-in that runs its command under fakeroot (and,
when standard input is no terminal, as in the tests, answers pacman's
questions with --noconfirm: no one is at the keyboard; on the demo's
terminal pacman asks).
"""

import hashlib
import os
import shutil
import subprocess
from pathlib import Path

TOOLS = ("makepkg", "pacman", "fakeroot", "bsdtar", "repo-add")

SEED_PKGBUILD = """pkgname=zek-seed
pkgver=1
pkgrel=1
pkgdesc="Keeps the sandbox's package list from being empty"
arch=(any)
package() {
  mkdir -p "$pkgdir/usr/share/zek-seed"
  echo seed > "$pkgdir/usr/share/zek-seed/seed"
}
"""

SUDO = """#!/bin/sh
# sudo's own options (makepkg 7 passes -k) mean nothing here.
while [ $# -gt 0 ]; do
  case "$1" in -*) shift ;; *) break ;; esac
done
case "$1" in
  pacman|*/pacman)
    tool=$1
    shift
    [ -t 0 ] && exec fakeroot -- "$tool" "$@"
    exec fakeroot -- "$tool" --noconfirm "$@" ;;
esac
exec fakeroot -- "$@"
"""


# Debian 13's makepkg 7.0.0 clones a git source with "git clone ---mirror",
# which git refuses (Arch's 7.0 has it mended): where the installed makepkg
# says so, a git on the sandbox's PATH mends that one word for it.
MAKEPKG_GIT_SOURCE = Path("/usr/share/makepkg/source/git.sh")
MENDING_GIT = """#!/bin/sh
for word; do
  shift
  [ "$word" = ---mirror ] && word=--mirror
  set -- "$@" "$word"
done
exec {git} "$@"
"""


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def package_recipe(name, version, body='echo "{name} {version}" > "$pkgdir/usr/share/{name}/version"',
                   depends=(), arch="any"):
    """A PKGBUILD for a package with one file; `depends` go into the PKGBUILD
    (and into the .SRCINFO of srcinfo())."""
    listed = " ".join(f"'{d}'" for d in depends)
    return (f"pkgname={name}\npkgver={version}\npkgrel=1\npkgdesc=\"Sample package {name}\"\n"
            f"arch=({arch})\nlicense=(MIT)\ndepends=({listed})\n"
            f"package() {{\n  mkdir -p \"$pkgdir/usr/share/{name}\"\n  "
            + body.format(name=name, version=version) + "\n}\n")


def split_recipe(base, members, version="1.0", depends=(), provides=(), first_body=""):
    """A PKGBUILD for a split package base building `members`, each with an
    empty folder of its own; `first_body` runs in the first one's package
    function."""
    listed = " ".join(f"'{d}'" for d in depends)
    text = (f"pkgbase={base}\npkgname=({' '.join(members)})\npkgver={version}\npkgrel=1\narch=(any)\n"
            f"license=(MIT)\ndepends=({listed})\nprovides=({' '.join(provides)})\n")
    for i, member in enumerate(members):
        body = f"{first_body}\n  " if i == 0 and first_body else ""
        text += f'package_{member}() {{\n  {body}mkdir -p "$pkgdir/usr/share/{member}"\n}}\n'
    return text


def moving_recipe(name, upstream_url):
    """A PKGBUILD for a package built from the tip of the git repository at
    `upstream_url` (its checkout is "moving"), whose version pkgver() takes
    from git describe (a tag is needed); it installs upstream's VERSION file."""
    return f"""pkgname={name}
pkgver=0
pkgrel=1
pkgdesc="Sample package {name}"
arch=(any)
license=(MIT)
source=("moving::git+{upstream_url}")
sha256sums=(SKIP)
pkgver() {{
  cd moving
  git describe --long --tags | sed 's/-\\([0-9]*\\)-g/.r\\1.g/'
}}
package() {{
  mkdir -p "$pkgdir/usr/share/{name}"
  cp moving/VERSION "$pkgdir/usr/share/{name}/VERSION"
}}
"""


def moving_srcinfo(name, upstream_url):
    """The .SRCINFO of moving_recipe()."""
    return srcinfo(name, "0", sources=[f"moving::git+{upstream_url}"])


# A package function's body that appends the package's name to the build
# log named by ZEK_BUILD_LOG, to count builds.
LOGGED_BUILD = 'echo {name} >> "$ZEK_BUILD_LOG"; echo "{name} {version}" > "$pkgdir/usr/share/{name}/version"'


def publish_logged(aur, name, depends=(), version="1.0", body=LOGGED_BUILD, sections=None):
    """Publishes a package whose build is logged, with its .SRCINFO."""
    aur.publish(name, {"PKGBUILD": package_recipe(name, version, body, depends),
                       ".SRCINFO": srcinfo(name, version, depends, sections=sections)})


def srcinfo(name, version, depends=(), arch="any", sections=None, sources=()):
    """The .SRCINFO of package_recipe(), as makepkg --printsrcinfo writes it;
    `sections` (pkgname -> lines) makes a split package."""
    lines = [f"pkgbase = {name}", f"\tpkgdesc = Sample package {name}", f"\tpkgver = {version}",
             "\tpkgrel = 1", f"\tarch = {arch}", "\tlicense = MIT"]
    lines += [f"\tdepends = {d}" for d in depends]
    lines += [f"\tsource = {s}" for s in sources]
    text = "\n".join(lines) + "\n\n"
    for pkgname, extra in (sections or {name: []}).items():
        text += f"pkgname = {pkgname}\n" + "".join(f"\t{line}\n" for line in extra) + "\n"
    return text


class PacmanRoot:
    def __init__(self, folder, bin_dir, package_store=None):
        """`package_store`, when given, keeps the packages that seed() and
        add_sync_repository() build, by recipe, for every root that names
        it: makepkg takes seconds, and the same recipes come back in every
        test."""
        self.folder = Path(folder)
        self.package_store = Path(package_store) if package_store else self.folder / "packages"
        self.root = self.folder / "root"
        for sub in ("root", "db/local", "cache", "gnupg", "hooks"):
            (self.folder / sub).mkdir(parents=True, exist_ok=True)
        self.conf = self.folder / "pacman.conf"
        self.conf.write_text(
            "[options]\n"
            f"RootDir = {self.root}\n"
            f"DBPath = {self.folder / 'db'}/\n"
            f"CacheDir = {self.folder / 'cache'}/\n"
            f"LogFile = {self.folder / 'pacman.log'}\n"
            f"GPGDir = {self.folder / 'gnupg'}/\n"
            f"HookDir = {self.folder / 'hooks'}/\n"
            "Architecture = auto\n"
            "SigLevel = Never\n"
            "LocalFileSigLevel = Never\n")
        pacman = Path(bin_dir) / "pacman"
        pacman.write_text(f'#!/bin/sh\nexec {shutil.which("pacman")} --config "{self.conf}" "$@"\n')
        sudo = Path(bin_dir) / "sudo"
        sudo.write_text(SUDO)
        tools = [pacman, sudo]
        if MAKEPKG_GIT_SOURCE.exists() and "---mirror" in MAKEPKG_GIT_SOURCE.read_text():
            git = Path(bin_dir) / "git"
            git.write_text(MENDING_GIT.format(git=shutil.which("git")))
            tools.append(git)
        for tool in tools:
            os.chmod(tool, 0o755)
        self.pacman = pacman
        # After installing dependencies makepkg sources /etc/profile, which on
        # Debian resets PATH: name the wrappers to it directly.
        self.makepkg_conf = self.folder / "makepkg.conf"
        system_conf = Path("/etc/makepkg.conf")
        # Builds use every core, as a user's makepkg.conf would have it.
        self.makepkg_conf.write_text((system_conf.read_text() if system_conf.exists() else "") +
                                     f"\nPACMAN_AUTH=({sudo})\nMAKEFLAGS=\"-j{os.cpu_count() or 2}\"\n")
        self.env = {"PACMAN": str(pacman), "MAKEPKG_CONF": str(self.makepkg_conf)}

    def build_package(self, recipe, run):
        """The package files that `recipe` (a PKGBUILD's text) builds, made
        with makepkg as the user the first time the store meets the recipe;
        `run(argv, cwd)` runs as the user, with leading NAME=value words as
        environment."""
        key = hashlib.sha256(recipe.encode()).hexdigest()[:16]
        store = self.package_store / key
        if not store.exists():
            build = self.folder / "builds" / key
            build.mkdir(parents=True, exist_ok=True)
            (build / "PKGBUILD").write_text(recipe)
            made = self.package_store / f".{key}.{os.getpid()}"
            made.mkdir(parents=True, exist_ok=True)
            os.chmod(self.package_store, 0o755)
            os.chmod(made, 0o777)  # makepkg writes there as the user
            run([f"PKGDEST={made}", "makepkg", "--nodeps", "--noconfirm"], build)
            made.rename(store)
        return sorted(p for p in store.glob("*.pkg.tar*") if not p.name.endswith(".sig"))

    def seed(self, run):
        """Installs one trivial package; `run(argv, cwd)` runs as the user."""
        run(["sudo", "pacman", "-U", *map(str, self.build_package(SEED_PKGBUILD, run))], self.folder)

    def add_sync_repository(self, name, packages, run):
        """Puts `packages` (name -> PKGBUILD text), built by build_package,
        in a local sync repository made with repo-add, and syncs the
        sandbox's databases; `run(argv, cwd)` runs as the user."""
        repo = self.folder / "repos" / name
        repo.mkdir(parents=True, exist_ok=True)
        files = []
        for recipe in packages.values():
            for built in self.build_package(recipe, run):
                shutil.copy(built, repo)
                files.append(str(repo / built.name))
        subprocess.run(["repo-add", "-q", str(repo / f"{name}.db.tar.gz"), *sorted(files)], check=True,
                       stdout=subprocess.DEVNULL)
        with open(self.conf, "a") as conf:
            conf.write(f"\n[{name}]\nServer = file://{repo}\n")
        run(["sudo", "pacman", "-Sy"], self.folder)

    def installed(self):
        """name -> version, as pacman -Q lists them."""
        output = subprocess.run([str(self.pacman), "-Q"], stdout=subprocess.PIPE, check=True,
                                text=True).stdout
        return dict(line.split(" ", 1) for line in output.splitlines())
