"""Packages built from a moving upstream (ZEK_DEVEL=on): update offers a
rebuild when the upstream repository a package follows has moved since zek
last built it. Upstream is a local git server reached through the sandbox's
insteadOf rules; makepkg is a recording stand-in."""

import os
import signal

import pytest

from zektest.aur_server import UPSTREAM_URL
from zektest.pacman_sandbox import srcinfo
from zektest.reports import error_report
from zektest.runs import changed, interrupt, running

FOO = "foo::git+" + UPSTREAM_URL + "foo.git"
ON = {"ZEK_DEVEL": "on"}


def publish(aur, name, sources, version="1"):
    """A package built from `sources`; a new `version` changes its PKGBUILD alone."""
    aur.publish(name, {"PKGBUILD": f"pkgver={version}\n", ".SRCINFO": srcinfo(name, "1", sources=sources)})


def record(sandbox, name):
    path = sandbox.cache / name / ".git" / "zek-upstream"
    return path.read_text() if path.exists() else None


def line(upstream, repository, ref="HEAD", branch="master"):
    return f"{upstream.tip(repository, branch)} {ref} {UPSTREAM_URL}{repository}\n"


def moved(name, source, old, new):
    return f"{name}: new upstream commits in {source} ({old[:12]} -> {new[:12]})\n".encode()


def makepkg_calls(sandbox):
    return [(call.cwd, call.args) for call in sandbox.calls() if call.name == "makepkg"]


def info_refs(server):
    return [path for path in server.requests if path.endswith("/info/refs")]


@pytest.fixture
def following(sandbox, aur, upstream):
    """foo-git, built from upstream foo.git's HEAD, cloned and tracked."""
    sandbox.use_aur(aur)
    sandbox.use_upstream(upstream)
    sandbox.standin("makepkg", 'echo "[makepkg $*]"')
    upstream.publish("foo.git", {"README": "1\n"})
    publish(aur, "foo-git", [FOO])
    sandbox.clone_from(aur, "foo-git")
    sandbox.write_pkglist("foo-git\n")
    return sandbox


def test_a_package_without_a_record_is_learned_without_a_question(following, upstream):
    for _ in range(2):
        result = following.run("-U", env=ON)
        assert (result.returncode, result.stdout, result.stderr) == (0, b"Checking foo-git\n", b"")
        assert record(following, "foo-git") == line(upstream, "foo.git")
    assert makepkg_calls(following) == []


@pytest.mark.parametrize("answer", [b"y\n", b"n\n"])
def test_upstream_moved_asks_and_yes_rebuilds_without_moving_the_clone(following, upstream, answer):
    following.run("-U", env=ON)
    old = upstream.tip("foo.git")
    learned = record(following, "foo-git")
    head = following.head("foo-git")
    upstream.publish("foo.git", {"README": "2\n"})
    new = upstream.tip("foo.git")

    result = following.run("-U", env=ON, input=answer)
    assert result.returncode == 0, result.stderr
    assert result.stderr == moved("foo-git", "foo", old, new)
    question = b"Checking foo-git\nUpgrade foo-git? [Y/n] "
    clone = str(following.cache / "foo-git")
    if answer == b"y\n":
        assert result.stdout == question + b"[makepkg -sri]\n"
        assert makepkg_calls(following) == [(clone, ["-sri"])]
        assert record(following, "foo-git") == line(upstream, "foo.git")
        result = following.run("-U", env=ON)
        assert (result.stdout, result.stderr) == (b"Checking foo-git\n", b"")
    else:
        assert result.stdout == question
        assert makepkg_calls(following) == []
        assert record(following, "foo-git") == learned
        result = following.run("-U", env=ON, input=b"n\n")
        assert (result.stdout, result.stderr) == (question, moved("foo-git", "foo", old, new))
    assert following.head("foo-git") == head


def test_a_failed_rebuild_keeps_the_old_record_and_is_offered_again(following, upstream):
    following.run("-U", env=ON)
    learned = record(following, "foo-git")
    upstream.publish("foo.git", {"README": "2\n"})
    following.behave("makepkg", "exit 1")
    for _ in range(2):
        result = following.run("-U", env=ON)
        assert result.returncode == 1
        assert result.stdout == b"Checking foo-git\nUpgrade foo-git? [Y/n] "
        assert result.stderr.endswith(b'Error: "Failed to build: foo-git"\n')
        assert record(following, "foo-git") == learned
    assert len(makepkg_calls(following)) == 2


