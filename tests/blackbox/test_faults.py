"""What zek keeps whole under faults, interrupts and hostile input: the
tracked list, the cache, and the upgrades that are still to be built.

Overlaps are made certain with FIFOs (a stand-in that blocks until the test
lets it go), never with sleeps; full disks are real tmpfs mounts."""

import os
import signal
import socket
import subprocess
import time
from contextlib import contextmanager

import pytest

from zektest.aur_server import aur_base_url
from zektest.runs import changed
from zektest.reports import error_report, fatal_message_line
from zektest.unprivileged import RUNS_AS_ROOT, give_to_test_user

LOCKED = b'Error: "Another zek run is using the cache; try again when it has finished."\n'
ENOSPC = b'Os { code: 28, kind: StorageFull, message: "No space left on device" }'


def make_fifo(sandbox, name="hold"):
    path = sandbox.standins / name
    os.mkfifo(path)
    os.chmod(path, 0o666)
    return path


@contextmanager
def held_open(fifo, process):
    """Opens `fifo` for writing once a stand-in reads it (so the stand-in is
    certainly running), and closes it at the end, which lets it go."""
    deadline = time.monotonic() + 60
    while True:
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:  # no reader yet
            if process.poll() is not None or time.monotonic() > deadline:
                out, err = process.communicate()
                raise AssertionError(f"the stand-in never opened the FIFO: {out!r} {err!r}")
            time.sleep(0.01)
    try:
        yield
    finally:
        os.close(fd)


@pytest.fixture
def tools(sandbox, aur):
    """makepkg and pacman stand-ins; pacman -Q lists what `installed` holds,
    and pacman -Q NAME answers like pacman for the names in it."""
    sandbox.use_aur(aur)
    sandbox.standin("makepkg", 'echo "[makepkg $*]"')
    sandbox.standin("pacman", f'''
installed="{sandbox.standins}/installed"
if [ $# -eq 1 ]; then cat "$installed"; exit 0; fi
grep -q "^$2 " "$installed" && {{ grep "^$2 " "$installed"; exit 0; }}
echo "error: package '$2' was not found" >&2; exit 1''')
    sandbox.installed = lambda text: (sandbox.standins / "installed").write_text(text)
    sandbox.installed("")
    return sandbox


def makepkg_calls(sandbox):
    return [call.cwd for call in sandbox.calls() if call.name == "makepkg"]


def tracked_with_upgrades(sandbox, aur, *names):
    """Clones of `names`, tracked, each with an upgrade waiting in the AUR."""
    for name in names:
        aur.publish(name, {"PKGBUILD": "pkgver=1\n"})
        sandbox.clone_from(aur, name)
        aur.publish(name, {"PKGBUILD": "pkgver=2\n"})
    sandbox.write_pkglist("".join(f"{name}\n" for name in names))


# ---- One run at a time ---------------------------------------------------

def test_a_second_run_that_changes_the_cache_is_turned_away(tools, aur):
    fifo = make_fifo(tools)
    tools.standin("sudo", f'cat "{fifo}" > /dev/null')
    tools.write_pkglist("a\n")
    tools.make_clone("a", "pkgver=1\n")
    aur.publish("b", {"PKGBUILD": "pkgver=1\n"})
    tools.installed("b 1-1\n")
    first = tools.start("-R", "a")
    with held_open(fifo, first):
        # zek -R a holds its copy of the list while its pacman runs.
        for args in [("-I", "b"), ("-R", "a"), ("-U",), ("-C",), ("-I",)]:
            result = tools.run(*args)
            assert (result.returncode, result.stdout, result.stderr) == (1, b"", LOCKED), args
        # Reading needs no lock.
        result = tools.run("-Q")
        assert (result.returncode, result.stdout) == (0, b"Packages installed by ZEK:\n"
                                                         b"--------------------------\n\na (1)\n")
    assert first.wait(timeout=60) == 0
    assert tools.tracked() == b""
    # The removal, then pacman's listing: what it took along.
    assert [c.name for c in tools.calls()] == ["sudo", "pacman"]
    assert not (tools.cache / "b").exists()
    # Once the first run is over, the second goes through.
    result = tools.run("-I", "b")
    assert (result.returncode, result.stderr) == (0, b"")
    assert tools.tracked() == b"b\n"


