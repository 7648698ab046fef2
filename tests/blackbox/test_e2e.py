"""Whole scenarios with the real makepkg and pacman in a sandbox root."""

import pytest

from zektest.pacman_sandbox import missing_tools, package_recipe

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
