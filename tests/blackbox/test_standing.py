"""Update asks the package index first: the fetches it skips, the record it
keeps in each clone, what it says of who holds a package, the cooldown of
ZEK_MIN_AGE, and what happens when the index cannot be used."""

import json
import shutil
import signal
import subprocess
import time

import pytest

from zektest.reports import error_report
from zektest.runs import changed
from zektest.unprivileged import as_test_user, give_to_test_user




def fetches(aur):
    """The names whose repositories a run fetched (or cloned), in order."""
    return [path.split("/")[1] for path in aur.requests if path.endswith("/info/refs")]


def index_requests(aur):
    return [path for path in aur.requests if path.startswith("/rpc/")]


def record(sandbox, name):
    path = sandbox.cache / name / ".git" / "zek-index"
    return json.loads(path.read_text()) if path.exists() else None


def run_twice(sandbox, aur, *args, **options):
    """A first run that leaves the records, then the run under test, with
    the server's log of that run alone."""
    first = sandbox.run("-U", *args, **options)
    assert first.returncode == 0, first.stderr
    aur.requests.clear()
    return sandbox.run("-U", *args, **options)


def test_a_second_run_fetches_only_what_the_index_says_has_changed(updating, aur):
    first = updating.run("-U")
    assert (first.returncode, first.stdout, first.stderr) == (0, b"Checking a\nChecking b\n", b"")
    # The first run: one request more before the fetches, and the records.
    assert index_requests(aur) == ["/rpc/v5/info"]
    assert sorted(fetches(aur)) == ["a", "b"]
    assert record(updating, "a") == {"last_modified": aur.last_modified["a"], "maintainer": "aur-maintainer"}

    aur.requests.clear()
    second = updating.run("-U")
    assert (second.returncode, second.stdout, second.stderr) == (0, b"Checking a\nChecking b\n", b"")
    assert (index_requests(aur), fetches(aur)) == (["/rpc/v5/info"], [])

    aur.publish("b", {"PKGBUILD": "pkgver=2\n"})
    aur.requests.clear()
    third = updating.run("-U", input=b"y\n", merge=True)
    assert third.stdout == b"Checking a\nChecking b\n" + changed("b") + b"Upgrade b? [Y/n] [makepkg -sri]\n"
    assert fetches(aur) == ["b"]
    assert (updating.cache / "b" / "PKGBUILD").read_text() == "pkgver=2\n"


def test_two_pushes_within_a_second_are_two_changes(updating, aur):
    updating.run("-U")
    aur.publish("a", {"PKGBUILD": "pkgver=2\n"})
    result = updating.run("-U", input=b"n\n")
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] Checking b\n"
    aur.publish("a", {"PKGBUILD": "pkgver=3\n"})  # most likely within the same second
    aur.requests.clear()
    result = updating.run("-U", input=b"n\n")
    assert fetches(aur) == ["a"]
    assert changed("a", new="3", commits=2) in result.stderr


def test_a_declined_upgrade_is_offered_again_without_a_fetch(updating, aur):
    updating.run("-U")
    aur.publish("a", {"PKGBUILD": "pkgver=2\n"})
    declined = updating.run("-U", input=b"n\n")
    assert declined.stdout == b"Checking a\nUpgrade a? [Y/n] Checking b\n"
    aur.requests.clear()
    again = updating.run("-U", input=b"n\n")
    assert (again.stdout, again.stderr) == (declined.stdout, declined.stderr)
    assert (again.stderr, fetches(aur)) == (changed("a"), [])
    assert updating.calls() == []


@pytest.mark.parametrize("fault, reason", [
    ("notjson", "an answer that is not the index's JSON"),
    ("404", "HTTP status 404"),
    ("endless", "an answer longer than 4 MiB"),
])
def test_an_index_that_cannot_be_used_leaves_every_clone_fetched(updating, aur, fault, reason):
    updating.run("-U")
    aur.faults["rpc"] = fault
    aur.requests.clear()
    result = updating.run("-U")
    assert (result.returncode, result.stdout) == (0, b"Checking a\nChecking b\n")
    assert result.stderr == (f"The AUR package index did not answer ({reason}); names are looked up as package "
                             "bases only\n").encode()
    assert sorted(fetches(aur)) == ["a", "b"]
    # Fetched without an answer: the next run fetches again.
    assert "last_modified" not in record(updating, "a")


def test_an_index_that_is_down_with_the_mirror_off_is_said_once(updating, aur):
    aur.faults["rpc"] = "503"
    result = updating.run("-U", env={"ZEK_MIRROR": "off"})
    assert (result.returncode, result.stdout) == (0, b"Checking a\nChecking b\n")
    assert result.stderr == (b"The AUR package index did not answer (HTTP status 503); names are looked up as "
                             b"package bases only\n")
    assert sorted(fetches(aur)) == ["a", "b"]


