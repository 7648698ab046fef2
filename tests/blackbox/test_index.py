"""The AUR's package index: names that git does not know as package bases
(members of split packages, names only `provides` offers), asked of the
local index with recording stand-ins for makepkg and pacman."""

import pytest

from zektest.pacman_sandbox import srcinfo

NOTICE = b"The AUR package index did not answer (%s); names are looked up as package bases only\n"


@pytest.fixture
def indexed(sandbox, aur):
    """The AUR has foo (a split base: foo-core, python-foo) and the plain
    package plain; makepkg and pacman -Q are stand-ins."""
    sandbox.use_aur(aur)
    aur.publish("foo", {"PKGBUILD": "pkgbase=foo\npkgver=1\n",
                        ".SRCINFO": srcinfo("foo", "1", sections={"foo-core": [], "python-foo": []})})
    aur.publish("plain", {"PKGBUILD": "pkgname=plain\npkgver=1\n", ".SRCINFO": srcinfo("plain", "1")})
    aur.requests.clear()
    sandbox.standin("makepkg", 'echo "[makepkg $*]"')
    sandbox.standin("pacman", f'[ "$*" = -Q ] && cat "{sandbox.standins}/installed"')
    (sandbox.standins / "installed").write_text("foo-core 1-1\npython-foo 1-1\nplain 1-1\n")
    return sandbox


def test_a_member_of_a_split_package_is_built_from_its_base(indexed, aur):
    result = indexed.run("-I", "python-foo", "foo-core", merge=True)
    assert result.returncode == 0
    # foo-core's base was built by this run already.
    assert result.stdout == b"python-foo is built by foo\n[makepkg -sri]\nfoo-core is built by foo\n"
    assert [(c.name, c.cwd) for c in indexed.calls()] == [("makepkg", str(indexed.cache / "foo")),
                                                           ("pacman", str(indexed.home))]
    assert indexed.tracked() == b"foo\n"
    assert sorted(p.name for p in indexed.cache.iterdir()) == [".lock", ".pkglist", "foo"]
    # Install asks the index for both names at once, and clones the base
    # alone: neither name is tried by git first.
    assert len(aur.index_requests()) == 1
    assert [path.split("/")[1] for path in aur.requests if path.endswith("/info/refs")] == ["foo"]


def test_search_answers_for_a_member_and_a_name_nobody_knows(indexed):
    result = indexed.run("-S", "python-foo", "nothere", "foo")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == (b"python-foo is in the AUR\nnothere does not exist in the AUR\n"
                             b"foo is in the AUR\n")


def test_a_search_of_package_bases_asks_the_index_nothing(indexed, aur):
    assert indexed.run("-S", "foo", "plain").returncode == 0
    assert aur.index_requests() == []
    assert any(path.startswith("/foo/") for path in aur.requests)


def test_an_install_of_package_bases_asks_the_index_once_before_any_clone(indexed, aur):
    assert indexed.run("-I", "foo", "plain").returncode == 0
    assert aur.index_requests() == ["/rpc/v5/info"]
    assert aur.requests[0] == "/rpc/v5/info"


def test_a_name_the_index_does_not_know_is_not_found(indexed, aur):
    result = indexed.run("-I", "nothere", "plain", merge=True)
    assert (result.returncode, result.stdout) == (0, b"Target (nothere) not found.\n[makepkg -sri]\n")
    assert aur.index_requests() == ["/rpc/v5/info"]


@pytest.mark.parametrize("fault, reason", [
    ("503", b"HTTP status 503"),
    ("429", b"HTTP status 429"),
    ("notjson", b"an answer that is not the index's JSON"),
    ("endless", b"an answer longer than 4 MiB"),
    ("stall", b"timed out"),
])
def test_an_index_that_cannot_be_used_is_said_once_and_names_stay_bases(indexed, aur, fault, reason):
    aur.faults["rpc"] = fault
    result = indexed.run("-I", "python-foo", "plain", "foo-core",
                         env={"ZEK_CONNECT_TIMEOUT": "1", "ZEK_IO_TIMEOUT": "1"})
    assert (result.returncode, result.stdout) == (0, b"[makepkg -sri]\n")
    assert result.stderr == (NOTICE % reason + b"Target (python-foo) not found.\n"
                             b"Target (foo-core) not found.\n")
    assert indexed.tracked() == b"plain\n"


