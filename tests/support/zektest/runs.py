"""What a zek run says and leaves behind, shared by the test files."""

import contextlib
import glob
import os
import select
import time


def changed(name, old="1", new="2", commits=1, paths="PKGBUILD"):
    """The line update writes to standard error before it asks about an
    upgrade (one author, nothing in .SRCINFO)."""
    return f"{name}: {old} -> {new}, {commits} new commit{'s' if commits > 1 else ''}, changed: {paths}\n".encode()


def private_temp_dirs():
    """The private folders that zek -S makes under /tmp."""
    return set(glob.glob("/tmp/zek-??????"))


@contextlib.contextmanager
def running(process):
    """The started zek `process`, ended by its process id should the test
    leave it running."""
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def interrupt(process, sig, when, timeout=30):
    """Once the event `when` is set (a server holds a request of the run,
    say), sends `sig` to `process` and reaps it: (status, stdout, stderr)."""
    assert when.wait(timeout=60), "the run never reached the point to interrupt"
    os.kill(process.pid, sig)
    out, err = process.communicate(timeout=timeout)
    return process.returncode, out, err


def read_terminal(controller, each=None, timeout=60):
    """Everything written to the pseudo-terminal whose controlling side is
    `controller`, until every writer has gone; `each(seen)` runs after each
    piece read, with all read so far."""
    seen, deadline = b"", time.monotonic() + timeout
    while True:
        ready, _, _ = select.select([controller], [], [], max(0.0, deadline - time.monotonic()))
        assert ready, f"no end in sight; the terminal so far: {seen!r}"
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # every writer has gone
            return seen
        if not chunk:
            return seen
        seen += chunk
        if each:
            each(seen)
