"""Update: fetch, ask, fast-forward and rebuild, with a recording makepkg."""

import subprocess
import time

import pytest

from zektest.runs import changed
from zektest.reports import ENOENT, fatal_message_line





def upgrade_upstream(aur, *names):
    for name in names:
        aur.publish(name, {"PKGBUILD": "pkgver=2\n"})


def makepkg_calls(sandbox):
    return [(call.cwd, call.args) for call in sandbox.calls() if call.name == "makepkg"]


def test_up_to_date_packages_print_only_their_checking_line(updating):
    result = updating.run("-U")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"Checking a\nChecking b\n", b"")
    assert updating.calls() == []


def test_yes_fast_forwards_and_rebuilds_in_the_clone(updating, aur):
    upgrade_upstream(aur, "b")
    result = updating.run("-U", input=b"y\n", merge=True)
    assert result.returncode == 0
    assert result.stdout == b"Checking a\nChecking b\n" + changed("b") + b"Upgrade b? [Y/n] [makepkg -sri]\n"
    assert makepkg_calls(updating) == [(str(updating.cache / "b"), ["-sri"])]
    assert (updating.cache / "b" / "PKGBUILD").read_text() == "pkgver=2\n"
    # Up to date now: asked no more.
    result = updating.run("-U")
    assert result.stdout == b"Checking a\nChecking b\n"


@pytest.mark.parametrize("answer", [b"y\n", b"Y\n", b"yes\n", b"YES\n", b"Yes  \n", b"y\t\r\n", b"\n", b""])
def test_answers_that_upgrade(updating, aur, answer):
    upgrade_upstream(aur, "a")
    before = updating.head("a")
    result = updating.run("-U", "a", input=answer)
    assert result.returncode == 0
    assert len(makepkg_calls(updating)) == 1
    assert updating.head("a") != before


@pytest.mark.parametrize("answer", [b"n\n", b"no\n", b"ye\n", b"yess\n", b"nope\n", b" y\n", b"y es\n"])
def test_answers_that_decline_and_are_asked_again(updating, aur, answer):
    upgrade_upstream(aur, "a")
    before = updating.head("a")
    result = updating.run("-U", "a", input=answer)
    assert (result.returncode, result.stdout) == (0, b"Checking a\nUpgrade a? [Y/n] ")
    assert makepkg_calls(updating) == []
    assert updating.head("a") == before
    assert (updating.cache / "a" / "PKGBUILD").read_text() == "pkgver=1\n"
    result = updating.run("-U", "a", input=b"n\n")
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] "


def test_each_question_takes_one_line_and_leaves_the_rest(updating, aur):
    upgrade_upstream(aur, "a", "b")
    result = updating.run("-U", input=b"n\ny\n")
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] Checking b\nUpgrade b? [Y/n] [makepkg -sri]\n"
    assert [cwd for cwd, _ in makepkg_calls(updating)] == [str(updating.cache / "b")]


def test_makepkg_reads_what_follows_the_answer(updating, aur):
    upgrade_upstream(aur, "a")
    updating.behave("makepkg", f'cat > "{updating.standins}/makepkg.stdin"')
    result = updating.run("-U", "a", input=b"y\nrest for makepkg\n")
    assert result.returncode == 0
    assert (updating.standins / "makepkg.stdin").read_bytes() == b"rest for makepkg\n"


def test_a_failed_rebuild_is_reported_and_offered_again(updating, aur):
    upgrade_upstream(aur, "a", "b")
    before = updating.head("a")
    updating.behave("makepkg", 'case "$PWD" in */a) exit 1;; esac')
    result = updating.run("-U", input=b"y\ny\n")
    assert result.returncode == 1
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] Checking b\nUpgrade b? [Y/n] "
    assert result.stderr == changed("a") + changed("b") + b'Error: "Failed to build: a"\n'
    assert updating.head("a") == before
    assert updating.head("b") != before
    result = updating.run("-U", input=b"n\n")
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] Checking b\n"


def test_names_without_a_clone_are_reported_first(updating):
    result = updating.run("-U", "x", "a", "y", merge=True)
    assert result.returncode == 0
    assert result.stdout == b"x not installed\ny not installed\nChecking a\n"


def test_names_with_no_clone_at_all(updating):
    result = updating.run("--update", "x", "y")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"x not installed\ny not installed\n")


