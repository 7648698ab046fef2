"""Hermetic runs of the built zek binary.

Every test gets a sandbox of its own: a HOME owned by the user zek runs as,
and a PATH that holds only the sandbox's stand-ins. zek refuses the
superuser, so under root (as in CI) it runs as an unprivileged user through
setpriv. A failed test's sandbox is kept for inspection when
ZEK_KEEP_TEST_DIRS is set.
"""

import os
import shutil
import socket
import subprocess

import pytest

from zektest.aur_server import (UPSTREAM_URL, AurServer, MirrorServer, aur_base_url, aur_mirror_url,
                                make_certificate)
from zektest.pacman_sandbox import PacmanRoot, package_recipe
from zektest.unprivileged import as_test_user, give_to_test_user, work_folder

AUR_BASE_URL = aur_base_url()
AUR_MIRROR_URL = aur_mirror_url()

# A stand-in program: records its name, working folder, standard input,
# and arguments (NUL-separated) to the shared call log, then runs the
# snippet a test gave it, if any.
STANDIN = """#!/bin/sh
printf '%s\\0' "{name}" "$PWD" "$({readlink} /proc/self/fd/0)" "$#" "$@" >> "{log}"
PATH="$PATH:/usr/bin:/bin"
[ -f "{folder}/{name}.sh" ] && . "{folder}/{name}.sh"
exit 0
"""


def pytest_addoption(parser):
    parser.addoption("--zek", required=True, help="the zek binary under test")


def make_tree(path, mode=0o755):
    path.mkdir(parents=True, exist_ok=True)
    os.chmod(path, mode)
    return path


