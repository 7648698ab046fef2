"""The Arch package: the PKGBUILD builds zek from a tarball of this tree
with the real makepkg (running the unit tests in check()), the real pacman
installs it into the sandbox root, and the installed zek runs."""

import shutil
import subprocess
from pathlib import Path

import pytest

from zektest.pacman_sandbox import missing_tools

TOP = Path(__file__).resolve().parents[2]

pytestmark = pytest.mark.skipif(bool(missing_tools()) or shutil.which("git") is None
                                or not (TOP / ".git").exists(),
                                reason=f"needs makepkg, pacman and a git checkout (missing: {missing_tools()})")

EXPECTED_FILES = {
    "/usr/bin/zek",
    "/usr/share/man/man1/zek.1.gz",
    "/usr/share/bash-completion/completions/zek",
    "/usr/share/zsh/site-functions/_zek",
    "/usr/share/fish/vendor_completions.d/zek.fish",
    "/usr/share/licenses/zek/LICENSE",
}


def test_the_pkgbuild_builds_a_package_that_installs_and_runs(arch):
    sandbox, pacman, run = arch, arch.pacman, arch.as_user
    build = sandbox.root / "build"
    build.mkdir()
    shutil.copy(TOP / "packaging" / "arch" / "PKGBUILD", build)
    subprocess.run(["bash", str(TOP / "packaging" / "arch" / "tarball.sh"), str(build)], check=True,
                   stdout=subprocess.DEVNULL)

    # Debian's pacman database lacks Arch's packages: dependency checks off;
    # and Debian has no library of the bash grammar, whose sources
    # scripts/grammar.sh fetched into the tree's .deps/. makepkg runs as
    # zek's user, who may not reach into the tree (a checkout in a home
    # folder of mode 0700): it gets a copy of its own.
    deps = sandbox.root / "deps"
    if (TOP / ".deps").is_dir():
        shutil.copytree(TOP / ".deps", deps, symlinks=True)
    run([f"ZEK_DEPS_DIR={deps}", "makepkg", "--nodeps", "--noconfirm"], build)
    [package] = [p for p in build.glob("zek-0.1.0-1-*.pkg.tar*") if "debug" not in p.name]
    run(["sudo", "pacman", "-Udd", str(package)], build)

    listed = subprocess.run([str(pacman.pacman), "-Qlq", "zek"], stdout=subprocess.PIPE, check=True,
                            text=True).stdout.split()
    # pacman shows the paths under the sandbox's root folder.
    files = {path.removeprefix(str(pacman.root)) for path in listed if not path.endswith("/")}
    assert files == EXPECTED_FILES

    installed = pacman.root / "usr" / "bin" / "zek"
    help_text = run([str(installed), "-h"], sandbox.home)
    assert help_text.startswith(b"ZEK (Zero Effort Keeper)")
    assert b"zek {-U, --update} [package(s)]:" in help_text
