"""The try-it shell: zek works in it against the demo's sandbox, the
shell's status is the script's, and nothing of the sandbox is left."""

import glob
import os
import subprocess
import sys
from pathlib import Path

import pytest

from zektest.pacman_sandbox import missing_tools

ROOT = Path(__file__).resolve().parents[2]


def test_zek_works_in_the_shell_and_the_sandbox_goes_with_it(zek_binary):
    if missing_tools():
        pytest.skip(f"missing tools: {', '.join(missing_tools())}")
    before = set(glob.glob("/tmp/zek-try-*"))
    commands = b"zek -S zek-hello no-such-package\nzek -I zek-hello\nzek -Q\nexit 3\n"
    env = {**os.environ, "PYTHONPATH": str(ROOT / "tests" / "support")}
    result = subprocess.run([sys.executable, str(ROOT / "scripts" / "try.py"), str(zek_binary)], input=commands,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=600)
    output = result.stdout.decode(errors="replace")
    assert result.returncode == 3, output
    assert "Leave with exit (or Ctrl-D)" in output
    assert "zek-hello is in the AUR\nno-such-package does not exist in the AUR\n" in output
    assert "Packages installed by ZEK:\n--------------------------\n\nzek-hello (1.0)\n" in output
    assert output.endswith("== The sandbox is removed. ==\n")
    assert set(glob.glob("/tmp/zek-try-*")) == before