def test_the_aur_silent_takes_the_mirror_at_once(updating, aur, mirror):
    updating.run("-U")
    aur.publish("a", {"PKGBUILD": "pkgver=2\n"})
    mirror.sync(aur)
    updating.use_mirror(mirror)
    aur.fault = "503"  # the index too: it is the AUR
    aur.requests.clear()
    result = updating.run("-U", input=b"n\n")
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] Checking b\n"
    assert result.stderr == (b"The AUR did not answer (unexpected http status code: 503); using its git mirror, "
                             b"which also keeps packages the AUR has deleted\n" + changed("a"))
    # One request met the outage, and none of the clones tried the AUR.
    assert aur.requests == ["/rpc/v5/info"]
    # Fetched from the mirror: the next run goes to the AUR again.
    assert "last_modified" not in record(updating, "a")


def test_a_clone_whose_origin_is_not_the_aur_is_always_fetched(updating, aur):
    subprocess.run(["git", "-C", str(updating.cache / "a"), "remote", "set-url", "origin", aur.url + "a"],
                   check=True)
    result = run_twice(updating, aur)
    assert result.stdout == b"Checking a\nChecking b\n"
    assert fetches(aur) == ["a"]


def test_a_clone_without_its_fetch_head_is_fetched(updating, aur):
    updating.run("-U")
    (updating.cache / "b" / ".git" / "FETCH_HEAD").unlink()
    aur.requests.clear()
    assert updating.run("-U").returncode == 0
    assert fetches(aur) == ["b"]


# ---- who holds a package --------------------------------------------------------------


def test_an_orphaned_package_flagged_out_of_date_is_said_on_every_run(updating, aur):
    aur.maintainers["a"] = None
    aur.out_of_date["a"] = 1767225600  # 2026-01-01, UTC
    for _ in range(2):
        result = updating.run("-U")
        assert (result.returncode, result.stdout) == (0, b"Checking a\nChecking b\n")
        assert result.stderr == b"a: flagged out of date since 2026-01-01\na: orphaned\n"


def test_a_package_gone_from_the_index_is_said_and_still_fetched(updating, aur):
    aur.delisted.add("b")
    result = updating.run("-U")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"Checking a\nChecking b\n",
                                                                 b"b: no longer in the AUR\n")
    assert sorted(fetches(aur)) == ["a", "b"]


def test_a_base_whose_packages_were_renamed_is_not_said_to_be_gone(updating, aur):
    # The index is asked for the names the clone knows; the new commit
    # names its packages otherwise, so none is answered.
    aur.publish("b", {"PKGBUILD": "pkgbase=b\npkgname=b-renamed\npkgver=2\n",
                      ".SRCINFO": "pkgbase = b\n\tpkgver = 2\n\npkgname = b-renamed\n"})
    result = updating.run("-U", input=b"n\n")
    assert (result.returncode, result.stdout) == (0, b"Checking a\nChecking b\nUpgrade b? [Y/n] ")
    assert b"no longer in the AUR" not in result.stderr
    # Gone for real: its names unanswered and nothing new to fetch.
    aur.delisted.add("a")
    gone = updating.run("-U", input=b"n\n")
    assert gone.stderr.startswith(b"a: no longer in the AUR\n")


@pytest.mark.parametrize("fault", ["503", "stall"])
def test_a_silent_index_with_the_mirror_down_leaves_the_fetches_to_the_aur(updating, aur, mirror, fault):
    updating.use_mirror(mirror)
    mirror.fault = "503"
    aur.faults["rpc"] = fault
    result = updating.run("-U", env={"ZEK_IO_TIMEOUT": "1", "ZEK_CONNECT_TIMEOUT": "1"})
    assert (result.returncode, result.stdout) == (0, b"Checking a\nChecking b\n")
    reason = b"HTTP status 503" if fault == "503" else b"timed out"
    assert result.stderr == (b"The AUR package index did not answer (" + reason + b"); names are looked up as "
                             b"package bases only\n")
    assert sorted(fetches(aur)) == ["a", "b"]
    aur.release.set()


def test_a_record_write_cut_short_leaves_a_temporary_that_the_next_run_sweeps(updating, aur):
    updating.run("-U")
    aur.publish("a", {"PKGBUILD": "pkgver=2\n"})
    git_folder = updating.cache / "a" / ".git"
    # Killed as it writes one of a's records: at the first fsync, which is a
    # record's own (libgit2 syncs nothing by default). Its temporary stays.
    give_to_test_user(updating.root)
    strace = [shutil.which("strace"), "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
              "-e", "inject=fsync:signal=SIGKILL"]
    killed = subprocess.run(as_test_user([*strace, str(updating.zek), "-U"], updating.env), input=b"n\n",
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=updating.home, timeout=120)
    assert killed.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL), killed.stderr
    temporaries = lambda: [path.name for path in git_folder.iterdir()  # noqa: E731
                           if path.name.startswith(("zek-index.", "zek-scan.", "zek-upstream."))]
    assert len(temporaries()) == 1
    result = updating.run("-U", input=b"n\n")
    assert result.returncode == 0
    assert temporaries() == []


