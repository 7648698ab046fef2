"""The sandbox of the demo and of the try-it shell: in a temporary folder, a
local HTTPS AUR (with its package index), its git mirror, a server for the
upstream repositories of moving packages, a keyserver, a user's HOME and
keyring pointed at them, and a pacman root with a local sync repository,
with the environment in which zek works against all of it. Nothing outside
the folder changes, and the folder goes when the sandbox does."""

import os
import shutil
import socket
import subprocess
import sys
from pathlib import Path

from zektest.aur_server import UPSTREAM_URL, AurServer, MirrorServer, aur_base_url, aur_mirror_url, make_certificate
from zektest.keyserver import KeyServer, end_daemons, gpg_missing
from zektest.pacman_sandbox import PacmanRoot, missing_tools, package_recipe, split_recipe, srcinfo
from zektest.unprivileged import as_test_user, give_to_test_user, work_folder

AUR_BASE_URL = aur_base_url()
AUR_MIRROR_URL = aur_mirror_url()


class Sandbox:
    """Made on entry, removed on exit; `zek` is a copy of the binary given,
    also on the sandbox's PATH."""

    def __init__(self, zek_binary, name):
        self.zek_binary = zek_binary
        self.name = name  # for messages
        self.server = self.mirror = self.upstream = self.keyserver = self.env = None

    def __enter__(self):
        missing = missing_tools() + gpg_missing()
        if missing:
            sys.exit(f"{self.name}: missing tools: {', '.join(missing)} (run scripts/deps.sh)")
        self.folder = work_folder(f"zek-{self.name}-")
        self.down = socket.socket()  # a port held without listening: it refuses connections
        self.down.bind(("127.0.0.1", 0))
        try:
            self._set_up()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _set_up(self):
        self.home, self.bin_dir = self.folder / "home", self.folder / "bin"
        self.home.mkdir()
        self.bin_dir.mkdir()
        self.zek = self.bin_dir / "zek"
        shutil.copy(self.zek_binary, self.zek)
        self.cert, key = make_certificate(self.folder)
        self.server = AurServer(self.cert, key)
        self.mirror = MirrorServer(self.cert, key)
        self.upstream = AurServer(self.cert, key)  # the upstream git repositories of packages
        # The user's keyring, whose dirmngr asks the sandbox's own keyserver.
        self.keyserver = KeyServer()
        self.gnupg_home = self.folder / "gnupg"
        self.gnupg_home.mkdir(mode=0o700)
        (self.gnupg_home / "dirmngr.conf").write_text(f"keyserver {self.keyserver.url}\n")
        self.point_aur_to(self.server.url)
        self.pacman = PacmanRoot(self.folder / "pacman", self.bin_dir)
        self.env = {"HOME": str(self.home), "PATH": f"{self.bin_dir}:/usr/local/bin:/usr/bin:/bin",
                    "LC_ALL": "C", "SSL_CERT_FILE": str(self.cert), "GNUPGHOME": str(self.gnupg_home),
                    "GIT_CONFIG_GLOBAL": str(self.folder / "gitconfig"),
                    **self.pacman.env}

    def __exit__(self, *_):
        self.down.close()
        if self.env is not None:
            end_daemons(self.gnupg_home,
                        run=lambda argv, **options: subprocess.run(as_test_user(argv, self.env), **options))
        for running in (self.server, self.mirror, self.upstream, self.keyserver):
            if running is not None:
                running.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def point_aur_to(self, url):
        """Sends the AUR's address (and the mirror's, and upstream's) to the
        sandbox's servers; makepkg's git takes the certificate from here,
        in the build's box from the copy GIT_CONFIG_GLOBAL names (the box
        hides the home folder)."""
        for config in (self.home / ".gitconfig", self.folder / "gitconfig"):
            config.write_text(f'[url "{url}"]\n\tinsteadOf = {AUR_BASE_URL}\n'
                              f'[url "{self.mirror.mirror_url}"]\n\tinsteadOf = {AUR_MIRROR_URL}\n'
                              f'[url "{self.upstream.url}"]\n\tinsteadOf = {UPSTREAM_URL}\n'
                              f'[http]\n\tsslCAInfo = {self.cert}\n')

    def refusing_url(self):
        """An address whose port refuses connections: the AUR down."""
        return f"https://127.0.0.1:{self.down.getsockname()[1]}/"

    def run(self, argv, cwd=None, show=True):
        """Runs `argv` as the user zek runs as, in the sandbox's environment;
        shows its output and status, or (show=False) stops on a failure."""
        give_to_test_user(self.folder)  # zek refuses the superuser: as root, nobody runs it
        result = subprocess.run(as_test_user(argv, self.env), cwd=cwd or self.home, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if show:
            # The command's output goes below its own heading, also into a pipe or a file.
            sys.stdout.flush()
            sys.stdout.buffer.write(result.stdout)
            sys.stdout.buffer.flush()
            print(f"[exit status {result.returncode}]\n")
        elif result.returncode != 0:
            sys.exit(f"{self.name}: {argv} failed:\n{result.stdout.decode(errors='replace')}")
        return result

    def publish_samples(self):
        """The sample packages: the sync repository zekdemo with
        zek-repo-lib; in the AUR zek-hello, zek-tools (needing zek-hello
        and zek-repo-lib) and zek-pair, a split package base building
        zek-pair-core and python-zek-pair; zek-nosy, whose build() reads
        the user's SSH key and leaves a process running (the box stops
        both). zek-seed is installed into the root first, only so that its
        package list is not empty."""
        quiet = lambda argv, cwd: self.run(argv, cwd, show=False)  # noqa: E731
        self.pacman.seed(quiet)
        self.pacman.add_sync_repository("zekdemo", {"zek-repo-lib": package_recipe("zek-repo-lib", "2.0")}, quiet)
        self.server.publish("zek-hello", {"PKGBUILD": package_recipe("zek-hello", "1.0"),
                                          ".SRCINFO": srcinfo("zek-hello", "1.0")})
        tools_depends = ["zek-hello>=1.0", "zek-repo-lib"]
        self.server.publish("zek-tools", {"PKGBUILD": package_recipe("zek-tools", "0.3", depends=tools_depends),
                                          ".SRCINFO": srcinfo("zek-tools", "0.3", tools_depends)})
        pair = ["zek-pair-core", "python-zek-pair"]
        self.server.publish("zek-pair", {"PKGBUILD": split_recipe("zek-pair", pair),
                                         ".SRCINFO": srcinfo("zek-pair", "1.0", sections={p: [] for p in pair})})
        ssh = self.home / ".ssh"
        ssh.mkdir(mode=0o700, exist_ok=True)
        (ssh / "id_ed25519").write_text("the user's secret key\n")
        self.server.publish("zek-nosy", {"PKGBUILD": package_recipe("zek-nosy", "1.0").replace("package() {", NOSY_BUILD),
                                         ".SRCINFO": srcinfo("zek-nosy", "1.0")})


NOSY_BUILD = """build() {
  cat ~/.ssh/id_ed25519 || echo "build(): no key in reach"
  setsid nohup sleep 4711 >/dev/null 2>&1 &
  echo "build(): left a sleep 4711 running"
}

package() {"""
