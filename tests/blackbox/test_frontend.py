"""Start-up, dispatch, help text, exit reports and fatal stops."""

import os
import subprocess

import pytest

from zektest.reports import ENOENT, error_report, fatal_message_line
from zektest.unprivileged import RUNS_AS_ROOT

HELP = (
    b"\n"
    b"Usage: zek <operation> [...]\n"
    b"Operations:\n"
    b"\n"
    b"\tzek {-I, --install} <package(s)>:\n"
    b"\t\tInstall package(s)\n\n"
    b"\tzek {-S, --search} <package(s)>:\n"
    b"\t\tCheck for the existance of package(s)\n\n"
    b"\tzek {-U, --update} [package(s)]:\n"
    b"\t\tCheck for updates for package(s) (no args checks all tracked packages)\n\n"
    b"\tzek {-R, --remove} <package(s)>:\n"
    b"\t\tUninstall package(s)\n\n"
    b"\tzek {-Q, --query} [package(s)]:\n"
    b"\t\tSee which packages are tracked by ZEK\n\n"
    b"\tzek {-C, --clear-cache} [package(s)]:\n"
    b"\t\tClear package cache (no args clears all; not advised unless you know what you're doing)\n\n"
    b"\tzek {-H, -h, --help}\n"
    b"\t\tPrint help menu\n"
)
INVALID_USAGE = b'Error: "Invalid usage. Use the \\"-h\\" flag for help."\n'

@pytest.mark.parametrize("flag", ["-h", "-H", "--help"])
def test_help_is_printed_exactly_and_creates_the_cache(sandbox, flag):
    result = sandbox.run(flag, "ignored", "words")
    assert result.returncode == 0
    assert result.stderr == b""
    first, rest = result.stdout.split(b"\n", 1)
    assert first.startswith(b"ZEK (Zero Effort Keeper) is a simple AUR helper")
    assert rest == HELP
    assert sandbox.cache.is_dir()


@pytest.mark.parametrize("flag", ["--updated", "-i", "-Ix", "--Install", "--install=foo", "-IS", "foo", ""])
def test_other_flags_are_invalid_usage_after_creating_the_cache(sandbox, flag):
    result = sandbox.run(flag, "-h")
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", INVALID_USAGE)
    assert sandbox.cache.is_dir()


@pytest.mark.parametrize("flag", ["-U", "--update"])
def test_both_update_spellings_reach_update(sandbox, flag):
    result = sandbox.run(flag)
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"Error: " + ENOENT + b"\n")


@pytest.mark.parametrize("flag", ["-I", "--install", "-S", "--search", "-R", "--remove"])
def test_operations_that_need_names(sandbox, flag):
    result = sandbox.run(flag)
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b'Error: "No targets supplied."\n')
    assert sandbox.calls() == []


def test_no_arguments(sandbox):
    result = sandbox.run()
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b'Error: "No arguments passed. Use the \\"-h\\" flag for help."\n'
    assert not (sandbox.home / ".cache").exists()


def test_arguments_that_are_not_utf8_are_refused_before_anything_happens(sandbox):
    result = sandbox.run("-C", b"caf\xe9")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b'Error: "Argument 2 is not valid UTF-8 text"\n'
    assert not (sandbox.home / ".cache").exists()