@pytest.fixture(scope="session")
def session_dir():
    folder = work_folder("zektest-session-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="session")
def zek_binary(request, session_dir):
    # The build folder may not be reachable for the unprivileged user.
    copy = session_dir / "zek"
    shutil.copy(request.config.getoption("--zek"), copy)
    os.chmod(copy, 0o755)
    return copy


@pytest.fixture(scope="session")
def certificate(session_dir):
    return make_certificate(session_dir)


@pytest.fixture(scope="session")
def refusing_url():
    """An address on this machine that refuses every connection: a port held
    without listening."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    yield f"https://127.0.0.1:{holder.getsockname()[1]}/"
    holder.close()


def session_server(kind, certificate):
    """A server of `kind` for the whole session."""
    server = kind(*certificate)
    yield server
    server.stop()


@pytest.fixture(scope="session")
def aur_server(certificate):
    yield from session_server(AurServer, certificate)


def served(server, what):
    """`server` for one test, as new; a fault of its own fails that test."""
    server.reset()
    server.take_errors()
    yield server
    server.reset()
    errors = server.take_errors()
    assert not errors, f"the test {what} failed:\n" + errors[0]


@pytest.fixture
def aur(aur_server):
    yield from served(aur_server, "AUR")


@pytest.fixture(scope="session")
def upstream_server(certificate):
    yield from session_server(AurServer, certificate)


@pytest.fixture
def upstream(upstream_server):
    """A git server for the upstream repositories of packages built from
    them (repositories named NAME.git, HEAD at master), reached at
    UPSTREAM_URL once `sandbox.use_upstream(upstream)` says so."""
    yield from served(upstream_server, "upstream")


@pytest.fixture(scope="session")
def mirror_server(certificate):
    yield from session_server(MirrorServer, certificate)


@pytest.fixture
def mirror(mirror_server):
    """The AUR's git mirror, empty at first; `sandbox.use_mirror(mirror)`
    points zek at it."""
    yield from served(mirror_server, "mirror")


class Call:
    def __init__(self, name, cwd, stdin, args):
        self.name, self.cwd, self.stdin, self.args = name, cwd, stdin, args

    def __repr__(self):
        return f"Call({self.name!r}, {self.args!r}, cwd={self.cwd!r})"


class Sandbox:
    def __init__(self, root, zek, cert, refusing_url):
        self.root = root
        self.zek = zek
        self.home = make_tree(root / "home")
        self.bin = make_tree(root / "bin")
        self.standins = make_tree(root / "standins", 0o777)
        self.log = self.standins / "calls"
        self.cache = self.home / ".cache" / "zek"
        self.cert = cert
        # Builds run unboxed: the recording stand-ins write their log
        # outside the home folder, which the box would hide. The tests of the
        # real makepkg (the `arch` fixture) and of the box itself box them.
        self.env = {"HOME": str(self.home), "PATH": str(self.bin), "LC_ALL": "C",
                    "SSL_CERT_FILE": str(cert), "ZEK_SANDBOX": "off"}
        # Nothing built in is ever reached: the AUR, its mirror and the
        # packages' upstream go to a port that refuses, until a test points
        # them at a local server.
        self.refusing_url = self.aur_url = self.mirror_url = self.upstream_url = refusing_url
        self.write_gitconfig()

    def path_with_system_tools(self):
        self.env["PATH"] = f"{self.bin}:/usr/local/bin:/usr/bin:/bin"

    def use_aur(self, server):
        self.redirect_aur_to(server.url)

    def redirect_aur_to(self, url):
        self.aur_url = url
        self.write_gitconfig()

    def use_mirror(self, mirror):
        self.mirror_url = mirror.mirror_url
        self.write_gitconfig()

    def use_upstream(self, server):
        self.redirect_upstream_to(server.url)

    def redirect_upstream_to(self, url):
        self.upstream_url = url
        self.write_gitconfig()

    def write_gitconfig(self):
        # The certificate is for the git that makepkg runs (libcurl takes no
        # SSL_CERT_FILE); zek finds it through the environment.
        # makepkg's git in the box reads the copy outside the home folder.
        for config in (self.home / ".gitconfig", self.root / "gitconfig"):
            config.write_text(f'[url "{self.aur_url}"]\n\tinsteadOf = {AUR_BASE_URL}\n'
                              f'[url "{self.mirror_url}"]\n\tinsteadOf = {AUR_MIRROR_URL}\n'
                              f'[url "{self.upstream_url}"]\n\tinsteadOf = {UPSTREAM_URL}\n'
                              f'[http]\n\tsslCAInfo = {self.cert}\n')

    def standin(self, name, snippet=None, folder=None):
        """Puts a recording stand-in called `name` on the sandbox PATH."""
        target = (folder or self.bin) / name
        target.write_text(STANDIN.format(name=name, log=self.log, folder=self.standins,
                                         readlink=shutil.which("readlink")))
        os.chmod(target, 0o755)
        if snippet is not None:
            self.behave(name, snippet)
        return target

    def behave(self, name, snippet):
        """Shell lines the stand-in `name` runs after recording its call."""
        (self.standins / f"{name}.sh").write_text(snippet + "\n")

    def calls(self):
        if not self.log.exists():
            return []
        fields = self.log.read_bytes().split(b"\0")
        calls, i = [], 0
        while i + 3 < len(fields):
            name, cwd, stdin, count = (f.decode() for f in fields[i:i + 4])
            args = [f.decode() for f in fields[i + 4:i + 4 + int(count)]]
            calls.append(Call(name, cwd, stdin, args))
            i += 4 + int(count)
        return calls

    def tracked(self):
        return (self.cache / ".pkglist").read_bytes()

    def write_pkglist(self, text):
        self.cache.mkdir(parents=True, exist_ok=True)
        (self.cache / ".pkglist").write_bytes(text.encode() if isinstance(text, str) else text)

    def make_clone(self, name, pkgbuild="pkgver=1.0\n"):
        folder = self.cache / name
        folder.mkdir(parents=True, exist_ok=True)
        if pkgbuild is not None:
            (folder / "PKGBUILD").write_text(pkgbuild)
        return folder

    def clone_from(self, server, name):
        """A cached clone as install leaves it: its origin is the AUR's address."""
        folder = self.cache / name
        folder.parent.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, GIT_SSL_CAINFO=self.env["SSL_CERT_FILE"], GIT_CONFIG_GLOBAL="/dev/null")
        subprocess.run(["git", "clone", "-q", server.url + name, str(folder)], env=env, check=True)
        subprocess.run(["git", "-C", str(folder), "remote", "set-url", "origin", AUR_BASE_URL + name],
                       check=True)
        return folder

    def head(self, name):
        return subprocess.run(["git", "-c", "safe.directory=*", "-C", str(self.cache / name), "rev-parse", "master"],
                              stdout=subprocess.PIPE, check=True).stdout.strip()

    def command(self, *args):
        return as_test_user([str(self.zek), *args], self.env)

    def start(self, *args, env=None, stdin=subprocess.DEVNULL):
        """Starts zek without waiting: its process id is zek's own."""
        give_to_test_user(self.root)
        return subprocess.Popen(self.command(*args) if env is None else
                                as_test_user([str(self.zek), *args], {**self.env, **env}),
                                cwd=self.home, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def as_user(self, argv, cwd):
        """Runs `argv` as zek's user with zek's environment (leading NAME=value
        words add to it); fails the test if it fails. Gives its output."""
        give_to_test_user(self.root)
        result = subprocess.run(self.command()[:-1] + argv, cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        assert result.returncode == 0, result.stdout.decode(errors="replace")[-4000:]
        return result.stdout

    def run(self, *args, input=b"", merge=False, env=None, **kwargs):
        """Runs zek; stdout and stderr apart, or merged to see their order."""
        give_to_test_user(self.root)
        options = {"stdout": subprocess.PIPE, "timeout": 120, "cwd": self.home,
                   "stderr": subprocess.STDOUT if merge else subprocess.PIPE}
        if "stdin" not in kwargs:
            options["input"] = input
        options.update(kwargs)
        saved = dict(self.env)
        self.env.update(env or {})
        try:
            return subprocess.run(self.command(*args), **options)
        finally:
            self.env = saved


@pytest.fixture
def sandbox(request, zek_binary, certificate, refusing_url):
    root = work_folder("zektest-")
    box = Sandbox(root, zek_binary, certificate[0], refusing_url)
    yield box
    failed = getattr(request.node, "failed", False)
    if not (failed and os.environ.get("ZEK_KEEP_TEST_DIRS")):
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def updating(sandbox, aur):
    """Packages a and b installed and tracked; the AUR can move them on."""
    sandbox.use_aur(aur)
    sandbox.standin("makepkg", 'echo "[makepkg $*]"')
    for name in ["a", "b"]:
        aur.publish(name, {"PKGBUILD": "pkgver=1\n"})
        sandbox.clone_from(aur, name)
    sandbox.write_pkglist("a\nb\n")
    aur.requests.clear()
    return sandbox


@pytest.fixture
def arch(sandbox, aur, session_dir):
    """The sandbox with a pacman root of its own, for the real makepkg and
    pacman (a pacman wrapper and a sudo stand-in on PATH), and one package
    already installed so that the root is never empty."""
    sandbox.path_with_system_tools()
    del sandbox.env["ZEK_SANDBOX"]
    sandbox.env["GIT_CONFIG_GLOBAL"] = str(sandbox.root / "gitconfig")
    sandbox.use_aur(aur)
    sandbox.pacman = PacmanRoot(sandbox.root / "pacman", sandbox.bin, session_dir / "packages")
    sandbox.env.update(sandbox.pacman.env)
    sandbox.pacman.seed(sandbox.as_user)
    assert sandbox.pacman.installed() == {"zek-seed": "1-1"}
    return sandbox


@pytest.fixture
def arch_repo(arch):
    """`arch` with a local sync repository holding zek-repo-lib 3.0, and a
    log of the packages built (see zektest.pacman_sandbox.publish_logged)."""
    arch.build_log = arch.standins / "builds"
    arch.env["ZEK_BUILD_LOG"] = str(arch.build_log)
    # The log is written by the recipes, outside the home folder: unboxed.
    arch.env["ZEK_SANDBOX"] = "off"
    arch.pacman.add_sync_repository("zektest", {"zek-repo-lib": package_recipe("zek-repo-lib", "3.0")},
                                    arch.as_user)
    arch.builds = lambda: arch.build_log.read_text().split() if arch.build_log.exists() else []
    return arch


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        item.failed = True