def test_an_empty_list_checks_nothing(sandbox):
    sandbox.write_pkglist("")
    result = sandbox.run("-U")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")


def test_a_tracked_package_without_its_clone_ends_the_run(updating):
    import shutil
    shutil.rmtree(updating.cache / "a")
    result = updating.run("-U")
    assert (result.returncode, result.stdout) == (1, b"Checking a\n")
    assert result.stderr.startswith(b"Error: Error { code: -3, klass: ")
    assert str(updating.cache / "a").encode() in result.stderr


def test_a_tracked_name_that_leaves_the_cache_is_refused_at_its_turn(updating):
    updating.write_pkglist("a\n..\nb\n")
    result = updating.run("-U")
    assert (result.returncode, result.stdout) == (1, b"Checking a\nChecking ..\n")
    assert result.stderr == b'Error: "Invalid package name: .."\n'


@pytest.mark.parametrize("name", ["..", ".", "", "a/b"])
def test_bad_names_are_refused_before_anything_runs(updating, aur, name):
    result = updating.run("-U", "a", name)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == f'Error: "Invalid package name: {name}"\n'.encode()
    assert aur.requests == []


def test_an_answer_that_is_not_utf8_is_a_fatal_stop(updating, aur):
    upgrade_upstream(aur, "a")
    result = updating.run("-U", "a", input=b"\xff\n")
    assert result.returncode == 101
    assert result.stderr.startswith(changed("a"))
    assert fatal_message_line(result.stderr[len(changed("a")):]) == (
        b'Failed to read stdin: Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }')


def test_a_missing_makepkg_is_a_fatal_stop_that_keeps_the_upgrade_for_later(updating, aur):
    upgrade_upstream(aur, "a")
    (updating.bin / "makepkg").unlink()
    before = updating.head("a")
    result = updating.run("-U", "a", input=b"y\n")
    assert (result.returncode, result.stdout) == (101, b"Checking a\nUpgrade a? [Y/n] ")
    assert result.stderr.startswith(changed("a"))
    assert fatal_message_line(result.stderr[len(changed("a")):]) == b"Failed to run makepkg.: " + ENOENT
    assert updating.head("a") == before
    assert (updating.cache / "a" / "PKGBUILD").read_text() == "pkgver=2\n"  # checked out, not recorded
    updating.standin("makepkg")
    result = updating.run("-U", "a", input=b"y\n")
    assert (result.returncode, result.stdout) == (0, b"Checking a\nUpgrade a? [Y/n] [makepkg -sri]\n")
    assert updating.head("a") != before


def test_a_server_failure_ends_the_run_at_that_package(updating, aur):
    aur.fault = "500"
    result = updating.run("-U")
    assert (result.returncode, result.stdout) == (1, b"Checking a\n")
    assert result.stderr == b'Error: Error { code: -1, klass: 34, message: "unexpected http status code: 500" }\n'


# ---- Fetching ahead ------------------------------------------------------

def fetches_of(aur, name):
    """The fetches of a package's clone the server has seen start."""
    return [path for path in aur.requests if path == f"/{name}/info/refs"]


def wait_until(condition, process):
    deadline = time.monotonic() + 60
    while not condition():
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, "the condition never came true"
        time.sleep(0.01)


def test_later_fetches_that_finish_first_keep_the_order(updating, aur):
    for name in ["c", "d"]:
        aur.publish(name, {"PKGBUILD": "pkgver=1\n"})
        updating.clone_from(aur, name)
    updating.write_pkglist("a\nb\nc\nd\n")
    upgrade_upstream(aur, "a", "c")
    aur.requests.clear()
    aur.faults["a"] = "stall"
    zek = updating.start("-U", stdin=subprocess.PIPE)
    # Every other clone is fetched while the first one's answer is held back.
    wait_until(lambda: all(fetches_of(aur, name) for name in "bcd"), zek)
    aur.faults.clear()
    aur.release.set()
    out, err = zek.communicate(b"y\ny\n", timeout=60)
    assert (zek.returncode, err) == (0, changed("a") + changed("c"))
    assert out == (b"Checking a\nUpgrade a? [Y/n] [makepkg -sri]\nChecking b\n"
                   b"Checking c\nUpgrade c? [Y/n] [makepkg -sri]\nChecking d\n")
    assert makepkg_calls(updating) == [(str(updating.cache / n), ["-sri"]) for n in "ac"]


