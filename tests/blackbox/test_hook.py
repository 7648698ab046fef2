"""The user's own check before each build (ZEK_HOOK): its yes and its no,
what it is given (the clone at the commit to be built, its environment,
zek's standard streams), an upgrade's clone put back after a no, a hook
killed by a signal or interrupted, and a program that cannot run (not
there, a folder, not executable)."""

import os
import signal
import subprocess

import pytest

from zektest.pacman_sandbox import srcinfo
from zektest.reports import error_report
from zektest.runs import running

# pacman as a stand-in: -T reports every dependency missing, -Sddp finds
# none in the repositories, -Q lists `installed`.
PACMAN = """case "$1" in
  -T) shift; for dependency; do [ "$dependency" = -- ] || echo "$dependency"; done; exit 127 ;;
  -Sddp) exit 1 ;;
esac
cat "{folder}/installed\""""

# The hook writes what it sees, then says no to the packages named in
# the file "refuse" (exit status 3).
HOOK = """{{ echo "name=$ZEK_HOOK_NAME commit=$ZEK_HOOK_COMMIT from=$ZEK_HOOK_FROM args=$*"; cat PKGBUILD; }} \\
  >> "{folder}/seen"
echo "[hook $ZEK_HOOK_NAME]"
grep -qx "$ZEK_HOOK_NAME" "{folder}/refuse" 2>/dev/null && exit 3"""


@pytest.fixture
def hooked(sandbox, aur):
    """The AUR has good, bad and app (needing bad); makepkg, pacman and the
    hook (ZEK_HOOK=check --strict) are stand-ins; the hook refuses bad."""
    sandbox.use_aur(aur)
    for name, depends in [("good", []), ("bad", []), ("app", ["bad"])]:
        aur.publish(name, {"PKGBUILD": f"pkgname={name}\npkgver=1\n", ".SRCINFO": srcinfo(name, "1", depends)})
    sandbox.standin("makepkg", 'echo "[makepkg $*]"')
    sandbox.standin("pacman", PACMAN.format(folder=sandbox.standins))
    sandbox.standin("check", HOOK.format(folder=sandbox.standins))
    (sandbox.standins / "installed").write_text("good 1-1\nbad 1-1\napp 1-1\n")
    (sandbox.standins / "refuse").write_text("bad\n")
    sandbox.env["ZEK_HOOK"] = "check --strict"
    return sandbox


def builds(sandbox):
    return [call.cwd.rsplit("/", 1)[-1] for call in sandbox.calls() if call.name == "makepkg"]


def seen(sandbox):
    return (sandbox.standins / "seen").read_text()


NO = b"bad: not built: ZEK_HOOK said no (exit status 3)\n"


def test_a_yes_builds_and_a_no_leaves_the_package_and_its_dependents_unbuilt(hooked):
    result = hooked.run("-I", "good", "bad", "app")
    assert result.returncode == 0
    assert result.stderr == NO + NO + b"app: not built: its dependency bad was not accepted\n"
    assert result.stdout == (b"[hook good]\n[makepkg -sri]\n[hook bad]\nAUR dependencies of app: bad\n"
                             b"[hook bad]\n")
    assert builds(hooked) == ["good"]
    assert hooked.tracked() == b"good\n"
    # The hook runs in the clone, on zek's own standard input, with its
    # arguments.
    hook_calls = [call for call in hooked.calls() if call.name == "check"]
    assert [call.cwd for call in hook_calls] == [str(hooked.cache / name) for name in ["good", "bad", "bad"]]
    makepkg = next(call for call in hooked.calls() if call.name == "makepkg")
    assert {call.stdin for call in hook_calls} == {makepkg.stdin}
    assert {tuple(call.args) for call in hook_calls} == {("--strict",)}


def test_the_hook_sees_the_commit_to_be_built_for_an_install_and_an_upgrade(hooked, aur):
    first = aur.tip("good")
    assert hooked.run("-I", "good").returncode == 0
    assert seen(hooked) == f"name=good commit={first} from= args=--strict\npkgname=good\npkgver=1\n"
    aur.publish("good", {"PKGBUILD": "pkgname=good\npkgver=2\n", ".SRCINFO": srcinfo("good", "2")})
    (hooked.standins / "seen").unlink()
    hooked.write_pkglist("good\n")
    result = hooked.run("-U")
    assert (result.returncode, result.stdout) == (0, b"Checking good\nUpgrade good? [Y/n] [hook good]\n"
                                                     b"[makepkg -sri]\n")
    assert seen(hooked) == (f"name=good commit={aur.tip('good')} from={first} args=--strict\n"
                            "pkgname=good\npkgver=2\n")


