"""Running zek as an ordinary user: it refuses the superuser, so under root
(as in CI) it runs as nobody through setpriv, in a folder given to nobody."""

import os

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