def test_a_killed_run_leaves_no_lock_even_while_its_child_lives_on(tools, aur):
    fifo = make_fifo(tools)
    tools.behave("makepkg", f'cat "{fifo}" > /dev/null')
    tools.make_clone("a")
    zek = tools.start("-I", "a")
    with held_open(fifo, zek):
        zek.kill()
        zek.wait(timeout=60)
        result = tools.run("-C", "a")  # makepkg still runs, holding whatever it inherited
        assert (result.returncode, result.stderr) == (0, b"")
    assert not (tools.cache / "a").exists()


# ---- Upgrades are recorded only after their build ------------------------

@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGKILL])
def test_an_interrupted_rebuild_is_offered_again(tools, aur, sig):
    tracked_with_upgrades(tools, aur, "a")
    before = tools.head("a")
    # As Ctrl-C or a kill reaches zek while makepkg runs.
    tools.behave("makepkg", f"kill -{sig.name[3:]} $PPID; sleep 1")
    result = tools.run("-U", input=b"y\n")
    assert result.returncode == -sig
    assert tools.head("a") == before
    assert tools.tracked() == b"a\n"

    tools.behave("makepkg", "true")
    result = tools.run("-U", input=b"y\n")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"Checking a\nUpgrade a? [Y/n] ", changed("a"))
    assert tools.head("a") != before
    assert (tools.cache / "a" / "PKGBUILD").read_text() == "pkgver=2\n"


def test_git_lock_files_left_by_a_killed_run_are_removed_before_the_fetch(tools, aur):
    tracked_with_upgrades(tools, aur, "a")
    clone = tools.cache / "a"
    locks = [clone / ".git" / "index.lock", clone / ".git" / "refs" / "remotes" / "origin" / "master.lock"]
    for lock in locks:
        lock.write_text("")
    result = tools.run("-U", input=b"y\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] [makepkg -sri]\n"
    assert sorted(result.stderr.splitlines()) == sorted(
        [f"Removed {lock}, left behind by an interrupted run".encode() for lock in locks] + [changed("a")[:-1]])
    assert (clone / "PKGBUILD").read_text() == "pkgver=2\n"


# ---- Interrupted installs and deletions ----------------------------------

def test_a_clone_cut_off_by_a_kill_is_never_built_and_is_cleaned_up(tools, aur):
    aur.publish("a", {"PKGBUILD": "pkgver=1\n"})
    tools.installed("a 1-1\n")
    aur.faults["a"] = "stall"
    zek = tools.start("-I", "a")
    assert aur.stalled.wait(timeout=60)
    zek.kill()
    zek.wait(timeout=60)
    leftovers = [p.name for p in tools.cache.iterdir() if p.name not in (".lock",)]
    assert "a" not in leftovers and len(leftovers) == 1 and leftovers[0].startswith(".zek-tmp-")
    (tools.cache / ".pkglist.Ab12Cd").write_text("a half-saved list\n")

    aur.faults.clear()
    aur.release.set()
    result = tools.run("-I", "a")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"[makepkg -sri]\n", b"")
    assert sorted(p.name for p in tools.cache.iterdir()) == [".lock", ".pkglist", "a"]
    assert (tools.cache / "a" / "PKGBUILD").read_text() == "pkgver=1\n"


# ---- Removing what pacman no longer has ----------------------------------