def test_of_two_sources_only_the_one_that_moved_is_said(following, aur, upstream):
    upstream.publish("bar.git", {"README": "1\n"}, branch="dev")
    bar = "git+" + UPSTREAM_URL + "bar.git#branch=dev?signed"
    publish(aur, "foo-git", [FOO, bar])
    following.run("-U", "foo-git", env=ON, input=b"y\n")
    assert record(following, "foo-git") == line(upstream, "foo.git") + line(upstream, "bar.git", "refs/heads/dev",
                                                                             "dev")
    old = upstream.tip("bar.git", "dev")
    upstream.publish("bar.git", {"README": "2\n"}, branch="dev")
    result = following.run("-U", env=ON, input=b"y\n")
    assert result.stderr == moved("foo-git", "bar", old, upstream.tip("bar.git", "dev"))
    assert record(following, "foo-git") == line(upstream, "foo.git") + line(upstream, "bar.git", "refs/heads/dev",
                                                                             "dev")


def test_when_the_aur_moved_too_the_usual_upgrade_runs_and_records_after(following, aur, upstream):
    following.run("-U", env=ON)
    upstream.publish("foo.git", {"README": "2\n"})
    publish(aur, "foo-git", [FOO], version="2")
    result = following.run("-U", env=ON, input=b"y\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"Checking foo-git\nUpgrade foo-git? [Y/n] [makepkg -sri]\n"
    assert result.stderr == changed("foo-git")
    assert record(following, "foo-git") == line(upstream, "foo.git")
    assert following.head("foo-git") == aur.tip("foo-git").encode()


def test_fixed_and_unreachable_kinds_of_source_are_never_asked(following, aur, upstream):
    publish(aur, "foo-git", ["git+" + UPSTREAM_URL + "foo.git#commit=" + upstream.tip("foo.git"),
                             "git+" + UPSTREAM_URL + "foo.git#tag=v1",
                             "git+ssh://git@upstream.zektest.invalid/foo.git", "git@upstream.zektest.invalid:foo.git",
                             "svn+" + UPSTREAM_URL + "trunk", "hg+" + UPSTREAM_URL + "repo",
                             "https://upstream.zektest.invalid/foo-1.tar.gz"])
    following.run("-U", env=ON, input=b"y\n")  # the AUR's own upgrade
    upstream.publish("foo.git", {"README": "2\n"})
    upstream.requests.clear()
    result = following.run("-U", env=ON)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"Checking foo-git\n", b"")
    assert upstream.requests == []
    assert record(following, "foo-git") is None


@pytest.mark.parametrize("fault", ["refused", "503", "stall", "missing branch"])
def test_a_source_that_cannot_be_checked_is_said_and_the_run_goes_on(following, aur, upstream, fault):
    following.run("-U", env=ON)
    learned = record(following, "foo-git")
    upstream.publish("foo.git", {"README": "2\n"})
    aur.publish("b", {"PKGBUILD": "pkgver=1\n"})
    following.clone_from(aur, "b")
    aur.publish("b", {"PKGBUILD": "pkgver=2\n"})
    source, reason = "foo", None
    if fault == "refused":
        following.redirect_upstream_to(following.refusing_url)
        reason = f"failed to connect to {following.refusing_url.split('/')[2]}: Connection refused"
    elif fault == "503":
        upstream.fault = "503"
        reason = "unexpected http status code: 503"
    elif fault == "stall":
        upstream.fault = "stall"
        reason = f"no answer from localhost:{upstream.port} within 1 seconds (ZEK_IO_TIMEOUT)"
    else:
        publish(aur, "foo-git", [FOO, "dev::git+" + UPSTREAM_URL + "foo.git#branch=gone"])
        following.run("-U", "foo-git", env=ON, input=b"y\n")  # the AUR's own upgrade
        upstream.publish("foo.git", {"README": "3\n"})
        learned = record(following, "foo-git")
        source, reason = "dev", "its server has no refs/heads/gone"

    result = following.run("-U", "foo-git", "b", env={**ON, "ZEK_IO_TIMEOUT": "1"}, input=b"y\n")
    assert result.returncode == 0, result.stderr
    told = f"foo-git: could not check {source} for new commits ({reason})\n".encode()
    if fault != "missing branch":
        assert result.stderr == told + changed("b")
    else:
        # The other source of the package was still checked.
        assert result.stderr == moved("foo-git", "foo", learned.split()[0], upstream.tip("foo.git")) + told + \
            changed("b")
    if fault != "missing branch":
        assert result.stdout == b"Checking foo-git\nChecking b\nUpgrade b? [Y/n] [makepkg -sri]\n"
        assert record(following, "foo-git") == learned
    assert (following.cache / "b" / "PKGBUILD").read_text() == "pkgver=2\n"


