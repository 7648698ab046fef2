"""When the AUR does not answer, its git mirror does: update, install and
search through the mirror's branches, with stand-ins for makepkg and pacman."""

import re
import shutil
import signal
import socket
import subprocess
import threading

import pytest

from zektest.aur_server import aur_base_url, git
from zektest.pacman_sandbox import srcinfo
from zektest.reports import error_report
from zektest.runs import changed, interrupt, private_temp_dirs, running

AUR_BASE_URL = aur_base_url()

NOTICE = "The AUR did not answer ({}); using its git mirror, which also keeps packages the AUR has deleted\n"
SHORT_TIMEOUTS = {"ZEK_CONNECT_TIMEOUT": "1", "ZEK_IO_TIMEOUT": "1"}


@pytest.fixture(scope="module")
def made_once(tmp_path_factory):
    """The AUR's repositories of a, b and c, the mirror's repository with
    their branches, and clones of a and b as install leaves them: made once,
    copied into each test."""
    folder = tmp_path_factory.mktemp("made-once")
    (folder / "aur").mkdir()
    (folder / "clones").mkdir()
    mirror = folder / "aur.git"
    git("init", "-q", "--bare", "-b", "master", str(mirror))
    for name in ["a", "b", "c"]:
        work = folder / "work" / name
        git("init", "-q", "-b", "master", str(work))
        (work / "PKGBUILD").write_text(f"pkgname={name}\npkgver=1\n")
        git("add", "-A", cwd=work)
        git("commit", "-q", "-m", "first", cwd=work)
        git("clone", "-q", "--bare", str(work), str(folder / "aur" / name))
        git("-C", str(work), "push", "-q", str(mirror), f"master:refs/heads/{name}")
        if name != "c":
            git("clone", "-q", "--no-local", str(folder / "aur" / name), str(folder / "clones" / name))
            git("-C", str(folder / "clones" / name), "remote", "set-url", "origin", AUR_BASE_URL + name)
    return folder


@pytest.fixture
def outage(sandbox, aur, mirror, made_once):
    """Packages a and b installed, tracked and cloned from the AUR, and c in
    the AUR only; the mirror has all three. `down(kind)` takes the AUR down
    and gives the reason zek is to name."""
    sandbox.use_aur(aur)
    sandbox.use_mirror(mirror)
    sandbox.standin("makepkg", 'echo "[makepkg $*]"')
    sandbox.standin("pacman", 'echo "a 1-1"; echo "b 1-1"; echo "c 1-1"; echo "d 1-1"')
    for name in ["a", "b", "c"]:
        shutil.copytree(made_once / "aur" / name, aur.repos / name)
    shutil.copytree(made_once / "aur.git", mirror.repos / mirror.REPOSITORY)
    for name in ["a", "b"]:
        shutil.copytree(made_once / "clones" / name, sandbox.cache / name)
    sandbox.write_pkglist("a\nb\n")
    before = private_temp_dirs()

    def down(kind):
        if kind == "refused":
            sandbox.redirect_aur_to(sandbox.refusing_url)
            return f"failed to connect to {sandbox.refusing_url.split('/')[2]}: Connection refused"
        if kind == "tls":
            sandbox.redirect_aur_to(f"https://localhost:{not_tls(sandbox)}/")
            return None  # worded by the TLS library
        if kind == "stall":
            sandbox.env.update(SHORT_TIMEOUTS)
            aur.fault = "stall"
            return f"no answer from localhost:{aur.port} within 1 seconds (ZEK_IO_TIMEOUT)"
        aur.fault = kind
        return f"unexpected http status code: {kind}"

    sandbox.down = down
    sandbox.closers = []
    yield sandbox
    for close in sandbox.closers:
        close()
    assert private_temp_dirs() == before, "a temporary folder was left behind"
    assert not [entry for entry in sandbox.cache.iterdir() if entry.name.startswith(".zek-tmp-")]


