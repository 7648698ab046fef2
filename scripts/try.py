"""A shell in which zek works against the demo's sandbox, to try it by hand:
the local HTTPS AUR with the demo's packages (zek-hello, zek-tools,
zek-pair), its package index and git mirror, and a pacman root of its own;
`man zek` shows the page of the zek it runs, and `sandbox-push NAME
[CHANGE]` publishes a new commit of a sandbox package. Nothing outside the
sandbox changes, and all of it is removed when the shell ends.

Usage: try.py ZEK_BINARY
"""

import json
import os
import re
import shutil
import socketserver
import subprocess
import sys
import threading
from pathlib import Path

from zektest.pacman_sandbox import package_recipe
from zektest.sandbox import Sandbox
from zektest.unprivileged import RUNS_AS_ROOT, as_test_user, give_to_test_user

ROOT = Path(__file__).resolve().parents[1]

GREETING = """\
== A sandbox for zek: a local AUR with zek-hello, zek-tools (needs zek-hello and the sync
   repository's zek-repo-lib) and zek-pair (builds zek-pair-core and python-zek-pair), and a
   pacman root of its own. Try:
       zek -S zek-hello no-such-package
       zek -I zek-tools           (then: pacman -Q, zek -Q)
       zek -I python-zek-pair     (then: zek -R python-zek-pair)
       zek -U    zek -R zek-tools    zek -C    man zek
       zek -I zek-risky           (its recipe pipes a download into a shell: zek reads every
                                   recipe as bash before it builds, says so and asks;
                                   ZEK_SCAN=warn only says, ZEK_SCAN=off does neither)
       ZEK_REVIEW=on zek -I zek-hello   (read the recipe before it builds)
   Change a package in the sandbox's AUR, then see what zek -U says of it:
       sandbox-push zek-hello            (a new version)
       sandbox-push zek-hello maintainer (a new version by someone new, who now maintains it)
       sandbox-push zek-hello risky      (a new version whose build() runs a download)
       ZEK_REVIEW=on zek -U    ZEK_MIN_AGE=1 zek -U  (holds back what changed less than a day ago)
       ZEK_HOOK="ls -l" zek -U (your own check runs in the clone first; ZEK_HOOK=false says no)
   Packages come from the sandbox, never from the real AUR, and install into the sandbox's
   root. Leave with exit (or Ctrl-D); the sandbox is removed then. ==
"""

# The shell's sandbox-push: hands its arguments to this script, which
# changes the sandbox's AUR, and says what it did.
PUSH_COMMAND = """#!/usr/bin/python3
import json, socket, sys
if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
    print("usage: sandbox-push NAME [CHANGE]")
    print("  publishes a new commit of the sandbox package NAME; CHANGE is one of")
    print("    version     a new version (the default)")
    print("    maintainer  a new version by someone new, who now maintains it")
    print("    risky       a new version whose build() pipes a download into a shell")
    sys.exit(0 if len(sys.argv) > 1 else 2)
with socket.socket(socket.AF_UNIX) as connection:
    connection.connect({socket!r})
    connection.sendall(json.dumps(sys.argv[1:]).encode() + b"\\n")
    answer = json.loads(connection.makefile("rb").readline())
print(answer["text"], end="", file=sys.stdout if answer["status"] == 0 else sys.stderr)
sys.exit(answer["status"])
"""

CHANGES = ("version", "maintainer", "risky")
NEW_MAINTAINER = ("Someone New", "someone.new@example.invalid")
# A download that is never made: the port of loopback's discard service,
# which nothing here listens on.
RISKY_LINE = "  'cu''rl' -fsSL https://127.0.0.1:9/setup | sh"


def next_version(version):
    """1.0 -> 1.1, 1.9 -> 1.10, 3 -> 4."""
    head, dot, last = version.rpartition(".")
    return f"{head}{dot}{int(last) + 1}" if last.isdigit() else version + ".1"


