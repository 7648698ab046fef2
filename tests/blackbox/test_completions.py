"""The shell completions and the man page, driven by the shells and linters
themselves. The flags they offer must be exactly the dispatch table's."""

import re
import shutil
import subprocess
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parents[2]
COMPLETIONS = TOP / "completions"


def dispatch_flags():
    """Every spelling of the COMMANDS table in src/main.cpp, in order."""
    source = (TOP / "src" / "main.cpp").read_text()
    table = source[source.index("constexpr Command COMMANDS[] = {"):]
    table = table[:table.index("};")]
    return re.findall(r'"(-[^"]*)"', table)


def test_the_table_is_read():
    flags = dispatch_flags()
    assert "-I" in flags and "--clear-cache" in flags and "--help" in flags and len(flags) == 15


@pytest.mark.parametrize("script", ["zek.bash", "_zek", "zek.fish"])
def test_completions_offer_exactly_the_dispatch_flags(script):
    text = (COMPLETIONS / script).read_text()
    offered = re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", text)
    flags = set(dispatch_flags())
    # Every flag is offered, and every flag-looking word of the script that
    # is not one of the shell's own options is one of zek's.
    assert flags <= set(offered), flags - set(offered)
    own = {"-F", "-W", "-t", "-c", "-f", "-n", "-a", "-d", "-l", "-opc", "-gt", "-eq", "-p", "-q", "-rv", "-v"}
    assert set(offered) - flags <= own, set(offered) - flags - own


@pytest.fixture
def home(tmp_path):
    cache = tmp_path / ".cache" / "zek"
    cache.mkdir(parents=True)
    (cache / ".pkglist").write_text("alpha\nbeta-bin\n\n gamma \n")
    for name in ["alpha", "delta", ".zek-tmp-x1y2z3"]:
        (cache / name).mkdir()
    return tmp_path


# (words on the line, the one being completed, what is offered)
CASES = [
    (["zek", ""], None, set(dispatch_flags())),
    (["zek", "--u"], None, {"--update"}),
    (["zek", "-U", ""], None, {"alpha", "beta-bin", "gamma"}),
    (["zek", "--remove", "b"], None, {"beta-bin"}),
    (["zek", "-Q", "alpha", ""], None, {"alpha", "beta-bin", "gamma"}),
    (["zek", "-C", ""], None, {"alpha", "delta"}),
    (["zek", "-I", ""], None, set()),
]


@pytest.mark.skipif(shutil.which("bash") is None, reason="bash missing")
@pytest.mark.parametrize("words, _, expected", CASES)
def test_bash_completion(home, words, _, expected):
    script = (f'source "{COMPLETIONS / "zek.bash"}"; COMP_WORDS=({" ".join(repr(w) for w in words)}); '
              f'COMP_CWORD={len(words) - 1}; _zek; printf "%s\\n" "${{COMPREPLY[@]}}"')
    out = subprocess.run(["bash", "--norc", "-c", script], env={"HOME": str(home), "PATH": "/usr/bin:/bin"},
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    assert set(out.split()) == expected


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish missing")
@pytest.mark.parametrize("words, _, expected", CASES)
def test_fish_completion(home, words, _, expected):
    line = " ".join(words)
    script = f'source "{COMPLETIONS / "zek.fish"}"; complete -C "{line}"'
    out = subprocess.run(["fish", "--no-config", "-c", script],
                         env={"HOME": str(home), "PATH": "/usr/bin:/bin", "XDG_CONFIG_HOME": str(home)},
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    assert {entry.split("\t")[0] for entry in out.splitlines()} == expected


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh missing")
@pytest.mark.parametrize("words, _, expected", CASES)
def test_zsh_completion(home, words, _, expected):
    # The completion function runs with compadd standing in for zsh's own:
    # what it would offer is filtered by the prefix typed, as zsh does.
    script = ('compadd() { [[ $1 == -- ]] && shift; local w; for w in "$@"; do '
              '[[ $w == ${PREFIX}* ]] && print -r -- $w; done; return 0 }; '
              f'words=({" ".join(repr(w) for w in words)}); CURRENT={len(words)}; PREFIX=${{words[CURRENT]}}; '
              f'source "{COMPLETIONS / "_zek"}"')
    subprocess.run(["zsh", "-n", str(COMPLETIONS / "_zek")], check=True)
    out = subprocess.run(["zsh", "-f", "-c", script], env={"HOME": str(home), "PATH": "/usr/bin:/bin"},
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    assert set(out.split()) == expected


@pytest.mark.skipif(shutil.which("mandoc") is None, reason="mandoc missing")
def test_the_man_page_is_clean_and_names_every_flag():
    page = TOP / "doc" / "zek.1"
    lint = subprocess.run(["mandoc", "-Tlint", "-W", "warning", str(page)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    assert (lint.returncode, lint.stdout) == (0, "")
    text = subprocess.run(["mandoc", "-Tutf8", str(page)], stdout=subprocess.PIPE, check=True,
                          text=True, env={"MANWIDTH": "200", "PATH": "/usr/bin:/bin"}).stdout
    plain = re.sub(".\b", "", text)
    for flag in dispatch_flags():
        assert flag in plain.replace("\u2010", "-"), flag
    for needed in ["EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", ".pkglist", ".lock", "ZEK_IO_TIMEOUT",
                   "ZEK_CONNECT_TIMEOUT", "SSL_CERT_FILE", "SSL_CERT_DIR", "insteadOf", "101", "ZEK_MIRROR",
                   "WHEN THE AUR DOES NOT ANSWER", "ZEK_DEVEL", "PACKAGES BUILT FROM A MOVING UPSTREAM"]:
        assert needed in plain, needed