def test_a_record_that_cannot_be_written_is_said_and_the_run_goes_on(following, aur, upstream):
    (following.cache / "foo-git" / ".git" / "zek-upstream").mkdir()
    aur.publish("b", {"PKGBUILD": "pkgver=1\n"})
    following.clone_from(aur, "b")
    result = following.run("-U", "foo-git", "b", env=ON)
    assert (result.returncode, result.stdout) == (0, b"Checking foo-git\nChecking b\n")
    assert result.stderr == b"foo-git: could not record upstream commits (Is a directory)\n"
    assert [p.name for p in (following.cache / "foo-git" / ".git").iterdir()
            if p.name.startswith("zek-upstream")] == ["zek-upstream"]


@pytest.mark.parametrize("value", ["yes", "ON", "1", " on", "on "])
def test_a_bad_setting_ends_install_and_update(following, aur, value):
    aur.requests.clear()
    for args in [("-U",), ("-I", "bar")]:
        result = following.run(*args, env={"ZEK_DEVEL": value})
        assert (result.returncode, result.stdout) == (1, b"")
        assert result.stderr == error_report(f'ZEK_DEVEL must be "on", "off" or empty, not "{value}"')
    assert following.calls() == [] and aur.requests == []
    # Search builds nothing and does not read it.
    assert following.run("-S", "foo-git", env={"ZEK_DEVEL": value}).stdout == b"foo-git is in the AUR\n"


@pytest.mark.parametrize("value", [None, "", "off"])
def test_off_is_todays_update_to_the_byte_and_asks_no_upstream(following, aur, upstream, value):
    upstream.publish("foo.git", {"README": "2\n"})
    aur.publish("b", {"PKGBUILD": "pkgver=1\n"})
    following.clone_from(aur, "b")
    aur.publish("b", {"PKGBUILD": "pkgver=2\n"})
    following.write_pkglist("foo-git\nb\n")
    upstream.requests.clear()
    env = {} if value is None else {"ZEK_DEVEL": value}
    result = following.run("-U", env=env, input=b"y\n")
    assert (result.returncode, result.stdout, result.stderr) == (
        0, b"Checking foo-git\nChecking b\nUpgrade b? [Y/n] [makepkg -sri]\n", changed("b"))
    assert upstream.requests == []
    assert record(following, "foo-git") is None
    assert record(following, "b") is None


def test_each_upstream_address_is_asked_once_per_run(following, aur, upstream):
    upstream.publish("foo.git", {"README": "dev\n"}, branch="dev")
    for name in ["one-git", "two-git", "three-git"]:
        publish(aur, name, [FOO, "dev::git+" + UPSTREAM_URL + "foo.git#branch=dev"])
        following.clone_from(aur, name)
    following.write_pkglist("foo-git\none-git\ntwo-git\nthree-git\n")
    upstream.requests.clear()
    result = following.run("-U", env=ON)
    assert result.returncode == 0, result.stderr
    assert info_refs(upstream) == ["/foo.git/info/refs"]
    assert record(following, "three-git") == line(upstream, "foo.git") + line(upstream, "foo.git",
                                                                              "refs/heads/dev", "dev")


def test_install_records_after_a_good_build_only(following, aur, upstream):
    publish(aur, "bar-git", [FOO])
    following.standin("pacman", 'echo "bar-git 1-1"')
    following.behave("makepkg", "exit 1")
    result = following.run("-I", "bar-git", env=ON)
    assert result.returncode == 1
    assert makepkg_calls(following) == [(str(following.cache / "bar-git"), ["-sri"])]
    assert record(following, "bar-git") is None

    following.behave("makepkg", "exit 0")
    result = following.run("-I", "bar-git", env=ON)
    assert result.returncode == 0, result.stderr
    assert record(following, "bar-git") == line(upstream, "foo.git")
    # Without devel, install records nothing.
    os.unlink(following.cache / "bar-git" / ".git" / "zek-upstream")
    assert following.run("-I", "bar-git").returncode == 0
    assert record(following, "bar-git") is None


@pytest.mark.parametrize("args", [("-U",), ("-I", "bar-git")])
def test_an_interrupt_while_upstream_is_asked_ends_the_run_recording_nothing(following, aur, upstream, args):
    publish(aur, "bar-git", [FOO])
    following.standin("pacman", 'echo "bar-git 1-1"')
    upstream.fault = "stall"
    with running(following.start(*args, env=ON)) as zek:
        assert interrupt(zek, signal.SIGINT, when=upstream.stalled)[0] == -signal.SIGINT
    assert record(following, "foo-git") is None and record(following, "bar-git") is None
    assert makepkg_calls(following) == []