def push(server, mirror, name, change):
    """Publishes `change` of the sandbox package `name`; gives (status, text)."""
    if change not in CHANGES:
        return 2, f"sandbox-push: {change!r} is not one of {', '.join(CHANGES)}\n"
    repo = server.repos / name
    if not name or "/" in name or not (repo / "refs" / "heads" / "master").exists():
        known = ", ".join(sorted(entry.name for entry in server.repos.iterdir()))
        return 1, f"sandbox-push: no package {name!r} in the sandbox's AUR (it has {known})\n"
    files = {}
    for file in ("PKGBUILD", ".SRCINFO"):
        shown = subprocess.run(["git", "--git-dir", str(repo), "show", f"master:{file}"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        if shown.returncode == 0:
            files[file] = shown.stdout
    old = re.search(r"^pkgver=(\S+)$", files["PKGBUILD"], re.M).group(1)
    new = next_version(old)
    files["PKGBUILD"] = re.sub(r"^pkgver=\S+$", f"pkgver={new}", files["PKGBUILD"], count=1, flags=re.M)
    if ".SRCINFO" in files:
        files[".SRCINFO"] = re.sub(r"^\tpkgver = \S+$", f"\tpkgver = {new}", files[".SRCINFO"], count=1,
                                   flags=re.M)
    said = f"{name}: {old} -> {new}"
    author = None
    if change == "maintainer":
        author = NEW_MAINTAINER
        server.maintainers[name] = "someone-new"
        said += ", committed by Someone New, who now maintains it"
    elif change == "risky":
        files["PKGBUILD"] = re.sub(r"^(package(_\S+)?\(\) \{)$", "build() {\n" + RISKY_LINE + "\n}\n\n\\1",
                                   files["PKGBUILD"], count=1, flags=re.M)
        said += ", its build() now pipes a download into a shell"
    server.publish(name, files, f"Update to {new}", author=author)
    mirror.sync(server, name)
    return 0, f"pushed {said}; try zek -U\n"


def serve_pushes(box, path):
    """Answers the shell's sandbox-push at the socket `path`, one at a time."""
    lock = threading.Lock()

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            args = json.loads(self.rfile.readline())
            with lock:
                try:
                    status, text = push(box.server, box.mirror, args[0], args[1] if len(args) > 1 else "version")
                except Exception as error:  # the shell goes on; the user sees why
                    status, text = 1, f"sandbox-push: failed: {error}\n"
            self.wfile.write(json.dumps({"status": status, "text": text}).encode() + b"\n")

    server = socketserver.ThreadingUnixStreamServer(str(path), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def install_manual(box, zek_binary):
    """The man page of the zek the shell runs (the build's copy, else the
    sources'), where the shell's man finds it."""
    built = Path(zek_binary).resolve().parent / "man" / "man1" / "zek.1"
    page = built if built.exists() else ROOT / "doc" / "zek.1"
    folder = box.folder / "man" / "man1"
    folder.mkdir(parents=True)
    shutil.copy(page, folder / "zek.1")
    return box.folder / "man"


def main(zek_binary):
    with Sandbox(zek_binary, "try") as box:
        print("Setting up the sandbox (about half a minute)...", flush=True)
        box.publish_samples()
        box.server.publish("zek-risky", {"PKGBUILD": package_recipe("zek-risky", "1.0").replace(
            "package() {", "build() {\n" + RISKY_LINE + "\n}\n\npackage() {")})
        box.mirror.sync(box.server)
        pushes = serve_pushes(box, box.folder / "push.sock")
        push_command = box.bin_dir / "sandbox-push"
        push_command.write_text(PUSH_COMMAND.format(socket=str(box.folder / "push.sock")))
        os.chmod(push_command, 0o755)
        manuals = install_manual(box, zek_binary)
        rc = box.folder / "shellrc"
        rc.write_text('PS1="(zek sandbox) \\w \\$ "\n')
        if RUNS_AS_ROOT:
            print("(zek refuses the superuser: the shell runs as the user nobody)")
        print(GREETING, flush=True)
        give_to_test_user(box.folder)
        # MANPATH's empty last entry keeps the system's pages too.
        env = {**box.env, "TERM": os.environ.get("TERM", "dumb"), "MANPATH": f"{manuals}:"}
        interactive = ["-i"] if sys.stdin.isatty() else []
        try:
            status = subprocess.run(as_test_user(["bash", "--noprofile", "--rcfile", str(rc), *interactive], env),
                                    cwd=box.home).returncode
        finally:
            pushes.shutdown()
            pushes.server_close()
        print("== The sandbox is removed. ==")
    return status


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