def test_a_later_fetch_that_fails_is_reported_at_its_turn(updating, aur):
    aur.publish("c", {"PKGBUILD": "pkgver=1\n"})
    updating.clone_from(aur, "c")
    updating.write_pkglist("a\nb\nc\n")
    upgrade_upstream(aur, "a", "c")
    aur.faults["b"] = "500"
    result = updating.run("-U", input=b"y\ny\n")
    assert result.returncode == 1
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] [makepkg -sri]\nChecking b\n"
    assert result.stderr == changed("a") + (
        b'Error: Error { code: -1, klass: 34, message: "unexpected http status code: 500" }\n')
    assert [cwd for cwd, _ in makepkg_calls(updating)] == [str(updating.cache / "a")]
    # c may have been fetched ahead, but its turn never came.
    assert (updating.cache / "c" / "PKGBUILD").read_text() == "pkgver=1\n"


def test_a_name_listed_twice_is_fetched_once_and_a_refused_one_never(updating, aur):
    upgrade_upstream(aur, "a")
    updating.write_pkglist("a\na\n-x\nb\n")
    result = updating.run("-U", input=b"y\n")
    assert result.returncode == 1
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] [makepkg -sri]\nChecking a\nChecking -x\n"
    assert result.stderr == changed("a") + b'Error: "Invalid package name: -x"\n'
    assert len(fetches_of(aur, "a")) == 1
    assert not any(path.startswith("/-x/") for path in aur.requests)


def test_a_fatal_stop_cuts_the_fetches_still_under_way(updating, aur):
    upgrade_upstream(aur, "a")
    aur.faults["b"] = "stall"
    (updating.bin / "makepkg").unlink()
    # Without the cut, the stalled fetch would hold the exit for 100 seconds.
    result = updating.run("-U", input=b"y\n", env={"ZEK_IO_TIMEOUT": "100"}, timeout=60)
    assert (result.returncode, result.stdout) == (101, b"Checking a\nUpgrade a? [Y/n] ")
    assert fatal_message_line(result.stderr[len(changed("a")):]) == b"Failed to run makepkg.: " + ENOENT


# ---- What changed, before the question -----------------------------------

NEWCOMER = ("New Person", "new@example.invalid")
REGULAR = ("Regular Packager", "regular@example.invalid")


def recipe_info(lines):
    """A .SRCINFO with the pkgbase section's `lines`."""
    return "pkgbase = p\n" + "".join(f"\t{line}\n" for line in lines) + "\npkgname = p\n"


OLD_INFO = recipe_info(["pkgver = 1", "source = p-1.tar.gz", "source_x86_64 = p-x86.patch",
                        "validpgpkeys = " + "A" * 40, "install = p.install"])


