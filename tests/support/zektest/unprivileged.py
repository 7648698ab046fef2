"""Running zek as an ordinary user: it refuses the superuser, so under root
(as in CI) it runs as nobody through setpriv, in a folder given to nobody."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

TEST_UID = TEST_GID = 65534  # nobody / nogroup
RUNS_AS_ROOT = os.geteuid() == 0


def give_to_test_user(path):
    """Hands `path` and everything below it to the user zek runs as."""
    if RUNS_AS_ROOT:
        for root, dirs, files in os.walk(path):
            for entry in [root, *(os.path.join(root, e) for e in dirs + files)]:
                os.lchown(entry, TEST_UID, TEST_GID)


def as_test_user(argv, env):
    """`argv` run as the test user with exactly the environment `env`."""
    prefix = []
    if RUNS_AS_ROOT:
        prefix = ["setpriv", f"--reuid={TEST_UID}", f"--regid={TEST_GID}", "--clear-groups", "--"]
    assignments = [os.fsencode(k) + b"=" + os.fsencode(v) for k, v in env.items()]
    return [*prefix, "/usr/bin/env", "-i", *assignments, *argv]


def work_folder(prefix):
    """A fresh folder, open to the user zek runs as, outside /tmp: a build's
    box empties /tmp, and the pacman root, its wrappers, the certificate and
    the home folder must stay in its view. Under ZEK_TEST_ROOT when set."""
    root = Path(os.environ.get("ZEK_TEST_ROOT") or
                ("/var/cache/zek-test/runs" if RUNS_AS_ROOT else Path.home() / ".cache/zek-test"))
    root.mkdir(parents=True, exist_ok=True)
    folder = Path(tempfile.mkdtemp(prefix=prefix, dir=root))
    os.chmod(folder, 0o755)
    return folder


def box_refused():
    """Why bwrap cannot make a box here for the test user (in a chroot, the
    kernel gives no user namespace), or None."""
    tried = subprocess.run(as_test_user([shutil.which("bwrap"), "--ro-bind", "/", "/", "--unshare-pid", "true"],
                                        {"PATH": "/usr/bin:/bin"}),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return tried.stderr.decode(errors="replace").strip() if tried.returncode != 0 else None