def test_a_dependency_several_packages_provide_builds_nothing(indexed, aur):
    for base in ["two", "one"]:
        aur.publish(base, {"PKGBUILD": "pkgver=1\n",
                           ".SRCINFO": srcinfo(base, "1", sections={base: ["provides = libx=2"]})})
    aur.publish("app", {"PKGBUILD": "pkgver=1\n", ".SRCINFO": srcinfo("app", "1", ["libx>=2"])})
    # pacman -T finds libx missing, and no sync repository has it.
    indexed.standin("pacman", f"""case "$1" in
  -Q) cat "{indexed.standins}/installed" ;;
  -T) shift 2; printf '%s\\n' "$@"; exit 127 ;;
  *) exit 1 ;;
esac""")
    result = indexed.run("-I", "app")
    assert result.returncode == 1
    assert result.stderr == (b"Cannot build app: its dependency libx>=2 is provided by several AUR packages: one, two\n"
                             b'Error: "Failed to build: app"\n')
    assert [c.name for c in indexed.calls() if c.name == "makepkg"] == []
    # app, then its level (libx), then the provides search for libx.
    assert aur.index_requests() == ["/rpc/v5/info", "/rpc/v5/info", "/rpc/v5/search/libx"]


def test_install_asks_the_index_for_the_whole_tree_before_any_clone(indexed, aur):
    # app needs m1 and m2; m1 needs l1 and l2, m2 needs l2 and l3; each of
    # the first two levels needs a package of the sync repositories too.
    tree = {"app": ["m1", "m2", "repo-a"], "m1": ["l1", "l2", "repo-b>=2"], "m2": ["l2>=1", "l3", "repo-a"],
            "l1": [], "l2": [], "l3": []}
    for name, depends in tree.items():
        aur.publish(name, {"PKGBUILD": f"pkgname={name}\npkgver=1\n", ".SRCINFO": srcinfo(name, "1", depends)})
    aur.requests.clear()
    # pacman -T finds every dependency missing; the sync repositories have
    # the repo-* ones, and pacman says which targets it did not find (in
    # English only when asked to: its words are read).
    indexed.standin("pacman", f"""case "$1" in
  -Q) cat "{indexed.standins}/installed" ;;
  -T) shift 2; printf '%s\\n' "$@"; exit 127 ;;
  -Sddp) shift 2
      missing=0
      for target; do
        case "$target" in
          repo-*) echo "file:///repo/$target.pkg.tar.zst" ;;
          *) missing=1
             if [ "$LC_ALL" = C ]; then echo "error: target not found: $target" >&2
             else echo "Fehler: Ziel nicht gefunden: $target" >&2; fi ;;
        esac
      done
      exit $missing ;;
  *) exit 1 ;;
esac""")
    (indexed.standins / "installed").write_text("".join(f"{name} 1-1\n" for name in tree))
    result = indexed.run("-I", "app", env={"LC_ALL": "de_DE.UTF-8"})
    assert (result.returncode, result.stderr) == (0, b"")
    # The dependencies are installed as dependencies, the named package not.
    assert result.stdout == (b"AUR dependencies of app: l1, l2, m1, l3, m2\n" + b"[makepkg -sri --asdeps]\n" * 5 +
                             b"[makepkg -sri]\n")
    assert [call.cwd.rsplit("/", 1)[-1] for call in indexed.calls() if call.name == "makepkg"] == [
        "l1", "l2", "m1", "l3", "m2", "app"]
    # One request a level, each name once, all of them before the first
    # clone; then each package cloned once.
    assert aur.index_requests() == ["/rpc/v5/info"] * 3
    assert all(path.startswith("/rpc/") for path in aur.requests[:3])
    clones = [path.split("/")[1] for path in aur.requests if path.endswith("/info/refs")]
    assert sorted(clones) == sorted(tree)
    # pacman is asked once a level what is installed, and the sync
    # repositories once, then again for what it found; nothing is asked
    # twice, and the walk over the clones asks nothing new.
    questions = [call.args for call in indexed.calls() if call.name == "pacman" and call.args != ["-Q"]]
    assert questions == [
        ["-T", "--", "m1", "m2", "repo-a"], ["-Sddp", "--", "m1", "m2", "repo-a"], ["-Sddp", "--", "repo-a"],
        ["-T", "--", "l1", "l2", "repo-b>=2", "l2>=1", "l3"],
        ["-Sddp", "--", "l1", "l2", "repo-b>=2", "l2>=1", "l3"], ["-Sddp", "--", "repo-b>=2"]]
    assert [call.args for call in indexed.calls() if call.name == "pacman"].count(["-Q"]) == 6