@pytest.mark.skipif(not RUNS_AS_ROOT, reason="needs the superuser")
@pytest.mark.parametrize("args", [[], ["-h"], ["-Q"]])
def test_the_superuser_is_refused(sandbox, args):
    env = [f"{k}={v}" for k, v in sandbox.env.items()]
    result = subprocess.run(["/usr/bin/env", "-i", *env, str(sandbox.zek), *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b'Error: "Running ZEK as root is prohibited."\n'
    assert not (sandbox.home / ".cache").exists()


# One bad value of each setting, and the operations that read it.
NETWORK, BUILDING = [("-S", "a"), ("-I", "a"), ("-U", "a")], [("-I", "a"), ("-U", "a")]
BAD_SETTINGS = [
    ("ZEK_CONNECT_TIMEOUT", "0", "a whole number of seconds from 1 to 86400", NETWORK),
    ("ZEK_IO_TIMEOUT", "60s", "a whole number of seconds from 1 to 86400", NETWORK),
    ("ZEK_MIRROR", "yes", '"on", "off" or empty', NETWORK),
    ("ZEK_DEVEL", "1", '"on", "off" or empty', BUILDING),
    ("ZEK_REVIEW", "On", '"on", "off" or empty', BUILDING),
    ("ZEK_SCAN", "ask", '"on", "warn", "off" or empty', BUILDING),
    ("ZEK_HOOK", "  ", "a program found on PATH (or its path) and its arguments, or empty", BUILDING),
    ("ZEK_MIN_AGE", "0", "a whole number of days from 1 to 365, or empty", [("-U", "a")]),
]


@pytest.mark.parametrize("name, value, accepted, operations", BAD_SETTINGS)
def test_a_bad_setting_is_one_error_line_before_anything_is_done(sandbox, aur, name, value, accepted, operations):
    """The user's slip, not zek's fault: no crash report, and nothing asked,
    cloned, built or even made, not the cache folder."""
    sandbox.use_aur(aur)
    aur.publish("a", {"PKGBUILD": "pkgver=1\n"})
    aur.requests.clear()
    sandbox.standin("makepkg")
    sandbox.standin("pacman")
    for args in operations:
        result = sandbox.run(*args, env={name: value})
        assert (result.returncode, result.stdout) == (1, b"")
        assert result.stderr == error_report(f'{name} must be {accepted}, not "{value}"')
    assert not (sandbox.home / ".cache").exists()
    assert sandbox.calls() == [] and aur.requests == []


def test_home_unset_is_a_fatal_stop(sandbox):
    del sandbox.env["HOME"]
    result = sandbox.run("-h")
    assert (result.returncode, result.stdout) == (101, b"")
    assert fatal_message_line(result.stderr) == b"Failed to define user's home directory.: NotPresent"


def test_home_not_utf8_is_a_fatal_stop(sandbox):
    sandbox.env["HOME"] = str(sandbox.home).encode() + b"/it's-\xff"
    result = sandbox.run("-Q")
    assert result.returncode == 101
    expected = b"Failed to define user's home directory.: NotUnicode(\"" + str(sandbox.home).encode() \
        + b"/it\\'s-\\xFF\")"
    assert fatal_message_line(result.stderr) == expected


@pytest.mark.parametrize("blocked", [".cache", ".cache/zek"])
def test_cache_blocked_by_a_file_is_a_fatal_stop(sandbox, blocked):
    (sandbox.home / blocked).parent.mkdir(exist_ok=True)
    (sandbox.home / blocked).write_text("")
    result = sandbox.run("-h")
    assert (result.returncode, result.stdout) == (101, b"")
    errno, kind, text = (20, "NotADirectory", "Not a directory") if blocked == ".cache" \
        else (17, "AlreadyExists", "File exists")
    assert fatal_message_line(result.stderr) == (
        f'Failed to initialize cache directory (~/.cache/zek): Os {{ code: {errno}, kind: {kind}, '
        f'message: "{text}" }}').encode()


def test_cache_folder_mode_and_second_run(sandbox):
    assert sandbox.run("-h").returncode == 0
    assert os.stat(sandbox.cache).st_mode & 0o777 == 0o755  # 0777 under the usual umask 022
    result = sandbox.run("-h")
    assert result.returncode == 0 and result.stderr == b""


def test_home_with_trailing_slash_is_joined_as_text(sandbox):
    sandbox.env["HOME"] = str(sandbox.home) + "/"
    assert sandbox.run("-h").returncode == 0
    assert sandbox.cache.is_dir()


def test_output_into_a_closed_pipe_is_a_fatal_stop(sandbox):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = sandbox.run("-h", stdout=write_end)
    finally:
        os.close(write_end)
    assert result.returncode == 101
    assert fatal_message_line(result.stderr) == b"failed printing to stdout: Broken pipe (os error 32)"


def test_closed_standard_streams_are_skipped(sandbox):
    result = sandbox.run("-h", preexec_fn=lambda: os.close(1))
    assert (result.returncode, result.stderr) == (0, b"")


def test_an_error_report_keeps_letters_and_escapes_controls(sandbox):
    result = sandbox.run("-C", "caf\u00e9\tx")
    assert result.returncode == 1
    assert result.stderr == 'Error: "caf\u00e9\\tx not found in cache"\n'.encode()
