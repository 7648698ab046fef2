"""Install brings a package's AUR dependencies first: the real makepkg and
pacman in a sandbox root, a local sync repository made with repo-add, and
.SRCINFO files in the local AUR."""

import os
import subprocess

import pytest

from zektest.pacman_sandbox import missing_tools, publish_logged as publish

pytestmark = pytest.mark.skipif(bool(missing_tools()),
                                reason=f"real package tools missing: {missing_tools()}")

def test_a_chain_of_aur_dependencies_and_a_repository_one(arch_repo, aur):
    publish(aur, "zek-leaf", version="1.5")
    publish(aur, "zek-mid", depends=["zek-leaf>=1.2"])
    publish(aur, "zek-app", depends=["zek-mid", "zek-repo-lib>=2"])
    result = arch_repo.run("-I", "zek-app")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"AUR dependencies of zek-app: zek-leaf, zek-mid\n")
    installed = arch_repo.pacman.installed()
    assert {name: installed.get(name) for name in ["zek-leaf", "zek-mid", "zek-app", "zek-repo-lib"]} == {
        "zek-leaf": "1.5-1", "zek-mid": "1.0-1", "zek-app": "1.0-1", "zek-repo-lib": "3.0-1"}
    assert arch_repo.builds() == ["zek-leaf", "zek-mid", "zek-app"]
    assert arch_repo.tracked() == b"zek-leaf\nzek-mid\nzek-app\n"
    assert sorted(p.name for p in arch_repo.cache.iterdir()) == [".lock", ".pkglist", "zek-app", "zek-leaf", "zek-mid"]


def test_a_package_given_twice_or_with_its_own_dependency_is_built_once(arch_repo, aur):
    publish(aur, "zek-leaf")
    publish(aur, "zek-app", depends=["zek-leaf"])
    result = arch_repo.run("-I", "zek-leaf", "zek-app", "zek-app", "zek-leaf")
    assert result.returncode == 0, result.stderr
    assert b"Error" not in result.stderr and b"Cannot build" not in result.stderr
    assert arch_repo.builds() == ["zek-leaf", "zek-app"]
    assert b"AUR dependencies" not in result.stdout  # zek-leaf was in place by zek-app's turn
    assert arch_repo.tracked() == b"zek-leaf\nzek-app\n"


def test_split_and_architecture_specific_dependencies(arch_repo, aur):
    publish(aur, "zek-leaf")
    publish(aur, "zek-native")
    # The split package's second part needs zek-leaf; only this machine's
    # architecture-specific entry counts.
    publish(aur, "zek-split", sections={"zek-split": ["depends_x86_64 = zek-native",
                                                      "depends_aarch64 = zek-nowhere"],
                                        "zek-split-extra": ["depends = zek-leaf"]})
    result = arch_repo.run("-I", "zek-split")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"AUR dependencies of zek-split: zek-native, zek-leaf\n")
    assert arch_repo.builds() == ["zek-native", "zek-leaf", "zek-split"]


@pytest.mark.parametrize("case", ["missing", "cycle"])
def test_a_dependency_found_nowhere_or_a_cycle_builds_nothing(arch_repo, aur, case):
    if case == "missing":
        publish(aur, "zek-app", depends=["zek-ghost>=2"])
        line = b"Cannot build zek-app: its dependency zek-ghost>=2 is in neither the repositories nor the AUR\n"
    else:
        publish(aur, "zek-app", depends=["zek-cyc-a"])
        publish(aur, "zek-cyc-a", depends=["zek-cyc-b"])
        publish(aur, "zek-cyc-b", depends=["zek-cyc-a"])
        line = b"Cannot build zek-app: its AUR dependencies form a cycle: zek-cyc-a -> zek-cyc-b -> zek-cyc-a\n"
    publish(aur, "zek-other")
    result = arch_repo.run("-I", "zek-app", "zek-other")
    assert result.returncode == 1
    # zek's own lines; makepkg may add warnings of its own between them.
    assert result.stderr.startswith(line)
    assert result.stderr.endswith(b'Error: "Failed to build: zek-app"\n')
    assert arch_repo.builds() == ["zek-other"]
    assert arch_repo.tracked() == b"zek-other\n"


def test_a_dependency_whose_build_fails_fails_the_package(arch_repo, aur):
    publish(aur, "zek-broken", body="false")
    publish(aur, "zek-app", depends=["zek-broken"])
    result = arch_repo.run("-I", "zek-app")
    assert result.returncode == 1
    assert result.stdout.startswith(b"AUR dependencies of zek-app: zek-broken\n")
    assert result.stderr.endswith(b'Error: "Failed to build: zek-broken, zek-app"\n')
    assert arch_repo.builds() == []
    assert not (arch_repo.cache / ".pkglist").exists()


def test_an_aur_dependency_is_installed_as_a_dependency_and_goes_with_its_package(arch_repo, aur):
    publish(aur, "zek-leaf")
    publish(aur, "zek-app", depends=["zek-leaf"])
    result = arch_repo.run("-I", "zek-app")
    assert result.returncode == 0, result.stderr
    assert arch_repo.tracked() == b"zek-leaf\nzek-app\n"

    def pacman(*args):
        return subprocess.run([str(arch_repo.pacman.pacman), *args], stdout=subprocess.PIPE,
                              env={**os.environ, "LC_ALL": "C"}).stdout.decode()

    # Nothing is an orphan while zek-app needs zek-leaf; the named package
    # is explicit.
    assert pacman("-Qdt") == ""
    reasons = {name: next(line for line in pacman("-Qi", name).splitlines() if line.startswith("Install Reason"))
               for name in ["zek-leaf", "zek-app"]}
    assert reasons == {"zek-leaf": "Install Reason  : Installed as a dependency for another package",
                       "zek-app": "Install Reason  : Explicitly installed"}

    result = arch_repo.run("-R", "zek-app")
    assert result.returncode == 0, result.stderr
    assert result.stderr.endswith(b"zek-leaf is not installed; no longer tracked\n")
    assert "zek-leaf" not in arch_repo.pacman.installed() and "zek-app" not in arch_repo.pacman.installed()
    assert arch_repo.tracked() == b""