def test_an_upgrade_said_no_is_put_back_and_offered_again(hooked, aur):
    hooked.clone_from(aur, "bad")
    hooked.write_pkglist("bad\n")
    old = hooked.head("bad")
    aur.publish("bad", {"PKGBUILD": "pkgname=bad\npkgver=2\n", ".SRCINFO": srcinfo("bad", "2"), "added.sh": "x\n"})
    for _ in range(2):
        result = hooked.run("-U")
        assert (result.returncode, result.stdout) == (0, b"Checking bad\nUpgrade bad? [Y/n] [hook bad]\n")
        assert result.stderr.endswith(NO)
        assert builds(hooked) == []
        assert hooked.head("bad") == old
        clone = hooked.cache / "bad"
        assert (clone / "PKGBUILD").read_text() == "pkgname=bad\npkgver=1\n"
        assert not (clone / "added.sh").exists()
        status = subprocess.run(["git", "-c", "safe.directory=*", "-C", str(clone), "status", "--porcelain"],
                                stdout=subprocess.PIPE, check=True).stdout
        assert status == b""


def test_a_hook_killed_by_a_signal_is_a_no(hooked):
    hooked.behave("check", "kill -TERM $$")
    result = hooked.run("-I", "good")
    assert (result.returncode, result.stdout) == (0, b"")
    assert result.stderr == b"good: not built: ZEK_HOOK said no (signal 15)\n"
    assert builds(hooked) == []


@pytest.mark.parametrize("args", [("-I", "good"), ("-U",)])
@pytest.mark.parametrize("hook, fault", [
    ("no-such-check --strict", '"no-such-check" is not found on PATH'),
    ("./check", '"./check" is not found'),
    ("{standins}/check.sh -v", '"{standins}/check.sh" is not executable'),  # the stand-in's snippet
    ("{standins}", '"{standins}" is a folder'),
])
def test_a_hook_that_cannot_run_ends_install_and_update_saying_why(hooked, args, hook, fault):
    hooked.write_pkglist("good\n")
    result = hooked.run(*args, env={"ZEK_HOOK": hook.format(standins=hooked.standins)})
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == error_report("ZEK_HOOK's program " + fault.format(standins=hooked.standins))
    assert hooked.calls() == []


@pytest.mark.parametrize("value", ["", None])
def test_an_empty_or_unset_hook_runs_nothing(hooked, value):
    if value is None:
        del hooked.env["ZEK_HOOK"]
    else:
        hooked.env["ZEK_HOOK"] = value
    result = hooked.run("-I", "bad")
    assert (result.returncode, result.stderr, result.stdout) == (0, b"", b"[makepkg -sri]\n")


# A hook that hands its process id to the test through a FIFO and waits
# for a signal, ending by it.
HELD_HOOK = """#!/usr/bin/python3
import os, signal
signal.signal(signal.SIGINT, signal.SIG_DFL)  # Python's own handler set aside
with open({started!r}, "w") as fifo:
    fifo.write(str(os.getpid()))
while True:
    signal.pause()
"""


@pytest.mark.parametrize("signal_zek_too", [True, False])
def test_ctrl_c_while_the_hook_runs_ends_the_run_with_nothing_built(hooked, signal_zek_too):
    started = hooked.standins / "started"
    os.mkfifo(started, 0o666)
    os.chmod(started, 0o666)
    hook = hooked.bin / "held"
    hook.write_text(HELD_HOOK.format(started=str(started)))
    os.chmod(hook, 0o755)
    hooked.write_pkglist("mine\n")
    with running(hooked.start("-I", "good", "bad", env={"ZEK_HOOK": "held"})) as zek:
        with open(started) as reader:  # waits for the held hook
            held = int(reader.read())
        # Ctrl-C on a terminal reaches both; a SIGINT of the hook's own
        # ends the run the same way.
        if signal_zek_too:
            os.kill(zek.pid, signal.SIGINT)
        os.kill(held, signal.SIGINT)
        out, err = zek.communicate(timeout=60)
    assert (zek.returncode, out, err) == (-signal.SIGINT, b"", b"")
    assert builds(hooked) == []
    assert hooked.tracked() == b"mine\n"
