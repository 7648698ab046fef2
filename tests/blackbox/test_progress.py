"""The progress of a clone or fetch: one line on standard error when it is a
terminal (a real pseudo-terminal here), updated in place and erased before
anything else is written; nothing of it anywhere else."""

import fcntl
import os
import pty
import re
import struct
import subprocess
import termios
import tty

import pytest

from zektest.runs import read_terminal
from zektest.unprivileged import as_test_user, give_to_test_user

# A drawing ("\r" + text + erase to the end) or an erasure ("\r" + erase).
DRAWN = re.compile(rb"\r([^\r\n\x1b]*)\x1b\[K")
FULL_LINE = re.compile(r"Receiving [abc]: (?P<percent>\d+)% \((?P<received>\d+)/(?P<total>\d+) objects, "
                       r"\d+(\.\d)? (B|KiB|MiB)\)")
# Random bytes do not compress: a pack of about a megabyte comes in many pieces.
BIG = os.urandom(1024 * 1024)


@pytest.fixture
def upgrades(sandbox, aur):
    """a and b installed and tracked; the AUR has a large new commit for
    each, and sends its packs slowly."""
    sandbox.use_aur(aur)
    sandbox.standin("makepkg", 'echo "[makepkg $*]"')
    sandbox.standin("pacman", f'cat "{sandbox.standins}/installed"')
    (sandbox.standins / "installed").write_text("c 1-1\n")
    for name in ["a", "b"]:
        aur.publish(name, {"PKGBUILD": "pkgver=1\n"})
        sandbox.clone_from(aur, name)
        aur.publish(name, {"PKGBUILD": "pkgver=2\n", "data": BIG})
    aur.publish("c", {"PKGBUILD": "pkgname=c\npkgver=1\n", "data": BIG})
    sandbox.write_pkglist("a\nb\n")
    aur.fault = "trickle"
    return sandbox


def run_on_terminal(sandbox, aur, args, answers, columns):
    """Runs zek with standard error on a pseudo-terminal of `columns`
    columns, standard input and output on pipes. Lets the held packs go
    once a line has been drawn. Gives the status, standard output and
    everything written to the terminal."""
    controller, terminal = pty.openpty()
    tty.setraw(terminal)  # the bytes as written: no "\r" added before "\n"
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    give_to_test_user(sandbox.root)
    # Without colour (test_colour's matter), the terminal's bytes are the
    # pipe's but for the progress line.
    command = as_test_user([str(sandbox.zek), *args], {**sandbox.env, "NO_COLOR": "1"})
    process = subprocess.Popen(command, cwd=sandbox.home, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=terminal)
    os.close(terminal)
    try:
        process.stdin.write(answers)
        process.stdin.close()

        def release_once_drawn(seen):
            if not aur.release.is_set() and b"Receiving " in seen:
                aur.release.set()
        seen = read_terminal(controller, release_once_drawn)
        stdout = process.stdout.read()
        return process.wait(timeout=60), stdout, seen
    finally:
        aur.release.set()
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdout.close()
        os.close(controller)


def assert_never_mixed(terminal_bytes):
    """Between a drawn line and any other byte there is an erasure, and the
    terminal's last word is not a drawn line."""
    up, end = False, 0
    for match in DRAWN.finditer(terminal_bytes):
        assert not (up and match.start() > end), terminal_bytes[end:match.start()]
        up, end = bool(match.group(1)), match.end()
    assert not up, terminal_bytes[end - 200:]


def drawings(terminal_bytes):
    return [m.group(1).decode() for m in DRAWN.finditer(terminal_bytes) if m.group(1)]


@pytest.mark.parametrize("args, answers", [(["-U"], b"n\nn\n"), (["-I", "c"], b"")], ids=["fetch", "clone"])
def test_a_slow_transfer_shows_one_line_that_is_erased_before_anything_else(upgrades, aur, args, answers):
    status, stdout, terminal = run_on_terminal(upgrades, aur, args, answers, columns=100)
    assert status == 0, terminal
    lines = drawings(terminal)
    assert lines, terminal
    for line in lines:
        match = FULL_LINE.fullmatch(line)
        assert match, line
        received, total = int(match["received"]), int(match["total"])
        assert received <= total and int(match["percent"]) == received * 100 // max(total, 1)
    assert_never_mixed(terminal)
    # Taken out, the drawings leave exactly what a run without a terminal
    # writes.
    aur.fault = None
    expected = upgrades.run(*args, input=answers)
    assert DRAWN.sub(b"", terminal) == expected.stderr
    assert stdout == expected.stdout


def test_the_line_is_cut_to_the_width_of_the_terminal(upgrades, aur):
    status, _, terminal = run_on_terminal(upgrades, aur, ["-U"], b"n\nn\n", columns=20)
    assert status == 0
    lines = drawings(terminal)
    assert lines and all(line.startswith("Receiving ") and len(line) <= 19 for line in lines), lines


def test_nothing_of_it_when_standard_error_is_not_a_terminal(upgrades, aur):
    process = upgrades.start("-U", stdin=subprocess.PIPE)
    try:
        # Held past its last piece: the fetch has taken seconds by now.
        assert aur.stalled.wait(60)
        aur.release.set()
        stdout, stderr = process.communicate(b"n\nn\n", timeout=60)
    finally:
        aur.release.set()
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0
    assert b"Receiving" not in stderr and b"\x1b" not in stderr and b"\r" not in stderr
    assert stdout == b"Checking a\nUpgrade a? [Y/n] Checking b\nUpgrade b? [Y/n] "
