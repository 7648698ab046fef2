"""Split packages and names that only the AUR's package index knows, with
the real makepkg and pacman in a sandbox root: a package installed by a
member's name and removed whole or by the names pacman lists, and dependencies on a member of another
package base and on a name only one package provides."""

import pytest

from zektest.pacman_sandbox import missing_tools, publish_logged, split_recipe, srcinfo

pytestmark = pytest.mark.skipif(bool(missing_tools()),
                                reason=f"real package tools missing: {missing_tools()}")


def test_a_split_package_is_installed_by_a_members_name_and_removed_whole(arch, aur):
    aur.publish("zek-split", {"PKGBUILD": split_recipe("zek-split", ["zek-split-core", "zek-split-docs"]),
                              ".SRCINFO": srcinfo("zek-split", "1.0",
                                                  sections={"zek-split-core": [], "zek-split-docs": []})})
    # By a member's name: the AUR's package index names the base.
    result = arch.run("-I", "zek-split-docs")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"zek-split-docs is built by zek-split\n")
    installed = arch.pacman.installed()
    assert (installed.get("zek-split-core"), installed.get("zek-split-docs")) == ("1.0-1", "1.0-1")
    assert arch.tracked() == b"zek-split\n"

    result = arch.run("-R", "zek-split")
    assert (result.returncode, result.stderr) == (0, b""), result.stderr
    assert arch.pacman.installed() == {"zek-seed": "1-1"}
    assert arch.tracked() == b""


def test_a_split_package_is_removed_by_the_names_pacman_lists(arch, aur):
    members = ["zek-split-core", "python-zek-split"]
    aur.publish("zek-split", {"PKGBUILD": split_recipe("zek-split", members),
                              ".SRCINFO": srcinfo("zek-split", "1.0", sections={m: [] for m in members})})
    assert arch.run("-I", "python-zek-split").returncode == 0
    # One member alone: the base stays tracked for the other.
    result = arch.run("-R", "python-zek-split")
    assert (result.returncode, result.stderr) == (0, b""), result.stderr
    assert arch.pacman.installed() == {"zek-seed": "1-1", "zek-split-core": "1.0-1"}
    assert arch.tracked() == b"zek-split\n"
    result = arch.run("-R", "zek-split-core")
    assert (result.returncode, result.stderr) == (0, b""), result.stderr
    assert arch.pacman.installed() == {"zek-seed": "1-1"}
    assert arch.tracked() == b""


def publish_split(aur, base, members, depends=(), provides=()):
    """A split package base; the build log gets the base once."""
    sections = {member: [f"provides = {p}" for p in provides] for member in members}
    recipe = split_recipe(base, members, "1.0", depends, provides, first_body=f'echo {base} >> "$ZEK_BUILD_LOG"')
    aur.publish(base, {"PKGBUILD": recipe,
                       ".SRCINFO": srcinfo(base, "1.0", depends, sections=sections)})


def test_a_member_of_a_split_package_as_a_name_and_as_a_dependency(arch_repo, aur):
    publish_split(aur, "zek-pair", ["zek-pair-core", "python-zek-pair"])
    publish_logged(aur, "zek-app", depends=["python-zek-pair>=1"])
    result = arch_repo.run("-I", "zek-app", "python-zek-pair")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"AUR dependencies of zek-app: zek-pair\n")
    # Built as zek-app's dependency already: named, not built again.
    assert result.stdout.endswith(b"python-zek-pair is built by zek-pair\n")
    installed = arch_repo.pacman.installed()
    assert [installed.get(n) for n in ["zek-pair-core", "python-zek-pair", "zek-app"]] == ["1.0-1"] * 3
    assert arch_repo.builds() == ["zek-pair", "zek-app"]
    assert arch_repo.tracked() == b"zek-pair\nzek-app\n"


def test_a_name_that_only_one_package_provides(arch_repo, aur):
    publish_split(aur, "zek-provider", ["zek-provider"], provides=["libzekvirtual"])
    publish_logged(aur, "zek-user", depends=["libzekvirtual"])
    result = arch_repo.run("-I", "zek-user")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"AUR dependencies of zek-user: zek-provider\n")
    assert arch_repo.builds() == ["zek-provider", "zek-user"]
    assert arch_repo.tracked() == b"zek-provider\nzek-user\n"
