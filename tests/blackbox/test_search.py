"""Search against the local HTTPS AUR."""

import os
import signal
import socket
import subprocess

import pytest

from zektest.aur_server import make_certificate
from zektest.runs import interrupt, private_temp_dirs, running


@pytest.fixture
def searching(sandbox, aur):
    sandbox.use_aur(aur)
    aur.publish("hello", {"PKGBUILD": "pkgname=hello\npkgver=1\n"})
    before = private_temp_dirs()
    yield sandbox
    assert private_temp_dirs() == before, "search left a temporary folder behind"


def test_answers_for_a_package_and_an_unknown_name(searching, aur):
    result = searching.run("-S", "hello", "nothere")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == b"hello is in the AUR\nnothere does not exist in the AUR\n"
    assert not searching.cache.joinpath("hello").exists()
    assert any(path.startswith("/hello/") for path in aur.requests)


def test_names_are_used_as_given(searching, aur):
    aur.publish("Hello", {"PKGBUILD": "pkgver=1\n"})
    result = searching.run("--search", "Hello", "HELLO")
    assert result.stdout == b"Hello is in the AUR\nHELLO does not exist in the AUR\n"


def test_a_folder_in_tmp_under_the_same_name_does_not_matter(searching):
    planted = "/tmp/hello"
    if os.path.lexists(planted):
        pytest.skip(f"{planted} exists on this machine")
    os.mkdir(planted)
    try:
        with open(os.path.join(planted, "planted"), "w") as f:
            f.write("x")
        result = searching.run("-S", "hello")
        assert (result.returncode, result.stdout) == (0, b"hello is in the AUR\n")
        assert os.listdir(planted) == ["planted"]
    finally:
        os.remove(os.path.join(planted, "planted"))
        os.rmdir(planted)


def test_tracked_packages_are_not_consulted(searching):
    searching.write_pkglist("hello\n")
    searching.make_clone("nothere")
    result = searching.run("-S", "nothere")
    assert result.stdout == b"nothere does not exist in the AUR\n"
    assert searching.tracked() == b"hello\n"


@pytest.mark.parametrize("fault", ["500", "drop"])
def test_a_server_failure_is_one_git_error_report(searching, aur, fault):
    aur.fault = fault
    result = searching.run("-S", "hello")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.startswith(b"Error: Error { code: -1, klass: ")
    assert result.stderr.endswith(b" }\n") and result.stderr.count(b"\n") == 1


def test_an_earlier_answer_stays_when_a_later_name_fails(searching, aur):
    # The server breaks for the second name only.
    aur.faults["other"] = "500"
    before = private_temp_dirs()
    result = searching.run("-S", "hello", "other", "hello", "third")
    assert (result.returncode, result.stdout) == (1, b"hello is in the AUR\n")
    assert result.stderr == b'Error: Error { code: -1, klass: 34, message: "unexpected http status code: 500" }\n'
    # Names after the failure may have been cloned ahead; nothing of them stays.
    assert private_temp_dirs() == before


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_an_interrupt_removes_the_runs_folders_and_ends_the_run_by_that_signal(searching, aur, sig):
    aur.publish("third", {"PKGBUILD": "pkgver=1\n"})
    aur.faults["held"] = "stall"
    before = private_temp_dirs()
    with running(searching.start("-S", "hello", "held", "third")) as zek:
        # hello is answered, and held's clone is under way in its own folder.
        assert zek.stdout.readline() == b"hello is in the AUR\n"
        assert aur.stalled.wait(timeout=60)
        assert private_temp_dirs() - before, "no clone folder to clean up"
        assert interrupt(zek, sig, when=aur.stalled, timeout=60) == (-sig, b"", b"")
    assert private_temp_dirs() == before


def test_an_interrupt_during_a_question_to_the_index_ends_the_run_at_once(searching, aur):
    aur.faults["rpc"] = "stall"  # silent far longer than the test waits
    with running(searching.start("-S", "nothere")) as zek:
        assert interrupt(zek, signal.SIGINT, when=aur.stalled) == (-signal.SIGINT, b"", b"")


def test_server_down(searching):
    searching.redirect_aur_to(f"https://localhost:{unused_port()}/")
    result = searching.run("-S", "hello")
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.startswith(b"Error: Error { code: -1, klass: ")


def test_an_untrusted_certificate_is_refused(searching, aur, sandbox):
    other_cert, _ = make_certificate(sandbox.root, "localhost")
    searching.env["SSL_CERT_FILE"] = str(other_cert)
    result = searching.run("-S", "hello")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.startswith(b"Error: Error { code: ")
    assert b"certificate" in result.stderr.lower() or b"ssl" in result.stderr.lower()
    assert not any(path.startswith("/hello/git-upload-pack") for path in aur.requests)


@pytest.mark.parametrize("name", ["..", ".", "", "a/b", "../hello"])
def test_bad_names_are_refused_before_any_network_access(searching, aur, name):
    result = searching.run("-S", "hello", name)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == f'Error: "Invalid package name: {name}"\n'.encode()
    assert aur.requests == []


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_certificate_folder_named_by_the_user_is_trusted(searching, sandbox, certificate):
    folder = sandbox.root / "certs"
    folder.mkdir()
    cert = folder / "aur.pem"
    cert.write_bytes(open(certificate[0], "rb").read())
    subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(cert)],
                                  stdout=subprocess.PIPE, check=True, text=True).stdout.strip()
    os.symlink("aur.pem", folder / f"{subject_hash}.0")
    del searching.env["SSL_CERT_FILE"]
    result = searching.run("-S", "hello", env={"SSL_CERT_DIR": str(folder)})
    assert (result.returncode, result.stdout, result.stderr) == (0, b"hello is in the AUR\n", b"")