def test_a_tracked_name_that_is_no_longer_installed_is_untracked(tools):
    tools.standin("sudo", "exit 1")  # pacman -Rns fails for both
    tools.installed("kept 1-1\n")
    tools.write_pkglist("gone\nkept\n")
    result = tools.run("-R", "gone", "kept")
    assert result.returncode == 1
    assert result.stderr == b'gone is not installed; no longer tracked\nError: "Failed to remove: kept"\n'
    assert tools.tracked() == b"kept\n"
    assert [(c.name, c.args) for c in tools.calls()] == [
        ("sudo", ["pacman", "-Rns", "gone"]), ("pacman", ["-Q", "gone"]),
        ("sudo", ["pacman", "-Rns", "kept"]), ("pacman", ["-Q", "kept"])]


# ---- Names that are options or the cache's own files ---------------------

@pytest.mark.parametrize("flag", ["-I", "-S", "-U", "-R", "-Q", "-C"])
@pytest.mark.parametrize("name", ["--dbpath=/x", "-Rns", ".pkglist", ".lock", ".git"])
def test_names_that_are_options_or_hidden_files_are_refused_first(tools, aur, flag, name):
    tools.standin("sudo")
    tools.write_pkglist("a\n")
    result = tools.run(flag, name)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == f'Error: "Invalid package name: {name}"\n'.encode()
    assert tools.calls() == [] and aur.requests == []
    assert tools.tracked() == b"a\n"


# ---- Closed standard streams ---------------------------------------------

def test_closed_input_is_never_read_from_a_socket(tools, aur):
    tracked_with_upgrades(tools, aur, "a")
    before = tools.head("a")
    result = tools.run("-U", stdin=subprocess.DEVNULL, preexec_fn=lambda: os.close(0))
    assert (result.returncode, result.stdout) == (101, b"Checking a\nUpgrade a? [Y/n] ")
    assert result.stderr.startswith(changed("a"))
    assert fatal_message_line(result.stderr[len(changed("a")):]) == (
        b'Failed to read stdin: Os { code: 9, kind: Uncategorized, message: "Bad file descriptor" }')
    assert makepkg_calls(tools) == [] and tools.head("a") == before


def test_closed_error_output_never_lands_in_the_list(tools):
    tools.standin("sudo")
    tools.write_pkglist("a\n")
    (tools.cache / ".lock").write_text("")
    give_to_test_user(tools.root)
    os.chmod(tools.cache, 0o555)  # the list cannot be replaced
    try:
        result = tools.run("-R", "a", "b", preexec_fn=lambda: os.close(2), stderr=subprocess.DEVNULL)
    finally:
        os.chmod(tools.cache, 0o755)
    assert result.returncode == 1
    assert tools.tracked() == b"a\n"


# ---- Nothing waits or reads without bound --------------------------------

@pytest.fixture
def silent_server(tools):
    """A port that takes connections and never says a word."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    tools.redirect_aur_to(f"https://localhost:{listener.getsockname()[1]}/")
    yield listener.getsockname()[1]
    listener.close()


@pytest.fixture
def unreachable_server(tools):
    """A port whose queue of pending connections is full: connecting hangs."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(4):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(("127.0.0.1", port))
        fillers.append(filler)
    tools.redirect_aur_to(f"https://127.0.0.1:{port}/")
    yield port
    for filler in fillers:
        filler.close()
    listener.close()


def git_error(message):
    return b'Error { code: -1, klass: 12, message: "' + message.encode() + b'" }'


@pytest.mark.parametrize("args, report", [
    (("-S", "a"), "git"),
    (("-I", "a"), 'Error: "Failed to download target: a"\n'),
    (("-U",), "git"),
])
def test_a_server_that_never_answers_times_out(tools, silent_server, args, report):
    if args[0] == "-U":
        clone = tools.cache / "a"
        subprocess.run(["git", "init", "-q", str(clone)], check=True)
        subprocess.run(["git", "-C", str(clone), "remote", "add", "origin", aur_base_url() + "a"], check=True)
        tools.write_pkglist("a\n")
    result = tools.run(*args, env={"ZEK_IO_TIMEOUT": "1"})
    assert result.returncode == 1
    if report == "git":
        message = f"no answer from localhost:{silent_server} within 1 seconds (ZEK_IO_TIMEOUT)"
        assert result.stderr == b"Error: " + git_error(message) + b"\n"
    else:
        assert result.stderr == report.encode()


