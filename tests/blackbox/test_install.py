"""Install with recording stand-ins for makepkg and pacman."""

import pytest

from zektest.reports import ENOENT, fatal_message_line



@pytest.fixture
def installing(sandbox, aur):
    """The AUR has a, c and foo; makepkg and pacman are stand-ins, and
    pacman -Q lists what the test writes to `installed`."""
    sandbox.use_aur(aur)
    for name in ["a", "c", "foo"]:
        aur.publish(name, {"PKGBUILD": f"pkgname={name}\npkgver=1\n"})
    aur.requests.clear()
    sandbox.standin("makepkg", 'echo "[makepkg $*]"')
    sandbox.standin("pacman", f'cat "{sandbox.standins}/installed"; echo "[pacman stderr]" >&2')
    sandbox.installed = lambda text: (sandbox.standins / "installed").write_text(text)
    sandbox.installed("a 1-1\nc 1-1\nfoo 1-1\n")
    return sandbox


def test_builds_records_and_skips_names_not_in_the_aur(installing):
    result = installing.run("-I", "a", "b", "c", merge=True)
    assert result.returncode == 0
    assert result.stdout == b"[makepkg -sri]\nTarget (b) not found.\n[makepkg -sri]\n"
    calls = [(c.name, c.args, c.cwd) for c in installing.calls()]
    assert calls == [
        ("makepkg", ["-sri"], str(installing.cache / "a")),
        ("pacman", ["-Q"], str(installing.home)),
        ("makepkg", ["-sri"], str(installing.cache / "c")),
        ("pacman", ["-Q"], str(installing.home)),
    ]
    assert installing.calls()[1].stdin == "/dev/null"
    assert installing.tracked() == b"a\nc\n"
    assert sorted(p.name for p in installing.cache.iterdir()) == [".lock", ".pkglist", "a", "c"]
    assert (installing.cache / "a" / "PKGBUILD").read_text() == "pkgname=a\npkgver=1\n"


def test_a_failed_clone_ends_the_run_without_library_detail(installing, aur):
    result = installing.run("-I", "a", "c")
    assert result.returncode == 0
    aur.fault = "500"
    result = installing.run("-I", "foo", "a")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b'Error: "Failed to download target: foo"\n'
    assert not (installing.cache / "foo").exists()


def test_an_existing_clone_is_built_as_it_stands(installing, aur):
    installing.make_clone("old", pkgbuild=None)
    installing.installed("old 1-1\n")
    result = installing.run("-I", "old")
    assert (result.returncode, result.stderr) == (0, b"")
    assert aur.requests == []
    assert [c.name for c in installing.calls()] == ["makepkg", "pacman"]
    assert installing.tracked() == b"old\n"


def test_recording_uses_whole_entries_but_a_substring_of_the_pacman_listing(installing):
    installing.write_pkglist("foobar\n")
    installing.installed("foo-bin 1-1\n")       # a split package's part
    result = installing.run("-I", "foo", "foo")
    assert result.returncode == 0
    assert installing.tracked() == b"foobar\nfoo\n"
    assert [c.name for c in installing.calls()] == ["makepkg", "pacman", "makepkg", "pacman"]


def test_nothing_is_recorded_when_pacman_does_not_list_it(installing):
    installing.installed("other 1-1\n")
    result = installing.run("-I", "a")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"[makepkg -sri]\n", b"")
    assert not (installing.cache / ".pkglist").exists()


def test_a_failed_build_is_reported_after_the_other_names(installing):
    installing.behave("makepkg", 'case "$PWD" in */a) exit 2;; esac')
    result = installing.run("-I", "a", "c")
    assert (result.returncode, result.stderr) == (1, b'Error: "Failed to build: a"\n')
    assert [c.name for c in installing.calls()] == ["makepkg", "pacman", "makepkg", "pacman"]
    assert installing.tracked() == b"a\nc\n"  # pacman still lists it


def test_a_build_ended_by_a_signal_is_a_failure(installing):
    installing.behave("makepkg", 'kill -KILL $$')
    result = installing.run("-I", "a", "c")
    assert (result.returncode, result.stderr) == (1, b'Error: "Failed to build: a, c"\n')


def test_pacman_output_that_is_not_utf8(installing):
    (installing.standins / "installed").write_bytes(b"a\xff\n")
    result = installing.run("-I", "a")
    assert result.returncode == 1
    assert result.stderr == (b"Error: FromUtf8Error { bytes: [97, 255, 10], "
                             b"error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }\n")


def test_missing_makepkg_is_a_fatal_stop(installing):
    (installing.bin / "makepkg").unlink()
    result = installing.run("-I", "a")
    assert result.returncode == 101
    assert fatal_message_line(result.stderr) == b"Failed to run makepkg.: " + ENOENT


def test_missing_pacman_is_an_error(installing):
    (installing.bin / "pacman").unlink()
    result = installing.run("-I", "a")
    assert (result.returncode, result.stdout) == (1, b"[makepkg -sri]\n")
    assert result.stderr == b"Error: " + ENOENT + b"\n"


@pytest.mark.parametrize("name", ["..", ".", "", "a/b", "../a"])
def test_bad_names_are_refused_before_anything_happens(installing, aur, name):
    result = installing.run("-I", "a", name)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == f'Error: "Invalid package name: {name}"\n'.encode()
    assert aur.requests == [] and installing.calls() == []
    assert sorted(p.name for p in installing.cache.iterdir()) == [".lock"]  # the lock comes before every check
