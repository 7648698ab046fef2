"""PGP keys a package's sources are signed with, offered before its build:
stand-ins for gpg, makepkg and pacman; then the real gpg, dirmngr, makepkg
and pacman with a local keyserver."""

import subprocess

import pytest

from zektest.keyserver import SIGNED_TEXT, KeyServer, Signer, end_daemons, gpg_missing
from zektest.pacman_sandbox import missing_tools, package_recipe, srcinfo
from zektest.unprivileged import as_test_user, box_refused

KNOWN = "A" * 40
MISSING = "0123456789abcdef0123456789ABCDEF01234567"
OTHER = "F" * 40


@pytest.fixture
def keys(sandbox, aur):
    """The AUR has p, whose sources are signed by KNOWN (in the keyring) and
    MISSING (not); gpg is a stand-in keeping its keyring in a file."""
    sandbox.use_aur(aur)
    sandbox.standin("makepkg", 'echo "[makepkg $*]"')
    sandbox.standin("pacman", 'echo "p 1-1"')
    keyring = sandbox.standins / "keyring"
    keyring.write_text(KNOWN + "\n")
    sandbox.standin("gpg", f"""case "$1" in
  --list-keys) grep -qx "$2" "{keyring}"; exit $? ;;
  --recv-keys) [ -f "{sandbox.standins}/unreachable" ] && exit 2; echo "$2" >> "{keyring}" ;;
  *) exit 2 ;;
esac""")
    publish_signed(aur, [KNOWN, MISSING])
    return sandbox


def publish_signed(aur, fingerprints, version="1"):
    aur.publish("p", {"PKGBUILD": f"pkgname=p\npkgver={version}\n",
                      ".SRCINFO": srcinfo("p", version, sections={"p": [f"validpgpkeys = {f}" for f in fingerprints]})})


def gpg_calls(sandbox):
    return [call.args for call in sandbox.calls() if call.name == "gpg"]


@pytest.mark.parametrize("answer, imported", [(b"y\n", True), (b"\n", True), (b"n\n", False)])
def test_a_missing_key_is_offered_before_the_build(keys, answer, imported):
    result = keys.run("-I", "p", input=answer, merge=True)
    assert result.returncode == 0
    assert result.stdout == f"Import PGP key {MISSING} for p? [Y/n] [makepkg -sri]\n".encode()
    expected = [["--list-keys", KNOWN], ["--list-keys", MISSING]] + ([["--recv-keys", MISSING]] if imported else [])
    assert gpg_calls(keys) == expected
    assert [call.name for call in keys.calls()][-2:] == ["makepkg", "pacman"]


def test_a_failed_import_is_said_and_the_build_goes_on(keys):
    (keys.standins / "unreachable").write_text("")
    result = keys.run("-I", "p", input=b"y\n")
    assert result.returncode == 0
    assert result.stdout == f"Import PGP key {MISSING} for p? [Y/n] [makepkg -sri]\n".encode()
    assert result.stderr == f"Could not import PGP key {MISSING}\n".encode()


def test_keys_in_the_keyring_or_without_gpg_ask_nothing(keys):
    (keys.standins / "keyring").write_text(KNOWN + "\n" + MISSING + "\n")
    result = keys.run("-I", "p")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"[makepkg -sri]\n", b"")

    # The clone is built again as it stands, now without gpg on PATH.
    (keys.bin / "gpg").unlink()
    (keys.standins / "keyring").write_text("")
    result = keys.run("-I", "p")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"[makepkg -sri]\n", b"")


def test_a_value_that_is_no_fingerprint_never_reaches_gpg(keys, aur):
    bad = ["ABCDEF12", "A" * 39, "--homedir=/tmp/x", "G" * 40, "A" * 41]
    publish_signed(aur, bad + [OTHER], version="2")
    result = keys.run("-I", "p", input=b"n\n")
    assert result.returncode == 0
    assert result.stdout == f"Import PGP key {OTHER} for p? [Y/n] [makepkg -sri]\n".encode()
    assert result.stderr == b"".join(f"p: not a PGP fingerprint: {value}\n".encode() for value in bad)
    assert gpg_calls(keys) == [["--list-keys", OTHER]]


def test_an_upgrade_offers_its_new_key_before_the_rebuild(keys, aur):
    (keys.standins / "keyring").write_text(KNOWN + "\n" + MISSING + "\n")
    assert keys.run("-I", "p").returncode == 0
    publish_signed(aur, [KNOWN, OTHER], version="2")
    result = keys.run("-U", input=b"y\ny\n")
    assert result.returncode == 0
    assert result.stdout == f"Checking p\nUpgrade p? [Y/n] Import PGP key {OTHER} for p? [Y/n] [makepkg -sri]\n".encode()
    assert gpg_calls(keys)[-1] == ["--recv-keys", OTHER]


@pytest.fixture(scope="session")
def signer(session_dir):
    return Signer(session_dir)


@pytest.fixture
def keyserver(signer):
    server = KeyServer()
    server.keys[signer.fingerprint] = signer.public_key
    yield server
    server.stop()


@pytest.mark.skipif(bool(missing_tools() + gpg_missing()),
                    reason=f"real tools missing: {missing_tools() + gpg_missing()}")
@pytest.mark.parametrize("sandbox_setting", ["off", "on"])
def test_the_real_makepkg_verifies_a_signed_source_with_the_key_imported(arch, aur, signer, keyserver,
                                                                          sandbox_setting):
    # In the box, makepkg has a keyring of its own holding only the keys
    # the recipe names, taken from the user's.
    if sandbox_setting == "on" and (refused := box_refused()):
        pytest.skip(f"bwrap cannot make a box here: {refused}")
    arch.env["ZEK_SANDBOX"] = sandbox_setting
    home = arch.root / "gnupg"
    home.mkdir(mode=0o700)
    (home / "dirmngr.conf").write_text(f"keyserver {keyserver.url}\n")
    arch.env["GNUPGHOME"] = str(home)
    name, key = "zek-signed", signer.fingerprint
    recipe = package_recipe(name, "1.0").replace(
        "depends=()\n", f"depends=()\nsource=(upstream.txt upstream.txt.sig)\nsha256sums=(SKIP SKIP)\n"
                        f"validpgpkeys=({key})\n")
    info = srcinfo(name, "1.0").replace("\n\npkgname", f"\n\tvalidpgpkeys = {key}\n\npkgname")
    aur.publish(name, {"PKGBUILD": recipe, ".SRCINFO": info,
                       "upstream.txt": SIGNED_TEXT, "upstream.txt.sig": signer.signature})
    question = f"Import PGP key {key} for {name}? [Y/n] ".encode()
    try:
        # Declined: makepkg stops at the signature, as without zek.
        result = arch.run("-I", name, input=b"n\n")
        assert result.returncode == 1
        assert result.stdout.startswith(question)
        assert b"One or more PGP signatures could not be verified!" in result.stderr
        assert keyserver.requests == [] and name not in arch.pacman.installed()

        result = arch.run("-I", name, input=b"y\n")
        assert result.returncode == 0, result.stderr
        assert result.stdout.startswith(question)
        assert keyserver.requests == [key]
        assert arch.pacman.installed()[name] == "1.0-1"
        assert arch.tracked() == f"{name}\n".encode()
    finally:
        end_daemons(home, run=lambda argv, **options: subprocess.run(as_test_user(argv, arch.env), **options))