def test_a_maintainer_change_is_said_until_the_package_is_built_again(updating, aur):
    updating.run("-U")  # the maintainer is learned without a line
    aur.maintainers["a"] = "\x1b]0;new owner\x07mallory"
    line = b"a: maintainer changed since it was last built: aur-maintainer -> \\x1b]0;new owner\\x07mallory\n"
    for _ in range(2):
        result = updating.run("-U")
        assert (result.returncode, result.stdout, result.stderr) == (0, b"Checking a\nChecking b\n", line)
    aur.publish("a", {"PKGBUILD": "pkgver=2\n"})
    declined = updating.run("-U", input=b"n\n")
    assert declined.stderr == line + changed("a")
    built = updating.run("-U", input=b"y\n")
    assert built.stderr == line + changed("a")
    assert record(updating, "a")["maintainer"] == "\x1b]0;new owner\x07mallory"
    after = updating.run("-U")
    assert (after.stdout, after.stderr) == (b"Checking a\nChecking b\n", b"")


def test_a_maintainer_name_that_reads_otherwise_than_its_bytes_is_escaped(updating, aur):
    updating.run("-U")
    aur.maintainers["a"] = "eve\u202eecila\u2066"
    result = updating.run("-U")
    assert result.stderr == b"a: maintainer changed since it was last built: aur-maintainer -> eve\\u202eecila\\u2066\n"


def test_an_orphan_adopted_is_a_maintainer_change(updating, aur):
    aur.maintainers["a"] = None
    updating.run("-U")
    aur.maintainers["a"] = "adopter"
    result = updating.run("-U")
    assert result.stderr == b"a: maintainer changed since it was last built: none -> adopter\n"


# ---- ZEK_MIN_AGE ---------------------------------------------------------------------


def test_a_young_change_is_held_back_until_it_is_old_enough(updating, aur):
    updating.run("-U")
    aur.publish("a", {"PKGBUILD": "pkgver=2\n"})
    aur.last_modified["a"] = int(time.time()) - 5 * 3600 - 60
    held = updating.run("-U", env={"ZEK_MIN_AGE": "2"})
    assert (held.returncode, held.stdout) == (0, b"Checking a\nChecking b\n")
    assert held.stderr == b"a: held back: changed 5 hours ago (ZEK_MIN_AGE=2)\n"
    assert updating.calls() == []
    aur.last_modified["a"] = int(time.time()) - 2 * 86400 - 60
    offered = updating.run("-U", env={"ZEK_MIN_AGE": "2"}, input=b"y\n", merge=True)
    assert offered.stdout == b"Checking a\n" + changed("a") + b"Upgrade a? [Y/n] [makepkg -sri]\nChecking b\n"


def test_a_change_of_unknown_age_is_held_back(updating, aur):
    aur.publish("a", {"PKGBUILD": "pkgver=2\n"})
    aur.faults["rpc"] = "notjson"
    result = updating.run("-U", env={"ZEK_MIN_AGE": "7"})
    assert (result.returncode, result.stdout) == (0, b"Checking a\nChecking b\n")
    assert result.stderr.endswith(b"a: held back: its age is unknown (ZEK_MIN_AGE=7)\n")


@pytest.mark.parametrize("value", ["0", "366", "1.5", " 3", "3d", "-1", "x"])
def test_bad_values_of_the_cooldown_end_update_before_anything_happens(updating, aur, value):
    result = updating.run("-U", env={"ZEK_MIN_AGE": value})
    assert result.returncode == 1
    assert result.stderr == error_report(
        f'ZEK_MIN_AGE must be a whole number of days from 1 to 365, or empty, not "{value}"')
    assert (result.stdout, aur.requests) == (b"", [])


def test_the_cooldown_is_not_read_by_the_other_operations(updating, aur):
    result = updating.run("-Q", env={"ZEK_MIN_AGE": "bad"})
    assert result.returncode == 0
    empty = updating.run("-U", env={"ZEK_MIN_AGE": ""})
    assert (empty.returncode, empty.stderr) == (0, b"")


# ---- the record ------------------------------------------------------------------------


def test_a_record_that_cannot_be_written_is_said_and_the_run_goes_on(updating, aur):
    (updating.cache / "a" / ".git" / "zek-index").mkdir()
    result = updating.run("-U")
    assert (result.returncode, result.stdout) == (0, b"Checking a\nChecking b\n")
    assert result.stderr == b"a: could not record the index's answer (Is a directory)\n"


@pytest.mark.parametrize("garbage", ["", "not json\n", '{"last_modified":"soon"}\n', "[1,2]\n",
                                     '{"maintainer":{"name":"x"}}\n'])
def test_a_record_of_garbage_counts_as_none(updating, aur, garbage):
    (updating.cache / "a" / ".git" / "zek-index").write_text(garbage)
    (updating.cache / "a" / ".git" / "FETCH_HEAD").write_text("")
    result = updating.run("-U")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"Checking a\nChecking b\n", b"")
    assert "a" in fetches(aur)
    assert record(updating, "a") == {"last_modified": aur.last_modified["a"], "maintainer": "aur-maintainer"}
