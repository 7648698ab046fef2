"""Interrupts during install and update: a signal while zek waits on the
network or for an answer ends the run at once with nothing left behind; a
signal during a build reaches the build, and zek ends by it too once the
build has ended, recording nothing for it."""

import os
import signal
import subprocess

import pytest

from zektest.runs import interrupt, running

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


@pytest.fixture
def standins(sandbox, aur):
    """makepkg and pacman stand-ins; pacman -Q lists `installed`."""
    sandbox.use_aur(aur)
    sandbox.standin("pacman", f'cat "{sandbox.standins}/installed"')
    (sandbox.standins / "installed").write_text("")
    return sandbox


def leftovers(cache):
    """What a run must never leave in the cache: temporary folders, clones
    without a PKGBUILD, git lock files."""
    found = [entry.name for entry in cache.glob(".zek-tmp-*")]
    found += [entry.name for entry in cache.iterdir() if entry.is_dir() and not entry.name.startswith(".")
              and not (entry / "PKGBUILD").exists()]
    found += [str(lock) for lock in cache.glob("*/.git/**/*.lock")]
    return found


# A makepkg stand-in that reads its signal mask before anything can change
# it (a shell clears the mask for what it runs, so a shell script could not
# tell), records its call as the other stand-ins do, and in the clone of the
# held package hands its process id to the test through a FIFO and waits
# for a signal, ending by it as a build would.
HELD_MAKEPKG = """#!/usr/bin/python3
import os, signal, sys
status = open("/proc/self/status").read().splitlines()
with open({signals!r}, "w") as out:
    out.write("\\n".join(line for line in status if line.startswith(("SigBlk:", "SigIgn:"))))
fields = ["makepkg", os.getcwd(), os.readlink("/proc/self/fd/0"), str(len(sys.argv) - 1), *sys.argv[1:]]
with open({log!r}, "ab") as log:
    log.write(b"".join(field.encode() + b"\\0" for field in fields))
if os.path.basename(os.getcwd()) == {name!r}:
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # Python's own handler set aside
    with open({started!r}, "w") as fifo:
        fifo.write(str(os.getpid()))
    while True:
        signal.pause()
"""


def hold_build_of(sandbox, name):
    """makepkg, in the clone of `name`, waits until a signal ends it; gives
    the FIFO through which it says its process id."""
    started = sandbox.standins / "started"
    os.mkfifo(started, 0o666)
    os.chmod(started, 0o666)
    makepkg = sandbox.bin / "makepkg"
    makepkg.write_text(HELD_MAKEPKG.format(signals=str(sandbox.standins / "makepkg.signals"), log=str(sandbox.log),
                                           name=name, started=str(started)))
    os.chmod(makepkg, 0o755)
    return started


def read_pid(fifo):
    with open(fifo) as reader:  # waits for the held makepkg
        return int(reader.read())


def interrupt_signals_reach(sandbox):
    """Whether the held makepkg started with SIGINT, SIGTERM and SIGHUP
    neither blocked nor ignored."""
    masks = dict(line.split(":") for line in (sandbox.standins / "makepkg.signals").read_text().splitlines())
    bits = sum(1 << (sig - 1) for sig in SIGNALS)
    return all(int(masks[field].strip(), 16) & bits == 0 for field in ("SigBlk", "SigIgn"))


