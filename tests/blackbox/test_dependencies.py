"""Install brings a package's AUR dependencies first: the real makepkg and
pacman in a sandbox root, a local sync repository made with repo-add, and
.SRCINFO files in the local AUR."""

import pytest

from zektest.pacman_sandbox import missing_tools, package_recipe, split_recipe, srcinfo

pytestmark = pytest.mark.skipif(bool(missing_tools()),
                                reason=f"real package tools missing: {missing_tools()}")

# Each build appends its package's name here, to count builds.
BUILT = 'echo {name} >> "$ZEK_BUILD_LOG"; echo "{name} {version}" > "$pkgdir/usr/share/{name}/version"'


@pytest.fixture
def arch_repo(arch):
    """`arch` with a local sync repository holding zek-repo-lib 3.0, and a
    log of the packages built."""
    arch.build_log = arch.standins / "builds"
    arch.env["ZEK_BUILD_LOG"] = str(arch.build_log)
    arch.pacman.add_sync_repository("zektest", {"zek-repo-lib": package_recipe("zek-repo-lib", "3.0")},
                                    arch.as_user)
    arch.builds = lambda: arch.build_log.read_text().split() if arch.build_log.exists() else []
    return arch


def publish(aur, name, depends=(), version="1.0", body=BUILT, sections=None, recipe=None, **srcinfo_extra):
    aur.publish(name, {"PKGBUILD": recipe or package_recipe(name, version, body, depends),
                       ".SRCINFO": srcinfo(name, version, depends, sections=sections, **srcinfo_extra)})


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


# ---- Names only the AUR's package index knows ---------------------------

def publish_split(aur, base, members, depends=(), provides=()):
    """A split package base; the build log gets the base once."""
    sections = {member: [f"provides = {p}" for p in provides] for member in members}
    recipe = split_recipe(base, members, "1.0", depends, provides, first_body=f'echo {base} >> "$ZEK_BUILD_LOG"')
    aur.publish(base, {"PKGBUILD": recipe,
                       ".SRCINFO": srcinfo(base, "1.0", depends, sections=sections)})


def test_a_member_of_a_split_package_as_a_name_and_as_a_dependency(arch_repo, aur):
    publish_split(aur, "zek-pair", ["zek-pair-core", "python-zek-pair"])
    publish(aur, "zek-app", depends=["python-zek-pair>=1"])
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
    publish(aur, "zek-user", depends=["libzekvirtual"])
    result = arch_repo.run("-I", "zek-user")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"AUR dependencies of zek-user: zek-provider\n")
    assert arch_repo.builds() == ["zek-provider", "zek-user"]
    assert arch_repo.tracked() == b"zek-provider\nzek-user\n"