@pytest.mark.parametrize("commits, before, lines", [
    # A newcomer's commit after a regular's: only the newcomer is named.
    ([(REGULAR, {"PKGBUILD": "pkgver=2\n"}), (NEWCOMER, {"PKGBUILD": "pkgver=3\n"})], {},
     ["p: 1 -> 3, 2 new commits, changed: PKGBUILD",
      "p: first commit by New Person <new@example.invalid>"]),
    # Two newcomers, named oldest first; a regular is not.
    ([(NEWCOMER, {"b.txt": "b"}), (("Second One", "second@example.invalid"), {"c.txt": "c"}),
      (NEWCOMER, {"d.txt": "d"})], {},
     ["p: 1 -> 1, 3 new commits, changed: b.txt, c.txt, d.txt",
      "p: first commit by New Person <new@example.invalid>",
      "p: first commit by Second One <second@example.invalid>"]),
    # Every kind of .SRCINFO change, in file order.
    ([(REGULAR, {".SRCINFO": recipe_info(["pkgver = 2", "source = p-2.tar.gz", "source_x86_64 = p-x86.patch",
                                       "source_aarch64 = p-arm.patch", "validpgpkeys = " + "B" * 40,
                                       "install = other.install"]),
              "PKGBUILD": "pkgver=2\n"})], {".SRCINFO": OLD_INFO},
     ["p: 1 -> 2, 1 new commit, changed: .SRCINFO, PKGBUILD",
      "p: source added: p-2.tar.gz", "p: source added: p-arm.patch", "p: source removed: p-1.tar.gz",
      "p: PGP keys changed", "p: install script changed"]),
    # The same .SRCINFO facts in another order: nothing to say of them.
    ([(REGULAR, {".SRCINFO": recipe_info(["pkgver = 1", "install = p.install", "validpgpkeys = " + "A" * 40,
                                       "source_x86_64 = p-x86.patch", "source = p-1.tar.gz"])})],
     {".SRCINFO": OLD_INFO},
     ["p: 1 -> 1, 1 new commit, changed: .SRCINFO"]),
    # Without a .SRCINFO before, none of its lines.
    ([(REGULAR, {".SRCINFO": OLD_INFO})], {}, ["p: 1 -> 1, 1 new commit, changed: .SRCINFO"]),
    # More than 10 changed paths: the first 10, sorted, then "...".
    ([(REGULAR, {f"patches/{i:02d}.diff": "x" for i in range(12)})], {},
     ["p: 1 -> 1, 1 new commit, changed: " + ", ".join(f"patches/{i:02d}.diff" for i in range(10)) + ", ..."]),
    # A recipe without pkgver, and a path that would steer the terminal.
    ([(REGULAR, {"PKGBUILD": "pkgname=a\n", "evil\x1b[2K\r.txt": "x"})], {},
     ["p: 1 -> N/A, 1 new commit, changed: PKGBUILD, evil\\x1b[2K\\x0d.txt"]),
])
def test_what_changed_is_told_before_the_question(updating, aur, commits, before, lines):
    aur.publish("p", {"PKGBUILD": "pkgver=1\n", **before}, author=REGULAR)
    updating.clone_from(aur, "p")
    updating.write_pkglist("p\n")
    for author, files in commits:
        aur.publish("p", files, author=author)
    result = updating.run("-U", input=b"n\n")
    assert (result.returncode, result.stdout) == (0, b"Checking p\nUpgrade p? [Y/n] ")
    assert result.stderr.decode().splitlines() == lines


def test_an_author_known_from_far_back_is_no_newcomer(updating, aur):
    aur.publish("p", {"PKGBUILD": "pkgver=1\n"}, author=NEWCOMER)
    for version in range(2, 30):
        aur.publish("p", {"PKGBUILD": f"pkgver={version}\n"}, author=REGULAR)
    updating.clone_from(aur, "p")
    updating.write_pkglist("p\n")
    aur.publish("p", {"PKGBUILD": "pkgver=30\n"}, author=NEWCOMER)
    result = updating.run("-U", input=b"n\n", merge=True)
    assert result.stdout == b"Checking p\n" + changed("p", "29", "30") + b"Upgrade p? [Y/n] "


@pytest.mark.parametrize("review", ["off", "on"])
def test_a_clone_without_a_local_master_is_asked_then_refused_as_it_was(updating, aur, review):
    """Fetching, the look and the question need no local master; the
    fast-forward does, and fails before it changes anything."""
    clone = updating.cache / "a"
    git = ["git", "-c", "safe.directory=*", "-C", str(clone)]
    subprocess.run([*git, "branch", "-q", "-m", "master", "kept"], check=True)

    def state():
        refs = subprocess.run([*git, "for-each-ref", "--format=%(refname) %(objectname)", "refs/heads"],
                              stdout=subprocess.PIPE, check=True).stdout
        head = subprocess.run([*git, "symbolic-ref", "HEAD"], stdout=subprocess.PIPE, check=True).stdout
        status = subprocess.run([*git, "status", "--porcelain"], stdout=subprocess.PIPE, check=True).stdout
        return refs, head, status, (clone / "PKGBUILD").read_text()

    before = state()
    upgrade_upstream(aur, "a")
    result = updating.run("-U", "a", input=b"y\n", env={"ZEK_REVIEW": review})
    # With no mark and no master to start from, the look is every file.
    look = b"==> PKGBUILD\npkgver=2\n" if review == "on" else b""
    assert (result.returncode, result.stdout) == (1, b"Checking a\n" + look + b"Upgrade a? [Y/n] ")
    assert result.stderr == changed("a") + (
        b"Error: Error { code: -3, klass: 4, message: \"reference 'refs/heads/master' not found\" }\n")
    assert makepkg_calls(updating) == []
    assert state() == before
