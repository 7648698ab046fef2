"""Whole scenarios with the real makepkg and pacman in a sandbox root."""

import pytest

from zektest.aur_server import UPSTREAM_URL, git
from zektest.pacman_sandbox import missing_tools, moving_recipe, moving_srcinfo, package_recipe

pytestmark = pytest.mark.skipif(bool(missing_tools()),
                                reason=f"real package tools missing: {missing_tools()}")

NAME = "zek-hello"


def test_install_update_and_remove_a_real_package(arch, aur):
    aur.publish(NAME, {"PKGBUILD": package_recipe(NAME, "1.0")})
    result = arch.run("-I", NAME)
    assert result.returncode == 0, result.stderr
    assert arch.pacman.installed()[NAME] == "1.0-1"
    assert arch.tracked() == f"{NAME}\n".encode()
    assert (arch.pacman.root / "usr/share" / NAME / "version").read_text() == f"{NAME} 1.0\n"

    result = arch.run("-Q")
    assert result.stdout.endswith(f"{NAME} (1.0)\n".encode())

    aur.publish(NAME, {"PKGBUILD": package_recipe(NAME, "2.0")})
    result = arch.run("-U", input=b"y\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f"Checking {NAME}\nUpgrade {NAME}? [Y/n] ".encode())
    assert arch.pacman.installed()[NAME] == "2.0-1"

    result = arch.run("-R", NAME)
    assert result.returncode == 0, result.stderr
    assert NAME not in arch.pacman.installed()
    assert arch.tracked() == b""
    assert (arch.cache / NAME / "PKGBUILD").exists()


def test_a_failed_build_is_reported_and_its_upgrade_offered_again(arch, aur):
    aur.publish("zek-broken", {"PKGBUILD": package_recipe("zek-broken", "1.0", body="false")})
    result = arch.run("-I", "zek-broken")
    assert result.returncode == 1
    assert result.stderr.endswith(b'Error: "Failed to build: zek-broken"\n')
    assert "zek-broken" not in arch.pacman.installed()
    assert not (arch.cache / ".pkglist").exists()

    aur.publish(NAME, {"PKGBUILD": package_recipe(NAME, "1.0")})
    assert arch.run("-I", NAME).returncode == 0
    aur.publish(NAME, {"PKGBUILD": package_recipe(NAME, "2.0", body="false")})
    result = arch.run("-U", NAME, input=b"y\n")
    assert result.returncode == 1
    assert result.stderr.endswith(f'Error: "Failed to build: {NAME}"\n'.encode())
    assert arch.pacman.installed()[NAME] == "1.0-1"
    result = arch.run("-U", NAME, input=b"n\n")
    assert result.stdout == f"Checking {NAME}\nUpgrade {NAME}? [Y/n] ".encode()


MOVING = "zek-moving-git"
MOVING_UPSTREAM = UPSTREAM_URL + "zek-moving.git"


def test_a_package_built_from_a_moving_upstream_is_rebuilt_when_it_moves(arch, aur, upstream):
    """The real makepkg clones upstream over HTTPS itself (the sandbox's
    insteadOf and certificate), and its pkgver() takes the version from git
    describe."""
    arch.use_upstream(upstream)
    upstream.publish("zek-moving.git", {"VERSION": "one\n"})
    git("--git-dir", str(upstream.repos / "zek-moving.git"), "tag", "1.0", "master")
    aur.publish(MOVING, {"PKGBUILD": moving_recipe(MOVING, MOVING_UPSTREAM),
                         ".SRCINFO": moving_srcinfo(MOVING, MOVING_UPSTREAM)})
    devel = {"ZEK_DEVEL": "on"}

    result = arch.run("-I", MOVING, env=devel)
    assert result.returncode == 0, result.stderr
    first = upstream.tip("zek-moving.git")
    assert arch.pacman.installed()[MOVING] == f"1.0.r0.g{first[:7]}-1"
    assert (arch.cache / MOVING / ".git" / "zek-upstream").read_text() == \
        f"{first} HEAD {MOVING_UPSTREAM}\n"

    upstream.publish("zek-moving.git", {"VERSION": "two\n"})
    second = upstream.tip("zek-moving.git")
    result = arch.run("-U", env=devel, input=b"y\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f"Checking {MOVING}\nUpgrade {MOVING}? [Y/n] ".encode())
    assert result.stderr.startswith(
        f"{MOVING}: new upstream commits in moving ({first[:12]} -> {second[:12]})\n".encode())
    assert arch.pacman.installed()[MOVING] == f"1.0.r1.g{second[:7]}-1"
    assert (arch.pacman.root / "usr/share" / MOVING / "VERSION").read_text() == "two\n"

    result = arch.run("-U", env=devel)
    assert (result.returncode, result.stdout, result.stderr) == (0, f"Checking {MOVING}\n".encode(), b"")


def test_a_reviewed_install_and_a_reviewed_upgrade(arch, aur):
    """ZEK_REVIEW=on with the real makepkg and pacman: the recipe read and
    accepted, built and installed; then its upgrade's diff, accepted and
    built."""
    aur.publish(NAME, {"PKGBUILD": package_recipe(NAME, "1.0")})
    result = arch.run("-I", NAME, input=b"y\n", env={"ZEK_REVIEW": "on"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"==> PKGBUILD\n" + package_recipe(NAME, "1.0").encode() +
                                    f"Build {NAME}? [Y/n] ".encode())
    assert arch.pacman.installed()[NAME] == "1.0-1"

    aur.publish(NAME, {"PKGBUILD": package_recipe(NAME, "2.0")})
    result = arch.run("-U", input=b"y\n", env={"ZEK_REVIEW": "on"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f"Checking {NAME}\ndiff --git a/PKGBUILD b/PKGBUILD\n".encode())
    assert b"-pkgver=1.0\n+pkgver=2.0\n" in result.stdout
    assert f"Upgrade {NAME}? [Y/n] ".encode() in result.stdout
    assert arch.pacman.installed()[NAME] == "2.0-1"
    # Accepted and built: nothing more to read or answer.
    result = arch.run("-U", env={"ZEK_REVIEW": "on"})
    assert (result.returncode, result.stdout) == (0, f"Checking {NAME}\n".encode())