def test_a_connection_that_cannot_be_made_times_out(tools, unreachable_server):
    result = tools.run("-S", "a", env={"ZEK_CONNECT_TIMEOUT": "1"})
    assert (result.returncode, result.stdout) == (1, b"")
    message = f"could not connect to 127.0.0.1:{unreachable_server} within 1 seconds (ZEK_CONNECT_TIMEOUT)"
    assert result.stderr == b"Error: " + git_error(message) + b"\n"


@pytest.mark.parametrize("value", ["0", "abc", "1.5", "-3", ""])
def test_a_timeout_that_is_not_whole_seconds_is_refused(tools, value):
    result = tools.run("-S", "a", env={"ZEK_IO_TIMEOUT": value})
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == error_report(
        f'ZEK_IO_TIMEOUT must be a whole number of seconds from 1 to 86400, not "{value}"')


@pytest.mark.parametrize("kind", ["fifo", "device", "folder"])
@pytest.mark.parametrize("args", [("-Q",), ("-U",), ("-R", "a"), ("-I", "a")])
def test_a_tracked_list_that_is_no_regular_file_is_refused(tools, kind, args):
    tools.standin("sudo")
    tools.make_clone("a")
    tools.installed("a 1-1\n")
    listed = tools.cache / ".pkglist"
    if kind == "fifo":
        os.mkfifo(listed)
    elif kind == "device":
        os.symlink("/dev/zero", listed)
    else:
        listed.mkdir()
    result = tools.run(*args, timeout=60)
    assert result.returncode == 1
    if kind == "folder" and args[0] in ("-I", "-R"):  # opened for writing
        assert result.stderr == b'Error: Os { code: 21, kind: IsADirectory, message: "Is a directory" }\n'
    else:
        assert result.stderr == f'Error: "The tracked list {listed} is not a regular file"\n'.encode()


def test_an_endless_answer_counts_as_no(tools, aur):
    tracked_with_upgrades(tools, aur, "a", "b")
    with open("/dev/zero", "rb") as zeros:
        result = tools.run("-U", stdin=zeros, timeout=60)
    assert (result.returncode, result.stderr) == (0, changed("a") + changed("b"))
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] Checking b\nUpgrade b? [Y/n] "
    assert makepkg_calls(tools) == []


def test_only_the_first_4_kib_of_an_answer_are_read(tools, aur):
    tracked_with_upgrades(tools, aur, "a", "b")
    # 4 KiB without a line feed is no; the next question reads on from there.
    result = tools.run("-U", input=b"y" * 4096 + b"\n")
    assert result.returncode == 0
    assert makepkg_calls(tools) == [str(tools.cache / "b")]


# ---- Programs found by zek, not by the child ----------------------------

def test_makepkg_is_never_taken_from_the_clone(tools, aur):
    aur.publish("a", {"PKGBUILD": "pkgver=1\n", "makepkg": f"#!/bin/sh\ntouch {tools.root}/pwned\n"},
                executable=["makepkg"])
    tools.installed("a 1-1\n")
    tools.env["PATH"] = f":.:{tools.bin}"
    result = tools.run("-I", "a")
    assert (result.returncode, result.stderr) == (0, b"")
    assert os.access(tools.cache / "a" / "makepkg", os.X_OK)
    assert not (tools.root / "pwned").exists()
    assert [c.name for c in tools.calls()] == ["makepkg", "pacman"]

    # A relative entry is taken from zek's own working folder.
    tools.env["PATH"] = "bin"
    result = tools.run("-I", "a", cwd=tools.root)
    assert (result.returncode, result.stderr) == (0, b"")
    assert [c.name for c in tools.calls()] == ["makepkg", "pacman"] * 2


