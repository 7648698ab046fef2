"""A pacman root in a folder: the real makepkg and pacman install into it and
never touch the machine's own packages.

`pacman` on the sandbox PATH is a wrapper that passes the sandbox's
pacman.conf; `sudo` is a stand-in that runs its command under fakeroot (and
answers pacman's questions with --noconfirm, since tests and the demo have
no one at the keyboard).
"""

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
  pacman|*/pacman) tool=$1; shift; exec fakeroot -- "$tool" --noconfirm "$@" ;;
esac
exec fakeroot -- "$@"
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


def srcinfo(name, version, depends=(), arch="any", sections=None):
    """The .SRCINFO of package_recipe(), as makepkg --printsrcinfo writes it;
    `sections` (pkgname -> lines) makes a split package."""
    lines = [f"pkgbase = {name}", f"\tpkgdesc = Sample package {name}", f"\tpkgver = {version}",
             "\tpkgrel = 1", f"\tarch = {arch}", "\tlicense = MIT"]
    lines += [f"\tdepends = {d}" for d in depends]
    text = "\n".join(lines) + "\n\n"
    for pkgname, extra in (sections or {name: []}).items():
        text += f"pkgname = {pkgname}\n" + "".join(f"\t{line}\n" for line in extra) + "\n"
    return text


class PacmanRoot:
    def __init__(self, folder, bin_dir):
        self.folder = Path(folder)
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
        for tool in (pacman, sudo):
            os.chmod(tool, 0o755)
        self.pacman = pacman
        # After installing dependencies makepkg sources /etc/profile, which on
        # Debian resets PATH: name the wrappers to it directly.
        self.makepkg_conf = self.folder / "makepkg.conf"
        system_conf = Path("/etc/makepkg.conf")
        self.makepkg_conf.write_text((system_conf.read_text() if system_conf.exists() else "") +
                                     f"\nPACMAN_AUTH=({sudo})\n")
        self.env = {"PACMAN": str(pacman), "MAKEPKG_CONF": str(self.makepkg_conf)}

    def seed(self, build_folder, run):
        """Installs one trivial package; `run(argv, cwd)` runs as the user."""
        folder = Path(build_folder)
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "PKGBUILD").write_text(SEED_PKGBUILD)
        run(["makepkg", "-si"], folder)

    def add_sync_repository(self, name, packages, run):
        """Builds `packages` (name -> PKGBUILD text) with makepkg as the user,
        puts them in a local sync repository made with repo-add, and syncs
        the sandbox's databases; `run(argv, cwd)` runs as the user, with
        leading NAME=value words as environment."""
        repo = self.folder / "repos" / name
        repo.mkdir(parents=True, exist_ok=True)
        for package, recipe in packages.items():
            build = self.folder / "repo-builds" / package
            build.mkdir(parents=True, exist_ok=True)
            (build / "PKGBUILD").write_text(recipe)
            run([f"PKGDEST={repo}", "makepkg", "--nodeps", "--noconfirm"], build)
        files = sorted(str(p) for p in repo.glob("*.pkg.tar*") if not p.name.endswith(".sig"))
        subprocess.run(["repo-add", "-q", str(repo / f"{name}.db.tar.gz"), *files], check=True,
                       stdout=subprocess.DEVNULL)
        with open(self.conf, "a") as conf:
            conf.write(f"\n[{name}]\nServer = file://{repo}\n")
        run(["sudo", "pacman", "-Sy"], self.folder)

    def installed(self):
        """name -> version, as pacman -Q lists them."""
        output = subprocess.run([str(self.pacman), "-Q"], stdout=subprocess.PIPE, check=True,
                                text=True).stdout
        return dict(line.split(" ", 1) for line in output.splitlines())