def not_tls(sandbox):
    """A port that answers every connection with plain text: no TLS handshake
    can succeed. Closed with the sandbox's test."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def answer():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            with connection:
                connection.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\nplain text\n")
    threading.Thread(target=answer, daemon=True).start()
    sandbox.closers.append(listener.close)
    return listener.getsockname()[1]


OUTAGES = ["refused", "503", "429", "stall", "tls"]


def assert_notice(stderr, reason, then=b""):
    """stderr is the mirror's notice naming `reason` (any reason when None),
    followed by `then`."""
    if reason is None:
        assert re.fullmatch(re.escape(NOTICE.split("(")[0].encode()) + rb"\([^\n]+\)" +
                            re.escape(NOTICE.split(")", 1)[1].encode()) + re.escape(then), stderr), stderr
    else:
        assert stderr == NOTICE.format(reason).encode() + then


def git_in(folder, *args):
    return subprocess.run(["git", "-c", "safe.directory=*", "-C", str(folder), *args], stdout=subprocess.PIPE,
                          check=True).stdout.decode().strip()


def mirror_tip(mirror, name):
    return git_in(mirror.repository, "rev-parse", f"refs/heads/{name}")


def makepkg_calls(sandbox):
    return [(call.cwd, call.args) for call in sandbox.calls() if call.name == "makepkg"]


@pytest.mark.parametrize("kind", OUTAGES)
def test_update_takes_the_upgrades_from_the_mirror(outage, aur, mirror, kind):
    for name in ["a", "b"]:
        aur.publish(name, {"PKGBUILD": f"pkgname={name}\npkgver=2\n"})
    mirror.sync(aur)
    reason = outage.down(kind)
    result = outage.run("-U", input=b"n\ny\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"Checking a\nUpgrade a? [Y/n] Checking b\nUpgrade b? [Y/n] [makepkg -sri]\n"
    assert_notice(result.stderr, reason, then=changed("a") + changed("b"))
    assert makepkg_calls(outage) == [(str(outage.cache / "b"), ["-sri"])]
    assert git_in(outage.cache / "b", "rev-parse", "master") == mirror_tip(mirror, "b")
    assert (outage.cache / "b" / "PKGBUILD").read_text() == "pkgname=b\npkgver=2\n"
    assert git_in(outage.cache / "a", "rev-parse", "master") != mirror_tip(mirror, "a")  # answered no
    assert git_in(outage.cache / "b", "config", "remote.origin.url") == AUR_BASE_URL + "b"
    assert mirror.connections <= 2


@pytest.mark.parametrize("kind", OUTAGES)
def test_install_clones_from_the_mirror_and_keeps_the_aur_as_origin(outage, aur, mirror, kind):
    reason = outage.down(kind)
    result = outage.run("-I", "c", "nothere")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"[makepkg -sri]\n"
    assert_notice(result.stderr, reason, then=b"Target (nothere) not found.\n")
    clone = outage.cache / "c"
    assert makepkg_calls(outage) == [(str(clone), ["-sri"])]
    assert outage.tracked() == b"a\nb\nc\n"
    assert (clone / "PKGBUILD").read_text() == "pkgname=c\npkgver=1\n"
    assert git_in(clone, "rev-parse", "HEAD") == mirror_tip(mirror, "c")
    assert git_in(clone, "symbolic-ref", "HEAD") == "refs/heads/master"
    assert git_in(clone, "status", "--porcelain") == ""
    assert git_in(clone, "config", "remote.origin.url") == AUR_BASE_URL + "c"
    assert git_in(clone, "config", "branch.master.merge") == "refs/heads/master"
    assert mirror.connections <= 2

    # Back from the outage, the AUR is asked again, and the clone fetches
    # from it like any other.
    aur.fault = None
    outage.redirect_aur_to(aur.url)
    for variable in SHORT_TIMEOUTS:
        outage.env.pop(variable, None)
    aur.publish("c", {"PKGBUILD": "pkgname=c\npkgver=2\n"})
    connections = mirror.connections
    result = outage.run("-U", "c", input=b"y\n")
    assert (result.returncode, result.stderr) == (0, changed("c"))
    assert result.stdout == b"Checking c\nUpgrade c? [Y/n] [makepkg -sri]\n"
    assert (clone / "PKGBUILD").read_text() == "pkgname=c\npkgver=2\n"
    assert mirror.connections == connections


@pytest.mark.parametrize("kind", OUTAGES)
def test_search_answers_from_the_mirror(outage, mirror, kind):
    mirror.publish_branch("norecipe", {"README": "no PKGBUILD here\n"})
    mirror.publish_branch("deleted-from-aur", {"PKGBUILD": "pkgver=1\n"})
    reason = outage.down(kind)
    result = outage.run("-S", "c", "nothere", "norecipe", "deleted-from-aur")
    assert result.returncode == 0, result.stderr
    assert result.stdout == (b"c is in the AUR\nnothere does not exist in the AUR\n"
                             b"norecipe does not exist in the AUR\ndeleted-from-aur is in the AUR\n")
    assert_notice(result.stderr, reason)
    assert mirror.connections <= 2


def test_install_brings_aur_dependencies_from_the_mirror_together(outage, aur, mirror):
    aur.publish("app", {"PKGBUILD": "pkgver=1\n", ".SRCINFO": srcinfo("app", "1", ["lib1", "lib2>=1"])})
    for name in ["lib1", "lib2"]:
        aur.publish(name, {"PKGBUILD": "pkgver=1\n", ".SRCINFO": srcinfo(name, "1")})
    mirror.sync(aur)
    # pacman -T finds both missing, and no sync repository has them.
    outage.standin("pacman", """case "$1" in
  -Q) echo "app 1-1"; echo "lib1 1-1"; echo "lib2 1-1" ;;
  -T) shift 2; printf '%s\\n' "$@"; exit 127 ;;
  *) exit 1 ;;