def end_if_running(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


@pytest.mark.parametrize("sig", SIGNALS)
def test_install_interrupted_while_cloning_leaves_nothing_behind(standins, aur, sig):
    for name in ["held", "other"]:
        aur.publish(name, {"PKGBUILD": "pkgver=1\n"})
    aur.faults["held"] = "stall"
    standins.standin("makepkg")
    with running(standins.start("-I", "held", "other")) as zek:
        assert interrupt(zek, sig, when=aur.stalled) == (-sig, b"", b"")
    # other may have been cloned ahead, whole; nothing else stays.
    assert leftovers(standins.cache) == []
    assert not (standins.cache / "held").exists()
    assert standins.calls() == []


@pytest.mark.parametrize("sig", SIGNALS)
def test_update_interrupted_while_fetching_leaves_nothing_behind(standins, aur, sig):
    for name in ["a", "held"]:
        aur.publish(name, {"PKGBUILD": "pkgver=1\n"})
        standins.clone_from(aur, name)
    standins.write_pkglist("a\nheld\n")
    aur.publish("held", {"PKGBUILD": "pkgver=2\n"})
    aur.faults["held"] = "stall"
    heads = {name: standins.head(name) for name in ["a", "held"]}
    with running(standins.start("-U")) as zek:
        assert zek.stdout.readline() == b"Checking a\n"
        assert zek.stdout.readline() == b"Checking held\n"
        assert interrupt(zek, sig, when=aur.stalled) == (-sig, b"", b"")
    assert leftovers(standins.cache) == []
    assert {name: standins.head(name) for name in heads} == heads
    assert not (standins.cache / "held" / ".git" / "FETCH_HEAD").exists()


def test_an_interrupt_at_the_question_ends_the_run_at_once(standins, aur):
    aur.publish("a", {"PKGBUILD": "pkgver=1\n"})
    standins.clone_from(aur, "a")
    standins.write_pkglist("a\n")
    aur.publish("a", {"PKGBUILD": "pkgver=2\n"})
    question = b"Checking a\nUpgrade a? [Y/n] "
    with running(standins.start("-U", stdin=subprocess.PIPE)) as zek:
        assert zek.stdout.read(len(question)) == question
        os.kill(zek.pid, signal.SIGINT)
        out, err = zek.communicate(timeout=30)
    assert (zek.returncode, out) == (-signal.SIGINT, b"")
    assert err.startswith(b"a: 1 -> 2")
    assert standins.calls() == []


@pytest.fixture
def install_two(standins, aur):
    for name in ["app", "tool"]:
        aur.publish(name, {"PKGBUILD": "pkgver=1\n"})
    (standins.standins / "installed").write_text("app 1-1\ntool 1-1\n")
    return standins


@pytest.fixture
def update_two(standins, aur):
    for name in ["app", "tool"]:
        aur.publish(name, {"PKGBUILD": "pkgver=1\n"})
        standins.clone_from(aur, name)
        aur.publish(name, {"PKGBUILD": "pkgver=2\n"})
    standins.write_pkglist("app\ntool\n")
    standins.heads = {name: standins.head(name) for name in ["app", "tool"]}
    return standins


def interrupt_held_build(sandbox, args, signal_zek_too):
    """Runs zek with `args` (answering yes twice), waits for the held build
    of app, checks that the signals reach it, and sends it SIGINT (to zek
    first when `signal_zek_too`, as a terminal's Ctrl-C reaches both);
    gives zek's (status, stdout, stderr)."""
    started = hold_build_of(sandbox, "app")
    with running(sandbox.start(*args, stdin=subprocess.PIPE)) as zek:
        zek.stdin.write(b"y\ny\n")
        zek.stdin.flush()
        build = read_pid(started)
        try:
            assert interrupt_signals_reach(sandbox)
            if signal_zek_too:
                os.kill(zek.pid, signal.SIGINT)
            os.kill(build, signal.SIGINT)
            out, err = zek.communicate(timeout=60)
        finally:
            end_if_running(build)
    return zek.returncode, out, err


def test_ctrl_c_reaches_the_build_of_an_install_and_the_run_goes_on(install_two):
    sandbox = install_two
    (sandbox.standins / "installed").write_text("tool 1-1\n")  # app's build never finished
    status, out, err = interrupt_held_build(sandbox, ("-I", "app", "tool"), signal_zek_too=False)
    assert (status, out, err) == (1, b"", b'Error: "Failed to build: app"\n')
    assert sandbox.tracked() == b"tool\n"


def test_ctrl_c_reaches_the_build_of_an_update_and_the_run_goes_on(update_two):
    sandbox = update_two
    status, out, err = interrupt_held_build(sandbox, ("-U",), signal_zek_too=False)
    assert status == 1
    assert out == b"Checking app\nUpgrade app? [Y/n] Checking tool\nUpgrade tool? [Y/n] "
    assert err.endswith(b'Error: "Failed to build: app"\n')
    assert sandbox.head("app") == sandbox.heads["app"]
    assert sandbox.head("tool") != sandbox.heads["tool"]


# Ctrl-C on a terminal reaches zek and its build alike; zek waits for the
# build to end, then ends by the signal, recording nothing for that build.
@pytest.mark.parametrize("operation", ["install", "update"])
def test_a_signal_to_zek_during_a_build_ends_the_run_once_the_build_has_ended(request, operation):
    sandbox = request.getfixturevalue(f"{operation}_two")
    args = ("-I", "app", "tool") if operation == "install" else ("-U",)
    status, out, err = interrupt_held_build(sandbox, args, signal_zek_too=True)
    assert status == -signal.SIGINT
    assert b"tool" not in out and b"Failed" not in err
    assert [call.cwd for call in sandbox.calls() if call.name == "makepkg"] == [str(sandbox.cache / "app")]
    if operation == "install":
        assert not (sandbox.cache / ".pkglist").exists()
        assert [call.name for call in sandbox.calls()] == ["makepkg"]
    else:
        assert sandbox.head("app") == sandbox.heads["app"]
