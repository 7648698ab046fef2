"""Remove through recording stand-ins for sudo, doas and su."""

import os

import pytest

from zektest.reports import ENOENT, fatal_message_line



def privileged(sandbox):
    return [(c.name, c.args) for c in sandbox.calls()]


def test_removes_tracked_names_and_reports_the_others(sandbox):
    sandbox.standin("sudo", 'echo "[sudo $*]"')
    sandbox.write_pkglist("a\nc\nd\n")
    os.chmod(sandbox.cache / ".pkglist", 0o600)
    sandbox.make_clone("a")
    result = sandbox.run("-R", "a", "b", "c", merge=True)
    assert result.returncode == 0
    assert result.stdout == (b"[sudo pacman -Rns a]\nTarget: b not found.\n[sudo pacman -Rns c]\n")
    assert privileged(sandbox) == [("sudo", ["pacman", "-Rns", "a"]), ("sudo", ["pacman", "-Rns", "c"])]
    assert sandbox.tracked() == b"d\n"
    assert os.stat(sandbox.cache / ".pkglist").st_mode & 0o777 == 0o600
    assert (sandbox.cache / "a" / "PKGBUILD").exists()  # the clone stays
    assert sorted(os.listdir(sandbox.cache)) == [".lock", ".pkglist", "a"]


def test_nothing_tracked_starts_no_child_and_keeps_the_list(sandbox):
    sandbox.standin("sudo")
    sandbox.write_pkglist("foobar\nxfoo\n")
    result = sandbox.run("--remove", "foo", "foo")
    assert (result.returncode, result.stdout) == (0, b"")
    assert result.stderr == b"Target: foo not found.\nTarget: foo not found.\n"
    assert sandbox.calls() == []
    assert sandbox.tracked() == b"foobar\nxfoo\n"


def test_a_name_given_twice_is_removed_once(sandbox):
    sandbox.standin("sudo")
    sandbox.write_pkglist("foobar\nfoo\n")
    result = sandbox.run("-R", "foo", "foo", "foobar")
    assert (result.returncode, result.stderr) == (0, b"Target: foo not found.\n")
    assert privileged(sandbox) == [("sudo", ["pacman", "-Rns", "foo"]), ("sudo", ["pacman", "-Rns", "foobar"])]
    assert sandbox.tracked() == b""


def test_sudo_wins_over_doas_and_su(sandbox):
    sandbox.standin("su")
    sandbox.standin("doas")
    sandbox.standin("sudo")
    sandbox.write_pkglist("a\n")
    assert sandbox.run("-R", "a").returncode == 0
    assert privileged(sandbox) == [("sudo", ["pacman", "-Rns", "a"])]


def test_doas_takes_the_sudo_form(sandbox):
    sandbox.standin("su")
    sandbox.standin("doas")
    sandbox.write_pkglist("a\n")
    result = sandbox.run("-R", "a")
    assert (result.returncode, result.stdout) == (0, b"")
    assert privileged(sandbox) == [("doas", ["pacman", "-Rns", "a"])]


def test_su_gets_one_quoted_command_per_name(sandbox):
    # The stand-in runs the command as su would: through a shell.
    run_like_su = r'sh -c "pacman() { printf \"[%s]\" pacman \"\$@\"; echo; }; $3"'
    sandbox.standin("su", f'{run_like_su} >> "{sandbox.standins}/shell"')
    sandbox.write_pkglist("plain\nit's $(x) `y`;z\n")
    result = sandbox.run("-R", "plain", "it's $(x) `y`;z", merge=True)
    assert result.returncode == 0
    assert result.stdout == b"Authorizing with su (root)\nAuthorizing with su (root)\n"
    assert privileged(sandbox) == [
        ("su", ["root", "-c", "pacman -Rns 'plain'"]),
        ("su", ["root", "-c", "pacman -Rns 'it'\\''s $(x) `y`;z'"]),
    ]
    assert (sandbox.standins / "shell").read_text() == (
        "[pacman][-Rns][plain]\n[pacman][-Rns][it's $(x) `y`;z]\n")
    assert sandbox.tracked() == b""