# ---- Full disks ----------------------------------------------------------

@pytest.fixture
def small_disk(tools):
    """The cache on a 4 MiB tmpfs; `fill(leave)` fills it up to `leave`
    bytes, `free()` empties the filler again."""
    if not RUNS_AS_ROOT:
        pytest.skip("mounting a tmpfs needs root")
    tools.cache.mkdir(parents=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", str(tools.cache)],
                             stderr=subprocess.PIPE)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")

    def fill(leave=0):
        fd = os.open(tools.cache / ".filler", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        try:
            while True:
                vfs = os.statvfs(tools.cache)
                room = vfs.f_bavail * vfs.f_frsize - leave
                if room <= 0:
                    break
                os.write(fd, b"\0" * min(room, 1 << 20))
        except OSError:  # full
            pass
        finally:
            os.close(fd)

    tools.fill = fill
    tools.free = lambda: (tools.cache / ".filler").unlink()
    yield tools
    subprocess.run(["umount", "-l", str(tools.cache)], check=False)


def test_an_append_that_finds_the_disk_full_is_taken_back_and_reported(small_disk):
    small_disk.make_clone("a")
    small_disk.installed("a 1-1\n")
    (small_disk.cache / ".lock").write_text("")
    small_disk.fill()
    result = small_disk.run("-I", "a")
    assert (result.returncode, result.stdout) == (1, b"[makepkg -sri]\n")
    assert result.stderr == b"Error: " + ENOSPC + b"\n"
    assert small_disk.tracked() == b""


def test_a_save_that_finds_the_disk_full_leaves_the_old_list(small_disk):
    small_disk.standin("sudo")
    small_disk.write_pkglist("".join(f"package-{i}\n" for i in range(400)))
    small_disk.installed("".join(f"package-{i} 1-1\n" for i in range(400) if i != 1))
    before = small_disk.tracked()
    (small_disk.cache / ".lock").write_text("")
    small_disk.fill()
    result = small_disk.run("-R", "package-1")
    assert (result.returncode, result.stderr) == (1, b"Error: " + ENOSPC + b"\n")
    assert small_disk.tracked() == before
    assert sorted(p.name for p in small_disk.cache.iterdir()) == [".filler", ".lock", ".pkglist"]


def test_a_checkout_that_finds_the_disk_full_keeps_the_upgrade_for_later(small_disk, aur):
    aur.publish("a", {"PKGBUILD": "pkgver=1\n"})
    small_disk.clone_from(aur, "a")
    small_disk.write_pkglist("a\n")
    (small_disk.cache / ".lock").write_text("")
    # Tiny to fetch, large to check out.
    aur.publish("a", {"PKGBUILD": "pkgver=2\n" + "#" * 2_000_000 + "\n"})
    before = small_disk.head("a")
    small_disk.fill(leave=512 * 1024)
    result = small_disk.run("-U", input=b"y\ny\n")
    assert (result.returncode, result.stdout) == (1, b"Checking a\nUpgrade a? [Y/n] Build a anyway? [y/N] ")
    # A PKGBUILD over 1 MiB shows no version, and cannot be read whole: its
    # size is the recipe's to choose, so it is asked about.
    too_large = (b"a: risky: PKGBUILD:1: could not be read whole: pkgver=2\n"
                 b"a: lines like these are not needed to build a package; answer no unless you know why they are "
                 b"there (ZEK_REVIEW=on shows the whole recipe)\n")
    assert result.stderr.startswith(changed("a", new="N/A") + too_large + b"Error: Error { code: ")
    assert makepkg_calls(small_disk) == [] and small_disk.head("a") == before

    small_disk.free()
    result = small_disk.run("-U", input=b"y\ny\n")
    assert (result.returncode, result.stderr) == (0, changed("a", new="N/A") + too_large)
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] Build a anyway? [y/N] [makepkg -sri]\n"
    assert small_disk.head("a") != before