esac""")
    reason = outage.down("503")
    result = outage.run("-I", "app")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"AUR dependencies of app: lib1, lib2\n" + b"[makepkg -sri --asdeps]\n" * 2 + b"[makepkg -sri]\n"
    assert_notice(result.stderr, reason)
    assert [call.cwd for call in outage.calls() if call.name == "makepkg"] == [
        str(outage.cache / name) for name in ["lib1", "lib2", "app"]]
    assert outage.tracked() == b"a\nb\nlib1\nlib2\napp\n"
    # The index is asked once, before any clone: its silence is the AUR's.
    assert aur.index_requests() == ["/rpc/v5/info"]
    assert mirror.connections <= 2


def test_an_aur_that_answers_no_such_package_is_no_outage(outage, aur, mirror):
    aur.faults["gone"] = "404"
    assert outage.run("-S", "nothere").stdout == b"nothere does not exist in the AUR\n"
    result = outage.run("-I", "nothere")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"Target (nothere) not found.\n")
    result = outage.run("-I", "gone")
    assert (result.returncode, result.stderr) == (1, b'Error: "Failed to download target: gone"\n')
    assert mirror.connections == 0


@pytest.mark.parametrize("args", [("-U",), ("-I", "c"), ("-S", "c")])
def test_a_failing_mirror_or_the_fallback_turned_off_leaves_the_aur_error(outage, aur, mirror, args):
    aur.publish("a", {"PKGBUILD": "pkgname=a\npkgver=2\n"})
    mirror.sync(aur)
    outage.down("refused")
    heads = {name: outage.head(name) for name in ["a", "b"]}

    turned_off = outage.run(*args, env={"ZEK_MIRROR": "off"})
    assert turned_off.returncode == 1
    # Update and install ask the index first; with no mirror to go to, its
    # failure is the index's (in libcurl's words), and the fetch or clone
    # still meets the AUR's own.
    notice = b""
    if args[0] in ("-U", "-I"):
        notice = turned_off.stderr.split(b"\n", 1)[0] + b"\n"
        assert re.fullmatch(rb"The AUR package index did not answer \([^)]+\); names are looked up as package "
                            rb"bases only\n", notice), notice
    assert turned_off.stderr.startswith(notice + b"Error: ") and b"mirror" not in turned_off.stderr
    assert mirror.connections == 0

    for fault in ["503", "stall"]:  # a stall is cut by the timeout
        mirror.fault = fault
        mirror_failing = outage.run(*args, env=SHORT_TIMEOUTS)
        # The same report: with the mirror on, the index's silence is the
        # AUR's, and its notice is not said.
        assert (mirror_failing.returncode, mirror_failing.stdout, mirror_failing.stderr) == (
            turned_off.returncode, turned_off.stdout, turned_off.stderr[len(notice):])
    assert mirror.connections >= 2
    mirror.release.set()
    assert {name: outage.head(name) for name in ["a", "b"]} == heads
    assert not (outage.cache / "c").exists()


@pytest.mark.parametrize("value", ["ON", "OFF", "0", "no", " off"])
def test_any_other_setting_of_the_fallback_is_refused_before_anything_happens(sandbox, aur, value):
    sandbox.use_aur(aur)
    sandbox.standin("makepkg")
    sandbox.write_pkglist("a\nnot-cloned\n")
    sandbox.make_clone("a")
    for args in [("-U",), ("-I", "c"), ("-S", "c")]:
        result = sandbox.run(*args, env={"ZEK_MIRROR": value})
        assert (result.returncode, result.stdout) == (1, b"")
        assert result.stderr == error_report(f'ZEK_MIRROR must be "on", "off" or empty, not "{value}"')
    assert sandbox.calls() == [] and aur.requests == []


@pytest.mark.parametrize("value", ["", "on"])
def test_an_empty_setting_or_on_leaves_the_fallback_on(outage, mirror, value):
    reason = outage.down("503")
    result = outage.run("-S", "c", env={"ZEK_MIRROR": value})
    assert (result.stdout, result.stderr) == (b"c is in the AUR\n", NOTICE.format(reason).encode())


def test_a_branch_that_does_not_follow_on_from_the_clone_is_not_offered(outage, mirror):
    # b's branch replaced by a history of its own.
    subprocess.run(["git", "--git-dir", str(mirror.repository), "update-ref", "-d", "refs/heads/b"], check=True)
    mirror.publish_branch("b", {"PKGBUILD": "pkgname=b\npkgver=666\n"}, message="another history")
    reason = outage.down("refused")
    before = outage.head("b")
    result = outage.run("-U", input=b"y\ny\n")
    assert (result.returncode, result.stdout) == (0, b"Checking a\nChecking b\n")
    assert result.stderr == NOTICE.format(reason).encode()
    assert outage.head("b") == before
    assert (outage.cache / "b" / "PKGBUILD").read_text() == "pkgname=b\npkgver=1\n"
    assert makepkg_calls(outage) == []


def test_a_package_missing_from_the_mirror_fails_with_the_aur_error(outage, aur, mirror):
    subprocess.run(["git", "--git-dir", str(mirror.repository), "update-ref", "-d", "refs/heads/a"], check=True)
    reason = outage.down("503")
    result = outage.run("-U")
    assert (result.returncode, result.stdout) == (1, b"Checking a\n")
    assert result.stderr.startswith(NOTICE.format(reason).encode())
    assert b"unexpected http status code: 503" in result.stderr.split(b"\n", 1)[1]


def test_an_update_of_ten_packages_reaches_the_mirror_in_at_most_two_connections(outage, aur, mirror):
    names = [f"pkg{i}" for i in range(10)]
    for name in names:  # cloned at 1, and 2 in the AUR and the mirror
        work = outage.root / "work" / name
        git("init", "-q", "-b", "master", str(work))
        for version in ["1", "2"]:
            (work / "PKGBUILD").write_text(f"pkgver={version}\n")
            git("add", "-A", cwd=work)
            git("commit", "-q", "-m", version, cwd=work)
            if version == "1":
                git("clone", "-q", str(work), str(outage.cache / name))
                git("-C", str(outage.cache / name), "remote", "set-url", "origin", AUR_BASE_URL + name)
        git("clone", "-q", "--bare", str(work), str(aur.repos / name))
        git("-C", str(work), "push", "-q", str(mirror.repository), f"master:refs/heads/{name}")
    outage.write_pkglist("".join(name + "\n" for name in names))
    reason = outage.down("refused")
    result = outage.run("-U", input=b"n\n" * 10)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"".join(f"Checking {name}\nUpgrade {name}? [Y/n] ".encode() for name in names)
    assert result.stderr == NOTICE.format(reason).encode() + b"".join(changed(name) for name in names)
    assert 1 <= mirror.connections <= 2


def test_an_interrupt_while_the_mirror_is_silent_ends_the_search_at_once(outage, mirror):
    outage.down("refused")
    mirror.fault = "stall"  # silent far longer than the test waits
    with running(outage.start("-S", "c", "a")) as zek:
        assert interrupt(zek, signal.SIGINT, when=mirror.stalled) == (-signal.SIGINT, b"", b"")