def test_a_failed_removal_keeps_the_name_tracked(sandbox):
    sandbox.standin("sudo", '[ "$3" = b ] && exit 1')
    sandbox.write_pkglist("a\nb\nc\n")
    result = sandbox.run("-R", "a", "b", "c")
    assert (result.returncode, result.stderr) == (1, b'Error: "Failed to remove: b"\n')
    assert len(sandbox.calls()) == 3
    assert sandbox.tracked() == b"b\n"


def test_no_escalation_tool_comes_before_the_list(sandbox):
    result = sandbox.run("-R", "a")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b'Error: "Could not find sudo, doas, or su on system"\n'


def test_a_tool_that_is_not_executable_is_passed_over(sandbox):
    sandbox.standin("sudo")
    os.chmod(sandbox.bin / "sudo", 0o644)
    result = sandbox.run("-R", "a")
    assert result.stderr == b'Error: "Could not find sudo, doas, or su on system"\n'


def test_no_list_is_reported(sandbox):
    sandbox.standin("sudo")
    result = sandbox.run("-R", "a")
    assert (result.returncode, result.stderr) == (1, b"Error: " + ENOENT + b"\n")
    assert sandbox.calls() == []


def test_a_tool_that_cannot_start_is_a_fatal_stop_and_the_list_stays(sandbox):
    tool = sandbox.bin / "sudo"
    tool.write_text("#!/nonexistent/interpreter\n")
    os.chmod(tool, 0o755)
    sandbox.write_pkglist("a\nb\n")
    result = sandbox.run("-R", "a")
    assert (result.returncode, result.stdout) == (101, b"")
    assert fatal_message_line(result.stderr) == b"Failed to run pacman: " + ENOENT
    assert sandbox.tracked() == b"a\nb\n"


# ---- Split packages: one package base, several packages -------------------

SPLIT_SRCINFO = ("pkgbase = foo\n\tpkgver = 1\n\tpkgrel = 1\n\n"
                 "pkgname = foo-core\n\npkgname = foo-docs\n\npkgname = foo-extra\n\npkgname = -Rdd\n")


@pytest.fixture
def split(sandbox):
    """foo, tracked, a split package base with a clone; pacman -Q lists what
    `installed` holds (-Rdd too: a name pacman would take for an option)."""
    sandbox.standin("pacman", f'[ "$*" = -Q ] && cat "{sandbox.standins}/installed"')
    sandbox.installed = lambda text: (sandbox.standins / "installed").write_text(text)
    sandbox.installed("foo-docs 1-1\nfoo-core 1-1\n-Rdd 1-1\nother 2-1\n")
    sandbox.write_pkglist("foo\nother\n")
    (sandbox.make_clone("foo") / ".SRCINFO").write_text(SPLIT_SRCINFO)
    return sandbox


@pytest.mark.parametrize("tool, call, said", [
    ("sudo", ["pacman", "-Rns", "foo-core", "foo-docs"], b""),
    ("su", ["root", "-c", "pacman -Rns 'foo-core' 'foo-docs'"], b"Authorizing with su (root)\n"),
])
def test_a_split_package_is_removed_whole_in_one_call(split, tool, call, said):
    split.standin(tool)
    result = split.run("-R", "foo")
    assert (result.returncode, result.stdout, result.stderr) == (0, said, b"")
    # The installed members, in .SRCINFO order; foo-extra is not installed.
    # Then pacman's listing once more: what the removal took along.
    assert [(c.name, c.args) for c in split.calls()] == [("pacman", ["-Q"]), (tool, call), ("pacman", ["-Q"])]
    assert split.tracked() == b"other\n"


def test_a_split_package_none_of_whose_packages_is_installed_is_untracked(split):
    split.standin("sudo")
    split.installed("other 2-1\n")
    result = split.run("-R", "foo")
    assert (result.returncode, result.stdout) == (0, b"")
    assert result.stderr == b"foo is not installed; no longer tracked\n"
    assert [c.name for c in split.calls()] == ["pacman"]
    assert split.tracked() == b"other\n"


def test_a_failed_removal_of_a_split_package_keeps_it_tracked(split):
    split.standin("sudo", "exit 1")
    result = split.run("-R", "foo")
    assert (result.returncode, result.stderr) == (1, b'Error: "Failed to remove: foo"\n')
    assert [(c.name, c.args[-1]) for c in split.calls()] == [("pacman", "-Q"), ("sudo", "foo-docs")]
    assert split.tracked() == b"foo\nother\n"


def test_a_linked_list_stays_linked_after_a_removal(sandbox):
    sandbox.standin("sudo")
    dotfiles = sandbox.home / "dotfiles"
    dotfiles.mkdir()
    (dotfiles / "pkglist").write_text("a\nb\n")
    sandbox.cache.mkdir(parents=True)
    os.symlink(dotfiles / "pkglist", sandbox.cache / ".pkglist")
    result = sandbox.run("-R", "a")
    assert (result.returncode, result.stderr) == (0, b"")
    assert os.path.islink(sandbox.cache / ".pkglist")
    assert (dotfiles / "pkglist").read_text() == "b\n"


# ---- Removing one package of a split base, by the name pacman knows --------

@pytest.fixture
def members(split):
    """`split`, with a sudo stand-in that takes what it removes off pacman's
    listing, as the real removal would."""
    split.standin("sudo", f'for name; do sed -i "/^$name /d" "{split.standins}/installed"; done')
    return split


def test_a_member_is_removed_alone_and_the_base_goes_with_the_last_one(members):
    result = members.run("-R", "foo-docs")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert [(c.name, c.args) for c in members.calls()] == [
        ("sudo", ["pacman", "-Rns", "foo-docs"]), ("pacman", ["-Q"]), ("pacman", ["-Q"])]
    assert members.tracked() == b"foo\nother\n"  # foo-core is still installed
    # The last one takes the base with it: foo-extra is known no more.
    result = members.run("-R", "foo-core", "foo-extra")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"Target: foo-extra not found.\n")
    assert members.tracked() == b"other\n"
    assert (members.standins / "installed").read_text() == "-Rdd 1-1\nother 2-1\n"


def test_two_members_in_one_run(members):
    result = members.run("-R", "foo-core", "foo-docs")
    assert (result.returncode, result.stderr) == (0, b"")
    assert [c.args for c in members.calls() if c.name == "sudo"] == [
        ["pacman", "-Rns", "foo-core"], ["pacman", "-Rns", "foo-docs"]]
    assert members.tracked() == b"other\n"


def test_a_failed_removal_of_a_member_keeps_the_base(members):
    members.behave("sudo", "exit 1")
    result = members.run("-R", "foo-docs")
    assert (result.returncode, result.stderr) == (1, b'Error: "Failed to remove: foo-docs"\n')
    assert members.tracked() == b"foo\nother\n"


def test_a_name_in_two_bases_is_not_removed_and_the_run_goes_on(members):
    members.write_pkglist("foo\nbar\nother\n")
    (members.make_clone("bar") / ".SRCINFO").write_text("pkgbase = bar\n\npkgname = bar\n\npkgname = foo-docs\n")
    result = members.run("-R", "foo-docs", "nothing", "other")
    assert result.returncode == 0
    assert result.stderr == b"foo-docs: part of foo and bar; remove one of those\nTarget: nothing not found.\n"
    assert [(c.name, c.args) for c in members.calls()] == [("sudo", ["pacman", "-Rns", "other"]), ("pacman", ["-Q"])]
    assert members.tracked() == b"foo\nbar\n"


def test_what_the_removal_takes_along_is_untracked(members):
    # pacman -Rns app takes leaf along (only app needed it); foo keeps one
    # of its packages, other is not touched.
    members.standin("sudo", f'for name in "$@" leaf; do sed -i "/^$name /d" "{members.standins}/installed"; done')
    members.installed("app 1-1\nleaf 1-1\nfoo-docs 1-1\nother 2-1\n")
    members.write_pkglist("leaf\nfoo\napp\nother\n")
    result = members.run("-R", "app")
    assert (result.returncode, result.stdout) == (0, b"")
    assert result.stderr == b"leaf is not installed; no longer tracked\n"
    assert [(c.name, c.args) for c in members.calls()] == [("sudo", ["pacman", "-Rns", "app"]), ("pacman", ["-Q"])]
    assert members.tracked() == b"foo\nother\n"
